// Vertex fetch, transformation, lighting, texture coordinates and vertex fog.
#include "RasterInternal.h"

#include "PixelCodec.h"

#include <cmath>
#include <cstring>

namespace raster {

namespace {

// Turns raw vertex bytes into clip-space vertices that carry colours, a fog factor and eight sets
// of texture coordinates. ParseVertexLayout first maps a declaration or an FVF code to element
// positions; Configure then combines that layout with the render state, and Process handles one
// vertex index at a time. Matrices, flags and eye-space lights are computed once in Configure,
// while material, clip planes and texture matrices are read later through the kept state pointer.
// Configure must therefore run before Process, and again after a state or layout change. Lighting,
// fog and generated coordinates work in eye space, clip planes in world space.
UINT DeclTypeSize(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2:
      return 4;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4:
      return 8;
    default:
      // Zero means the type has no size here; ParseVertexLayout uses that to skip such elements.
      return 0;
  }
}

// Copies through memcpy because an element may start at any byte offset, where dereferencing a
// cast pointer could be misaligned.
template <typename T>
T Load(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One element as four floats; missing components read (0, 0, 0, 1).
void ReadElement(const BYTE* p, BYTE type, float out[4]) {
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  switch (type) {
    // The cases fall through from the last component to the first, so FLOAT3 fills z, y and x and
    // leaves w at its default of 1.
    case D3DDECLTYPE_FLOAT4: out[3] = Load<float>(p + 12); [[fallthrough]];
    case D3DDECLTYPE_FLOAT3: out[2] = Load<float>(p + 8); [[fallthrough]];
    case D3DDECLTYPE_FLOAT2: out[1] = Load<float>(p + 4); [[fallthrough]];
    case D3DDECLTYPE_FLOAT1: out[0] = Load<float>(p); return;
    case D3DDECLTYPE_D3DCOLOR:
      // A D3DCOLOR lies in memory as blue, green, red, alpha, so bytes 2 and 0 are swapped to give
      // red first.
      out[0] = p[2] / 255.0f, out[1] = p[1] / 255.0f, out[2] = p[0] / 255.0f, out[3] = p[3] / 255.0f;
      return;
    case D3DDECLTYPE_UBYTE4:
      // Not normalised: a byte of 200 reads as 200.0, unlike UBYTE4N below.
      for (int i = 0; i < 4; ++i) out[i] = p[i];
      return;
    case D3DDECLTYPE_UBYTE4N:
      for (int i = 0; i < 4; ++i) out[i] = p[i] / 255.0f;
      return;
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT4:
      for (int i = 0; i < (type == D3DDECLTYPE_SHORT2 ? 2 : 4); ++i) out[i] = Load<int16_t>(p + 2 * i);
      return;
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_SHORT4N:
      // The most negative value, -32768, divides to slightly less than -1, so the result is
      // limited to -1.
      for (int i = 0; i < (type == D3DDECLTYPE_SHORT2N ? 2 : 4); ++i)
        out[i] = std::fmax(Load<int16_t>(p + 2 * i) / 32767.0f, -1.0f);
      return;
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_USHORT4N:
      for (int i = 0; i < (type == D3DDECLTYPE_USHORT2N ? 2 : 4); ++i)
        out[i] = Load<uint16_t>(p + 2 * i) / 65535.0f;
      return;
    case D3DDECLTYPE_UDEC3: {
      DWORD v = Load<DWORD>(p);
      // Three unsigned 10-bit fields from the low bits up, kept as whole numbers 0 to 1023; the
      // top two bits are ignored.
      for (int i = 0; i < 3; ++i) out[i] = static_cast<float>((v >> (10 * i)) & 1023);
      return;
    }
    case D3DDECLTYPE_DEC3N: {
      DWORD v = Load<DWORD>(p);
      for (int i = 0; i < 3; ++i) {
        int c = static_cast<int>((v >> (10 * i)) & 1023);
        // Sign-extends the 10-bit field: 1023 becomes -1, and 512 becomes -512, which the limit
        // below turns from -512/511 into -1.
        if (c >= 512) c -= 1024;
        out[i] = std::fmax(c / 511.0f, -1.0f);
      }
      return;
    }
    case D3DDECLTYPE_FLOAT16_4:
      out[2] = PixelCodec::HalfToFloat(Load<WORD>(p + 4));
      out[3] = PixelCodec::HalfToFloat(Load<WORD>(p + 6));
      [[fallthrough]];
    case D3DDECLTYPE_FLOAT16_2:
      out[0] = PixelCodec::HalfToFloat(Load<WORD>(p));
      out[1] = PixelCodec::HalfToFloat(Load<WORD>(p + 2));
      return;
    default:
      return;
  }
}

// With row vectors the product applies a first and then b. The output must not be the same array
// as either input, since it is written while they are still being read.
void Multiply(const float a[4][4], const float b[4][4], float out[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c] + a[r][3] * b[3][c];
}

// Rows and columns keep their places, so row 3 still holds the translation that Transform adds
// through w.
void Copy(const D3DMATRIX& m, float out[4][4]) { std::memcpy(out, m.m, sizeof(float) * 16); }

// Row vector (x, y, z, w) times m.
void Transform(const float v[4], const float m[4][4], float out[4]) {
  for (int c = 0; c < 4; ++c) out[c] = v[0] * m[0][c] + v[1] * m[1][c] + v[2] * m[2][c] + v[3] * m[3][c];
}

float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector is left as it is, which avoids a division by zero; callers then see dot products
// of 0.
void Normalize3(float v[3]) {
  float len = std::sqrt(Dot3(v, v));
  if (len > 0.0f) {
    v[0] /= len, v[1] /= len, v[2] /= len;
  }
}

// Inverse transpose of the upper 3x3 of m (the normal matrix).
void NormalMatrix(const float m[4][4], float out[3][3]) {
  float a = m[0][0], b = m[0][1], c = m[0][2];
  float d = m[1][0], e = m[1][1], f = m[1][2];
  float g = m[2][0], h = m[2][1], i = m[2][2];
  float c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
  float det = a * c00 + b * c01 + c * c02;
  // A singular matrix gives an all-zero normal matrix instead of infinities, so its normals become
  // zero and receive no diffuse light. For a scale of (2, 1, 1), det is 2 and the x factor becomes
  // 0.5, which keeps normals perpendicular to the stretched surface.
  float inv = det != 0.0f ? 1.0f / det : 0.0f;
  // Cofactor matrix / det is the inverse transpose.
  out[0][0] = c00 * inv, out[0][1] = c01 * inv, out[0][2] = c02 * inv;
  out[1][0] = (c * h - b * i) * inv, out[1][1] = (a * i - c * g) * inv, out[1][2] = (b * g - a * h) * inv;
  out[2][0] = (b * f - c * e) * inv, out[2][1] = (c * d - a * f) * inv, out[2][2] = (a * e - b * d) * inv;
}

// Returns the share of the unfogged colour: 1 is no fog, 0 is full fog. Modes other than the three
// below give 1.
float FogFactor(int mode, float d, float start, float end, float density) {
  float f;
  switch (mode) {
    // With start 10, end 50 and d 20 this is 30 / 40 = 0.75. Equal start and end would divide by
    // zero, so they act as a step at that distance.
    case D3DFOG_LINEAR: f = end != start ? (end - d) / (end - start) : (d < end ? 1.0f : 0.0f); break;
    case D3DFOG_EXP: f = std::exp(-density * d); break;
    case D3DFOG_EXP2: f = std::exp(-(density * d) * (density * d)); break;
    default: return 1.0f;
  }
  // Linear fog leaves 0..1 outside its start and end distances, so the factor is clamped.
  return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

// Render states hold float settings as raw bits in a DWORD. The bits are copied, since a numeric
// cast would turn 0x3F800000 into about a billion instead of 1.0.
float AsFloat(DWORD v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

void FromColorValue(const D3DCOLORVALUE& c, float out[4]) {
  out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
}

}  // namespace

UINT VertexElementSize(BYTE type) { return DeclTypeSize(type); }

// The caller must have VertexElementSize(type) bytes readable at p, because no length is checked
// on this path.
void ReadVertexElement(const BYTE* p, BYTE type, float out[4]) { ReadElement(p, type, out); }

float FogFactorFor(int mode, float d, float start, float end, float density) {
  return FogFactor(mode, d, start, end, density);
}

// A declaration takes precedence and the FVF code is used when there is none. Returns false if no
// position is found, so a layout from a successful parse has a position that Process can read.
bool ParseVertexLayout(const RasterVertexInput& input, VertexLayout* layout) {
  *layout = VertexLayout();
  // Records an element and raises its stream's byte count to the furthest end seen: a FLOAT3 at
  // offset 12 needs 24 bytes. Process checks each vertex against these counts before reading.
  auto place = [layout](VertexElement* e, int stream, UINT offset, BYTE type) {
    e->stream = stream, e->offset = offset, e->type = type;
    UINT end = offset + DeclTypeSize(type);
    if (end > layout->streamBytes[stream]) layout->streamBytes[stream] = end;
  };
  if (input.declaration) {
    // The list must end with an entry whose Stream is 0xFF, the usual D3DDECL_END; nothing else
    // bounds the walk.
    for (const D3DVERTEXELEMENT9* e = input.declaration; e->Stream != 0xFF; ++e) {
      if (e->Stream >= RasterVertexInput::kStreams || DeclTypeSize(e->Type) == 0) continue;
      VertexElement* target = nullptr;
      switch (e->Usage) {
        case D3DDECLUSAGE_POSITION:
          if (e->UsageIndex == 0) target = &layout->position;
          break;
        case D3DDECLUSAGE_POSITIONT:
          if (e->UsageIndex == 0) {
            target = &layout->position;
            // This flag makes Configure turn off lighting, vertex fog, clip planes and texture
            // transforms, and makes Process skip the matrices.
            layout->pretransformed = true;
          }
          break;
        case D3DDECLUSAGE_NORMAL:
          if (e->UsageIndex == 0) target = &layout->normal;
          break;
        case D3DDECLUSAGE_PSIZE:
          if (e->UsageIndex == 0) target = &layout->pointSize;
          break;
        case D3DDECLUSAGE_COLOR:
          if (e->UsageIndex == 0) target = &layout->diffuse;
          if (e->UsageIndex == 1) target = &layout->specular;
          break;
        case D3DDECLUSAGE_TEXCOORD:
          // The limit matches the eight entries of tex; higher usage indices are ignored.
          if (e->UsageIndex < 8) target = &layout->tex[e->UsageIndex];
          break;
        default:
          break;
      }
      // If a usage appears twice the later entry wins, though the bytes of both still count
      // towards the stream's size. Unrecognised usages take no part.
      if (target) place(target, e->Stream, e->Offset, e->Type);
    }
    return layout->position.stream >= 0;
  }

  DWORD fvf = input.fvf;
  UINT offset = 0;
  // An FVF vertex is one packed block in stream 0 with a fixed component order. The offset is
  // advanced in that order, so the steps below cannot be rearranged.
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      place(&layout->position, 0, 0, D3DDECLTYPE_FLOAT3);
      offset = 12;
      break;
    case D3DFVF_XYZRHW:
      place(&layout->position, 0, 0, D3DDECLTYPE_FLOAT4);
      layout->pretransformed = true;
      offset = 16;
      break;
    case D3DFVF_XYZW:
      place(&layout->position, 0, 0, D3DDECLTYPE_FLOAT4);
      offset = 16;
      break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5: {
      // Blend weights (the last possibly UBYTE4 or D3DCOLOR indices, also
      // four bytes) follow the position; vertex blending is not applied.
      UINT betas = ((fvf & D3DFVF_POSITION_MASK) - D3DFVF_XYZB1) / 2 + 1;
      place(&layout->position, 0, 0, D3DDECLTYPE_FLOAT3);
      // D3DFVF_XYZB3 gives three betas, so the next component starts at 12 + 12 = 24.
      offset = 12 + 4 * betas;
      break;
    }
    default:
      return false;
  }
  if (fvf & D3DFVF_NORMAL) {
    place(&layout->normal, 0, offset, D3DDECLTYPE_FLOAT3);
    offset += 12;
  }
  if (fvf & D3DFVF_PSIZE) {
    place(&layout->pointSize, 0, offset, D3DDECLTYPE_FLOAT1);
    offset += 4;
  }
  if (fvf & D3DFVF_DIFFUSE) {
    place(&layout->diffuse, 0, offset, D3DDECLTYPE_D3DCOLOR);
    offset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    place(&layout->specular, 0, offset, D3DDECLTYPE_D3DCOLOR);
    offset += 4;
  }
  UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // The count field can hold values up to 15, but the layout has room for eight sets.
  if (texCount > 8) texCount = 8;
  for (UINT i = 0; i < texCount; ++i) {
    static const BYTE kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                   D3DDECLTYPE_FLOAT1};
    // Each set has a two-bit format code starting at bit 16, and code 0 means two floats rather
    // than one. For set 1 the code is in bits 18 and 19; a value of 3 there selects FLOAT1.
    BYTE type = kTypes[(fvf >> (16 + 2 * i)) & 3];
    place(&layout->tex[i], 0, offset, type);
    offset += DeclTypeSize(type);
  }
  return true;
}

// Keeps pointers to the state and layout without copying them, so both must outlive the Process
// calls that follow.
void VertexProcessor::Configure(const RasterState& state, const VertexLayout& layout) {
  state_ = &state;
  layout_ = &layout;
  const DWORD* rs = state.renderStates;
  float world[4][4], view[4][4], proj[4][4];
  Copy(state.world, world);
  Copy(state.view, view);
  Copy(state.projection, proj);
  std::memcpy(world_, world, sizeof world_);
  Multiply(world, view, worldView_);
  Multiply(worldView_, proj, worldViewProj_);
  // Built from world times view because the lights are moved to eye space too.
  NormalMatrix(worldView_, normalMatrix_);

  lighting_ = rs[D3DRS_LIGHTING] != 0 && !layout.pretransformed;
  specularEnabled_ = rs[D3DRS_SPECULARENABLE] != 0;
  normalize_ = rs[D3DRS_NORMALIZENORMALS] != 0;
  localViewer_ = rs[D3DRS_LOCALVIEWER] != 0;
  // Table fog takes precedence: vertex fog is computed when the table mode is NONE and a vertex
  // mode is set.
  vertexFog_ = rs[D3DRS_FOGENABLE] && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE &&
               rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE && !layout.pretransformed;
  fogMode_ = static_cast<int>(rs[D3DRS_FOGVERTEXMODE]);
  rangeFog_ = rs[D3DRS_RANGEFOGENABLE] != 0;
  fogStart_ = AsFloat(rs[D3DRS_FOGSTART]);
  fogEnd_ = AsFloat(rs[D3DRS_FOGEND]);
  fogDensity_ = AsFloat(rs[D3DRS_FOGDENSITY]);
  // Six bits, one for each of the user clip planes that can be enabled.
  clipPlaneMask_ = layout.pretransformed ? 0 : (rs[D3DRS_CLIPPLANEENABLE] & 0x3F);
  pointSize_ = AsFloat(rs[D3DRS_POINTSIZE]);
  // Pretransformed sizes are in pixels already.
  pointScale_ = rs[D3DRS_POINTSCALEENABLE] != 0 && !layout.pretransformed;
  pointScaleA_ = AsFloat(rs[D3DRS_POINTSCALE_A]);
  pointScaleB_ = AsFloat(rs[D3DRS_POINTSCALE_B]);
  pointScaleC_ = AsFloat(rs[D3DRS_POINTSCALE_C]);
  viewportHeight_ = static_cast<float>(state.viewport.Height);

  for (int i = 0; i < 8; ++i) {
    DWORD index = state.textureStageStates[i][D3DTSS_TEXCOORDINDEX];
    DWORD generation = index & 0xFFFF0000u;
    if (generation == D3DTSS_TCI_PASSTHRU) {
      texSource_[i] = static_cast<int>(index & 7);
    } else if (generation == D3DTSS_TCI_CAMERASPACENORMAL ||
               generation == D3DTSS_TCI_CAMERASPACEPOSITION ||
               generation == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR) {
      // Generated sources become negative numbers so they cannot be mistaken for coordinate sets 0
      // to 7. Camera-space position is 0x20000, which shifts to 2 and is stored as -3.
      texSource_[i] = -static_cast<int>(generation >> 16) - 1;   // -2, -3, -4
    } else {
      texSource_[i] = static_cast<int>(index & 7);
    }
    DWORD flags = state.textureStageStates[i][D3DTSS_TEXTURETRANSFORMFLAGS];
    // The low byte holds the component count; masking it keeps the projection flag alone from
    // enabling a transform.
    texTransform_[i] = !layout.pretransformed && (flags & 0xFF) != D3DTTFF_DISABLE;
  }

  // Reset before the early return so that lights from an earlier Configure do not linger.
  lightCount_ = 0;
  if (!lighting_) return;
  for (UINT i = 0; i < state.lightCount && i < RasterState::kMaxLights; ++i) {
    const D3DLIGHT9& in = state.lights[i];
    struct Light& l = lights_[lightCount_++];
    l.type = in.Type;
    l.diffuse[0] = in.Diffuse.r, l.diffuse[1] = in.Diffuse.g, l.diffuse[2] = in.Diffuse.b;
    l.specular[0] = in.Specular.r, l.specular[1] = in.Specular.g, l.specular[2] = in.Specular.b;
    l.ambient[0] = in.Ambient.r, l.ambient[1] = in.Ambient.g, l.ambient[2] = in.Ambient.b;
    // With w = 1 the view translation moves the position; the direction below uses w = 0, so it is
    // rotated without being moved.
    float p[4] = {in.Position.x, in.Position.y, in.Position.z, 1.0f}, pv[4];
    Transform(p, view, pv);
    std::memcpy(l.position, pv, sizeof l.position);
    // Negated so that it points towards the light, which is the sense the dot products in
    // ApplyLighting expect.
    float d[4] = {-in.Direction.x, -in.Direction.y, -in.Direction.z, 0.0f}, dv[4];
    Transform(d, view, dv);
    std::memcpy(l.direction, dv, sizeof l.direction);
    Normalize3(l.direction);
    l.range = in.Range;
    l.falloff = in.Falloff;
    l.att0 = in.Attenuation0, l.att1 = in.Attenuation1, l.att2 = in.Attenuation2;
    // Theta and Phi are full cone angles, while the spot test measures from the cone's axis, hence
    // the halves.
    l.cosTheta = std::cos(in.Theta * 0.5f);
    l.cosPhi = std::cos(in.Phi * 0.5f);
  }
}

// Expects pos and normal in eye space. Sums the light per channel, then combines it with the
// material and writes clamped diffuse and specular colours. The vertex colours matter when a
// material source selects them.
void VertexProcessor::ApplyLighting(const float pos[3], const float normal[3],
                                    const float vertexDiffuse[4], const float vertexSpecular[4],
                                    bool hasDiffuse, bool hasSpecular, ClipVertex* out) const {
  const DWORD* rs = state_->renderStates;
  const D3DMATERIAL9& m = state_->material;
  bool colorVertex = rs[D3DRS_COLORVERTEX] != 0;
  // The material colour of each kind: the material or a vertex colour.
  auto source = [&](DWORD which, const D3DCOLORVALUE& material, float out4[4]) {
    // A source that names a vertex colour falls back to the material when the vertex lacks that
    // colour or COLORVERTEX is off.
    if (colorVertex && which == D3DMCS_COLOR1 && hasDiffuse) {
      std::memcpy(out4, vertexDiffuse, sizeof(float) * 4);
    } else if (colorVertex && which == D3DMCS_COLOR2 && hasSpecular) {
      std::memcpy(out4, vertexSpecular, sizeof(float) * 4);
    } else {
      FromColorValue(material, out4);
    }
  };
  float matDiffuse[4], matAmbient[4], matSpecular[4], matEmissive[4];
  source(rs[D3DRS_DIFFUSEMATERIALSOURCE], m.Diffuse, matDiffuse);
  source(rs[D3DRS_AMBIENTMATERIALSOURCE], m.Ambient, matAmbient);
  source(rs[D3DRS_SPECULARMATERIALSOURCE], m.Specular, matSpecular);
  source(rs[D3DRS_EMISSIVEMATERIALSOURCE], m.Emissive, matEmissive);

  DWORD ambientColor = rs[D3DRS_AMBIENT];
  float ambient[3] = {((ambientColor >> 16) & 0xFF) / 255.0f, ((ambientColor >> 8) & 0xFF) / 255.0f,
                      (ambientColor & 0xFF) / 255.0f};
  float diffuse[3] = {0, 0, 0}, specular[3] = {0, 0, 0};
  // Without a local viewer the direction to the eye is the same for all vertices: straight back
  // along the negative z axis of eye space.
  float toEye[3] = {0.0f, 0.0f, -1.0f};
  if (localViewer_) {
    toEye[0] = -pos[0], toEye[1] = -pos[1], toEye[2] = -pos[2];
    Normalize3(toEye);
  }
  for (int i = 0; i < lightCount_; ++i) {
    const struct Light& l = lights_[i];
    float toLight[3];
    float attenuation = 1.0f;
    if (l.type == D3DLIGHT_DIRECTIONAL) {
      std::memcpy(toLight, l.direction, sizeof toLight);
    } else {
      toLight[0] = l.position[0] - pos[0];
      toLight[1] = l.position[1] - pos[1];
      toLight[2] = l.position[2] - pos[2];
      float distance = std::sqrt(Dot3(toLight, toLight));
      // Beyond its range a light adds nothing, not even ambient.
      if (distance > l.range) continue;
      // A vertex exactly at the light keeps a zero vector, so it gets ambient but no diffuse
      // light.
      if (distance > 0.0f) toLight[0] /= distance, toLight[1] /= distance, toLight[2] /= distance;
      float denominator = l.att0 + l.att1 * distance + l.att2 * distance * distance;
      attenuation = denominator > 0.0f ? 1.0f / denominator : 1.0f;
      if (l.type == D3DLIGHT_SPOT) {
        // The cosine of the angle from the cone's axis; larger means nearer the axis, so at or
        // below cosPhi is outside the outer cone.
        float rho = Dot3(toLight, l.direction);
        if (rho <= l.cosPhi) continue;
        if (rho < l.cosTheta) {
          // Fades from 0 at the outer cone to 1 at the inner. With Theta 60 and Phi 90 degrees the
          // cosines are about 0.866 and 0.707, so rho 0.8 gives t of about 0.58.
          float t = (rho - l.cosPhi) / (l.cosTheta - l.cosPhi);
          attenuation *= l.falloff == 1.0f ? t : std::pow(t, l.falloff);
        }
      }
    }
    // Added before the facing test, so surfaces turned away from the light still receive its
    // ambient part.
    for (int c = 0; c < 3; ++c) ambient[c] += l.ambient[c] * attenuation;
    float nDotL = Dot3(normal, toLight);
    // A vertex without a normal has a zero one, so it stops here for each light and ends up with
    // ambient and emissive colour.
    if (nDotL <= 0.0f) continue;
    for (int c = 0; c < 3; ++c) diffuse[c] += l.diffuse[c] * nDotL * attenuation;
    if (specularEnabled_) {
      // The halfway vector between light and eye; the highlight peaks where the normal lines up
      // with it.
      float half[3] = {toLight[0] + toEye[0], toLight[1] + toEye[1], toLight[2] + toEye[2]};
      Normalize3(half);
      float nDotH = Dot3(normal, half);
      if (nDotH > 0.0f) {
        float s = m.Power > 0.0f ? std::pow(nDotH, m.Power) : 1.0f;
        for (int c = 0; c < 3; ++c) specular[c] += l.specular[c] * s * attenuation;
      }
    }
  }
  auto clamp = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
  for (int c = 0; c < 3; ++c) {
    out->v[kDiffuse + c] = clamp(matEmissive[c] + matAmbient[c] * ambient[c] + matDiffuse[c] * diffuse[c]);
    out->v[kSpecular + c] = clamp(matSpecular[c] * specular[c]);
  }
  // Lights do not affect alpha: it comes directly from the chosen diffuse and specular sources.
  out->v[kDiffuse + 3] = clamp(matDiffuse[3]);
  out->v[kSpecular + 3] = clamp(matSpecular[3]);
}

// Returns false for a negative index, a missing stream or a vertex that runs past its stream's
// end. Those checks come before the first write, so out is untouched on failure.
bool VertexProcessor::Process(const RasterVertexInput& input, int64_t index, ClipVertex* out) const {
  const VertexLayout& layout = *layout_;
  if (index < 0) return false;
  const BYTE* base[RasterVertexInput::kStreams];
  for (UINT s = 0; s < RasterVertexInput::kStreams; ++s) {
    // Unused streams get no base pointer. That holds because read is called for placed elements,
    // whose streams have a nonzero byte count.
    if (!layout.streamBytes[s]) continue;
    if (!input.data[s]) return false;
    uint64_t start = static_cast<uint64_t>(index) * input.stride[s];
    // Tests the bytes the layout uses, not the whole stride: with stride 32 and 24 used bytes,
    // vertex 2 needs 64 + 24 = 88 bytes, so a last vertex without trailing padding is accepted.
    if (start + layout.streamBytes[s] > input.size[s]) return false;
    base[s] = input.data[s] + start;
  }
  auto read = [&](const VertexElement& e, float v[4]) {
    ReadElement(base[e.stream] + e.offset, e.type, v);
  };

  float position[4];
  read(layout.position, position);
  float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float specular[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  bool hasDiffuse = layout.diffuse.stream >= 0, hasSpecular = layout.specular.stream >= 0;
  if (hasDiffuse) read(layout.diffuse, diffuse);
  if (hasSpecular) read(layout.specular, specular);
  float sets[8][4];
  for (int i = 0; i < 8; ++i) {
    if (layout.tex[i].stream >= 0) {
      read(layout.tex[i], sets[i]);
    } else {
      // The same defaults ReadElement gives for missing components.
      sets[i][0] = sets[i][1] = sets[i][2] = 0.0f;
      sets[i][3] = 1.0f;
    }
  }

  float eye[4] = {0, 0, 0, 1};
  float normal[3] = {0, 0, 0};
  if (layout.pretransformed) {
    float rhw = position[3];
    // Undoes the later perspective divide. With rhw 0.5, w is 2 and x = 100 is stored as 200,
    // which divides back to 100. An rhw that is not positive or has no finite reciprocal uses w =
    // 1.
    float w = (rhw > 0.0f && std::isfinite(1.0f / rhw)) ? 1.0f / rhw : 1.0f;
    out->pos[0] = position[0] * w;
    out->pos[1] = position[1] * w;
    out->pos[2] = position[2] * w;
    out->pos[3] = w;
  } else {
    float p[4] = {position[0], position[1], position[2], 1.0f};
    Transform(p, worldViewProj_, out->pos);
    Transform(p, worldView_, eye);
    // User clip planes are given in world space, so the distance is taken from the world position
    // rather than from eye or clip space.
    if (clipPlaneMask_) {
      float worldPos[4];
      Transform(p, world_, worldPos);
      for (int i = 0; i < kMaxClipPlanes; ++i) {
        const float* plane = state_->clipPlanes[i];
        out->dist[i] = (clipPlaneMask_ & (1u << i))
                           ? plane[0] * worldPos[0] + plane[1] * worldPos[1] + plane[2] * worldPos[2] + plane[3]
                           : 0.0f;
      }
    }
    if (layout.normal.stream >= 0) {
      float n[4];
      read(layout.normal, n);
      for (int c = 0; c < 3; ++c)
        normal[c] = n[0] * normalMatrix_[0][c] + n[1] * normalMatrix_[1][c] + n[2] * normalMatrix_[2][c];
      // Scaling in the matrices changes a normal's length and with it the brightness, unless
      // NORMALIZENORMALS is on.
      if (normalize_) Normalize3(normal);
    }
  }
  // Covers the case where the plane loop did not run, so dist holds no leftover values.
  if (!clipPlaneMask_) std::memset(out->dist, 0, sizeof out->dist);

  float size = pointSize_;
  if (layout.pointSize.stream >= 0) {
    float s[4];
    read(layout.pointSize, s);
    // A size in the vertex overrides the render state's size.
    size = s[0];
  }
  if (pointScale_) {
    // The size is in eye-space units: scaled by the viewport height and
    // the distance attenuation 1 / sqrt(A + B d + C d^2).
    float d = std::sqrt(Dot3(eye, eye));
    // With height 480, size 1, A = B = 0, C = 1 and distance 4, this is 480 * sqrt(1/16) = 120
    // pixels.
    size = viewportHeight_ * size * std::sqrt(1.0f / (pointScaleA_ + pointScaleB_ * d + pointScaleC_ * d * d));
  }
  out->pointSize = size;

  if (lighting_) {
    ApplyLighting(eye, normal, diffuse, specular, hasDiffuse, hasSpecular, out);
  } else {
    // Without lighting the vertex colours pass straight through; a missing diffuse is white and a
    // missing specular is black.
    std::memcpy(out->v + kDiffuse, diffuse, sizeof diffuse);
    std::memcpy(out->v + kSpecular, specular, sizeof specular);
  }

  if (vertexFog_) {
    // Range fog uses the true distance from the eye, otherwise just the depth; the two differ
    // towards the sides of the view.
    float d = rangeFog_ ? std::sqrt(Dot3(eye, eye)) : std::fabs(eye[2]);
    out->v[kFog] = FogFactor(fogMode_, d, fogStart_, fogEnd_, fogDensity_);
  } else {
    // Without vertex fog the specular alpha serves as the fog factor, so the colours must be
    // written before this step.
    out->v[kFog] = out->v[kSpecular + 3];
  }

  for (int stage = 0; stage < 8; ++stage) {
    float coord[4];
    int source = texSource_[stage];
    if (source >= 0) {
      std::memcpy(coord, sets[source], sizeof coord);
      // Two-component coordinates transform as (u, v, 1, 0).
      if (texTransform_[stage] && layout.tex[source].type == D3DDECLTYPE_FLOAT2) coord[2] = 1.0f, coord[3] = 0.0f;
    } else {
      float n[3] = {normal[0], normal[1], normal[2]};
      if (source == -2) {  // camera-space normal
        coord[0] = n[0], coord[1] = n[1], coord[2] = n[2];
      } else if (source == -3) {  // camera-space position
        coord[0] = eye[0], coord[1] = eye[1], coord[2] = eye[2];
      } else {  // reflection vector
        float e[3] = {eye[0], eye[1], eye[2]};
        // A distant viewer looks along positive z for all vertices, whatever their position.
        if (!localViewer_) e[0] = 0, e[1] = 0, e[2] = 1;
        Normalize3(e);
        // Mirrors the view direction about the normal: e = (0, 0, 1) and n = (0, 0, -1) give k =
        // -2 and a result of (0, 0, -1), straight back to the viewer.
        float k = 2.0f * Dot3(e, n);
        coord[0] = e[0] - k * n[0], coord[1] = e[1] - k * n[1], coord[2] = e[2] - k * n[2];
      }
      coord[3] = 1.0f;
    }
    if (texTransform_[stage]) {
      float m[4][4], t[4];
      Copy(state_->textureTransforms[stage], m);
      Transform(coord, m, t);
      DWORD flags = state_->textureStageStates[stage][D3DTSS_TEXTURETRANSFORMFLAGS];
      if (flags & D3DTTFF_PROJECTED) {
        int count = static_cast<int>(flags & 0xFF);
        // The divisor is the last component the count names: the fourth for 4, the third for 3,
        // otherwise the second.
        float q = count >= 4 ? t[3] : (count == 3 ? t[2] : t[1]);
        // A zero divisor leaves the coordinates undivided rather than making them infinite.
        if (q != 0.0f) t[0] /= q, t[1] /= q;
      }
      coord[0] = t[0], coord[1] = t[1], coord[2] = t[2], coord[3] = t[3];
    }
    // Each stage owns four consecutive slots, so stage 2 starts at kTex + 8.
    out->v[kTex + 4 * stage] = coord[0];
    out->v[kTex + 4 * stage + 1] = coord[1];
    out->v[kTex + 4 * stage + 2] = coord[2];
    out->v[kTex + 4 * stage + 3] = coord[3];
  }
  return true;
}

}  // namespace raster
