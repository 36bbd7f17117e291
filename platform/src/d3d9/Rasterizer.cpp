// Draw entry: vertex cache, primitive assembly, clipping and projection.
#include "Rasterizer.h"

#include "RasterInternal.h"
#include "RasterThreads.h"
#include "ShaderProgram.h"
#include "ShaderVM.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace raster;

namespace {

// Screen positions stay within +-kGuardBand pixels, which keeps the
// fixed-point edge functions of the traversal exact.
const float kGuardBand = 16384.0f;
const int kMaxPlanes = 7 + kMaxClipPlanes;
const int kMaxPolygon = 3 + kMaxPlanes;

// distance = a x + b y + c z + d w + e, or the user distance `user`.
struct Plane {
  float a, b, c, d, e;
  int user;
};

// Primitives with a non-finite position are dropped whole.
float AsFloat(DWORD v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

bool Finite(const ClipVertex& v) {
  return std::isfinite(v.pos[0]) && std::isfinite(v.pos[1]) && std::isfinite(v.pos[2]) && std::isfinite(v.pos[3]);
}

float Distance(const Plane& p, const ClipVertex& v) {
  if (p.user >= 0) return v.dist[p.user];
  return p.a * v.pos[0] + p.b * v.pos[1] + p.c * v.pos[2] + p.d * v.pos[3] + p.e;
}

// The point of edge (inside, outside) on the plane; always computed from
// the inside vertex so that shared edges clip to the same point.
void Intersect(const ClipVertex& in, float dIn, const ClipVertex& out, float dOut, ClipVertex* result) {
  float t = dIn / (dIn - dOut);
  for (int i = 0; i < 4; ++i) result->pos[i] = in.pos[i] + t * (out.pos[i] - in.pos[i]);
  for (int i = 0; i < kMaxClipPlanes; ++i) result->dist[i] = in.dist[i] + t * (out.dist[i] - in.dist[i]);
  for (int i = 0; i < kVaryings; ++i) result->v[i] = in.v[i] + t * (out.v[i] - in.v[i]);
  result->pointSize = in.pointSize;
}

}  // namespace

struct RasterScratch {
  VertexLayout layout;
  VertexProcessor vertices;
  ShaderVertexStage shaderVertices;
  bool vertexShader = false;
  BandSplitter bands;
  std::vector<ScreenTriangle> triangles;   // the solid triangles of the draw
  int threads = 0;                         // 0: DefaultThreadCount()
  std::vector<ClipVertex> cache;
  std::vector<uint8_t> cached;   // 0 not yet, 1 valid, 2 unreadable
  int64_t cacheBase = 0;

  Plane planes[kMaxPlanes];
  int planeCount = 0;
  float scaleX = 1, offsetX = 0, scaleY = 1, offsetY = 0, scaleZ = 1, offsetZ = 0;
  bool flat = false;
  DWORD fillMode = D3DFILL_SOLID;
  DWORD cullMode = D3DCULL_CCW;
  // Points: the size clamps and, with point sprites, a bit for each
  // texture coordinate set generated across the sprite.
  float pointMin = 1, pointMax = 1;
  unsigned spriteSets = 0;

