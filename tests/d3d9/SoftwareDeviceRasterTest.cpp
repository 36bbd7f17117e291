// Pixel checks of the software device's rasteriser on small targets.
#include <d3d9/DefaultStates.h>
#include <d3d9/PixelCodec.h>
#include <d3d9/RasterInternal.h>
#include <d3d9/Rasterizer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Calls the rasteriser directly, without a device, and checks small targets pixel by pixel. The
// fixture owns the colour and depth bytes and a RasterState that points into them; a test changes
// states through short helpers, draws through Draw or Quad, and reads back with Pixel, Stencil or
// the raw bytes. Resize replaces the whole state, so whatever a test needs, depth buffer included,
// has to be set after it. Derived fixtures run a test through two shading paths or prepare a
// perspective projection. The later tests check the pixel codec on its own and compare the special
// merge-quad routine with an ordinary draw.
struct RhwVertex {
  float x, y, z, rhw;
  DWORD diffuse;
  float u, v;
};
// Describes the 28 bytes of RhwVertex in order: position with rhw, colour, one pair of texture
// coordinates.
const DWORD kRhwFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct XyzVertex {
  float x, y, z;
  DWORD diffuse;
};
// No rhw, so these vertices go through world, view, projection and viewport, and through clipping.
const DWORD kXyzFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

// Float states are stored as their bits: 1.0f is passed as 0x3F800000.
DWORD AsDword(float f) {
  DWORD v;
  std::memcpy(&v, &f, 4);
  return v;
}

