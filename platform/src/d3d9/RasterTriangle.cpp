// Triangle setup and traversal (fixed-point edge functions, top-left fill
// rule, one span per row), lines and points.
#include "RasterInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace raster {

namespace {

const int kSubBits = 8;            // sub-pixel precision
const int64_t kOne = 1 << kSubBits;

// Clipping keeps positions within the guard band; the clamp only guards
// against rounding of far-away clip points (and NaN, which reads as 0).
int64_t ToFixed(float v) {
  const double kLimit = 1 << 20;
  double d = v > -kLimit ? (v < kLimit ? static_cast<double>(v) : kLimit) : -kLimit;
  if (v != v) d = 0.0;
  return static_cast<int64_t>(std::floor(d * kOne + 0.5));
}

// Nearest pixel index of a coordinate, clamped to a range.
int PixelIndex(float v, int lo, int hi) {
  float r = std::floor(v + 0.5f);
  if (!(r >= static_cast<float>(lo))) return lo;
  if (r > static_cast<float>(hi)) return hi;
  return static_cast<int>(r);
}

// floor(n / d) and ceil(n / d) for d > 0.
int64_t FloorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
int64_t CeilDiv(int64_t n, int64_t d) { return n >= 0 ? (n + d - 1) / d : -((-n) / d); }

float AsFloat(DWORD v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

}  // namespace

void Traversal::Configure(const RasterState& state, PixelPipeline* pixels, const PixelRect& bounds) {
  pixels_ = pixels;
  bounds_ = bounds;
  cullMode_ = state.renderStates[D3DRS_CULLMODE];
  depthBias_ = AsFloat(state.renderStates[D3DRS_DEPTHBIAS]);
  slopeBias_ = AsFloat(state.renderStates[D3DRS_SLOPESCALEDEPTHBIAS]);
  varyings_ = &pixels->Varyings();
  lastPixel_ = state.renderStates[D3DRS_LASTPIXEL] != 0;
}

int Traversal::Winding(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  int64_t ax = ToFixed(a.x), ay = ToFixed(a.y);
  int64_t area = (ToFixed(b.x) - ax) * (ToFixed(c.y) - ay) - (ToFixed(c.x) - ax) * (ToFixed(b.y) - ay);
  return area > 0 ? 1 : (area < 0 ? -1 : 0);
}

void Traversal::Triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  const ScreenVertex* v[3] = {&a, &b, &c};
  int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) X[i] = ToFixed(v[i]->x), Y[i] = ToFixed(v[i]->y);
  int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return;
  // Clockwise on screen (y down) is front facing.
  bool front = area > 0;
  if ((cullMode_ == D3DCULL_CW && front) || (cullMode_ == D3DCULL_CCW && !front)) return;
  if (!front) {
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
    area = -area;
  }

  // Pixel rows and columns the triangle may touch.
  int64_t minX = std::max<int64_t>(CeilDiv(std::min({X[0], X[1], X[2]}), kOne), bounds_.left);
  int64_t maxX = std::min<int64_t>(FloorDiv(std::max({X[0], X[1], X[2]}), kOne), bounds_.right - 1);
  int64_t minY = std::max<int64_t>(CeilDiv(std::min({Y[0], Y[1], Y[2]}), kOne), bounds_.top);
  int64_t maxY = std::min<int64_t>(FloorDiv(std::max({Y[0], Y[1], Y[2]}), kOne), bounds_.bottom - 1);
  if (minX > maxX || minY > maxY) return;

  // Edge i runs from vertex i to vertex i+1; E = dx (Py - Yi) - dy (Px - Xi)
  // is positive inside. Pixels exactly on an edge belong to it when it is a
  // top or left edge.
  int64_t edgeA[3], edgeDx[3], edgeC0[3], threshold[3];
  for (int i = 0; i < 3; ++i) {
    int j = (i + 1) % 3;
    int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
    bool topLeft = dy < 0 || (dy == 0 && dx > 0);
    threshold[i] = topLeft ? 0 : 1;
    edgeA[i] = -dy * kOne;         // per pixel in x
    edgeDx[i] = dx;
    edgeC0[i] = dy * X[i] - dx * Y[i];   // E = dx * Py + edgeC0 + edgeA * x
  }

  // Attribute planes, from the snapped positions.
  double x0 = static_cast<double>(X[0]) / kOne, y0 = static_cast<double>(Y[0]) / kOne;
  double x1 = static_cast<double>(X[1]) / kOne - x0, y1 = static_cast<double>(Y[1]) / kOne - y0;
  double x2 = static_cast<double>(X[2]) / kOne - x0, y2 = static_cast<double>(Y[2]) / kOne - y0;
  double det = x1 * y2 - x2 * y1;
  auto gradient = [&](double f0, double f1, double f2, double* dfdx, double* dfdy) {
    *dfdx = ((f1 - f0) * y2 - (f2 - f0) * y1) / det;
    *dfdy = ((f2 - f0) * x1 - (f1 - f0) * x2) / det;
  };

  Span span;
  span.frontFacing = front;
  span.perspective = !(v[0]->oow == v[1]->oow && v[0]->oow == v[2]->oow);
  double dzdx, dzdy;
  gradient(v[0]->z, v[1]->z, v[2]->z, &dzdx, &dzdy);
  double z0 = v[0]->z + depthBias_ + slopeBias_ * std::max(std::fabs(dzdx), std::fabs(dzdy));
  double oowdx = 0, oowdy = 0;
  if (span.perspective) gradient(v[0]->oow, v[1]->oow, v[2]->oow, &oowdx, &oowdy);
  span.doowdx = static_cast<float>(oowdx);
  span.doowdy = static_cast<float>(oowdy);
  span.dzdx = static_cast<float>(dzdx);
  double base[kVaryings], ddx[kVaryings], ddy[kVaryings];
  for (int slot : *varyings_) {
    double f[3];
    for (int i = 0; i < 3; ++i)
      f[i] = span.perspective ? static_cast<double>(v[i]->v[slot]) * v[i]->oow : v[i]->v[slot];
    gradient(f[0], f[1], f[2], &ddx[slot], &ddy[slot]);
    base[slot] = f[0];
    span.dvdx[slot] = static_cast<float>(ddx[slot]);
    span.dvdy[slot] = static_cast<float>(ddy[slot]);
  }

  for (int64_t y = minY; y <= maxY; ++y) {
    int64_t left = minX, right = maxX;
    int64_t py = y * kOne;
    for (int i = 0; i < 3 && left <= right; ++i) {
      int64_t c = edgeDx[i] * py + edgeC0[i];   // E(x) = c + A x >= threshold
      int64_t need = threshold[i] - c;
      if (edgeA[i] > 0) {
        left = std::max(left, CeilDiv(need, edgeA[i]));
      } else if (edgeA[i] < 0) {
        right = std::min(right, FloorDiv(-need, -edgeA[i]));
      } else if (need > 0) {
        right = left - 1;
      }
    }
    if (left > right) continue;
    double px = static_cast<double>(left) - x0, pyRel = static_cast<double>(y) - y0;
    span.x = static_cast<int>(left);
    span.y = static_cast<int>(y);
    span.count = static_cast<int>(right - left + 1);
    span.z = static_cast<float>(z0 + dzdx * px + dzdy * pyRel);
    span.oow = static_cast<float>(v[0]->oow + oowdx * px + oowdy * pyRel);
    for (int slot : *varyings_)
      span.v[slot] = static_cast<float>(base[slot] + ddx[slot] * px + ddy[slot] * pyRel);
    pixels_->ShadeSpan(span);
  }
}