  void SetUp(const RasterState& state);
  const ClipVertex* Vertex(const RasterDraw& draw, int64_t streamIndex, ClipVertex* temp);
  // Runs the vertex shader over every cached vertex, a block at a time.
  void ShadeCachedVertices(const RasterDraw& draw);
  void DrawTriangle(const ClipVertex* a, const ClipVertex* b, const ClipVertex* c);
  void DrawLine(const ClipVertex* a, const ClipVertex* b);
  void DrawPoint(const ClipVertex* a);
  void Project(const ClipVertex& in, ScreenVertex* out) const;
  unsigned Outcode(const ClipVertex& v) const;
};

Rasterizer::Rasterizer() : scratch_(new RasterScratch) {}

Rasterizer::~Rasterizer() { delete scratch_; }

void Rasterizer::SetThreadCount(int threads) { scratch_->threads = std::max(threads, 0); }

void RasterScratch::SetUp(const RasterState& state) {
  const D3DVIEWPORT9& vp = state.viewport;
  const DWORD* rs = state.renderStates;
  bool pretransformed = layout.pretransformed && !vertexShader;
  if (pretransformed) {
    scaleX = 1, offsetX = 0, scaleY = 1, offsetY = 0, scaleZ = 1, offsetZ = 0;
  } else {
    scaleX = vp.Width * 0.5f;
    offsetX = vp.X + scaleX;
    scaleY = -(vp.Height * 0.5f);
    offsetY = vp.Y - scaleY;
    scaleZ = vp.MaxZ - vp.MinZ;
    offsetZ = vp.MinZ;
  }
  // Screen pixel centres lie on integers: the pixel whose top-left corner
  // is (X, Y) has its centre at (X, Y).
  planeCount = 0;
  planes[planeCount++] = {0, 0, 0, 1, -1e-6f, -1};                         // w > 0
  planes[planeCount++] = {scaleX, 0, 0, offsetX + kGuardBand, 0, -1};      // x >= -G
  planes[planeCount++] = {-scaleX, 0, 0, kGuardBand - offsetX, 0, -1};     // x <= G
  planes[planeCount++] = {0, scaleY, 0, offsetY + kGuardBand, 0, -1};      // y >= -G
  planes[planeCount++] = {0, -scaleY, 0, kGuardBand - offsetY, 0, -1};     // y <= G
  if (!pretransformed) {
    planes[planeCount++] = {0, 0, 1, 0, 0, -1};   // near: z >= 0
    planes[planeCount++] = {0, 0, -1, 1, 0, -1};  // far: z <= w
    DWORD userPlanes = rs[D3DRS_CLIPPLANEENABLE];
    for (int i = 0; i < kMaxClipPlanes; ++i)
      if (userPlanes & (1u << i)) planes[planeCount++] = {0, 0, 0, 0, 0, i};
  }
  flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  fillMode = rs[D3DRS_FILLMODE];
  cullMode = rs[D3DRS_CULLMODE];
  pointMin = AsFloat(rs[D3DRS_POINTSIZE_MIN]);
  pointMax = std::min(AsFloat(rs[D3DRS_POINTSIZE_MAX]), state.maxPointSize);
  spriteSets = 0;
  if (rs[D3DRS_POINTSPRITEENABLE]) {
    // Every stage's coordinates; a ps_3_0 program's texcoord inputs.
    const ShaderProgram* ps = state.pixelShader;
    if (ps && ps->major >= 3) {
      for (const ShaderDeclaration& d : ps->declarations)
        if (d.type == kRegInput && d.usage == D3DDECLUSAGE_TEXCOORD && d.usageIndex < kTexSets)
          spriteSets |= 1u << d.usageIndex;
    } else {
      spriteSets = (1u << RasterState::kStages) - 1;
    }
  }

  PixelRect bounds = {static_cast<int>(vp.X), static_cast<int>(vp.Y),
                      static_cast<int>(std::min<uint64_t>(uint64_t(vp.X) + vp.Width, 1u << 30)),
                      static_cast<int>(std::min<uint64_t>(uint64_t(vp.Y) + vp.Height, 1u << 30))};
  bounds.right = std::min(bounds.right, static_cast<int>(state.renderTarget.width));
  bounds.bottom = std::min(bounds.bottom, static_cast<int>(state.renderTarget.height));
  if (state.depthStencil.bits) {
    bounds.right = std::min(bounds.right, static_cast<int>(state.depthStencil.width));
    bounds.bottom = std::min(bounds.bottom, static_cast<int>(state.depthStencil.height));
  }
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    const RECT& s = state.scissorRect;
    bounds.left = std::max<int>(bounds.left, s.left);
    bounds.top = std::max<int>(bounds.top, s.top);
    bounds.right = std::min<int>(bounds.right, s.right);
    bounds.bottom = std::min<int>(bounds.bottom, s.bottom);
  }
  // Table fog reads eye depth (1/w) under a perspective projection.
  bool eyeDepthFog = !pretransformed && state.projection._34 != 0.0f;
  bands.Configure(state, eyeDepthFog, bounds);
  triangles.clear();
}

unsigned RasterScratch::Outcode(const ClipVertex& v) const {
  unsigned code = 0;
  for (int i = 0; i < planeCount; ++i)
    if (!(Distance(planes[i], v) >= 0.0f)) code |= 1u << i;   // NaN counts as outside
  return code;
}

void RasterScratch::Project(const ClipVertex& in, ScreenVertex* out) const {
  float oow = 1.0f / in.pos[3];
  out->x = offsetX + scaleX * in.pos[0] * oow;
  out->y = offsetY + scaleY * in.pos[1] * oow;
  out->z = offsetZ + scaleZ * in.pos[2] * oow;
  out->oow = oow;
  std::memcpy(out->v, in.v, sizeof out->v);
}