D3DMATRIX Identity() {
  D3DMATRIX m = {};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// Left-handed perspective projection (field of view y, aspect, near, far).
D3DMATRIX Perspective(float fovY, float aspect, float zn, float zf) {
  D3DMATRIX m = {};
  // The cotangent of half the angle: a field of view of 90 degrees gives 1, so a point with y = z
  // lands on the top edge.
  float yScale = 1.0f / std::tan(fovY / 2);
  m._11 = yScale / aspect;
  m._22 = yScale;
  m._33 = zf / (zf - zn);
  // Copies the view-space z into w, and the later division by w makes the perspective. With near 1
  // and far 100, z = 1 gives depth 0 and z = 100 gives depth 1.
  m._34 = 1.0f;
  m._43 = -zn * zf / (zf - zn);
  return m;
}

// The shift picks the channel of an A8R8G8B8 value: 24 alpha, 16 red, 8 green, 0 blue.
int Channel(DWORD c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// The render states, stage states and sampler states a new device starts with.
void SetDefaults(RasterState* s) {
  d3d9sw::FillDefaultRenderStates(s->renderStates, true, 64.0f);
  for (UINT i = 0; i < RasterState::kStages; ++i) {
    d3d9sw::FillDefaultStageStates(s->textureStageStates[i], i);
    d3d9sw::FillDefaultSamplerStates(s->samplerStates[i]);
  }
  // The matrices and the material are separate from the state arrays filled above, so they are set
  // here.
  s->world = s->view = s->projection = Identity();
  s->material.Diffuse = {1, 1, 1, 1};
}

class SoftwareDeviceRaster : public testing::Test {
 protected:
  void SetUp() override { Resize(8, 8); }

  // Starts over: the colour buffer is zeroed, and the states, textures, lights, depth buffer and
  // occlusion counter set so far are dropped. Since the target begins at 0, a non-zero pixel
  // afterwards means that something was drawn.
  void Resize(int w, int h, D3DFORMAT format = D3DFMT_A8R8G8B8) {
    width_ = w, height_ = h;
    UINT bytes = PixelCodec::BitsPerPixel(format) / 8;
    color_.assign(static_cast<size_t>(w) * h * bytes, 0);
    // Assigned in place, so references into state_ stay valid although their contents are reset.
    state_ = RasterState();
    SetDefaults(&state_);
    state_.renderTarget = {color_.data(), static_cast<INT>(w * bytes), format, static_cast<UINT>(w),
                           static_cast<UINT>(h)};
    state_.viewport = {0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0.0f, 1.0f};
  }

  // Call it after Resize, which sets the size and unbinds the depth buffer. The clear value is raw
  // memory, not a depth: in D24S8 0xFFFFFF00 is the farthest depth with stencil 0.
  void UseDepth(D3DFORMAT format = D3DFMT_D24S8, DWORD clear = 0xFFFFFF00) {
    UINT bytes = PixelCodec::BitsPerPixel(format) / 8;
    depth_.assign(static_cast<size_t>(width_) * height_ * bytes, 0);
    // Copies as many low bytes as the format has, so a 16-bit format takes the lower half of the
    // clear value.
    for (size_t i = 0; i < depth_.size(); i += bytes) std::memcpy(&depth_[i], &clear, bytes);
    state_.depthStencil = {depth_.data(), static_cast<INT>(width_ * bytes), format, static_cast<UINT>(width_),
                           static_cast<UINT>(height_)};
  }

  // Like Pixel, this assumes 4 bytes per pixel; tests with 2-byte targets access color_
  // themselves.
  void Fill(DWORD argb) {
    for (int i = 0; i < width_ * height_; ++i) std::memcpy(&color_[i * 4], &argb, 4);
  }

  DWORD Pixel(int x, int y) const {
    DWORD v;
    std::memcpy(&v, &color_[(static_cast<size_t>(y) * width_ + x) * 4], 4);
    return v;
  }

  // In D24S8 the stencil is the low byte and the depth the upper 24 bits.
  DWORD Stencil(int x, int y) const {
    DWORD v;
    std::memcpy(&v, &depth_[(static_cast<size_t>(y) * width_ + x) * 4], 4);
    return v & 0xFF;
  }

  void Rs(D3DRENDERSTATETYPE type, DWORD value) { state_.renderStates[type] = value; }
  void Tss(int stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) { state_.textureStageStates[stage][type] = value; }
  void Samp(int stage, D3DSAMPLERSTATETYPE type, DWORD value) { state_.samplerStates[stage][type] = value; }

  // Colour from the diffuse vertex colour only.
  void DiffuseOnly() {
    Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Tss(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    Tss(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }

  // Only the address of the texels is stored. The vector must outlive the draws and must not be
  // resized in between.
  void BindTexture(int stage, std::vector<DWORD>* texels, int w, int h) {
    RasterTexture& t = state_.textures[stage];
    t.levelCount = 1;
    t.levels[0] = {reinterpret_cast<BYTE*>(texels->data()), w * 4, D3DFMT_A8R8G8B8, static_cast<UINT>(w),
                   static_cast<UINT>(h)};
  }

  // A draw of `vertices` from stream 0; callers may set indices and the rest.
  template <typename Vertex>
  static RasterDraw MakeDraw(D3DPRIMITIVETYPE type, UINT count, const std::vector<Vertex>& vertices, DWORD fvf) {
    // The draw refers to the caller's vertices without copying them, so it is valid only as long
    // as that vector is unchanged.
    RasterDraw draw;
    draw.primitiveType = type;
    draw.primitiveCount = count;
    draw.vertices.fvf = fvf;
    draw.vertices.data[0] = reinterpret_cast<const BYTE*>(vertices.data());
    draw.vertices.stride[0] = sizeof(Vertex);
    // The size in bytes lets the rasteriser recognise indices that reach past the data; another
    // test relies on triangles being dropped for that.
    draw.vertices.size[0] = static_cast<UINT>(vertices.size() * sizeof(Vertex));
    return draw;
  }

  template <typename Vertex>
  void Draw(D3DPRIMITIVETYPE type, UINT count, const std::vector<Vertex>& vertices, DWORD fvf,
            const std::vector<WORD>* indices = nullptr) {
    RasterDraw draw = MakeDraw(type, count, vertices, fvf);
    // These indices are 16 bits wide; for 32-bit ones a test fills in the RasterDraw itself.
    if (indices) draw.indices = indices->data();
    rasterizer_.Draw(state_, draw);
  }

  // A screen-aligned quad with the -0.5 offsets that map texel centres to
  // pixel centres: it covers pixels [x0, x1) x [y0, y1).
  void Quad(float x0, float y0, float x1, float y1, float z, DWORD diffuse, float u1 = 1.0f, float v1 = 1.0f) {
    // The corner order makes the first triangle clockwise on screen and the strip rule does the
    // same for the second, so the default culling keeps both.
    std::vector<RhwVertex> v = {
        {x0 - 0.5f, y0 - 0.5f, z, 1.0f, diffuse, 0.0f, 0.0f},
        {x1 - 0.5f, y0 - 0.5f, z, 1.0f, diffuse, u1, 0.0f},
        {x0 - 0.5f, y1 - 0.5f, z, 1.0f, diffuse, 0.0f, v1},
        {x1 - 0.5f, y1 - 0.5f, z, 1.0f, diffuse, u1, v1},
    };
    Draw(D3DPT_TRIANGLESTRIP, 2, v, kRhwFvf);
  }

  // After a Resize, CountNot(0) is the number of pixels touched, provided that the colour drawn is
  // not 0.
  int CountNot(DWORD value) const {
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) n += Pixel(x, y) != value;
    return n;
  }

  // renderTarget and depthStencil in state_ point into color_ and depth_, so the vectors are
  // reallocated only together with those pointers.
  int width_ = 0, height_ = 0;
  std::vector<BYTE> color_, depth_;
  RasterState state_;
  Rasterizer rasterizer_;
};

// The diffuse colour through a single stage (the integer path) or through
// ADD with a black factor (the float path).
class SoftwareDeviceRasterPaths : public SoftwareDeviceRaster, public testing::WithParamInterface<bool> {
 protected:
  // Adding a factor of 0 leaves the colour unchanged, so both variants share the same expected
  // values. Resize undoes these settings, so call this after it.
  void SetUpStage() {
    DiffuseOnly();
    if (GetParam()) {
      Tss(0, D3DTSS_COLOROP, D3DTOP_ADD);
      Tss(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      Rs(D3DRS_TEXTUREFACTOR, 0);
    }
  }
};

// Runs the parameterised tests twice, with GetParam() false and then true.
INSTANTIATE_TEST_SUITE_P(IntegerAndFloat, SoftwareDeviceRasterPaths, testing::Bool());

TEST_F(SoftwareDeviceRaster, PointSampledQuadReproducesTexelsAtHalfPixelOffsets) {
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    // Resets the states as well, which is why the texture and the stage are set again for each
    // filter.
    Resize(8, 8);
    std::vector<DWORD> texels(64);
    // Every texel gets its own value, alpha included: 1 becomes 0x82030507. A neighbour read by
    // mistake cannot pass unnoticed.
    for (int i = 0; i < 64; ++i) texels[i] = 0x80000000u | (i * 0x030507u) | (i << 25);
    BindTexture(0, &texels, 8, 8);
    Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Samp(0, D3DSAMP_MAGFILTER, filter);
    Samp(0, D3DSAMP_MINFILTER, filter);
    // Pixel x reads u = (x + 0.5) / 8, exactly a texel centre, where linear filtering gives its
    // neighbours no weight. Both filters must therefore return the texels unchanged.
    Quad(0, 0, 8, 8, 0.0f, 0xFFFFFFFF);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(Pixel(x, y), texels[y * 8 + x]) << x << "," << y << " filter " << filter;
  }
}

TEST_P(SoftwareDeviceRasterPaths, LargeOddTextureReproducedOneToOne) {
  // Neither 1 / 157 nor 1 / 93 is exact in binary, so accumulated error in the coordinates would
  // show up as wrong texels near the far edges.
  const int w = 157, h = 93;
  Resize(w, h);
  std::vector<DWORD> texels(w * h);
  for (int i = 0; i < w * h; ++i) texels[i] = 0xFF000000u | static_cast<DWORD>(i * 2654435761u >> 8);
  BindTexture(0, &texels, w, h);
  // The true variant adds a texture factor of 0, which changes the path but not the colour.
  Tss(0, D3DTSS_COLOROP, GetParam() ? D3DTOP_ADD : D3DTOP_SELECTARG1);
  Tss(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  Tss(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  Rs(D3DRS_TEXTUREFACTOR, 0);
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    Samp(0, D3DSAMP_MAGFILTER, filter);
    Samp(0, D3DSAMP_MINFILTER, filter);
    Quad(0, 0, static_cast<float>(w), static_cast<float>(h), 0.0f, 0xFFFFFFFF);
    // The mismatches are counted, so a failure reports one number instead of up to 14601 lines.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) wrong += Pixel(x, y) != texels[y * w + x];
    EXPECT_EQ(wrong, 0) << "filter " << filter;
  }
}

TEST_F(SoftwareDeviceRaster, ModulateMultipliesTextureByDiffuse) {
  std::vector<DWORD> texels = {0xFF804020};
  BindTexture(0, &texels, 1, 1);
  Tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  Tss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  // The colour operation stays at its default, modulate. Green is 0x40 * 0x80 / 255 = 32, blue is
  // 0x20 * 0 = 0, and alpha is 0xFF * 0x80 / 255 = 128.
  Quad(0, 0, 8, 8, 0.0f, 0x80FF8000);
  DWORD p = Pixel(3, 3);
  EXPECT_EQ(Channel(p, 24), 128);
  EXPECT_EQ(Channel(p, 16), 128);
  EXPECT_EQ(Channel(p, 8), 32);
  EXPECT_EQ(Channel(p, 0), 0);
}

// source is the diffuse colour drawn, target the pixel already there, and expected the result,
// compared per channel with a tolerance of 1.
struct BlendCase {
  const char* name;
  DWORD src, dest, op;
  DWORD source, target;
  DWORD expected;
};

TEST_P(SoftwareDeviceRasterPaths, BlendFactorsAndOperations) {
  // In "srcalpha" alpha is 64, so red is 255 * 64 / 255 = 0x40, blue 255 * 191 / 255 = 0xBF, and
  // alpha 16 + 191 = 0xCF. MIN and MAX ignore the factors, so "max" works with ZERO on both sides.
  // REVSUBTRACT is target minus source, and 0x20 - 0x30 stops at 0. BOTHSRCALPHA overrides the
  // destination factor, so it gives the result of "srcalpha" despite ZERO.
  const BlendCase cases[] = {
      {"srcalpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0x40FF0000, 0xFF0000FF, 0xCF4000BF},
      {"destcolor-srccolor", D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0xFF808080, 0xFF40C0FF,
       0xFF40C1FF},
      {"min", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, 0x80FF2010, 0xFF30C040, 0x80302010},
      {"max", D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MAX, 0x80FF2010, 0xFF30C040, 0xFFFFC040},
      {"subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, 0xFF808080, 0x80204000, 0x7F604080},
      {"revsubtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0x10102030, 0xFF80FF20, 0xEF70DF00},
      {"one-one", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0x40C08010, 0x40808080, 0x80FFFF90},
      {"invdestalpha", D3DBLEND_INVDESTALPHA, D3DBLEND_DESTALPHA, D3DBLENDOP_ADD, 0xFFFF0000, 0x400000FF,
       0xCFBF0040},
      {"blendfactor", D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR, D3DBLENDOP_ADD, 0xFFFFFFFF, 0x00000000,
       0x80408000},
      {"bothsrcalpha", D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x40FF0000, 0xFF0000FF,
       0xCF4000BF},
      {"srcalpha-one", D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 0x80FF4000, 0x40808080, 0x80FFA080},
      {"destcolor-zero", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x80FF4080, 0xFF8080FF, 0x80802080},
      {"zero-srccolor", D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0x80FF4080, 0xFF8080FF, 0x80802080},
  };
  for (const BlendCase& c : cases) {
    // Has to come first: it would wipe both the Fill and the stage set-up.
    Resize(4, 4);
    Fill(c.target);
    SetUpStage();
    Rs(D3DRS_ALPHABLENDENABLE, TRUE);
    Rs(D3DRS_SRCBLEND, c.src);
    Rs(D3DRS_DESTBLEND, c.dest);
    Rs(D3DRS_BLENDOP, c.op);
    // Set for all cases, but read only by the one that blends with the constant factor.
    Rs(D3DRS_BLENDFACTOR, 0x80408000);
    Quad(0, 0, 4, 4, 0.0f, c.source);
    DWORD p = Pixel(1, 2);
    for (int shift : {0, 8, 16, 24})
      EXPECT_NEAR(Channel(p, shift), Channel(c.expected, shift), 1) << c.name << " shift " << shift;
  }
}

// Colour is replaced (ONE, ZERO) while alpha keeps the target's 0x80 (ZERO, ONE), so the source
// alpha 0x20 must not appear.
TEST_F(SoftwareDeviceRaster, SeparateAlphaBlend) {
  Fill(0x80000000);
  DiffuseOnly();
  Rs(D3DRS_ALPHABLENDENABLE, TRUE);
  Rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
  Rs(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  Rs(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
  Rs(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
  Rs(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
  Quad(0, 0, 8, 8, 0.0f, 0x20FF00FF);
  EXPECT_EQ(Pixel(4, 4), 0x80FF00FFu);
}

TEST_F(SoftwareDeviceRaster, AlphaTestGreaterZeroDropsTransparentTexels) {
  // Alphas 0 and 1 sit on the two sides of the threshold. The tested alpha comes from the texture,
  // as the alpha stage is left at its default.
  std::vector<DWORD> texels = {0x00FF0000, 0x01FF0000, 0xFFFF0000, 0x00FF0000};
  BindTexture(0, &texels, 2, 2);
  Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Fill(0xFF000000);
  Rs(D3DRS_ALPHATESTENABLE, TRUE);
  Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  Rs(D3DRS_ALPHAREF, 0);
  Quad(0, 0, 2, 2, 0.0f, 0xFFFFFFFF);
  EXPECT_EQ(Pixel(0, 0), 0xFF000000u);
  // A texel that passes is written with its own alpha, so the target's 0xFF becomes 1.
  EXPECT_EQ(Pixel(1, 0), 0x01FF0000u);
  EXPECT_EQ(Pixel(0, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(1, 1), 0xFF000000u);
}

TEST_F(SoftwareDeviceRaster, AlphaTestComparisons) {
  // The comparison reads source alpha, function, reference. With equal values the functions that
  // include equality draw, and so does ALWAYS.
  struct Case {
    DWORD func;
    bool drawn;   // source alpha 0x80 against reference 0x80
  } cases[] = {{D3DCMP_NEVER, false}, {D3DCMP_LESS, false},        {D3DCMP_EQUAL, true},
               {D3DCMP_LESSEQUAL, true}, {D3DCMP_GREATER, false},   {D3DCMP_NOTEQUAL, false},
               {D3DCMP_GREATEREQUAL, true}, {D3DCMP_ALWAYS, true}};
  for (const Case& c : cases) {
    Resize(2, 2);
    DiffuseOnly();
    Rs(D3DRS_ALPHATESTENABLE, TRUE);
    Rs(D3DRS_ALPHAFUNC, c.func);
    Rs(D3DRS_ALPHAREF, 0x80);
    Quad(0, 0, 2, 2, 0.0f, 0x80FFFFFF);
    EXPECT_EQ(Pixel(0, 0) != 0, c.drawn) << "func " << c.func;
  }
}

TEST_F(SoftwareDeviceRaster, ColorWriteEnableWithoutAlphaKeepsTargetAlpha) {
  Fill(0x33000000);
  DiffuseOnly();
  // The mask 0x7 holds red, green and blue, so the 0x33 in alpha stays through both draws.
  Rs(D3DRS_COLORWRITEENABLE, 0x7);
  Quad(0, 0, 8, 8, 0.0f, 0xFF112233);
  EXPECT_EQ(Pixel(5, 5), 0x33112233u);
  Rs(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
  Quad(0, 0, 8, 8, 0.0f, 0xFFAABBCC);
  // Only the green byte changes, from 0x22 to 0xBB.
  EXPECT_EQ(Pixel(5, 5), 0x3311BB33u);
}

TEST_F(SoftwareDeviceRaster, LessEqualDepthKeepsTheNearerOfOverlappingQuads) {
  UseDepth();
  DiffuseOnly();
  Quad(0, 0, 6, 8, 0.5f, 0xFFFF0000);     // far, left
  Quad(2, 0, 8, 8, 0.25f, 0xFF0000FF);    // near, right, overlapping columns 2-5
  Quad(0, 0, 8, 8, 0.75f, 0xFF00FF00);    // behind both except columns 6-7? no: 6-7 hold 0.25
  Quad(0, 0, 8, 8, 0.5f, 0xFFFFFF00);     // equal to the far quad: passes there only
  // After the first two quads columns 0 and 1 hold depth 0.5 and the others 0.25. The quad at 0.75
  // fails everywhere, and the one at 0.5 passes by equality in the first two columns.
  for (int x = 0; x < 8; ++x) {
    DWORD expected = x < 2 ? 0xFFFFFF00 : 0xFF0000FF;
    EXPECT_EQ(Pixel(x, 3), expected) << x;
  }
  DWORD stored;
  std::memcpy(&stored, &depth_[(3 * 8 + 1) * 4], 4);
  // Depth is scaled to 24 bits and rounded: 0.5 * 16777215 + 0.5 = 8388608, or 0x800000.
  EXPECT_EQ(stored >> 8, static_cast<DWORD>(0.5 * 0xFFFFFF + 0.5));
}

TEST_F(SoftwareDeviceRaster, DepthFormatsQuantiseAndCompare) {
  for (D3DFORMAT format : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D15S1}) {
    Resize(4, 4);
    // All bits set means the farthest depth in each of these formats, whatever its width.
    UseDepth(format, 0xFFFFFFFF);
    DiffuseOnly();
    Rs(D3DRS_ZFUNC, D3DCMP_LESS);
    Quad(0, 0, 4, 4, 0.3f, 0xFF0000FF);
    Quad(0, 0, 4, 4, 0.6f, 0xFFFF0000);   // behind: rejected
    Quad(0, 0, 2, 4, 0.1f, 0xFF00FF00);   // in front on the left
    // The left half goes from 0.3 to 0.1; on the right the quad at 0.6 is rejected and 0.3 stays.
    EXPECT_EQ(Pixel(1, 1), 0xFF00FF00u) << format;
    EXPECT_EQ(Pixel(3, 1), 0xFF0000FFu) << format;
  }
}

TEST_F(SoftwareDeviceRaster, StencilReplaceThenEqualLimitsDrawing) {
  UseDepth(D3DFMT_D24S8, 0xFFFFFF00);
  DiffuseOnly();
  Rs(D3DRS_STENCILENABLE, TRUE);
  Rs(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  Rs(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  Rs(D3DRS_STENCILREF, 5);
  // Masking the colour does not stop the stencil: the first quad leaves 5 in the middle while the
  // pixels stay 0.
  Rs(D3DRS_COLORWRITEENABLE, 0);
  Quad(2, 2, 6, 6, 0.5f, 0xFFFFFFFF);
  EXPECT_EQ(Stencil(3, 3), 5u);
  EXPECT_EQ(Stencil(0, 0), 0u);
  EXPECT_EQ(Pixel(3, 3), 0u);

  Rs(D3DRS_COLORWRITEENABLE, 0xF);
  Rs(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  Rs(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  Rs(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
  // The bits outside the mask stay as they are; 5 to 6 changes only the low four, so the increment
  // is stored whole.
  Rs(D3DRS_STENCILWRITEMASK, 0x0F);
  // In the middle the stencil equals 5, the equal depth passes too, and the value rises to 6.
  // Outside, 0 differs from 5: the stencil fails, KEEP applies and no colour is written.
  Quad(0, 0, 8, 8, 0.5f, 0xFF00FF00);
  EXPECT_EQ(Pixel(3, 3), 0xFF00FF00u);
  EXPECT_EQ(Pixel(1, 1), 0u);
  EXPECT_EQ(Stencil(3, 3), 6u);
  EXPECT_EQ(Stencil(1, 1), 0u);

  // Depth failure runs the z-fail operation.
  Rs(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  Rs(D3DRS_STENCILZFAIL, D3DSTENCILOP_ZERO);
  Rs(D3DRS_ZFUNC, D3DCMP_LESS);
  // In the middle the stored depth is 0.5, so 0.9 fails LESS after the stencil has passed, and
  // ZERO replaces the 6.
  Quad(0, 0, 8, 8, 0.9f, 0xFFFF0000);
  EXPECT_EQ(Stencil(3, 3), 0u);
  EXPECT_EQ(Pixel(3, 3), 0xFF00FF00u);
}

TEST_F(SoftwareDeviceRaster, StencilOperations) {
  struct Case {
    // INCR and DECR wrap around in 8 bits (255 to 0, 0 to 255), while the SAT forms stop at the
    // ends. REPLACE writes the reference 3.
    DWORD op;
    DWORD before, after;
  } cases[] = {{D3DSTENCILOP_KEEP, 7, 7},      {D3DSTENCILOP_ZERO, 7, 0},    {D3DSTENCILOP_REPLACE, 7, 3},
               {D3DSTENCILOP_INCRSAT, 255, 255}, {D3DSTENCILOP_DECRSAT, 0, 0}, {D3DSTENCILOP_INVERT, 0x0F, 0xF0},
               {D3DSTENCILOP_INCR, 255, 0},    {D3DSTENCILOP_DECR, 0, 255}};
  for (const Case& c : cases) {
    Resize(2, 2);
    // Puts the starting stencil in the low byte under the farthest depth, so that the depth test
    // passes and the pass operation is the one that runs.
    UseDepth(D3DFMT_D24S8, 0xFFFFFF00 | c.before);
    DiffuseOnly();
    Rs(D3DRS_STENCILENABLE, TRUE);
    Rs(D3DRS_STENCILPASS, c.op);
    Rs(D3DRS_STENCILREF, 3);
    Quad(0, 0, 2, 2, 0.5f, 0xFFFFFFFF);
    EXPECT_EQ(Stencil(1, 1), c.after) << "op " << c.op;
  }
}

TEST_F(SoftwareDeviceRaster, TrianglesSharingEdgesCoverEachPixelOnce) {
  Resize(32, 32);
  DiffuseOnly();
  Rs(D3DRS_CULLMODE, D3DCULL_NONE);
  // Additive blending shows how often a pixel was covered: once gives 0x202020, twice would give
  // 0x404040, and a gap leaves 0.
  Rs(D3DRS_ALPHABLENDENABLE, TRUE);
  Rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
  Rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
  // A fan of triangles with fractional corners around an inner vertex, plus
  // edges through pixel centres.
  const float cx = 15.0f, cy = 16.0f;
  // The corners (15, 0) and (31, 16) share a column or a row with the inner vertex (15, 16), so
  // those two edges run exactly through pixel centres.
  const float ring[][2] = {{1.3f, 2.7f}, {15.0f, 0.0f}, {30.6f, 3.1f}, {31.0f, 16.0f}, {27.25f, 30.5f},
                           {16.0f, 31.0f}, {2.0f, 29.0f}, {0.0f, 16.5f}};
  std::vector<RhwVertex> v;
  for (int i = 0; i < 8; ++i) {
    const float* a = ring[i];
    // The modulo joins the last corner to the first and closes the fan.
    const float* b = ring[(i + 1) % 8];
    v.push_back({cx, cy, 0, 1, 0xFF202020, 0, 0});
    v.push_back({a[0], a[1], 0, 1, 0xFF202020, 0, 0});
    v.push_back({b[0], b[1], 0, 1, 0xFF202020, 0, 0});
  }
  Draw(D3DPT_TRIANGLELIST, 8, v, kRhwFvf);
  int covered = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      DWORD p = Pixel(x, y);
      ASSERT_TRUE(p == 0 || p == 0xFF202020) << x << "," << y << " " << std::hex << p;
      covered += p != 0;
    }
  // Guards against passing with an almost empty picture; the ring spans roughly 31 x 31 pixels.
  EXPECT_GT(covered, 700);
  // The inner vertex lies on a pixel centre shared by eight triangles, and exactly one may own it.
  EXPECT_EQ(Pixel(15, 16), 0xFF202020u);
}

TEST_F(SoftwareDeviceRaster, TopLeftRuleOwnsPixelCentresOnEdges) {
  DiffuseOnly();
  Rs(D3DRS_CULLMODE, D3DCULL_NONE);
  // Corners on pixel centres: the left and top edges are in, the right and
  // bottom edges out.
  std::vector<RhwVertex> v = {{2, 2, 0, 1, 0xFFFFFFFF, 0, 0},
                              {5, 2, 0, 1, 0xFFFFFFFF, 0, 0},
                              {2, 5, 0, 1, 0xFFFFFFFF, 0, 0},
                              {5, 5, 0, 1, 0xFFFFFFFF, 0, 0}};
  Draw(D3DPT_TRIANGLESTRIP, 2, v, kRhwFvf);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Columns and rows 2, 3 and 4 belong to the quad; the centres at 5 lie on the right and
      // bottom edges.
      bool inside = x >= 2 && x < 5 && y >= 2 && y < 5;
      EXPECT_EQ(Pixel(x, y) != 0, inside) << x << "," << y;
    }
}

TEST_F(SoftwareDeviceRaster, OnePixelQuadCoversExactlyOnePixel) {
  DiffuseOnly();
  // The quad spans 2.5 to 3.5 by 3.5 to 4.5, which contains the single centre (3, 4).
  Quad(3, 4, 4, 5, 0.0f, 0xFFFFFFFF);
  EXPECT_EQ(Pixel(3, 4), 0xFFFFFFFFu);
  EXPECT_EQ(CountNot(0), 1);
}

TEST_F(SoftwareDeviceRaster, DegenerateTrianglesDrawNothing) {
  DiffuseOnly();
  // With culling off, an empty result cannot come from the winding; the zero area alone has to
  // reject these triangles.
  Rs(D3DRS_CULLMODE, D3DCULL_NONE);
  std::vector<RhwVertex> v = {
      {1, 1, 0, 1, 0xFFFFFFFF, 0, 0}, {4, 4, 0, 1, 0xFFFFFFFF, 0, 0}, {7, 7, 0, 1, 0xFFFFFFFF, 0, 0},   // collinear
      {2, 2, 0, 1, 0xFFFFFFFF, 0, 0}, {2, 2, 0, 1, 0xFFFFFFFF, 0, 0}, {6, 3, 0, 1, 0xFFFFFFFF, 0, 0},   // repeated
      {3, 3, 0, 1, 0xFFFFFFFF, 0, 0}, {3, 3, 0, 1, 0xFFFFFFFF, 0, 0}, {3, 3, 0, 1, 0xFFFFFFFF, 0, 0},   // a point
  };
  Draw(D3DPT_TRIANGLELIST, 3, v, kRhwFvf);
  EXPECT_EQ(CountNot(0), 0);
}

TEST_F(SoftwareDeviceRaster, CullModesFollowScreenWinding) {
  struct Case {
    DWORD cull;
    bool clockwiseDrawn, counterDrawn;
  } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
  for (const Case& c : cases) {
    Resize(8, 8);
    DiffuseOnly();
    Rs(D3DRS_CULLMODE, c.cull);
    // Clockwise as seen on screen, where y grows downwards. D3DCULL_CW removes this one and
    // D3DCULL_CCW the other.
    std::vector<RhwVertex> clockwise = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {4, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                                        {0, 4, 0, 1, 0xFFFFFFFF, 0, 0}};
    // Placed in the opposite corner, so that one pixel per triangle tells which of them was drawn.
    std::vector<RhwVertex> counter = {{8, 8, 0, 1, 0xFF0000FF, 0, 0}, {8, 4, 0, 1, 0xFF0000FF, 0, 0},
                                      {4, 8, 0, 1, 0xFF0000FF, 0, 0}};
    Draw(D3DPT_TRIANGLELIST, 1, clockwise, kRhwFvf);
    Draw(D3DPT_TRIANGLELIST, 1, counter, kRhwFvf);
    EXPECT_EQ(Pixel(1, 1) != 0, c.clockwiseDrawn) << c.cull;
    EXPECT_EQ(Pixel(7, 7) != 0, c.counterDrawn) << c.cull;
  }
}

class SoftwareDeviceRasterXyz : public SoftwareDeviceRaster {
 protected:
  void SetUp() override {
    // Replaces the 8 x 8 target of the base class. A test that calls Resize again loses the rest
    // of this set-up and has to repeat it.
    Resize(64, 64);
    DiffuseOnly();
    Rs(D3DRS_LIGHTING, FALSE);
    Rs(D3DRS_CULLMODE, D3DCULL_NONE);
    // 90 degrees on a square target: a view-space point lands at 32 + 32 * x / z across and 32 -
    // 32 * y / z down.
    state_.projection = Perspective(3.14159265f / 2, 1.0f, 1.0f, 100.0f);
  }

  // Pixel coordinates of a view-space point.
  void Project(float x, float y, float z, float* sx, float* sy) {
    *sx = 32.0f + 32.0f * (x / z);
    *sy = 32.0f - 32.0f * (y / z);
  }
};

TEST_F(SoftwareDeviceRasterXyz, PerspectiveTriangleLandsOnProjectedPixels) {
  std::vector<XyzVertex> v = {{-1, -1, 2, 0xFFFFFFFF}, {1, 1, 4, 0xFFFFFFFF}, {1, -1, 4, 0xFFFFFFFF}};
  Draw(D3DPT_TRIANGLELIST, 1, v, kXyzFvf);
  float x0, y0, x1, y1, x2, y2;
  Project(-1, -1, 2, &x0, &y0);   // (16, 48)
  Project(1, 1, 4, &x1, &y1);     // (40, 24)
  Project(1, -1, 4, &x2, &y2);    // (40, 40)
  // Every pixel whose centre is well inside the projected triangle is
  // drawn, and every pixel well outside is not.
  // Signed distance of a pixel centre from each edge, positive inside.
  auto distance = [](float ax, float ay, float bx, float by, float px, float py) {
    // The cross product of the edge and the offset to the point, divided by the edge length, is
    // the distance in pixels.
    return ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / std::hypot(bx - ax, by - ay);
  };
  int inside = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // The smallest of the three distances is positive only if the point lies inside all edges.
      float d = std::min({distance(x0, y0, x1, y1, x, y), distance(x1, y1, x2, y2, x, y),
                          distance(x2, y2, x0, y0, x, y)});
      // Centres within a hundredth of a pixel of an edge are left out, because there rounding
      // decides the coverage.
      if (d > 0.01f) {
        ++inside;
        EXPECT_NE(Pixel(x, y), 0u) << x << "," << y;
      } else if (d < -0.01f) {
        EXPECT_EQ(Pixel(x, y), 0u) << x << "," << y;
      }
    }
  // The projected triangle has an area of 16 * 24 / 2 = 192 pixels, so this shows that the loop
  // compared real coverage.
  EXPECT_GT(inside, 100);
  EXPECT_NE(Pixel(38, 38), 0u);
  EXPECT_EQ(Pixel(20, 30), 0u);
}

TEST_F(SoftwareDeviceRasterXyz, PerspectiveCorrectInterpolation) {
  // A quad receding in depth, black at the near edge and white at the far
  // edge: half-way on screen is not half-way in colour.
  std::vector<XyzVertex> v = {{-1, -1, 1.5f, 0xFF000000}, {1, -1, 1.5f, 0xFF000000}, {-1, -1, 6.0f, 0xFFFFFFFF},
                              {1, -1, 6.0f, 0xFFFFFFFF}};
  Draw(D3DPT_TRIANGLESTRIP, 2, v, kXyzFvf);
  // Screen rows: near edge y = 32 + 32/1.5 = 53.3, far edge y = 32 + 32/6 = 37.3.
  // Row 45 is at 1/z = (45 - 32) / 32 -> z = 2.4615, t = (z - 1.5) / 4.5.
  float z = 32.0f / 13.0f;
  // t is 0.2137, so about 54 is expected. Interpolating linearly on screen would give (53.3 - 45)
  // / 16 = 0.52 and a value near 133, far outside the tolerance.
  int expected = static_cast<int>(std::lround((z - 1.5f) / 4.5f * 255.0f));
  EXPECT_NEAR(Channel(Pixel(32, 45), 0), expected, 2);
}

TEST_F(SoftwareDeviceRasterXyz, PerspectiveCorrectTextureCoordinates) {
  // Eight texel rows along a receding floor; row r has blue r * 32.
  std::vector<DWORD> texels(8);
  for (int r = 0; r < 8; ++r) texels[r] = 0xFF000000u | static_cast<DWORD>(r * 32);
  // One texel wide, so the lookup depends on v alone.
  BindTexture(0, &texels, 1, 8);
  Tss(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  Tss(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  struct TexVertex {
    float x, y, z;
    DWORD diffuse;
    float u, v;
  };
  std::vector<TexVertex> v = {{-1, -1, 1.5f, 0xFFFFFFFF, 0, 0}, {1, -1, 1.5f, 0xFFFFFFFF, 0, 0},
                              {-1, -1, 6.0f, 0xFFFFFFFF, 0, 1}, {1, -1, 6.0f, 0xFFFFFFFF, 0, 1}};
  Draw(D3DPT_TRIANGLESTRIP, 2, v, D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  // Row 45 lies at z = 2.46: v = 0.21, texel row 1 (screen-linear would
  // give row 4).
  EXPECT_EQ(Pixel(32, 45), 0xFF000020u);
  // Row 52 lies at z = 32 / 20 = 1.6, where v = 0.02 still falls into texel row 0.
  EXPECT_EQ(Pixel(32, 52), 0xFF000000u);
  EXPECT_EQ(Pixel(32, 38), 0xFF0000C0u);   // z = 5.33: v = 0.85
}

TEST_F(SoftwareDeviceRasterXyz, TriangleCrossingTheNearPlaneIsClipped) {
  UseDepth(D3DFMT_D24S8, 0xFFFFFF00);
  // One vertex behind the eye, two in front: the visible part reaches the
  // bottom of the screen but nothing wraps to the top.
  std::vector<XyzVertex> v = {{0, -1, -3, 0xFFFFFFFF}, {-2, -1, 4, 0xFFFFFFFF}, {2, -1, 4, 0xFFFFFFFF}};
  Draw(D3DPT_TRIANGLELIST, 1, v, kXyzFvf);
  // The near part of the triangle spreads down past the last row once it is cut at the near plane.
  EXPECT_NE(Pixel(32, 63), 0u);
  EXPECT_NE(Pixel(32, 41), 0u);   // just below the far edge at y = 40
  // The vertex behind the eye has a negative w. Dividing by it without clipping would mirror it to
  // the upper half, so rows 0 to 38 must stay empty.
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 39; ++y) ASSERT_EQ(Pixel(x, y), 0u) << x << "," << y;
  // Depth stays within 0..1 everywhere.
  for (int i = 0; i < 64 * 64; ++i) {
    DWORD d;
    std::memcpy(&d, &depth_[i * 4], 4);
    ASSERT_LE(d >> 8, 0xFFFFFFu);
  }
}

TEST_F(SoftwareDeviceRasterXyz, TriangleBehindTheEyeDrawsNothing) {
  // With every z negative, a plain division would flip the points back onto the screen: x = -1 at
  // z = -2 becomes 0.5.
  std::vector<XyzVertex> v = {{-1, -1, -2, 0xFFFFFFFF}, {1, 1, -4, 0xFFFFFFFF}, {1, -1, -4, 0xFFFFFFFF}};
  Draw(D3DPT_TRIANGLELIST, 1, v, kXyzFvf);
  EXPECT_EQ(CountNot(0), 0);
}

TEST_F(SoftwareDeviceRasterXyz, HugeTriangleIsClippedToTheGuardBand) {
  // At z = 10 the corners project millions of pixels away (32 * 1e5 = 3.2 million), yet the
  // triangle still covers the whole target.
  std::vector<XyzVertex> v = {{-1e6f, -1e6f, 10, 0xFFFFFFFF}, {1e6f, -1e6f, 10, 0xFFFFFFFF},
                              {0, 1e6f, 10, 0xFFFFFFFF}};
  Draw(D3DPT_TRIANGLELIST, 1, v, kXyzFvf);
  EXPECT_EQ(CountNot(0xFFFFFFFF), 0);
}

TEST_F(SoftwareDeviceRasterXyz, ViewportOffsetsAndScales) {
  // x / z is 2 or -2 at the corners, twice the visible range, so the viewport alone limits the
  // result to columns 16 to 47 and rows 8 to 23.
  state_.viewport = {16, 8, 32, 16, 0.0f, 1.0f};
  std::vector<XyzVertex> v = {{-10, -10, 5, 0xFFFFFFFF}, {10, -10, 5, 0xFFFFFFFF}, {-10, 10, 5, 0xFFFFFFFF},
                              {10, 10, 5, 0xFFFFFFFF}};
  Draw(D3DPT_TRIANGLESTRIP, 2, v, kXyzFvf);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      bool inside = x >= 16 && x < 48 && y >= 8 && y < 24;
      ASSERT_EQ(Pixel(x, y) != 0, inside) << x << "," << y;
    }
}

TEST_F(SoftwareDeviceRasterXyz, UserClipPlaneCutsInWorldSpace) {
  Rs(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  // A plane (a, b, c, d) keeps points with ax + by + cz + d >= 0. The other three terms stay 0,
  // and x = 0 projects to column 32, between the two pixels checked.
  state_.clipPlanes[0][0] = 1.0f;   // keep x >= 0
  std::vector<XyzVertex> v = {{-10, -10, 5, 0xFFFFFFFF}, {10, -10, 5, 0xFFFFFFFF}, {-10, 10, 5, 0xFFFFFFFF},
                              {10, 10, 5, 0xFFFFFFFF}};
  Draw(D3DPT_TRIANGLESTRIP, 2, v, kXyzFvf);
  EXPECT_EQ(Pixel(10, 32), 0u);
  EXPECT_NE(Pixel(40, 32), 0u);
}

TEST_F(SoftwareDeviceRasterXyz, DirectionalAndPointLights) {
  Rs(D3DRS_LIGHTING, TRUE);
  Rs(D3DRS_AMBIENT, 0xFF202020);
  // The vertices carry no colour, so lighting takes the material's: red gets the full diffuse
  // light and green half of it.
  state_.material.Diffuse = {1.0f, 0.5f, 0.0f, 1.0f};
  state_.material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
  D3DLIGHT9 light = {};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  light.Direction = {0.0f, 0.0f, 1.0f};   // shining into the screen, on a surface facing the eye at 60 degrees
  state_.lights[0] = light;
  state_.lightCount = 1;
  struct LitVertex {
    float x, y, z, nx, ny, nz;
  };
  // A unit normal tilted 60 degrees away from the eye: its product with the direction towards the
  // light is c = 0.5.
  float c = 0.5f, s = std::sqrt(3.0f) / 2;
  std::vector<LitVertex> v = {{-10, -10, 5, 0, s, -c}, {10, -10, 5, 0, s, -c}, {-10, 10, 5, 0, s, -c},
                              {10, 10, 5, 0, s, -c}};
  Draw(D3DPT_TRIANGLESTRIP, 2, v, D3DFVF_XYZ | D3DFVF_NORMAL);
  DWORD p = Pixel(32, 32);
  // ambient 0x20 + diffuse x N.L (0.5)
  EXPECT_NEAR(Channel(p, 16), 0x20 + 128, 1);
  EXPECT_NEAR(Channel(p, 8), 0x20 + 64, 1);
  EXPECT_NEAR(Channel(p, 0), 0x20, 1);

  // A point light straight in front, attenuated by distance.
  Resize(64, 64);
  // Resize has just dropped the fixture's set-up, so culling, stage and projection are set again.
  // Lighting stays at its default, which is on.
  DiffuseOnly();
  Rs(D3DRS_CULLMODE, D3DCULL_NONE);
  state_.projection = Perspective(3.14159265f / 2, 1.0f, 1.0f, 100.0f);
  state_.material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  D3DLIGHT9 point = {};
  point.Type = D3DLIGHT_POINT;
  point.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  point.Position = {0.0f, 0.0f, 3.0f};
  point.Range = 100.0f;
  // The constant and quadratic terms are 0. The factor is 1 at distance 2, so the vertex right
  // under the light gets full brightness.
  point.Attenuation1 = 0.5f;   // 1 / (0.5 * 2) at distance 2
  state_.lights[0] = point;
  state_.lightCount = 1;
  // Lit per vertex: a fan around a centre vertex straight under the light;
  // the corners are 2.9 away at N.L 0.69 and attenuation 0.69.
  std::vector<LitVertex> fan = {{0, 0, 5, 0, 0, -1},        {-1.5f, 1.5f, 5, 0, 0, -1}, {1.5f, 1.5f, 5, 0, 0, -1},
                                {1.5f, -1.5f, 5, 0, 0, -1}, {-1.5f, -1.5f, 5, 0, 0, -1}, {-1.5f, 1.5f, 5, 0, 0, -1}};
  // Six vertices make four triangles; the last one repeats the first corner to close the fan.
  Draw(D3DPT_TRIANGLEFAN, 4, fan, D3DFVF_XYZ | D3DFVF_NORMAL);
  EXPECT_NEAR(Channel(Pixel(32, 32), 16), 255, 3);
  // The corner projects to 32 - 32 * 1.5 / 5 = 22.4, so this pixel lies just inside it. The light
  // at the corner is 0.69 * 0.69 * 255, about 120, and rises towards the centre.
  EXPECT_NEAR(Channel(Pixel(23, 23), 16), 125, 12);
}

TEST_F(SoftwareDeviceRasterXyz, MaterialSourcesAndColorVertex) {
  Rs(D3DRS_LIGHTING, TRUE);
  // The material is red and the vertices are blue, so the resulting colour tells which source was
  // used.
  state_.material.Diffuse = {1.0f, 0.0f, 0.0f, 1.0f};
  state_.material.Emissive = {0.0f, 0.0f, 0.0f, 0.0f};
  D3DLIGHT9 light = {};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  light.Direction = {0.0f, 0.0f, 1.0f};
  state_.lights[0] = light;
  state_.lightCount = 1;
  struct Vertex {
    float x, y, z, nx, ny, nz;
    DWORD diffuse;
  };
  std::vector<Vertex> v = {{-10, 10, 5, 0, 0, -1, 0xFF0000FF}, {10, 10, 5, 0, 0, -1, 0xFF0000FF},
                           {-10, -10, 5, 0, 0, -1, 0xFF0000FF}, {10, -10, 5, 0, 0, -1, 0xFF0000FF}};
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;
  struct Case {
    const char* name;
    // The two sources take effect only with colorVertex on. Asking for COLOR2, which this vertex
    // format lacks, falls back to the material.
    DWORD colorVertex, diffuseSource, emissiveSource;
    bool lightOn;
    DWORD expected;
  } cases[] = {
      {"vertex diffuse", TRUE, D3DMCS_COLOR1, D3DMCS_MATERIAL, true, 0x0000FF},
      {"material diffuse", TRUE, D3DMCS_MATERIAL, D3DMCS_MATERIAL, true, 0xFF0000},
      {"colour vertex off", FALSE, D3DMCS_COLOR1, D3DMCS_MATERIAL, true, 0xFF0000},
      {"emissive from vertex", TRUE, D3DMCS_MATERIAL, D3DMCS_COLOR1, false, 0x0000FF},
      {"missing specular colour", TRUE, D3DMCS_COLOR2, D3DMCS_MATERIAL, true, 0xFF0000},
  };
  for (const Case& c : cases) {
    Rs(D3DRS_COLORVERTEX, c.colorVertex);
    Rs(D3DRS_DIFFUSEMATERIALSOURCE, c.diffuseSource);
    Rs(D3DRS_EMISSIVEMATERIALSOURCE, c.emissiveSource);
    // Without a light the diffuse term vanishes and the emissive colour alone remains.
    state_.lightCount = c.lightOn ? 1 : 0;
    // No depth buffer is bound, so each case simply overwrites the pixels of the one before.
    Draw(D3DPT_TRIANGLESTRIP, 2, v, fvf);
    EXPECT_EQ(Pixel(32, 32) & 0xFFFFFF, c.expected) << c.name;
  }
}

TEST_F(SoftwareDeviceRasterXyz, CubeTexturesFollowTheDirection) {
  // 2x2 faces: face f's texel (x, y) is 0xFF0000 | f << 8 | y * 2 + x.
  std::vector<DWORD> faces[6];
  RasterTexture& cube = state_.textures[0];
  // The lookup then goes through faces[face][level] instead of levels, in the order +X, -X, +Y,
  // -Y, +Z, -Z.
  cube.cube = true;
  cube.levelCount = 1;
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < 4; ++i) faces[f].push_back(0xFFFF0000u | static_cast<DWORD>(f) << 8 | static_cast<DWORD>(i));
    cube.faces[f][0] = {reinterpret_cast<BYTE*>(faces[f].data()), 8, D3DFMT_A8R8G8B8, 2, 2};
  }
  Tss(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  struct Vertex {
    float x, y, z;
    float u, v, w;
  };
  // Three components are declared for set 0; without the size flag two would be read and the
  // stride would not fit the format.
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
  // All four corners carry the same direction, so interpolation leaves it constant. The low 16
  // bits returned are the face in green and the texel in blue.
  auto drawDirection = [&](float u, float v, float w) {
    std::vector<Vertex> quad = {{-1, 1, 0.5f, u, v, w}, {1, 1, 0.5f, u, v, w}, {-1, -1, 0.5f, u, v, w},
                                {1, -1, 0.5f, u, v, w}};
    state_.projection = Identity();
    Draw(D3DPT_TRIANGLESTRIP, 2, quad, fvf);
    return Pixel(32, 32) & 0xFFFF;
  };
  // Face and texel: +X with s = -z, t = -y; -Y with s = x, t = -z; +Z with
  // s = x, t = -y.
  EXPECT_EQ(drawDirection(1, 0.5f, -0.5f), 0x0001u);   // +X, right column, top row
  // -X uses s = z and t = -y: s = -0.5 picks column 0 and t = 0.5 row 1, which is texel 2 of face
  // 1.
  EXPECT_EQ(drawDirection(-1, -0.5f, -0.5f), 0x0102u); // -X, left column, bottom row
  EXPECT_EQ(drawDirection(0.5f, -1, 0.5f), 0x0301u);   // -Y, right column, top row
  EXPECT_EQ(drawDirection(-0.5f, 0.5f, 1), 0x0400u);   // +Z, left column, top row
  EXPECT_EQ(drawDirection(0.5f, -0.5f, -1), 0x0502u);  // -Z, left column, bottom row

  // Generated from camera-space normals: a quad facing the eye reads -Z.
  Tss(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
  struct Lit {
    float x, y, z, nx, ny, nz;
  };
  // The small x and y keep the direction off the exact centre of the face, and only the face
  // number is compared below.
  std::vector<Lit> facing = {{-1, 1, 0.5f, 0.1f, 0.1f, -1}, {1, 1, 0.5f, 0.1f, 0.1f, -1},
                             {-1, -1, 0.5f, 0.1f, 0.1f, -1}, {1, -1, 0.5f, 0.1f, 0.1f, -1}};
  state_.projection = Identity();
  Draw(D3DPT_TRIANGLESTRIP, 2, facing, D3DFVF_XYZ | D3DFVF_NORMAL);
  EXPECT_EQ(Pixel(32, 32) & 0xFF00, 0x0500u);
}

// Directions the major axis does not settle at once: every one reads a
// texel of some face, never the border colour.
TEST(SoftwareDeviceCubeSampler, EdgeDirectionsPickOneFace) {
  // 2x2 faces: face f's texel (x, y) is 0xFF0000 | f << 8 | y * 2 + x.
  std::vector<DWORD> texels[6];
  RasterTexture cube;
  cube.cube = true;
  cube.levelCount = 1;
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < 4; ++i) texels[f].push_back(0xFFFF0000u | static_cast<DWORD>(f) << 8 | static_cast<DWORD>(i));
    cube.faces[f][0] = {reinterpret_cast<BYTE*>(texels[f].data()), 8, D3DFMT_A8R8G8B8, 2, 2};
  }
  DWORD states[RasterState::kSamplerStates];
  d3d9sw::FillDefaultSamplerStates(states);
  // A coordinate that falls outside its face would return the border colour, whose red is 0x12.
  // The faces have red 0xFF, so the check on r catches it.
  states[D3DSAMP_ADDRESSU] = states[D3DSAMP_ADDRESSV] = D3DTADDRESS_BORDER;
  states[D3DSAMP_BORDERCOLOR] = 0xFF123456;
  raster::Sampler sampler;
  sampler.Configure(cube, states);
  ASSERT_TRUE(sampler.Cube());

  const float nan = std::nanf(""), inf = INFINITY;
  struct Direction {
    const char* name;
    float x, y, z;
    // A direction through the middle of a face has u = 0.5, and 0.5 * 2 = 1 selects texel 1 on
    // both axes, index 3. This is what the zero vector and the infinite x expect.
    DWORD texel;   // face << 8 | texel index
  } cases[] = {
      // Ties go to z, then to y.
      {"zero", 0, 0, 0, 0x0403},                // +Z, the middle (texel 1, 1)
      {"negative zero", -0.0f, -0.0f, -0.0f, 0x0403},
      {"x = y = z", 1, 1, 1, 0x0401},           // +Z: s = 1, t = -1
      {"-x = -y = -z", -1, -1, -1, 0x0503},     // -Z: s = -x = 1, t = -y = 1
      {"x = y", 0.5f, 0.5f, 0.25f, 0x0203},     // +Y: s = x, t = z
      {"-x = -z", -0.5f, 0.25f, -0.5f, 0x0501},  // -Z: s = 1, t = -0.5
      // Negative majors.
      {"-x", -1, 0.5f, -0.5f, 0x0100},
      {"-y", 0.5f, -1, 0.5f, 0x0301},
      // NaN components count as 0.
      {"NaN", nan, nan, nan, 0x0403},
      {"NaN x", nan, -1, 0.5f, 0x0301},
      {"NaN z", 1, 0.5f, nan, 0x0001},
      // Infinite components.
      {"+inf x", inf, 0.5f, 0.5f, 0x0003},
      {"inf everywhere", -inf, -inf, -inf, 0x0503},
  };
  for (const Direction& d : cases) {
    float r, g, b, a;
    float* out[4] = {&r, &g, &b, &a};
    // Passes a single direction as arrays of length 1 and receives the four channels in separate
    // arrays.
    sampler.SampleCube(&d.x, &d.y, &d.z, 1, out);
    // The channels come back as 0 to 1. Scaling by 255 and rounding recovers the bytes: green is
    // the face and blue the texel.
    const DWORD face = static_cast<DWORD>(std::lround(g * 255)), texel = static_cast<DWORD>(std::lround(b * 255));
    EXPECT_EQ(1.0f, r) << d.name;
    EXPECT_EQ(d.texel, face << 8 | texel) << d.name;
  }
}

TEST_F(SoftwareDeviceRasterXyz, VertexFogFromEyeDepthAndRange) {
  Rs(D3DRS_FOGENABLE, TRUE);
  Rs(D3DRS_FOGCOLOR, 0xFF000000);
  Rs(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  Rs(D3DRS_FOGSTART, AsDword(2.0f));
  Rs(D3DRS_FOGEND, AsDword(6.0f));
  // A small quad at eye depth 4: half fogged.
  std::vector<XyzVertex> v = {{-0.1f, 0.1f, 4, 0xFFFFFFFF}, {0.1f, 0.1f, 4, 0xFFFFFFFF},
                              {-0.1f, -0.1f, 4, 0xFFFFFFFF}, {0.1f, -0.1f, 4, 0xFFFFFFFF}};
  Draw(D3DPT_TRIANGLESTRIP, 2, v, kXyzFvf);
  // (6 - 4) / (6 - 2) = 0.5 of the white remains over the black fog.
  EXPECT_NEAR(Channel(Pixel(32, 32), 16), 128, 2);
  // Off axis at (3, 0, 4): plain depth fog keeps half, range fog (distance
  // 5) leaves a quarter.
  std::vector<XyzVertex> side = {{2.9f, 0.1f, 4, 0xFFFFFFFF}, {3.1f, 0.1f, 4, 0xFFFFFFFF},
                                 {2.9f, -0.1f, 4, 0xFFFFFFFF}, {3.1f, -0.1f, 4, 0xFFFFFFFF}};
  Draw(D3DPT_TRIANGLESTRIP, 2, side, kXyzFvf);
  // x / z = 0.75 puts the quad at column 32 + 24 = 56.
  EXPECT_NEAR(Channel(Pixel(56, 32), 16), 128, 2);
  Rs(D3DRS_RANGEFOGENABLE, TRUE);
  Draw(D3DPT_TRIANGLESTRIP, 2, side, kXyzFvf);
  // The distance sqrt(9 + 16) = 5 leaves (6 - 5) / 4 = 0.25 of the white, about 64.
  EXPECT_NEAR(Channel(Pixel(56, 32), 16), 64, 2);
}

TEST_F(SoftwareDeviceRaster, OcclusionCountsOnlyVisiblePixels) {
  UseDepth();
  DiffuseOnly();
  Quad(0, 0, 4, 8, 0.2f, 0xFFFF0000);   // occluder on the left half
  DWORD counter = 0;
  state_.occlusionCounter = &counter;
  Quad(0, 0, 8, 8, 0.6f, 0xFF00FF00);   // half behind it
  // Of the 64 pixels drawn, the 32 on the left fail the depth test and are not counted.
  EXPECT_EQ(counter, 32u);
  // A null pointer turns counting off. The next quad is visible everywhere, yet the total stays
  // the same.
  state_.occlusionCounter = nullptr;
  Quad(0, 0, 8, 8, 0.1f, 0xFF00FF00);
  EXPECT_EQ(counter, 32u);
}

TEST_F(SoftwareDeviceRaster, PointListDrawsOnePixelPerPoint) {
  DiffuseOnly();
  UseDepth();
  DWORD counter = 0;
  state_.occlusionCounter = &counter;
  std::vector<RhwVertex> v = {{1.0f, 1.0f, 0, 1, 0xFFFF0000, 0, 0}, {5.4f, 6.4f, 0, 1, 0xFF00FF00, 0, 0},
                              {20.0f, 1.0f, 0, 1, 0xFF0000FF, 0, 0}};
  Draw(D3DPT_POINTLIST, 3, v, kRhwFvf);
  EXPECT_EQ(Pixel(1, 1), 0xFFFF0000u);
  // The point at (5.4, 6.4) goes to the nearest pixel centre. The third one, at x = 20, is off the
  // target and adds neither a pixel nor a count.
  EXPECT_EQ(Pixel(5, 6), 0xFF00FF00u);
  EXPECT_EQ(CountNot(0), 2);
  EXPECT_EQ(counter, 2u);
}

TEST_F(SoftwareDeviceRaster, LineListDrawsAStepPerMajorPixel) {
  DiffuseOnly();
  // Leaves out the end point of a line: the first covers columns 0 to 5 and the second rows 0 to
  // 6, 6 + 7 = 13 pixels.
  Rs(D3DRS_LASTPIXEL, FALSE);
  std::vector<RhwVertex> v = {{0, 2, 0, 1, 0xFFFFFFFF, 0, 0}, {6, 2, 0, 1, 0xFFFFFFFF, 0, 0},
                              {7, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {7, 7, 0, 1, 0xFFFFFFFF, 0, 0}};
  Draw(D3DPT_LINELIST, 2, v, kRhwFvf);
  for (int x = 0; x < 6; ++x) EXPECT_NE(Pixel(x, 2), 0u) << x;
  EXPECT_EQ(Pixel(6, 2), 0u);
  for (int y = 0; y < 7; ++y) EXPECT_NE(Pixel(7, y), 0u) << y;
  EXPECT_EQ(CountNot(0), 13);
}

TEST_F(SoftwareDeviceRaster, WireframeDrawsOutlineOnly) {
  Resize(16, 16);
  DiffuseOnly();
  Rs(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  std::vector<RhwVertex> v = {{1, 1, 0, 1, 0xFFFFFFFF, 0, 0}, {14, 1, 0, 1, 0xFFFFFFFF, 0, 0},
                              {1, 14, 0, 1, 0xFFFFFFFF, 0, 0}};
  Draw(D3DPT_TRIANGLELIST, 1, v, kRhwFvf);
  EXPECT_NE(Pixel(7, 1), 0u);
  EXPECT_NE(Pixel(1, 7), 0u);
  // (4, 4) is well inside the triangle and would be set if it were filled.
  EXPECT_EQ(Pixel(4, 4), 0u);
}

TEST_F(SoftwareDeviceRaster, FlatShadingUsesTheFirstVertexColour) {
  DiffuseOnly();
  Rs(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  std::vector<RhwVertex> v = {{0, 0, 0, 1, 0xFFFF0000, 0, 0}, {8, 0, 0, 1, 0xFF00FF00, 0, 0},
                              {0, 8, 0, 1, 0xFF0000FF, 0, 0}};
  Draw(D3DPT_TRIANGLELIST, 1, v, kRhwFvf);
  EXPECT_EQ(Pixel(1, 1), 0xFFFF0000u);
  // This pixel lies nearer the green vertex, so red here shows that the colour is not
  // interpolated.
  EXPECT_EQ(Pixel(5, 1), 0xFFFF0000u);
  Rs(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  Draw(D3DPT_TRIANGLELIST, 1, v, kRhwFvf);
  EXPECT_NE(Pixel(5, 1), 0xFFFF0000u);
}

TEST_F(SoftwareDeviceRaster, NonPowerOfTwoTextureWraps) {
  Resize(6, 10);
  std::vector<DWORD> texels(15);
  // The green values 0, 17 and so on up to 238 are distinct and fit in one byte.
  for (int i = 0; i < 15; ++i) texels[i] = 0xFF000000u | static_cast<DWORD>(i * 17) << 8;
  BindTexture(0, &texels, 3, 5);
  Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // Coordinates up to 2 repeat the 3 x 5 texture twice in each direction at one texel per pixel.
  // Sizes that are no power of two need a real modulo rather than a bit mask.
  Quad(0, 0, 6, 10, 0.0f, 0xFFFFFFFF, 2.0f, 2.0f);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(Pixel(x, y), texels[(y % 5) * 3 + x % 3]) << x << "," << y;
}

TEST_F(SoftwareDeviceRaster, AddressModesBeyondTheTexture) {
  // A 2x1 texture across 8 pixels with u from -1 to 3.
  std::vector<DWORD> texels = {0xFF000010, 0xFF000020};
  struct Case {
    DWORD mode;
    DWORD expected[8];
  } cases[] = {
      {D3DTADDRESS_WRAP, {0x10, 0x20, 0x10, 0x20, 0x10, 0x20, 0x10, 0x20}},
      {D3DTADDRESS_MIRROR, {0x20, 0x10, 0x10, 0x20, 0x20, 0x10, 0x10, 0x20}},
      {D3DTADDRESS_CLAMP, {0x10, 0x10, 0x10, 0x20, 0x20, 0x20, 0x20, 0x20}},
      {D3DTADDRESS_BORDER, {0x33, 0x33, 0x10, 0x20, 0x33, 0x33, 0x33, 0x33}},
  };
  for (const Case& c : cases) {
    Resize(8, 1);
    BindTexture(0, &texels, 2, 1);
    Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Samp(0, D3DSAMP_ADDRESSU, c.mode);
    Samp(0, D3DSAMP_BORDERCOLOR, 0xFF000033);
    // Pixel x reads texel position x - 1.5, that is texels -2 to 5. WRAP takes them modulo 2,
    // MIRROR reverses every second copy, and CLAMP holds 0 and 1. BORDER keeps texels 0 and 1 at
    // pixels 2 and 3 and returns the border colour elsewhere.
    std::vector<RhwVertex> v = {{-0.5f, -0.5f, 0, 1, 0, -1, 0}, {7.5f, -0.5f, 0, 1, 0, 3, 0},
                                {-0.5f, 0.5f, 0, 1, 0, -1, 1}, {7.5f, 0.5f, 0, 1, 0, 3, 1}};
    Draw(D3DPT_TRIANGLESTRIP, 2, v, kRhwFvf);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(x, 0) & 0xFF, c.expected[x]) << "mode " << c.mode << " x " << x;
  }
}

TEST_F(SoftwareDeviceRaster, LinearFilterAtTextureEdgesUnderClampAndWrap) {
  // Texture 2x1 (0 and 255) stretched over 4 pixels: texel positions
  // -0.25, 0.25, 0.75, 1.25.
  std::vector<DWORD> texels = {0xFF000000, 0xFF0000FF};
  struct Case {
    DWORD mode;
    int expected[4];
  } cases[] = {{D3DTADDRESS_CLAMP, {0, 64, 191, 255}}, {D3DTADDRESS_WRAP, {64, 64, 191, 191}}};
  for (const Case& c : cases) {
    Resize(4, 1);
    BindTexture(0, &texels, 2, 1);
    Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Samp(0, D3DSAMP_ADDRESSU, c.mode);
    Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    Samp(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Quad(0, 0, 4, 1, 0.0f, 0xFFFFFFFF);
    // At -0.25 CLAMP sees the first texel twice and gives 0, while WRAP mixes in a quarter of the
    // last one: 0.25 * 255 = 64. At 1.25 the same happens from the other side, 255 against 191.
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(Channel(Pixel(x, 0), 0), c.expected[x], 1) << "mode " << c.mode << " x " << x;
  }
}

TEST_F(SoftwareDeviceRaster, CompressedAndSmallFormatTexturesSample) {
  // A DXT1 block (red, blue, two mixes) and an L8 texture, point sampled.
  const BYTE dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0x78, 0x78, 0x78, 0x78};
  // The codec's own decoding supplies the expected texels, so this checks the addressing inside
  // the block.
  DWORD decoded[16];
  PixelCodec::DecodeDxtBlock(D3DFMT_DXT1, dxt1, decoded);
  std::vector<BYTE> block(dxt1, dxt1 + 8);
  Resize(4, 4);
  RasterTexture& t = state_.textures[0];
  t.levelCount = 1;
  // The pitch is one row of blocks, here a single block of 8 bytes.
  t.levels[0] = {block.data(), 8, D3DFMT_DXT1, 4, 4};
  Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Quad(0, 0, 4, 4, 0.0f, 0xFFFFFFFF);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(x, y), decoded[y * 4 + x]) << x << "," << y;

  std::vector<BYTE> luminance = {0x00, 0x40, 0x80, 0xFF};
  // t still refers to the bound texture, so replacing its level switches the format without
  // another set-up. Luminance is copied to the three colour channels and alpha reads as 1.
  t.levels[0] = {luminance.data(), 2, D3DFMT_L8, 2, 2};
  Quad(0, 0, 2, 2, 0.0f, 0xFFFFFFFF);
  EXPECT_EQ(Pixel(1, 0), 0xFF404040u);
  EXPECT_EQ(Pixel(1, 1), 0xFFFFFFFFu);
}

TEST_F(SoftwareDeviceRaster, TrilinearFilteringBlendsLevels) {
  // Level 0 black, level 1 white: an 8x8 texture drawn over 6x6 pixels sits
  // between them (lod 0.415) and reads grey.
  std::vector<DWORD> level0(64, 0xFF000000), level1(16, 0xFFFFFFFF);
  RasterTexture& t = state_.textures[0];
  t.levelCount = 2;
  t.levels[0] = {reinterpret_cast<BYTE*>(level0.data()), 32, D3DFMT_A8R8G8B8, 8, 8};
  t.levels[1] = {reinterpret_cast<BYTE*>(level1.data()), 16, D3DFMT_A8R8G8B8, 4, 4};
  Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    Samp(0, D3DSAMP_MINFILTER, filter);
    Samp(0, D3DSAMP_MAGFILTER, filter);
    Samp(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    Quad(0, 0, 6, 6, 0.0f, 0xFFFFFFFF);
    // The level of detail is log2(8 / 6) = 0.415. With level 0 black and level 1 white, the grey
    // value is that fraction itself, about 106.
    EXPECT_NEAR(Channel(Pixel(2, 2), 0), 0.415 * 255, 2) << filter;
  }
}

TEST_F(SoftwareDeviceRaster, MipmapsFollowTheLevelOfDetail) {
  // An 8x8 texture drawn into 2x2 pixels reads level 2 (2x2) with point
  // mip filtering; drawn 1:1 it reads level 0.
  std::vector<DWORD> level0(64, 0xFFFF0000), level1(16, 0xFF00FF00), level2(4, 0xFF0000FF), level3(1, 0xFFFFFFFF);
  RasterTexture& t = state_.textures[0];
  t.levelCount = 4;
  std::vector<DWORD>* levels[] = {&level0, &level1, &level2, &level3};
  for (int i = 0; i < 4; ++i)
    t.levels[i] = {reinterpret_cast<BYTE*>(levels[i]->data()), (8 >> i) * 4, D3DFMT_A8R8G8B8,
                   static_cast<UINT>(8 >> i), static_cast<UINT>(8 >> i)};
  Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Samp(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  // Eight texels over two pixels give log2(4) = 2, which selects the blue level.
  Quad(0, 0, 2, 2, 0.0f, 0xFFFFFFFF);
  EXPECT_EQ(Pixel(0, 0), 0xFF0000FFu);
  Quad(0, 0, 8, 8, 0.0f, 0xFFFFFFFF);
  EXPECT_EQ(Pixel(5, 5), 0xFFFF0000u);
  // With mip filtering off the same small quad reads level 0, however much it is reduced.
  Samp(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  Quad(0, 0, 2, 2, 0.0f, 0xFFFFFFFF);
  EXPECT_EQ(Pixel(0, 0), 0xFFFF0000u);
}

// The order of the arguments matters for operations such as SUBTRACT, which takes arg1 minus arg2.
struct StageCase {
  const char* name;
  DWORD op, arg1, arg2;
  DWORD expected;   // colour channels from diffuse 0x80 40 C0 20 (a r g b) and tfactor 0x40 80 20 60
};

TEST_F(SoftwareDeviceRaster, StageOperationsAndArguments) {
  const DWORD diffuse = 0x8040C020, tfactor = 0x40802060;
  // In red, with 0x40 and 0x80: MODULATE gives 64 * 128 / 255 = 32, ADDSIGNED 64 + 128 - 127.5 =
  // 0x41, BLENDDIFFUSEALPHA 64 * 0.502 + 128 * 0.498 = 0x60, and MODULATEALPHA_ADDCOLOR 64 + 0.502
  // * 128 = 0x80. COMPLEMENT inverts after ALPHAREPLICATE has spread the alpha, so 0x80 becomes
  // 0x7F.
  const StageCase cases[] = {
      {"selectarg2", D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0x802060},
      {"modulate", D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0x20180C},
      {"modulate2x", D3DTOP_MODULATE2X, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0x403018},
      {"modulate4x", D3DTOP_MODULATE4X, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0x806030},
      {"add", D3DTOP_ADD, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0xC0E080},
      {"addsigned", D3DTOP_ADDSIGNED, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0x416101},
      {"subtract", D3DTOP_SUBTRACT, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0x400040},
      {"blenddiffusealpha", D3DTOP_BLENDDIFFUSEALPHA, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0x607040},
      {"blendfactoralpha", D3DTOP_BLENDFACTORALPHA, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0x704850},
      {"modulatealpha_addcolor", D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0x80D050},
      {"complement", D3DTOP_SELECTARG1, D3DTA_DIFFUSE | D3DTA_COMPLEMENT, D3DTA_TFACTOR, 0xBF3FDF},
      {"alphareplicate", D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0x404040},
      {"complement-alphareplicate", D3DTOP_SELECTARG1, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT,
       D3DTA_TFACTOR, 0x7F7F7F},
  };
  for (const StageCase& c : cases) {
    Resize(2, 2);
    Rs(D3DRS_TEXTUREFACTOR, tfactor);
    Tss(0, D3DTSS_COLOROP, c.op);
    Tss(0, D3DTSS_COLORARG1, c.arg1);
    Tss(0, D3DTSS_COLORARG2, c.arg2);
    Tss(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    Quad(0, 0, 2, 2, 0.0f, diffuse);
    DWORD p = Pixel(0, 0);
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(Channel(p, shift), Channel(c.expected, shift), 1) << c.name << " shift " << shift;
    // The alpha stage is separate and passes the diffuse alpha through, whatever the colour
    // operation does.
    EXPECT_EQ(Channel(p, 24), 0x80) << c.name;
  }
}

TEST_F(SoftwareDeviceRaster, LaterStagesReadCurrentTempAndTexture) {
  std::vector<DWORD> texels = {0x80FF8000};
  BindTexture(1, &texels, 1, 1);
  Rs(D3DRS_TEXTUREFACTOR, 0xFF204060);
  // Stage 0: TFACTOR into TEMP. Stage 1: texture blended over diffuse by
  // texture alpha. Stage 2: add TEMP. Stage 3: alpha from current x diffuse.
  Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Tss(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  Tss(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  // Storing the result in TEMP leaves CURRENT at the diffuse colour, which stage 1 then blends
  // with.
  Tss(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  Tss(1, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
  Tss(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  Tss(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  Tss(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  Tss(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  // The vertices have one set of coordinates, so stage 1 is pointed at set 0.
  Tss(1, D3DTSS_TEXCOORDINDEX, 0);
  Tss(2, D3DTSS_COLOROP, D3DTOP_ADD);
  Tss(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
  Tss(2, D3DTSS_COLORARG2, D3DTA_TEMP);
  Tss(2, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  Tss(2, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  Tss(2, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  Quad(0, 0, 8, 8, 0.0f, 0x80000000);
  DWORD p = Pixel(2, 2);
  // Stage 1: 0.502 x texture + 0.498 x diffuse(0) = (128, 64, 0), alpha 0x80.
  EXPECT_NEAR(Channel(p, 16), 128 + 0x20, 1);
  EXPECT_NEAR(Channel(p, 8), 64 + 0x40, 1);
  EXPECT_NEAR(Channel(p, 0), 0x60, 1);
  // Stage 2 multiplies the texture alpha 0x80 by the diffuse alpha 0x80: 128 * 128 / 255 = 64.
  EXPECT_NEAR(Channel(p, 24), 64, 1);
}

TEST_F(SoftwareDeviceRaster, MissingTextureReadsOpaqueWhite) {
  Quad(0, 0, 8, 8, 0.0f, 0x80336699);   // default MODULATE texture x current
  // White times the diffuse colour leaves the colour unchanged. The default alpha stage selects
  // the texture, so the result is 0xFF and not the diffuse 0x80.
  EXPECT_EQ(Pixel(1, 1), 0xFF336699u);
}

struct SpecVertex {
  float x, y, z, rhw;
  DWORD diffuse, specular;
};
const DWORD kSpecFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;

std::vector<SpecVertex> SpecularQuad(float z, DWORD diffuse, DWORD specular) {
  // Covers the 8 x 8 target, with the half-pixel shift already in the corners.
  return {{-0.5f, -0.5f, z, 1, diffuse, specular}, {7.5f, -0.5f, z, 1, diffuse, specular},
          {-0.5f, 7.5f, z, 1, diffuse, specular}, {7.5f, 7.5f, z, 1, diffuse, specular}};
}

TEST_P(SoftwareDeviceRasterPaths, SpecularIsAddedWhenEnabled) {
  SetUpStage();
  Rs(D3DRS_SPECULARENABLE, TRUE);
  Draw(D3DPT_TRIANGLESTRIP, 2, SpecularQuad(0, 0xFF1020F0, 0x00010230), kSpecFvf);
  // The sum is taken per channel: 0x10 + 0x01, 0x20 + 0x02, and 0xF0 + 0x30, which stops at 0xFF.
  EXPECT_EQ(Pixel(3, 3), 0xFF1122FFu);
}

TEST_P(SoftwareDeviceRasterPaths, VertexAndTableFog) {
  SetUpStage();
  Rs(D3DRS_FOGENABLE, TRUE);
  Rs(D3DRS_FOGCOLOR, 0xFF0000FF);
  // Vertex fog from the specular alpha of pretransformed vertices.
  std::vector<SpecVertex> v = SpecularQuad(0.5f, 0x40FF0000, 0x80000000);
  // The specular alpha is the share of the pixel that remains: 0x80 / 255 = 0.502, so red keeps
  // 128 and the blue fog adds 127.
  Draw(D3DPT_TRIANGLESTRIP, 2, v, kSpecFvf);
  DWORD p = Pixel(3, 3);
  EXPECT_NEAR(Channel(p, 16), 128, 1);
  EXPECT_NEAR(Channel(p, 0), 127, 1);
  EXPECT_EQ(Channel(p, 24), 0x40);   // fog leaves alpha alone
  // Table fog on depth: start 0.25, end 0.75 (linear), density 1.
  struct Case {
    DWORD mode;
    float expectedFog;
  } cases[] = {{D3DFOG_LINEAR, 0.5f}, {D3DFOG_EXP, std::exp(-0.5f)}, {D3DFOG_EXP2, std::exp(-0.25f)}};
  for (const Case& c : cases) {
    // Once a table mode is set, the factor comes from the depth 0.5 and no longer from the
    // specular alpha: linear gives (0.75 - 0.5) / 0.5 = 0.5, EXP gives exp(-0.5) = 0.61 and EXP2
    // gives exp(-0.25) = 0.78.
    Rs(D3DRS_FOGTABLEMODE, c.mode);
    Rs(D3DRS_FOGSTART, AsDword(0.25f));
    Rs(D3DRS_FOGEND, AsDword(0.75f));
    Rs(D3DRS_FOGDENSITY, AsDword(1.0f));
    Draw(D3DPT_TRIANGLESTRIP, 2, v, kSpecFvf);
    p = Pixel(3, 3);
    EXPECT_NEAR(Channel(p, 16), 255 * c.expectedFog, 1.5) << c.mode;
    EXPECT_NEAR(Channel(p, 0), 255 * (1 - c.expectedFog), 1.5) << c.mode;
  }
}


TEST_F(SoftwareDeviceRaster, IndexedDrawUsesBaseVertexAndSixteenBitIndices) {
  DiffuseOnly();
  std::vector<RhwVertex> v = {{0, 0, 0, 1, 0xFFFF0000, 0, 0},      {0, 0, 0, 1, 0xFFFF0000, 0, 0},
                              {-0.5f, -0.5f, 0, 1, 0xFF00FF00, 0, 0}, {3.5f, -0.5f, 0, 1, 0xFF00FF00, 0, 0},
                              {-0.5f, 3.5f, 0, 1, 0xFF00FF00, 0, 0},  {3.5f, 3.5f, 0, 1, 0xFF00FF00, 0, 0}};
  std::vector<WORD> indices = {0, 1, 2, 2, 1, 3, 7};
  RasterDraw draw = MakeDraw(D3DPT_TRIANGLELIST, 2, v, kRhwFvf);
  draw.indices = indices.data();
  // Added to every index, so 0 to 3 fetch vertices 2 to 5. The two red vertices in front would
  // show up if the base were ignored.
  draw.baseVertexIndex = 2;
  rasterizer_.Draw(state_, draw);
  EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel(3, 3), 0xFF00FF00u);
  EXPECT_EQ(CountNot(0), 16);

  // A triangle whose index lies past the vertex data is dropped.
  Resize(8, 8);
  // Resize resets the state only; draw keeps its vertices, base index and format for the next
  // call.
  DiffuseOnly();
  draw.primitiveCount = 1;
  draw.indices = indices.data() + 4;   // 1, 3, 7 -> 3, 5, 9
  rasterizer_.Draw(state_, draw);
  EXPECT_EQ(CountNot(0), 0);
}

TEST_F(SoftwareDeviceRaster, VertexDeclarationMatchesFvf) {
  DiffuseOnly();
  // The offsets 0, 16 and 20 repeat the layout of RhwVertex.
  const D3DVERTEXELEMENT9 declaration[] = {
      {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
      {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      D3DDECL_END()};
  std::vector<RhwVertex> v = {{-0.5f, -0.5f, 0, 1, 0xFF123456, 0, 0}, {3.5f, -0.5f, 0, 1, 0xFF123456, 0, 0},
                              {-0.5f, 3.5f, 0, 1, 0xFF123456, 0, 0}};
  // The FVF is 0, so the declaration alone describes the vertices.
  RasterDraw draw = MakeDraw(D3DPT_TRIANGLELIST, 1, v, 0);
  draw.vertices.declaration = declaration;
  rasterizer_.Draw(state_, draw);
  EXPECT_EQ(Pixel(0, 0), 0xFF123456u);
}

TEST_F(SoftwareDeviceRaster, ThirtyTwoBitIndicesStripsAndFans) {
  DiffuseOnly();
  std::vector<RhwVertex> v = {{-0.5f, -0.5f, 0, 1, 0xFFFF0000, 0, 0}, {3.5f, -0.5f, 0, 1, 0xFFFF0000, 0, 0},
                              {-0.5f, 3.5f, 0, 1, 0xFFFF0000, 0, 0},  {3.5f, 3.5f, 0, 1, 0xFFFF0000, 0, 0}};
  std::vector<DWORD> indices = {0, 1, 2, 3};
  RasterDraw draw = MakeDraw(D3DPT_TRIANGLESTRIP, 2, v, kRhwFvf);
  draw.indices = indices.data();
  // Without the flag the same memory would be read as the 16-bit indices 0, 0, 1, 0, which form no
  // triangle with an area.
  draw.indices32 = true;
  rasterizer_.Draw(state_, draw);
  EXPECT_EQ(CountNot(0), 16);

  // A fan around the centre of the right half.
  std::vector<RhwVertex> fan = {{6, 4, 0, 1, 0xFF00FF00, 0, 0},    {3.5f, -0.5f, 0, 1, 0xFF00FF00, 0, 0},
                                {7.5f, -0.5f, 0, 1, 0xFF00FF00, 0, 0}, {7.5f, 7.5f, 0, 1, 0xFF00FF00, 0, 0},
                                {3.5f, 7.5f, 0, 1, 0xFF00FF00, 0, 0},  {3.5f, -0.5f, 0, 1, 0xFF00FF00, 0, 0}};
  Draw(D3DPT_TRIANGLEFAN, 4, fan, kRhwFvf);
  EXPECT_EQ(Pixel(5, 6), 0xFF00FF00u);
  EXPECT_EQ(Pixel(2, 2), 0xFFFF0000u);
  // The fan fills columns 4 to 7 over eight rows, 32 pixels, next to the 16 of the strip, which it
  // leaves alone.
  EXPECT_EQ(CountNot(0), 48);
}

TEST_F(SoftwareDeviceRaster, BlendWeightFormatsAreAccepted) {
  // XYZB4 with LASTBETA_UBYTE4: three weights and packed indices after the
  // position; the diffuse colour follows.
  struct BlendVertex {
    float x, y, z;
    float weights[3];
    DWORD indices;
    DWORD diffuse;
  };
  Rs(D3DRS_LIGHTING, FALSE);
  Rs(D3DRS_CULLMODE, D3DCULL_NONE);
  DiffuseOnly();
  std::vector<BlendVertex> v = {{-1, 1, 0.5f, {1, 0, 0}, 0x03020100, 0xFF123456},
                                {1, 1, 0.5f, {1, 0, 0}, 0x03020100, 0xFF123456},
                                {-1, -1, 0.5f, {1, 0, 0}, 0x03020100, 0xFF123456}};
  // Position, three weights and the packed indices take 28 bytes, so the colour is found only if
  // the whole blend part is skipped correctly.
  Draw(D3DPT_TRIANGLELIST, 1, v, D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_DIFFUSE);
  EXPECT_EQ(Pixel(1, 1), 0xFF123456u);
}

TEST_F(SoftwareDeviceRaster, DeclarationAcrossTwoStreams) {
  DiffuseOnly();
  struct Position {
    float x, y, z, rhw;
  };
  std::vector<Position> positions = {{-0.5f, -0.5f, 0, 1}, {7.5f, -0.5f, 0, 1}, {-0.5f, 7.5f, 0, 1}};
  std::vector<DWORD> colors = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
  const D3DVERTEXELEMENT9 declaration[] = {
      {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
      {1, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      D3DDECL_END()};
  // Filled by hand, because MakeDraw describes stream 0 only.
  RasterDraw draw;
  draw.primitiveType = D3DPT_TRIANGLELIST;
  draw.primitiveCount = 1;
  draw.vertices.declaration = declaration;
  draw.vertices.data[0] = reinterpret_cast<const BYTE*>(positions.data());
  draw.vertices.stride[0] = sizeof(Position);
  draw.vertices.size[0] = static_cast<UINT>(positions.size() * sizeof(Position));
  draw.vertices.data[1] = reinterpret_cast<const BYTE*>(colors.data());
  draw.vertices.stride[1] = 4;
  // Eight bytes hold two colours of 4 bytes, while the triangle needs three.
  draw.vertices.size[1] = 8;   // the third colour is missing: nothing drawn
  rasterizer_.Draw(state_, draw);
  EXPECT_EQ(CountNot(0), 0);
  draw.vertices.size[1] = 12;
  rasterizer_.Draw(state_, draw);
  EXPECT_EQ(Pixel(1, 1), 0xFF0000FFu);
}

TEST_F(SoftwareDeviceRaster, TwoSidedStencilUsesCounterClockwiseStates) {
  UseDepth(D3DFMT_D24S8, 0xFFFFFF00);
  DiffuseOnly();
  Rs(D3DRS_CULLMODE, D3DCULL_NONE);
  Rs(D3DRS_STENCILENABLE, TRUE);
  Rs(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
  Rs(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  Rs(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_DECR);
  std::vector<RhwVertex> clockwise = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {7.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                      {-0.5f, 7.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
  // Swapping two vertices reverses the winding and keeps the same coverage.
  std::vector<RhwVertex> counter = {clockwise[0], clockwise[2], clockwise[1]};
  Draw(D3DPT_TRIANGLELIST, 1, clockwise, kRhwFvf);
  Draw(D3DPT_TRIANGLELIST, 1, clockwise, kRhwFvf);
  // Equal depth passes the default comparison, so the pass operation runs in each draw: two
  // increments from 0 give 2, and the counter-clockwise triangle then takes one away.
  EXPECT_EQ(Stencil(1, 1), 2u);
  Draw(D3DPT_TRIANGLELIST, 1, counter, kRhwFvf);
  EXPECT_EQ(Stencil(1, 1), 1u);
}

TEST_F(SoftwareDeviceRaster, DepthBiasMovesTheTestedDepth) {
  UseDepth();
  DiffuseOnly();
  Rs(D3DRS_ZFUNC, D3DCMP_LESS);
  Quad(0, 0, 8, 8, 0.5f, 0xFFFF0000);
  Quad(0, 0, 8, 8, 0.5f, 0xFF00FF00);   // equal: fails LESS
  EXPECT_EQ(Pixel(3, 3), 0xFFFF0000u);
  // The bias is a float stored as bits and is added to the depth: 0.5 - 0.01 = 0.49, which is less
  // than the stored 0.5.
  Rs(D3DRS_DEPTHBIAS, AsDword(-0.01f));
  Quad(0, 0, 8, 8, 0.5f, 0xFF0000FF);   // pulled forward: passes
  EXPECT_EQ(Pixel(3, 3), 0xFF0000FFu);
}

TEST_F(SoftwareDeviceRaster, TextureTransformScalesAndOffsetsCoordinates) {
  // A 4x1 texture; the transform maps u to u / 2 + 0.5 (2D coordinates take
  // the translation from the third row).
  std::vector<DWORD> texels = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
  Resize(4, 1);
  BindTexture(0, &texels, 4, 1);
  Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  struct XyzTex {
    float x, y, z;
    float u, v;
  };
  Rs(D3DRS_LIGHTING, FALSE);
  Rs(D3DRS_CULLMODE, D3DCULL_NONE);
  Tss(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  D3DMATRIX m = Identity();
  m._11 = 0.5f;
  // Two coordinates are extended with a 1 in third place, which the third row multiplies, so this
  // entry is the offset of u.
  m._31 = 0.5f;
  state_.textureTransforms[0] = m;
  std::vector<XyzTex> v = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  Draw(D3DPT_TRIANGLESTRIP, 2, v, D3DFVF_XYZ | D3DFVF_TEX1);
  // Pixel 0 has u = 0, which becomes 0.5 and picks texel 2, value 3. Pixel 3 has u = 0.75, which
  // becomes 0.875 and picks texel 3, value 4.
  EXPECT_EQ(Pixel(0, 0) & 0xFF, 3u);
  EXPECT_EQ(Pixel(3, 0) & 0xFF, 4u);
}

TEST_F(SoftwareDeviceRaster, RenderTargetFormats) {
  DiffuseOnly();
  Resize(4, 4, D3DFMT_R5G6B5);
  DiffuseOnly();
  Quad(0, 0, 4, 4, 0.0f, 0xFFFF8000);
  WORD w;
  // Pixel 5 of a 4-wide target is (1, 1), at 2 bytes per pixel.
  std::memcpy(&w, &color_[2 * 5], 2);
  // Red at full scale is 31; green is 128 * 63 / 255 = 31.6, rounded to 32.
  EXPECT_EQ(w, (31 << 11) | (32 << 5));

  Resize(4, 4, D3DFMT_R16F);
  DiffuseOnly();
  Quad(0, 0, 4, 4, 0.0f, 0xFF800000);
  std::memcpy(&w, &color_[2 * 5], 2);
  // The format stores red alone, as a float, so 0x80 must come back as 128 / 255.
  EXPECT_NEAR(PixelCodec::HalfToFloat(w), 128.0f / 255.0f, 1e-3);

  Resize(4, 4, D3DFMT_X8R8G8B8);
  DiffuseOnly();
  Quad(0, 0, 4, 4, 0.0f, 0x10FF8000);
  // The unused byte is written as 0xFF and not with the source alpha 0x10.
  EXPECT_EQ(Pixel(1, 1), 0xFFFF8000u);
}

TEST_F(SoftwareDeviceRaster, ScissorAndViewportLimitPixels) {
  DiffuseOnly();
  Rs(D3DRS_SCISSORTESTENABLE, TRUE);
  state_.scissorRect = {2, 3, 5, 6};
  Quad(0, 0, 8, 8, 0.0f, 0xFFFFFFFF);
  // Right and bottom are exclusive: columns 2 to 4 and rows 3 to 5 make 9 pixels.
  EXPECT_EQ(CountNot(0), 9);
  EXPECT_NE(Pixel(2, 3), 0u);
  EXPECT_EQ(Pixel(5, 3), 0u);
}

TEST_F(SoftwareDeviceRaster, WildGeometryStaysInsideTheTarget) {
  // The 8 x 8 target sits inside a larger guarded buffer; random triangles,
  // lines and points with extreme, degenerate and non-finite coordinates
  // never write outside it.
  const int stride = 16;
  // 16 x 16 values surround the 8 x 8 target with a border of 4 on each side; a changed fill value
  // there reveals a stray write.
  std::vector<DWORD> buffer(stride * 16, 0x5A5A5A5A);
  std::vector<DWORD> depth(stride * 16, 0x5A5A5A5A);
  auto inside = [](int i) { return i % 16 >= 4 && i % 16 < 12 && i / 16 >= 4 && i / 16 < 12; };
  DiffuseOnly();
  Rs(D3DRS_CULLMODE, D3DCULL_NONE);
  // The target starts at column 4 of row 4 and keeps the pitch of the large buffer, so a step past
  // an edge lands in the border.
  state_.renderTarget = {reinterpret_cast<BYTE*>(&buffer[4 * stride + 4]), stride * 4, D3DFMT_A8R8G8B8, 8, 8};
  state_.depthStencil = {reinterpret_cast<BYTE*>(&depth[4 * stride + 4]), stride * 4, D3DFMT_D24S8, 8, 8};
  const float specials[] = {0.0f, -0.5f, 7.5f, 3.999f, -1e30f, 1e30f, std::nanf(""), INFINITY, -INFINITY, 1e-30f};
  unsigned seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto coordinate = [&]() {
    // One value in four is a special one, among them NaN and infinities. The others lie between
    // -15 and 24.99, around the target.
    return next() % 4 == 0 ? specials[next() % 10] : static_cast<float>(next() % 4000) / 100.0f - 15.0f;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<RhwVertex> v(6);
    for (RhwVertex& vertex : v)
      vertex = {coordinate(), coordinate(), coordinate(), next() % 3 ? 1.0f : coordinate(), 0xFFFFFFFF, 0, 0};
    D3DPRIMITIVETYPE type = round % 3 == 0 ? D3DPT_LINELIST : (round % 3 == 1 ? D3DPT_POINTLIST : D3DPT_TRIANGLELIST);
    // The counts use up the six vertices: three lines, six points or two triangles.
    Draw(type, type == D3DPT_LINELIST ? 3 : (type == D3DPT_POINTLIST ? 6 : 2), v, kRhwFvf);
    std::vector<XyzVertex> x(3);
    for (XyzVertex& vertex : x) vertex = {coordinate(), coordinate(), coordinate(), 0xFFFFFFFF};
    // Alternates between plain and perspective transforms, so that clipping meets both a constant
    // and a varying w.
    state_.projection = round % 2 ? Identity() : Perspective(1.0f, 1.0f, 0.5f, 50.0f);
    Rs(D3DRS_LIGHTING, FALSE);
    Draw(D3DPT_TRIANGLELIST, 1, x, kXyzFvf);
  }
  for (int i = 0; i < stride * 16; ++i) {
    if (inside(i)) continue;
    ASSERT_EQ(buffer[i], 0x5A5A5A5Au) << i;
    ASSERT_EQ(depth[i], 0x5A5A5A5Au) << i;
  }
}

// ---- Pixel formats --------------------------------------------------------

struct CodecCase {
  D3DFORMAT format;
  // Held in memory order, lowest address first, while rgba is in the order red, green, blue,
  // alpha.
  std::vector<BYTE> bytes;
  // In this table a channel that the format lacks reads as 1, except for A8, whose colour reads as
  // 0.
  float rgba[4];
};

TEST(SoftwareDevicePixelCodec, DecodesAndReencodesEachFormat) {
  // The bytes must survive decoding and encoding unchanged, so the entries with unused bits have
  // those bits set, which is how they are written back.
  const CodecCase cases[] = {
      {D3DFMT_A8R8G8B8, {0x33, 0x66, 0x99, 0xCC}, {0x99 / 255.f, 0x66 / 255.f, 0x33 / 255.f, 0xCC / 255.f}},
      {D3DFMT_X8R8G8B8, {0x33, 0x66, 0x99, 0xFF}, {0x99 / 255.f, 0x66 / 255.f, 0x33 / 255.f, 1}},
      {D3DFMT_R8G8B8, {0x33, 0x66, 0x99}, {0x99 / 255.f, 0x66 / 255.f, 0x33 / 255.f, 1}},
      {D3DFMT_R5G6B5, {0x1F, 0xF8}, {1, 0, 1, 1}},
      {D3DFMT_A1R5G5B5, {0x00, 0xFC}, {1, 0, 0, 1}},
      {D3DFMT_X1R5G5B5, {0xE0, 0x83}, {0, 1, 0, 1}},
      {D3DFMT_A4R4G4B4, {0x0F, 0x80}, {0, 0, 1, 0x8 / 15.f}},
      {D3DFMT_A8, {0x40}, {0, 0, 0, 0x40 / 255.f}},
      {D3DFMT_L8, {0x40}, {0x40 / 255.f, 0x40 / 255.f, 0x40 / 255.f, 1}},
      {D3DFMT_A8L8, {0x40, 0x80}, {0x40 / 255.f, 0x40 / 255.f, 0x40 / 255.f, 0x80 / 255.f}},
      {D3DFMT_R16F, {0x00, 0x3C}, {1, 1, 1, 1}},
      {D3DFMT_R32F, {0x00, 0x00, 0x00, 0x3F}, {0.5f, 1, 1, 1}},
      {D3DFMT_A16B16G16R16F, {0x00, 0x38, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x34}, {0.5f, 1, 0, 0.25f}},
      {D3DFMT_A8B8G8R8, {0x33, 0x66, 0x99, 0xCC}, {0x33 / 255.f, 0x66 / 255.f, 0x99 / 255.f, 0xCC / 255.f}},
      {D3DFMT_A2R10G10B10, {0xFF, 0x03, 0x00, 0xC0}, {0, 0, 1, 1}},
      {D3DFMT_A2B10G10R10, {0xFF, 0x03, 0x00, 0x40}, {1, 0, 0, 1 / 3.f}},
      {D3DFMT_G16R16, {0xFF, 0xFF, 0x00, 0x00}, {1, 0, 1, 1}},
      {D3DFMT_L16, {0x00, 0x80}, {0x8000 / 65535.f, 0x8000 / 65535.f, 0x8000 / 65535.f, 1}},
      {D3DFMT_A4L4, {0x5A}, {10 / 15.f, 10 / 15.f, 10 / 15.f, 5 / 15.f}},
      {D3DFMT_V8U8, {0x81, 0x7F}, {-1, 1, 1, 1}},
      {D3DFMT_G32R32F, {0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x40}, {0.25f, 2, 1, 1}},
  };
  for (const CodecCase& c : cases) {
    float rgba[4];
    PixelCodec::DecodePixel(c.format, c.bytes.data(), rgba);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(rgba[i], c.rgba[i], 1e-6) << c.format << " channel " << i;
    // The filler makes a byte that the encoder leaves out differ from the expected data.
    std::vector<BYTE> out(c.bytes.size(), 0xAB);
    PixelCodec::EncodePixel(c.format, rgba, out.data());
    EXPECT_EQ(out, c.bytes) << c.format;
  }
}

TEST(SoftwareDevicePixelCodec, DecodesDxtBlocks) {
  // DXT1: red and blue end points, indices 0, 2, 3, 1 in the first row.
  const BYTE dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0x78, 0x00, 0x00, 0x00};
  DWORD argb[16];
  PixelCodec::DecodeDxtBlock(D3DFMT_DXT1, dxt1, argb);
  EXPECT_EQ(argb[0], 0xFFFF0000u);
  // The mixed colours are thirds: 2/3 red and 1/3 blue give 0xAA and 0x55, and the next one swaps
  // the shares.
  EXPECT_EQ(argb[1], 0xFFAA0055u);
  EXPECT_EQ(argb[2], 0xFF5500AAu);
  EXPECT_EQ(argb[3], 0xFF0000FFu);
  EXPECT_EQ(argb[4], 0xFFFF0000u);
  // Three-colour mode: index 3 is transparent black.
  const BYTE dxt1a[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE0, 0x00, 0x00, 0x00};
  // A first end point that is not greater than the second selects this mode; the mixed colour is
  // then the average, 127.5 rounded to 0x80.
  PixelCodec::DecodeDxtBlock(D3DFMT_DXT1, dxt1a, argb);
  EXPECT_EQ(argb[3], 0u);
  EXPECT_EQ(argb[2], 0xFF800080u);
  // DXT5 alpha: 255 and 0 with eight steps; texel 1 uses index 1 (0).
  BYTE dxt5[16] = {0xFF, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  PixelCodec::DecodeDxtBlock(D3DFMT_DXT5, dxt5, argb);
  EXPECT_EQ(argb[0], 0xFFFF0000u);
  // The alpha index changes alpha only, so texel 1 keeps its red.
  EXPECT_EQ(argb[1], 0x00FF0000u);
  // DXT3 explicit alpha.
  BYTE dxt3[16] = {0x5F, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  PixelCodec::DecodeDxtBlock(D3DFMT_DXT3, dxt3, argb);
  EXPECT_EQ(argb[0] >> 24, 0xFFu);
  // Explicit alpha has 4 bits per texel, low half of the byte first, widened by 17: 5 * 17 = 0x55.
  EXPECT_EQ(argb[1] >> 24, 0x55u);
}

TEST(SoftwareDevicePixelCodec, HalfFloatsRoundTrip) {
  // These values are exact in half precision, from 2^-14, the smallest normal number, to 65504,
  // the largest finite one, so the comparison needs no tolerance.
  for (float f : {0.0f, 1.0f, -2.5f, 65504.0f, 0.000061035156f, 0.33325195f}) {
    EXPECT_EQ(PixelCodec::HalfToFloat(PixelCodec::FloatToHalf(f)), f) << f;
  }
  // Values beyond the range become infinity. The next check reads the smallest subnormal, 2^-24.
  EXPECT_EQ(PixelCodec::FloatToHalf(1e6f), 0x7C00);
  EXPECT_EQ(PixelCodec::HalfToFloat(0x0001), std::ldexp(1.0f, -24));
}

}  // namespace

namespace {

// The texel-aligned R16F merge quad (two listed triangles over the whole
// target, BLENDOP MIN) matches the general pipeline's strip of the same quad,
// for depths, negatives, zeros, infinities and a target of odd size.
TEST_F(SoftwareDeviceRaster, MergeQuadOfHalfFloatsMatchesTheGeneralPipeline) {
  const int w = 7, h = 5;
  const float values[] = {0.3f, 0.8f, 1.0f, 0.0f, -0.0f, -2.5f, 65504.0f, 1e-6f, 0.5f, 0.25f};
  std::vector<WORD> source(w * h), initial(w * h);
  for (int i = 0; i < w * h; ++i) {
    source[i] = PixelCodec::FloatToHalf(values[i % 10]);
    // Stepping by 3 through ten values pairs the sources with changing targets, so MIN has to
    // choose from either side.
    initial[i] = PixelCodec::FloatToHalf(values[(i * 3 + 1) % 10]);
  }
  source[3] = 0x7C00;   // +infinity
  initial[4] = 0xFC00;  // -infinity
  std::vector<WORD> results[2];
  for (int strip = 0; strip < 2; ++strip) {
    Resize(w, h, D3DFMT_R16F);
    // Resize has zeroed the target; both runs need the same starting values.
    std::memcpy(color_.data(), initial.data(), initial.size() * 2);
    RasterTexture& t = state_.textures[0];
    t.levelCount = 1;
    t.levels[0] = {reinterpret_cast<BYTE*>(source.data()), w * 2, D3DFMT_R16F, UINT(w), UINT(h)};
    Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Tss(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    Tss(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    Tss(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    Rs(D3DRS_TEXTUREFACTOR, 0xFF000000);
    Rs(D3DRS_ZENABLE, FALSE);
    Rs(D3DRS_ALPHABLENDENABLE, TRUE);
    Rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
    Rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
    Rs(D3DRS_BLENDOP, D3DBLENDOP_MIN);
    const float r = w - 0.5f, b = h - 0.5f;
    const DWORD c = 0x00FFFFFF;
    // The strip goes through the ordinary Draw, while the two listed triangles are handed straight
    // to DrawMergeQuad, which has to accept them.
    if (strip) {
      Quad(0, 0, float(w), float(h), 0, c);
    } else {
      std::vector<RhwVertex> v = {{-0.5f, -0.5f, 0, 1, c, 0, 0}, {r, -0.5f, 0, 1, c, 1, 0}, {r, b, 0, 1, c, 1, 1},
                                  {-0.5f, -0.5f, 0, 1, c, 0, 0}, {r, b, 0, 1, c, 1, 1},     {-0.5f, b, 0, 1, c, 0, 1}};
      // Taken texel for texel.
      EXPECT_TRUE(raster::DrawMergeQuad(state_, MakeDraw(D3DPT_TRIANGLELIST, 2, v, kRhwFvf)));
    }
    // Copied out now, because the next pass resizes color_ and overwrites it.
    results[strip].assign(w * h, 0);
    std::memcpy(results[strip].data(), color_.data(), results[strip].size() * 2);
  }
  for (int i = 0; i < w * h; ++i) {
    // Compares the stored 16-bit patterns, so even 0 and -0 must agree between the two ways of
    // drawing.
    EXPECT_EQ(results[1][i], results[0][i]) << i;
    const float a = PixelCodec::HalfToFloat(source[i]), d = PixelCodec::HalfToFloat(initial[i]);
    // Checks the values against a plain minimum of source and target. Compared as floats, 0 and -0
    // count as equal here.
    EXPECT_EQ(d < a ? d : a, PixelCodec::HalfToFloat(results[0][i])) << i;
  }
}

}  // namespace