void Traversal::Flush() { pixels_->Flush(); }

void Traversal::EmitPixel(int x, int y, const ScreenVertex& a, const ScreenVertex& b, float t, bool front) {
  if (x < bounds_.left || x >= bounds_.right || y < bounds_.top || y >= bounds_.bottom) return;
  Span span;
  span.x = x, span.y = y, span.count = 1;
  span.frontFacing = front;
  span.perspective = false;
  // Perspective-correct parameter along the segment.
  float oow = a.oow + t * (b.oow - a.oow);
  float tc = oow != 0.0f ? t * b.oow / oow : t;
  span.z = a.z + t * (b.z - a.z) + depthBias_;
  span.oow = oow;
  span.dzdx = 0;
  for (int slot : *varyings_) {
    span.v[slot] = a.v[slot] + tc * (b.v[slot] - a.v[slot]);
    span.dvdx[slot] = span.dvdy[slot] = 0.0f;
  }
  pixels_->ShadeSpan(span);
}

void Traversal::Line(const ScreenVertex& a, const ScreenVertex& b, bool frontFacing) {
  float dx = b.x - a.x, dy = b.y - a.y;
  bool xMajor = std::fabs(dx) >= std::fabs(dy);
  float major0 = xMajor ? a.x : a.y, major1 = xMajor ? b.x : b.y;
  float minor0 = xMajor ? a.y : a.x, dMinor = xMajor ? dy : dx;
  float dMajor = major1 - major0;
  // Steps outside the target are skipped: the walk covers at most the
  // pixels of the bounds along the major axis.
  int lo = (xMajor ? bounds_.left : bounds_.top) - 1, hi = xMajor ? bounds_.right : bounds_.bottom;
  int start = PixelIndex(major0, lo, hi), end = PixelIndex(major1, lo, hi);
  if (std::floor(major0 + 0.5f) == std::floor(major1 + 0.5f)) {
    if (lastPixel_) {
      int x = PixelIndex(a.x, bounds_.left - 1, bounds_.right), y = PixelIndex(a.y, bounds_.top - 1, bounds_.bottom);
      EmitPixel(x, y, a, b, 0.0f, frontFacing);
    }
    return;
  }
  int step = major1 >= major0 ? 1 : -1;
  bool endInside = end == static_cast<int>(std::floor(major1 + 0.5f));
  int stop = (lastPixel_ || !endInside) ? end + step : end;
  for (int m = start; m != stop; m += step) {
    float t = (static_cast<float>(m) - major0) / dMajor;
    t = std::min(std::max(t, 0.0f), 1.0f);
    int n = static_cast<int>(std::floor(minor0 + t * dMinor + 0.5f));
    if (xMajor) {
      EmitPixel(m, n, a, b, t, frontFacing);
    } else {
      EmitPixel(n, m, a, b, t, frontFacing);
    }
  }
}

void Traversal::Point(const ScreenVertex& a, bool frontFacing) {
  int x = PixelIndex(a.x, bounds_.left - 1, bounds_.right), y = PixelIndex(a.y, bounds_.top - 1, bounds_.bottom);
  EmitPixel(x, y, a, a, 0.0f, frontFacing);
}

}  // namespace raster