const ClipVertex* RasterScratch::Vertex(const RasterDraw& draw, int64_t streamIndex, ClipVertex* temp) {
  int64_t slot = streamIndex - cacheBase;
  if (slot >= 0 && slot < static_cast<int64_t>(cached.size())) {
    if (cached[slot] == 0) {
      if (vertexShader) {
        uint8_t ok = 0;
        shaderVertices.Process(draw.vertices, &streamIndex, 1, &cache[slot], &ok);
        cached[slot] = ok ? 1 : 2;
      } else {
        cached[slot] = vertices.Process(draw.vertices, streamIndex, &cache[slot]) ? 1 : 2;
      }
    }
    return cached[slot] == 1 ? &cache[slot] : nullptr;
  }
  if (vertexShader) {
    uint8_t ok = 0;
    shaderVertices.Process(draw.vertices, &streamIndex, 1, temp, &ok);
    return ok ? temp : nullptr;
  }
  return vertices.Process(draw.vertices, streamIndex, temp) ? temp : nullptr;
}

void RasterScratch::ShadeCachedVertices(const RasterDraw& draw) {
  const int64_t count = static_cast<int64_t>(cached.size());
  int64_t index[kShaderLanes];
  uint8_t ok[kShaderLanes];
  for (int64_t first = 0; first < count; first += kShaderLanes) {
    int n = static_cast<int>(std::min<int64_t>(kShaderLanes, count - first));
    for (int i = 0; i < n; ++i) index[i] = cacheBase + first + i;
    shaderVertices.Process(draw.vertices, index, n, &cache[first], ok);
    for (int i = 0; i < n; ++i) cached[first + i] = ok[i] ? 1 : 2;
  }
}

void RasterScratch::DrawTriangle(const ClipVertex* a, const ClipVertex* b, const ClipVertex* c) {
  if (!Finite(*a) || !Finite(*b) || !Finite(*c)) return;
  ClipVertex flatB, flatC;
  if (flat) {
    // Colours of the first vertex across the whole triangle.
    flatB = *b, flatC = *c;
    std::memcpy(flatB.v + kDiffuse, a->v + kDiffuse, sizeof(float) * 8);
    std::memcpy(flatC.v + kDiffuse, a->v + kDiffuse, sizeof(float) * 8);
    b = &flatB, c = &flatC;
  }
  unsigned ca = Outcode(*a), cb = Outcode(*b), cc = Outcode(*c);
  if (ca & cb & cc) return;

  ClipVertex buffers[2][kMaxPolygon];
  const ClipVertex* polygon[kMaxPolygon] = {a, b, c};
  int count = 3;
  if (ca | cb | cc) {
    unsigned any = ca | cb | cc;
    int which = 0;
    for (int p = 0; p < planeCount && count >= 3; ++p) {
      if (!(any & (1u << p))) continue;
      const Plane& plane = planes[p];
      ClipVertex* out = buffers[which];
      int outCount = 0;
      const ClipVertex* next[kMaxPolygon];
      for (int i = 0; i < count; ++i) {
        const ClipVertex* v0 = polygon[i];
        const ClipVertex* v1 = polygon[(i + 1) % count];
        float d0 = Distance(plane, *v0), d1 = Distance(plane, *v1);
        bool in0 = d0 >= 0.0f, in1 = d1 >= 0.0f;
        if (in0) next[outCount++] = v0;
        if (in0 != in1 && outCount < kMaxPolygon) {
          ClipVertex* v = &out[outCount];
          if (in0) {
            Intersect(*v0, d0, *v1, d1, v);
          } else {
            Intersect(*v1, d1, *v0, d0, v);
          }
          next[outCount++] = v;
        }
      }
      // Vertices kept from the previous buffer are copied so that the next
      // plane can write into the other one.
      ClipVertex* target = buffers[which];
      for (int i = 0; i < outCount; ++i)
        if (next[i] != &target[i]) target[i] = *next[i];
      for (int i = 0; i < outCount; ++i) polygon[i] = &target[i];
      count = outCount;
      which ^= 1;
    }
    if (count < 3) return;
  }

  ScreenVertex screen[kMaxPolygon];
  for (int i = 0; i < count; ++i) Project(*polygon[i], &screen[i]);

  if (fillMode == D3DFILL_SOLID || (fillMode != D3DFILL_WIREFRAME && fillMode != D3DFILL_POINT)) {
    for (int i = 1; i + 1 < count; ++i) triangles.push_back({{screen[0], screen[i], screen[i + 1]}});
    return;
  }
  // Wireframe and point fill: culled as a whole, then the outline or the
  // corners are drawn.
  int winding = 0;
  for (int i = 1; i + 1 < count && winding == 0; ++i)
    winding = Traversal::Winding(screen[0], screen[i], screen[i + 1]);
  if (winding == 0) return;
  if ((cullMode == D3DCULL_CW && winding > 0) || (cullMode == D3DCULL_CCW && winding < 0)) return;
  bool front = winding > 0;
  for (int i = 0; i < count; ++i) {
    if (fillMode == D3DFILL_WIREFRAME) {
      bands.Traversal0().Line(screen[i], screen[(i + 1) % count], front);
    } else {
      bands.Traversal0().Point(screen[i], front);
    }
  }
}

