// Splitting large draws into bands of rows drawn on several threads.
#include "RasterInternal.h"
#include "RasterThreads.h"

#include <algorithm>

namespace raster {

namespace {

// Draws covering fewer pixels (by their bounding boxes) stay on one thread.
const int64_t kMinSplitPixels = 16 * 1024;
// The fewest rows of a band; bands are about a quarter of a thread's share,
// so that threads finishing early take more.
const int kMinBandRows = 8;
const int kBandsPerThread = 4;

// Pixels the triangles' bounding boxes cover within `bounds`, counted up to
// `limit`.
int64_t CoveredPixels(const std::vector<ScreenTriangle>& triangles, const PixelRect& bounds, int64_t limit) {
  int64_t total = 0;
  for (const ScreenTriangle& t : triangles) {
    float x0 = std::min({t.v[0].x, t.v[1].x, t.v[2].x}), x1 = std::max({t.v[0].x, t.v[1].x, t.v[2].x});
    float y0 = std::min({t.v[0].y, t.v[1].y, t.v[2].y}), y1 = std::max({t.v[0].y, t.v[1].y, t.v[2].y});
    float w = std::min(x1, static_cast<float>(bounds.right)) - std::max(x0, static_cast<float>(bounds.left));
    float h = std::min(y1, static_cast<float>(bounds.bottom)) - std::max(y0, static_cast<float>(bounds.top));
    if (w > 0.0f && h > 0.0f) total += static_cast<int64_t>(w * h) + 1;
    if (total >= limit) break;
  }
  return total;
}

// False only when the triangle certainly covers no row of [top, bottom);
// NaN positions count as reaching every band.
bool Reaches(const ScreenTriangle& t, int top, int bottom) {
  float y0 = std::min({t.v[0].y, t.v[1].y, t.v[2].y}), y1 = std::max({t.v[0].y, t.v[1].y, t.v[2].y});
  return !(y1 < static_cast<float>(top) - 1.0f || y0 > static_cast<float>(bottom) + 1.0f);
}

}  // namespace

BandSplitter::BandSplitter() { workers_.push_back(std::make_unique<RasterWorker>()); }

BandSplitter::~BandSplitter() = default;

void BandSplitter::ConfigureWorker(RasterWorker* worker) {
  worker->pixels.Configure(*state_, eyeDepthFog_);
  worker->traversal.Configure(*state_, &worker->pixels, bounds_);
}

void BandSplitter::Configure(const RasterState& state, bool eyeDepthFog, const PixelRect& bounds) {
  state_ = &state;
  eyeDepthFog_ = eyeDepthFog;
  bounds_ = bounds;
  ConfigureWorker(workers_[0].get());
  configured_ = 1;
}

void BandSplitter::DrawTriangles(const std::vector<ScreenTriangle>& triangles, int threads) {
  const int rows = bounds_.bottom - bounds_.top;
  int bandRows = rows;
  if (threads > 1 && rows >= 2 * kMinBandRows && !triangles.empty() &&
      CoveredPixels(triangles, bounds_, kMinSplitPixels) >= kMinSplitPixels) {
    bandRows = std::max(kMinBandRows, (rows + threads * kBandsPerThread - 1) / (threads * kBandsPerThread));
    bandRows += bandRows & 1;
  }
  if (bandRows >= rows) {
    Traversal& traversal = workers_[0]->traversal;
    for (const ScreenTriangle& t : triangles) traversal.Triangle(t.v[0], t.v[1], t.v[2]);
    traversal.Flush();
    return;
  }

  // Band k covers rows [start + k * bandRows, start + (k + 1) * bandRows)
  // within the bounds, from an even start row.
  const int start = bounds_.top - (bounds_.top & 1);
  const int bands = (bounds_.bottom - start + bandRows - 1) / bandRows;
  threads = std::min(threads, bands);
  while (static_cast<int>(workers_.size()) < threads) workers_.push_back(std::make_unique<RasterWorker>());
  for (; configured_ < threads; ++configured_) ConfigureWorker(workers_[configured_].get());

  RunTasks(threads, bands, [&](int band, int worker) {
    const int top = std::max(bounds_.top, start + band * bandRows);
    const int bottom = std::min(bounds_.bottom, start + (band + 1) * bandRows);
    Traversal& traversal = workers_[worker]->traversal;
    traversal.SetBounds({bounds_.left, top, bounds_.right, bottom});
    for (const ScreenTriangle& t : triangles)
      if (Reaches(t, top, bottom)) traversal.Triangle(t.v[0], t.v[1], t.v[2]);
    traversal.Flush();
  });
  for (int i = 0; i < threads; ++i) workers_[i]->traversal.SetBounds(bounds_);
}

void BandSplitter::Finish() {
  if (!state_ || !state_->occlusionCounter) return;
  DWORD passed = 0;
  for (int i = 0; i < configured_; ++i) passed += workers_[i]->pixels.PassedPixels();
  *state_->occlusionCounter += passed;
}

}  // namespace raster