void RasterScratch::DrawLine(const ClipVertex* a, const ClipVertex* b) {
  if (!Finite(*a) || !Finite(*b)) return;
  float t0 = 0.0f, t1 = 1.0f;
  for (int p = 0; p < planeCount; ++p) {
    float d0 = Distance(planes[p], *a), d1 = Distance(planes[p], *b);
    if (!(d0 >= 0.0f) && !(d1 >= 0.0f)) return;
    if (d0 < 0.0f) t0 = std::max(t0, d0 / (d0 - d1));
    if (d1 < 0.0f) t1 = std::min(t1, d0 / (d0 - d1));
  }
  if (t0 > t1) return;
  ClipVertex ca = *a, cb = *b;
  auto lerp = [](const ClipVertex& p, const ClipVertex& q, float t, ClipVertex* out) {
    for (int i = 0; i < 4; ++i) out->pos[i] = p.pos[i] + t * (q.pos[i] - p.pos[i]);
    for (int i = 0; i < kVaryings; ++i) out->v[i] = p.v[i] + t * (q.v[i] - p.v[i]);
  };
  if (t0 > 0.0f) lerp(*a, *b, t0, &ca);
  if (t1 < 1.0f) lerp(*a, *b, t1, &cb);
  if (flat) std::memcpy(cb.v + kDiffuse, ca.v + kDiffuse, sizeof(float) * 8);
  ScreenVertex sa, sb;
  Project(ca, &sa);
  Project(cb, &sb);
  bands.Traversal0().Line(sa, sb);
}

// A point is a screen-aligned square of its size centred on it, drawn as
// two triangles under the fill rules (a size of 1 covers one pixel). It is
// dropped whole when its centre lies outside the clip volume (guard band,
// near, far, user planes).
void RasterScratch::DrawPoint(const ClipVertex* a) {
  if (!Finite(*a) || Outcode(*a)) return;
  float size = a->pointSize;
  if (size > pointMax) size = pointMax;
  if (!(size >= pointMin)) size = pointMin;   // NaN too
  if (!(size > 0.0f)) return;
  ScreenVertex centre;
  Project(*a, &centre);
  const float h = size * 0.5f;
  ScreenVertex corner[4];   // top left, top right, bottom right, bottom left
  for (int i = 0; i < 4; ++i) {
    corner[i] = centre;
    const bool right = i == 1 || i == 2, bottom = i >= 2;
    corner[i].x += right ? h : -h;
    corner[i].y += bottom ? h : -h;
    // Sprite coordinates run from (0, 0) at the top left to (1, 1).
    for (int t = 0; t < kTexSets; ++t) {
      if (!(spriteSets & (1u << t))) continue;
      float* v = corner[i].v + kTex + 4 * t;
      v[0] = right ? 1.0f : 0.0f, v[1] = bottom ? 1.0f : 0.0f, v[2] = 0.0f, v[3] = 1.0f;
    }
  }
  // Points are never culled: the winding is the one the cull mode keeps
  // (clockwise is front facing).
  if (cullMode == D3DCULL_CW) {
    triangles.push_back({{corner[0], corner[3], corner[2]}});
    triangles.push_back({{corner[0], corner[2], corner[1]}});
  } else {
    triangles.push_back({{corner[0], corner[1], corner[2]}});
    triangles.push_back({{corner[0], corner[2], corner[3]}});
  }
}

void Rasterizer::Draw(const RasterState& state, const RasterDraw& draw) {
  RasterScratch& s = *scratch_;
  if (!state.renderTarget.bits || draw.primitiveCount == 0) return;
  if (DrawMergeQuad(state, draw)) return;
  s.vertexShader = state.vertexShader != nullptr;
  // A vertex shader finds its inputs by usage; the fixed function needs a position.
  if (!ParseVertexLayout(draw.vertices, &s.layout) && !s.vertexShader) return;

  uint64_t count = draw.primitiveCount;
  switch (draw.primitiveType) {
    case D3DPT_POINTLIST: break;
    case D3DPT_LINELIST: count *= 2; break;
    case D3DPT_LINESTRIP: count += 1; break;
    case D3DPT_TRIANGLELIST: count *= 3; break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: count += 2; break;
    default: return;
  }

  const uint16_t* indices16 = static_cast<const uint16_t*>(draw.indices);
  const uint32_t* indices32 = static_cast<const uint32_t*>(draw.indices);
  auto streamIndex = [&](uint64_t i) -> int64_t {
    if (!draw.indices) return static_cast<int64_t>(draw.startVertex) + static_cast<int64_t>(i);
    uint32_t index = draw.indices32 ? indices32[i] : indices16[i];
    return static_cast<int64_t>(draw.baseVertexIndex) + index;
  };

  // Each stream vertex is processed once per draw when the used range is
  // reasonably dense.
  int64_t lo = streamIndex(0), hi = lo;
  if (draw.indices) {
    for (uint64_t i = 1; i < count; ++i) {
      int64_t v = streamIndex(i);
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
  } else {
    hi = lo + static_cast<int64_t>(count) - 1;
  }
  uint64_t range = static_cast<uint64_t>(hi - lo) + 1;
  if (range <= 4 * count + 1024) {
    s.cacheBase = lo;
    if (s.cache.size() < range) s.cache.resize(range);
    s.cached.assign(range, 0);
  } else {
    s.cached.clear();
  }

  if (s.vertexShader) {
    s.shaderVertices.Configure(state, draw.vertices);
  } else {
    s.vertices.Configure(state, s.layout);
  }
  s.SetUp(state);
  // Dense draws shade all their vertices up front, in blocks.
  if (s.vertexShader && !s.cached.empty()) s.ShadeCachedVertices(draw);

  ClipVertex temp[3];
  auto vertex = [&](uint64_t i, int t) { return s.Vertex(draw, streamIndex(i), &temp[t]); };

  switch (draw.primitiveType) {
    case D3DPT_POINTLIST:
      for (uint64_t i = 0; i < count; ++i)
        if (const ClipVertex* a = vertex(i, 0)) s.DrawPoint(a);
      break;
    case D3DPT_LINELIST:
    case D3DPT_LINESTRIP: {
      uint64_t step = draw.primitiveType == D3DPT_LINELIST ? 2 : 1;
      for (uint64_t i = 0; i + 1 < count; i += step) {
        const ClipVertex* a = vertex(i, 0);
        const ClipVertex* b = vertex(i + 1, 1);
        if (a && b) s.DrawLine(a, b);
      }
      break;
    }
    case D3DPT_TRIANGLELIST:
      for (uint64_t i = 0; i + 2 < count; i += 3) {
        const ClipVertex* a = vertex(i, 0);
        const ClipVertex* b = vertex(i + 1, 1);
        const ClipVertex* c = vertex(i + 2, 2);
        if (a && b && c) s.DrawTriangle(a, b, c);
      }
      break;
    case D3DPT_TRIANGLESTRIP:
      for (uint64_t i = 0; i + 2 < count; ++i) {
        const ClipVertex* a = vertex(i, 0);
        const ClipVertex* b = vertex(i + 1, 1);
        const ClipVertex* c = vertex(i + 2, 2);
        if (!(a && b && c)) continue;
        // Odd triangles are reversed to keep one winding.
        if (i & 1) {
          s.DrawTriangle(b, a, c);
        } else {
          s.DrawTriangle(a, b, c);
        }
      }
      break;
    case D3DPT_TRIANGLEFAN:
      for (uint64_t i = 1; i + 1 < count; ++i) {
        const ClipVertex* a = vertex(0, 0);
        const ClipVertex* b = vertex(i, 1);
        const ClipVertex* c = vertex(i + 1, 2);
        if (a && b && c) s.DrawTriangle(a, b, c);
      }
      break;
    default:
      break;
  }
  // Lines and points (and wireframe) drew on the first worker.
  s.bands.Traversal0().Flush();
  s.bands.DrawTriangles(s.triangles, s.threads ? s.threads : DefaultThreadCount());
  s.bands.Finish();
}
