// Shader draws on the software device, compared pixel by pixel with the
// same bytecode rendered by Mesa's software rasteriser (through the GLSL
// libmojoshader translates it to), and hand-computed checks where the
// reference cannot say (clip planes, several render targets, float
// targets, vertex texture fetch, predicates).
#include "DeviceFixture.h"
#include "ShaderReference.h"

#include <d3dx9shader.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using shader_reference::Assemble;
using shader_reference::Draw;
using shader_reference::Element;
using shader_reference::Texture;

// A quad a little larger than the target (no pixel lies on its edges):
// position, texcoord0 (u, v, u v, 1), colour (u, v, 1 - u, 0.5 + 0.5 u)
// and texcoord1 (2u - 1, 2v - 1, 0.5, 1), u and v 0..1 across the target.
const int kStride = 16;
// Six vertices of 16 floats, four 4-component attributes each, as a list of two triangles. The
// position's w is 1, so the attributes vary linearly over the target.
std::vector<float> Quad() {
  // On a 32-pixel target, clip x = -1.125 lies at pixel -2 and 1.125 at pixel 34, so the edges
  // pass two pixels outside the target on every side.
  const float e = 1.125f;
  const float corners[6][2] = {{-e, e}, {e, e}, {-e, -e}, {-e, -e}, {e, e}, {e, -e}};
  std::vector<float> v;
  for (const auto& c : corners) {
    // Here w is the vertical texture coordinate, with y flipped so that it grows downwards. The
    // corners lie outside 0..1: x = -1.125 gives u = -0.0625 and x = 1.125 gives 1.0625. Checks
    // that rely on values at the vertices have to use these numbers and not 0 and 1.
    float x = c[0], y = c[1], u = (x + 1) / 2, w = (1 - y) / 2;
    const float vertex[kStride] = {x, y, 0.5f, 1, u, w, u * w, 1, u, w, 1 - u, 0.5f + 0.5f * u, 2 * u - 1, 2 * w - 1,
                                   0.5f, 1};
    v.insert(v.end(), vertex, vertex + kStride);
  }
  return v;
}

// The quad cut into cells x cells squares of two triangles each, every
// vertex at its own depth w (x, y, z scaled by it): rows of a few pixels
// with perspective interpolation.
std::vector<float> Grid(int cells) {
  const float e = 1.125f;
  std::vector<float> v;
  auto corner = [&](int i, int j) {
    float x = -e + 2 * e * static_cast<float>(i) / static_cast<float>(cells);
    float y = e - 2 * e * static_cast<float>(j) / static_cast<float>(cells);
    // The depth grows from 1 at the target's top left to 2.25 at its bottom right, and stays
    // positive at the outer corners (about 0.92 to 2.33). Scaling x, y and z by it cancels in the
    // perspective divide: the grid covers the same area as Quad() at z = 0.5, and the attributes
    // alone feel the perspective.
    float u = (x + 1) / 2, w = (1 - y) / 2, depth = 1.0f + 0.75f * u + 0.5f * w;
    const float vertex[kStride] = {x * depth, y * depth, 0.5f * depth, depth, u, w, u * w, 1, u, w, 1 - u,
                                   0.5f + 0.5f * u, 2 * u - 1, 2 * w - 1, 0.5f, 1};
    v.insert(v.end(), vertex, vertex + kStride);
  };
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      // Both triangles share the diagonal from the upper right to the lower left corner and have
      // the same winding.
      corner(i, j), corner(i + 1, j), corner(i, j + 1);
      corner(i, j + 1), corner(i + 1, j), corner(i + 1, j + 1);
    }
  return v;
}

// Each entry holds usage, usage index, component count and offset, the offset counted in floats.
// Bind turns offset 12 into 48 bytes. The list has to match the vertex layout built by Quad and
// Grid.
const std::vector<Element> kElements = {{D3DDECLUSAGE_POSITION, 0, 4, 0},
                                        {D3DDECLUSAGE_TEXCOORD, 0, 4, 4},
                                        {D3DDECLUSAGE_COLOR, 0, 4, 8},
                                        {D3DDECLUSAGE_TEXCOORD, 1, 4, 12}};

// Passes the attributes through unchanged, so that in the pixel shaders t0 is (u, v, u v, 1), v0
// the colour and t1 the (2u - 1, 2v - 1, 0.5, 1) set.
const char* kVs20 =
    "vs_2_0\n dcl_position v0\n dcl_texcoord0 v1\n dcl_color v2\n dcl_texcoord1 v3\n"
    " mov oPos, v0\n mov oT0, v1\n mov oD0, v2\n mov oT1, v3\n";
// (The reference links 3.0 stages by register number: texcoord0 leaves
// through o0 to reach v0.)
const char* kVs30 =
    "vs_3_0\n dcl_position v0\n dcl_texcoord0 v1\n dcl_color v2\n dcl_texcoord1 v3\n"
    " dcl_texcoord0 o0\n dcl_color o1\n dcl_texcoord1 o2\n dcl_position o3\n"
    " mov o3, v0\n mov o0, v1\n mov o1, v2\n mov o2, v3\n";
// Texture-address matrix rows for ps_1_x: t1..t3 a rotation about x, the
// eye vector (2u - 1, 0, 2v - 1) in their w components.
const char* kVsRowsWithEye =
    "vs_2_0\n def c0, 1, 0, 0.8, 0.6\n dcl_position v0\n dcl_texcoord0 v1\n dcl_texcoord1 v3\n mov oPos, v0\n"
    " mov oT0, v1\n mov oT1.xyz, c0.xyy\n mov oT1.w, v3.x\n mov oT2.xyz, c0.yzw\n mov oT2.w, c0.y\n"
    " mov oT3.xyz, -c0.ywz\n mov oT3.w, v3.y\n";
// Shows the interpolated vertex colour as it is, which makes the result of a vertex shader
// readable from the pixels.
const char* kPsColor = "ps_2_0\n dcl v0\n mov oC0, v0\n";

// 8 x 8 texels of distinct colours.
Texture Checker(int sampler, bool linear = false, bool clamp = false) {
  Texture t;
  t.sampler = sampler;
  t.width = t.height = 8;
  t.linear = linear;
  t.clamp = clamp;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Neighbouring texels differ in blue by 180 and in red or green by 32, so a read that is off
      // by one texel exceeds the comparison's tolerance. Texel (3, 2) has 3 ^ 2 = 1 and is dark:
      // (96, 64, 40, 176).
      bool dark = ((x ^ y) & 1) != 0;
      const unsigned char texel[4] = {static_cast<unsigned char>(x * 32), static_cast<unsigned char>(y * 32),
                                      static_cast<unsigned char>(dark ? 40 : 220),
                                      static_cast<unsigned char>(128 + x * 16)};
      t.rgba.insert(t.rgba.end(), texel, texel + 4);
    }
  return t;
}

// A cube of six flat faces with a gradient each.
Texture Cube(int sampler) {
  Texture t;
  t.sampler = sampler;
  t.width = t.height = 4;
  t.cube = true;
  // The faces follow one another in rgba, 4 x 4 x 4 = 64 bytes each; MakeTexture finds face f at
  // 64 f. Red names the face, from 10 for face 0 to 210 for face 5, while green and blue give the
  // column and row inside it.
  for (int f = 0; f < 6; ++f)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const unsigned char texel[4] = {static_cast<unsigned char>(40 * f + 10), static_cast<unsigned char>(60 * x),
                                        static_cast<unsigned char>(60 * y), 255};
        t.rgba.insert(t.rgba.end(), texel, texel + 4);
      }
  return t;
}

// The default initialisers let a table row stop after the pixel shader when it needs no textures
// or constants.
struct Case {
  const char* name;
  const char* vs;
  const char* ps;
  std::vector<Texture> textures = {};
  // Each pair is a first register and a flat run of floats, four to a register, which Prepare
  // spreads out.
  std::vector<std::pair<int, std::vector<float>>> vsConstants = {};
  std::vector<std::pair<int, std::vector<float>>> psConstants = {};
};

// There are two ways to draw here. Compare builds a Draw with Prepare and passes it to
// CompareDraw, which renders it by the reference and by RenderOurs. RenderAlone uses the device
// alone and leaves judging the pixels to the test. Both go through Bind and then DrawQuad, and
// both unbind shaders and textures afterwards.
class ShaderExecution : public SoftwareDeviceFixture {
 protected:
  // Expected values in the tests below are written with 32 as the target's width, and some pixels
  // are picked by a plain index, so a different size means changing those as well.
  static const int kSize = 32;

  Draw Prepare(const Case& c) {
    Draw d;
    d.vs = Assemble(c.vs);
    d.ps = Assemble(c.ps);
    d.vertices = Quad();
    d.stride = kStride;
    d.elements = kElements;
    d.textures = c.textures;
    // Float i of a run goes to register first + i / 4, component i % 4. In a run that starts at
    // c10, float 6 is c11.z, and 16 floats fill c10 to c13.
    for (const auto& k : c.vsConstants)
      for (size_t i = 0; i < k.second.size(); ++i) d.vsConstants[k.first + i / 4][i % 4] = k.second[i];
    for (const auto& k : c.psConstants)
      for (size_t i = 0; i < k.second.size(); ++i) d.psConstants[k.first + i / 4][i % 4] = k.second[i];
    return d;
  }

  // Creates a one-level texture, 2D or cube, and uploads the texels. The caller owns the returned
  // reference: Bind releases it right after SetTexture, the vertex texture test after its draw.
  IDirect3DBaseTexture9* MakeTexture(const Texture& t) {
    auto fill = [&](D3DLOCKED_RECT& locked, size_t face) {
      for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
          // Source texels are RGBA bytes, packed without gaps, with face as the byte offset of a
          // cube face. The locked rows are Pitch bytes apart, hence the division by 4 for DWORD
          // steps. (96, 64, 40, 176) is stored as 0xB0604028.
          const unsigned char* p = &t.rgba[face + (static_cast<size_t>(y) * t.width + x) * 4];
          static_cast<DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] =
              static_cast<DWORD>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
        }
    };
    D3DLOCKED_RECT locked;
    if (t.cube) {
      IDirect3DCubeTexture9* cube = nullptr;
      EXPECT_EQ(D3D_OK, device_->CreateCubeTexture(t.width, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr));
      // Every face is a surface of its own and is locked, filled and unlocked separately; the face
      // numbers 0..5 are the values of D3DCUBEMAP_FACES.
      for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(D3D_OK, cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &locked, nullptr, 0));
        fill(locked, static_cast<size_t>(t.width) * t.height * 4 * f);
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
      }
      return cube;
    }
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateTexture(t.width, t.height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                             nullptr));
    EXPECT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
    fill(locked, 0);
    texture->UnlockRect(0);
    return texture;
  }

  // Binds the draw's shaders, constants, textures and declaration.
  void Bind(const Draw& d) {
    std::vector<D3DVERTEXELEMENT9> elements;
    // FLOAT1 to FLOAT4 are consecutive values, so adding count - 1 selects the type: a count of 4
    // gives FLOAT4, and the point size with a count of 1 gives FLOAT1.
    for (const Element& e : d.elements)
      elements.push_back({0, static_cast<WORD>(e.offset * 4), static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + e.count - 1),
                          D3DDECLMETHOD_DEFAULT, static_cast<BYTE>(e.usage), static_cast<BYTE>(e.index)});
    elements.push_back(D3DDECL_END());
    IDirect3DVertexDeclaration9* declaration = nullptr;
    // A failing ASSERT returns from Bind alone, not from the calling test, and it needs a function
    // that returns void.
    ASSERT_EQ(D3D_OK, device_->CreateVertexDeclaration(elements.data(), &declaration));
    device_->SetVertexDeclaration(declaration);
    // The device holds its own reference to what is bound, so the local one can go at once; the
    // same holds for the shaders and textures below.
    declaration->Release();
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(D3D_OK, device_->CreateVertexShader(d.vs.data(), &vs));
    ASSERT_EQ(D3D_OK, device_->CreatePixelShader(d.ps.data(), &ps));
    device_->SetVertexShader(vs);
    device_->SetPixelShader(ps);
    vs->Release();
    ps->Release();
    // Whole constant banks are uploaded, 256 vertex and 224 pixel registers, so values of an
    // earlier case do not leak into this one. It also means that constants set on the device
    // before Bind are overwritten.
    device_->SetVertexShaderConstantF(0, &d.vsConstants[0][0], 256);
    device_->SetPixelShaderConstantF(0, &d.psConstants[0][0], 224);
    device_->SetVertexShaderConstantI(0, &d.vsIntegers[0][0], 16);
    device_->SetPixelShaderConstantI(0, &d.psIntegers[0][0], 16);
    // The vertex data is not arranged for one winding on the device, so culling is turned off.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DWORD pointSize;
    // Render states are DWORDs, and float states expect the bit pattern: 1.0f is passed as
    // 0x3F800000. A cast would convert the number instead.
    std::memcpy(&pointSize, &d.pointSize, 4);
    device_->SetRenderState(D3DRS_POINTSIZE, pointSize);
    device_->SetRenderState(D3DRS_POINTSPRITEENABLE, d.sprites);
    for (const Texture& t : d.textures) {
      IDirect3DBaseTexture9* texture = MakeTexture(t);
      device_->SetTexture(t.sampler, texture);
      texture->Release();
      // One filter serves minification and magnification, and the mip filter is off because
      // MakeTexture creates a single level.
      DWORD filter = t.linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
      device_->SetSamplerState(t.sampler, D3DSAMP_MINFILTER, filter);
      device_->SetSamplerState(t.sampler, D3DSAMP_MAGFILTER, filter);
      device_->SetSamplerState(t.sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      // The condition groups as (t.clamp || t.cube): cube maps are clamped whatever their flag
      // says.
      DWORD address = t.clamp || t.cube ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP;
      device_->SetSamplerState(t.sampler, D3DSAMP_ADDRESSU, address);
      device_->SetSamplerState(t.sampler, D3DSAMP_ADDRESSV, address);
    }
    // Two stages of bump matrix, scale and offset are written for every draw, again as float bits.
    // A test that wants other values has to set them after Bind.
    for (DWORD s = 0; s < 2; ++s) {
      const D3DTEXTURESTAGESTATETYPE kinds[6] = {D3DTSS_BUMPENVMAT00, D3DTSS_BUMPENVMAT01, D3DTSS_BUMPENVMAT10,
                                                 D3DTSS_BUMPENVMAT11, D3DTSS_BUMPENVLSCALE, D3DTSS_BUMPENVLOFFSET};
      for (int k = 0; k < 6; ++k) {
        DWORD bits;
        std::memcpy(&bits, &d.bump[s][k], 4);
        device_->SetTextureStageState(s, kinds[k], bits);
      }
    }
  }

  void DrawQuad(const Draw& d) {
    device_->BeginScene();
    // The vertex count follows from the float count: Quad's 96 floats at stride 16 are 6 vertices
    // and 2 triangles, PointList's 72 floats at stride 9 are 8 points. The stride goes to the
    // device in bytes.
    const UINT vertices = static_cast<UINT>(d.vertices.size() / d.stride);
    ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(d.points ? D3DPT_POINTLIST : D3DPT_TRIANGLELIST,
                                               d.points ? vertices : vertices / 3, d.vertices.data(),
                                               static_cast<UINT>(d.stride * 4)));
    device_->EndScene();
  }

  // The draw on the software device: RGBA8, rows from the top.
  std::vector<unsigned char> RenderOurs(const Draw& d) {
    EXPECT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0));
    Bind(d);
    DrawQuad(d);
    std::vector<unsigned char> out;
    // The back buffer's A8R8G8B8 order is unpacked into the byte order used by the reference:
    // 0xB0604028 becomes 0x60, 0x40, 0x28, 0xB0.
    for (DWORD p : ReadBackBuffer()) {
      const unsigned char rgba[4] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                     static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 24)};
      out.insert(out.end(), rgba, rgba + 4);
    }
    // Shaders and textures are unbound so that the next draw does not inherit them. Other states
    // set by Bind stay, and the next Bind writes them again.
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    for (const Texture& t : d.textures) device_->SetTexture(t.sampler, nullptr);
    return out;
  }

  // A draw of the quad on the software device alone, for the checks the
  // reference cannot make; `setup` binds what the case needs more.
  template <class Setup>
  std::vector<DWORD> RenderAlone(const std::vector<DWORD>& vs, const std::vector<DWORD>& ps,
                                 const std::vector<Texture>& textures, Setup setup) {
    Draw d;
    d.vs = vs;
    d.ps = ps;
    d.vertices = Quad();
    d.stride = kStride;
    d.elements = kElements;
    d.textures = textures;
    EXPECT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0));
    Bind(d);
    // setup has to run between Bind and the draw: Bind uploads complete constant banks and the
    // bump states and would wipe out what the case sets. States that Bind does not write, such as
    // clip planes, fog or scissor, remain set afterwards and are reset by the test.
    setup();
    DrawQuad(d);
    std::vector<DWORD> pixels = ReadBackBuffer();
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    for (const Texture& t : textures) device_->SetTexture(t.sampler, nullptr);
    return pixels;
  }

  // Colour channels (the back buffer is X8R8G8B8: alpha is not compared).
  void Compare(const Case& c, int tolerance = 2, const std::vector<float>& vertices = Quad()) {
    SCOPED_TRACE(c.name);
    Draw d = Prepare(c);
    // Prepare has filled in Quad(); the argument replaces it, which is how
    // SmallTrianglesMatchTheReference passes a Grid through the same path.
    d.vertices = vertices;
    CompareDraw(d, tolerance);
  }

  // `referenceDraw` (when given) is what the reference renders instead.
  void CompareDraw(const Draw& d, int tolerance = 2, const Draw* referenceDraw = nullptr) {
    // A shader that yielded no tokens ends the comparison here, before either renderer is started.
    ASSERT_FALSE(d.vs.empty());
    ASSERT_FALSE(d.ps.empty());
    std::vector<unsigned char> reference = shader_reference::Render(referenceDraw ? *referenceDraw : d);
    ASSERT_EQ(static_cast<size_t>(kSize * kSize * 4), reference.size());
    std::vector<unsigned char> ours = RenderOurs(d);
    ASSERT_EQ(reference.size(), ours.size());
    int bad = 0;
    std::string first;
    // Pixel i is column i % 32 and row i / 32, so i = 100 is (4, 3).
    for (int i = 0; i < kSize * kSize; ++i)
      for (int ch = 0; ch < 3; ++ch) {
        int a = ours[i * 4 + ch], b = reference[i * 4 + ch];
        if (std::abs(a - b) > tolerance) {
          // All mismatches are counted but the first four alone are described, which keeps the
          // message readable when a whole picture is wrong.
          if (bad++ < 4)
            first += " (" + std::to_string(i % kSize) + "," + std::to_string(i / kSize) + ") ch" + std::to_string(ch) +
                     " ours " + std::to_string(a) + " reference " + std::to_string(b);
        }
      }
    EXPECT_EQ(0, bad) << first;
  }
};

TEST_F(ShaderExecution, PixelShaderArithmeticMatchesTheReference) {
  CreateDevice(kSize, kSize, false);
  // Inputs at the pixels are multiples of 1/32 for t0 and 1/16 for t1, and the constants keep
  // jumps away from them. In the second case frc takes 3 t1 + 0.37, which is not a whole number at
  // any pixel; the third adds 0.1 to t1 before cmp, so no component is exactly 0. Without such
  // offsets a rounding difference could flip a pixel. Adding 0.5 to t0 keeps the arguments of rcp,
  // rsq and log positive.
  const Case cases[] = {
      {"mad mul add sub max min", kVs20,
       "ps_2_0\n def c0, 0.5, 0.25, 2, 1\n def c1, 0.1, 0.2, 0.3, 0.4\n dcl t0\n dcl t1\n dcl v0\n"
       " mad r0, t0, c0, c1\n mul r0, r0, v0\n add r0, r0, -c1.wzyx\n sub r1, t1, c1\n max r0, r0, r1\n"
       " min r0, r0, c0.z\n mov oC0, r0\n"},
      {"rcp rsq exp log pow frc", kVs20,
       "ps_2_0\n def c0, 0.5, 3, 0.25, 1\n def c1, 0.37, 0, 0, 0\n dcl t0\n dcl t1\n add r1, t0, c0.x\n"
       " rcp r0.x, r1.x\n rsq r0.y, r1.y\n exp r0.z, -r1.x\n log r2.x, r1.y\n pow r2.y, r1.x, c0.y\n"
       " mad r3, t1, c0.y, c1.x\n frc r3, r3\n"
       " mul r0.z, r0.z, r3.x\n add r0.w, r2.x, r2.y\n mov oC0, r0\n"},
      {"dp3 dp4 dp2add nrm lrp cmp crs abs", kVs20,
       "ps_2_0\n def c0, 0.3, 0.6, 0.1, 0.5\n def c1, 0.5, 0.5, 0.5, 0\n dcl t0\n dcl t1\n dcl v0\n"
       " dp3 r0.x, t0, c0\n dp4 r0.y, v0, c0\n dp2add r0.z, t1, c0, c0.w\n nrm r1, t1\n lrp r2, t0.x, v0, c1\n"
       " add r6, t1, c0.z\n cmp r3, r6, c0, c1\n crs r4.xyz, t0, c0\n abs r5, t1\n add r0.w, r1.x, r2.y\n add r0.xyz, r0, r3\n"
       " mad r0.xyz, r4, c1, r0\n mul r0.x, r0.x, r5.y\n mov oC0, r0\n"},
      {"sincos and modifiers", kVs20,
       "ps_2_0\n def c0, 3.14159, 0.5, 2, 1\n def c1, -1, -1, 0.5, 1\n"
       " def c2, -1.5500992e-006, -2.1701389e-005, 0.0026041667, 0.00026041668\n"
       " def c3, -0.020833334, -0.12500000, 1.0, 0.50000000\n dcl t0\n mad r7, t0, c0.z, c1\n"
       " mul r1.x, t0.x, c0.x\n sincos r0.xy, r1.x, c2, c3\n mad r0.xy, r0, c0.y, c0.y\n abs r6, r7\n"
       " add_sat r0.z, r6.x, -t0.y\n mov_sat r0.w, -r7.x\n mul_sat r2, t0, c0.z\n mad r0, r2, c0.y, r0\n"
       " mul_pp r0, r0, c0.y\n mov oC0, r0\n"},
      {"swizzles and write masks", kVs20,
       "ps_2_x\n def c0, 0.2, 0.4, 0.6, 0.8\n dcl t0\n mul r0, t0.wzyx, c0\n mov r0.xy, t0.yx\n mov r1, c0\n"
       " mov r1.yz, r0.xxww\n mov r1.x, t0.z\n add r0, r0.zxyw, r1.wwxz\n mul r0, r0, c0.y\n mov oC0, r0\n"},
  };
  for (const Case& c : cases) Compare(c);
}

TEST_F(ShaderExecution, FlowControlMatchesTheReference) {
  CreateDevice(kSize, kSize, false);
  // In the vertex case red is the same everywhere: four loop passes add 0.1 each, the static if
  // adds 0.05 and the final factor 0.5 leaves 0.225. Green and blue depend on which side of the
  // dynamic if each vertex takes. In the pixel case the threshold 0.47 lies between column 15
  // (0.46875) and column 16 (0.5), so the switch from green to red does not hang on rounding.
  const Case cases[] = {
      {"vertex loop rep if else break",
       "vs_2_x\n defi i0, 4, 0, 1, 0\n defi i1, 6, 0, 0, 0\n defb b0, true\n def c0, 0.1, 0.05, 0.5, 1\n"
       " def c1, 0, 0, 0, 0\n dcl_position v0\n dcl_texcoord0 v1\n mov oPos, v0\n mov r0, c1\n loop aL, i0\n"
       " add r0.x, r0.x, c0.x\n if_gt v1.x, c0.z\n add r0.y, r0.y, c0.y\n else\n add r0.z, r0.z, c0.y\n endif\n"
       " endloop\n rep i1\n add r0.w, r0.w, c0.x\n break_gt r0.w, v1.y\n endrep\n if b0\n"
       " add r0.xyz, r0, c0.y\n endif\n mul r0.xyz, r0, c0.z\n mov oD0, r0\n",
       kPsColor},
      {"pixel rep break if else", kVs20,
       "ps_2_x\n defi i0, 6, 0, 0, 0\n def c0, 0.13, 0.05, 0.47, 1\n def c1, 0, 0, 0, 0\n dcl t0\n mov r0, c1\n"
       " rep i0\n add r0.w, r0.w, c0.x\n break_gt r0.w, t0.y\n endrep\n if_gt t0.x, c0.z\n mov r0.x, c0.w\n"
       " else\n mov r0.y, c0.w\n endif\n mov oC0, r0\n"},
  };
  for (const Case& c : cases) Compare(c);
}

TEST_F(ShaderExecution, VertexShaderInstructionsMatchTheReference) {
  CreateDevice(kSize, kSize, false);
  // The instructions run at the quad's six vertices and the results are interpolated, so the steps
  // of sge, slt and frc do not appear as edges in the picture. In the first case c10 to c13 hold
  // an identity matrix, and m4x4 passes the position through. In the second, frc of u + 0.25 is
  // 0.1875 at the left vertices (u = -0.0625) and 0.3125 at the right ones (u = 1.0625).
  const Case cases[] = {
      {"vs_2_0 lit dst exp log sge slt", 
       "vs_2_0\n def c0, 0.5, 0.25, 2, 1\n dcl_position v0\n dcl_texcoord0 v1\n dcl_color v2\n"
       " m4x4 oPos, v0, c10\n mov r0, v1\n mov r0.w, c0.z\n lit r1, r0\n dst r2, v1, v2\n exp r3.x, v1.x\n"
       " log r3.y, v2.z\n sge r4, v1, c0.x\n slt r5, v2, c0.y\n mad r1, r1, c0.x, r2\n"
       " mad r1, r4, c0.y, r1\n mad r1, r5, c0.y, r1\n mul r1.z, r1.z, r3.x\n add r1.w, r3.y, c0.w\n"
       " mul oD0, r1, c0.x\n",
       kPsColor,
       {},
       {{10, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}},
      {"vs_1_1 m3x3 frc", 
       "vs_1_1\n def c0, 0.5, 0.25, 2, 1\n dcl_position v0\n dcl_texcoord0 v1\n dcl_color v2\n"
       " mov oPos, v0\n m3x3 r0.xyz, v2, c10\n mov r0.w, c0.w\n add r1, v1, c0.y\n frc r1.xy, r1\n"
       " mul r1, r1, c0.y\n mad oD0, r0, c0.x, r1\n",
       kPsColor,
       {},
       {{10, {0.5f, 0.2f, 0, 0, 0.1f, 0.5f, 0, 0, 0.3f, 0.1f, 0.8f, 0}}}},
  };
  for (const Case& c : cases) Compare(c);
}

TEST_F(ShaderExecution, TextureInstructionsMatchTheReference) {
  CreateDevice(kSize, kSize, false);
  // The scales push coordinates out of 0..1: 2.3 u reaches 2.23 and wraps twice, and 1.2 u passes
  // 1 from column 27 on, where clamping repeats the last texel. The cube direction has a constant
  // z of 0.65 against x and y that go beyond it, so the middle reads +Z and the borders the X and
  // Y faces. The texkill offsets move t1 off 0 at column and row 16: pixels with both at least 16
  // survive, since at 15 the sum is still negative (-0.0625 + 0.013).
  const Case cases[] = {
      {"texld point wrap", kVs20,
       "ps_2_0\n def c0, 2.3, 1.7, 0, 0\n dcl t0\n dcl_2d s0\n mul r0, t0, c0\n texld r0, r0, s0\n mov oC0, r0\n",
       {Checker(0)}},
      {"texld bilinear clamp", kVs20,
       "ps_2_0\n def c0, 1.2, 1.1, 0, 0\n dcl t0\n dcl_2d s1\n mul r0, t0, c0\n texld r0, r0, s1\n mov oC0, r0\n",
       {Checker(1, true, true)}},
      {"texldp", kVs20,
       "ps_2_0\n def c0, 1, 1, 1, 2.3\n dcl t0\n dcl_2d s0\n mov r0, t0\n mov r0.w, c0.w\n texldp r0, r0, s0\n"
       " mov oC0, r0\n",
       {Checker(0)}},
      {"cube", kVs20,
       "ps_2_0\n def c0, 1, 0.77, 1.3, 0\n def c1, 0.013, 0.011, 0, 0\n dcl t1\n dcl_cube s2\n mad r0, t1, c0, c1\n texld r0, r0, s2\n mov oC0, r0\n",
       {Cube(2)}},
      {"texkill", kVs20,
       "ps_2_0\n def c0, 0.013, 0.021, 0, 0\n dcl t0\n dcl t1\n dcl v0\n add r1, t1, c0\n texkill r1\n"
       " mul r0, v0, t0.w\n mov oC0, r0\n"},
      {"dependent read", kVs20,
       "ps_2_0\n def c0, 3, 2, 0, 0\n def c1, 1.1, 1.1, 0, 0\n dcl t0\n dcl_2d s0\n dcl_2d s1\n mul r0, t0, c1\n"
       " texld r0, r0, s0\n mul r0, r0, c0\n"
       " texld r1, r0, s1\n mov oC0, r1\n",
       {Checker(0), Checker(1, true)}},
      {"texldd", kVs20,
       "ps_2_x\n def c0, 1.3, 1.1, 0.5, 0\n dcl t0\n dcl_2d s0\n mul r0, t0, c0\n dsx r1, r0\n dsy r2, r0\n"
       " texldd r0, r0, s0, r1, r2\n mov oC0, r0\n",
       {Checker(0, true)}},
      {"texldb", kVs20,
       "ps_2_0\n def c0, 1.5, 1.5, 0, 0.5\n dcl t0\n dcl_2d s0\n mul r0, t0, c0\n texldb r0, r0, s0\n"
       " mov oC0, r0\n",
       {Checker(0, true)}},
  };
  for (const Case& c : cases) Compare(c);
}

// Rows of a few pixels: the device packs pixels of several rows into one
// block of lanes.
TEST_F(ShaderExecution, SmallTrianglesMatchTheReference) {
  CreateDevice(kSize, kSize, false);
  // The texkill case kills where t1 v - 0.3 has a negative component, so part of the limit is a
  // curve that crosses the small triangles at changing angles. In the last case rcp works on u + 1
  // and v + 1, which stay well away from 0.
  const Case cases[] = {
      {"arithmetic and two reads", kVs20,
       "ps_2_0\n def c0, 1.7, 1.3, 0.5, 0.25\n dcl t0\n dcl t1\n dcl v0\n dcl_2d s0\n dcl_2d s1\n"
       " mul r0, t0, c0\n texld r1, r0, s0\n mad r2, t1, c0.z, c0.z\n texld r2, r2, s1\n"
       " lrp r3, v0.x, r1, r2\n mad r3, r3, c0.z, c0.w\n mul r3.w, r3.w, v0.w\n mov oC0, r3\n",
       {Checker(0, true), Checker(1, true, true)}},
      {"texkill", kVs20,
       "ps_2_0\n def c0, -0.3, 0.1, 0, 0\n dcl t0\n dcl t1\n dcl v0\n mad r1, t1, t0.y, c0.x\n texkill r1\n"
       " mul r0, v0, t0.w\n mov oC0, r0\n"},
      {"rcp frc and a dependent read", kVs20,
       "ps_2_0\n def c0, 3, 2, 0.5, 1\n dcl t0\n dcl v0\n dcl_2d s1\n add r0, t0, c0.w\n rcp r1.x, r0.x\n"
       " rcp r1.y, r0.y\n mul r1.xy, r1, c0\n frc r1.xy, r1\n texld r2, r1, s1\n mad r2.xyz, r2, c0.z, v0\n"
       " mov oC0, r2\n",
       {Checker(1, true)}},
  };
  // Thirteen cells over 36 pixels are about 2.8 pixels each, 338 triangles in all, so a triangle's
  // rows are at most a few pixels long.
  for (const Case& c : cases) Compare(c, 2, Grid(13));
}

TEST_F(ShaderExecution, PixelShader1xMatchesTheReference) {
  CreateDevice(kSize, kSize, false);
  // A 1.x pixel shader has no oC0: what r0 holds at the end is the colour. The line starting with
  // + is issued together with the one before it, one writing rgb and the other alpha.
  const Case cases[] = {
      {"ps_1_1 tex modifiers cnd", kVs20,
       "ps_1_1\n def c0, 0.5, 0.5, 0.5, 0.5\n tex t0\n mul_x2 r0, t0, v0\n add r0.rgb, r0, t0_bx2\n"
       " +cnd r0.a, r0.a, c0.a, v0.a\n sub_d2 r1, v0, t0_bias\n add_sat r0, r0, r1\n",
       {Checker(0, true)}},
  };
  for (const Case& c : cases) Compare(c);
}

// The reference's translation of the texture matrix operations drops the
// _bx2 of their source and takes a component product for the reflection's
// dot products: it draws a ps_2_0 program of each operation's definition
// instead. Rows in t1..t3, the eye vector (texm3x3vspec) in their w; its y
// is 0 everywhere and its z 0 along the middle row.
TEST_F(ShaderExecution, PixelShader1xTextureMatricesMatchTheirDefinitions) {
  CreateDevice(kSize, kSize, false);
  // The common start of the 2.0 programs. Scaling by 2 and subtracting 1 expands the texel to
  // -1..1 as _bx2 does, and the three dp3 multiply it by the rows in t1..t3, leaving the
  // transformed normal in r1.
  const std::string normal =
      "ps_2_0\n def c0, 0.6, 0, -0.8, 0\n def c1, 2, -1, 0, 0\n dcl t0\n dcl t1\n dcl t2\n dcl t3\n dcl_2d s0\n dcl_2d s2\n dcl_cube s3\n"
      " texld r0, t0, s0\n mad r0, r0, c1.x, c1.y\n dp3 r1.x, t1, r0\n dp3 r1.y, t2, r0\n dp3 r1.z, t3, r0\n";
  // Computes 2 (N.E / N.N) N - E for the normal in r1 and the eye vector in r2; the division makes
  // the length of N irrelevant. For N = (0, 0, 2) and E = (0.6, 0, -0.8), N.E is -1.6 and N.N is
  // 4, the doubled quotient is -0.8 and the result is (-0.6, 0, -0.8).
  const std::string reflect =
      " dp3 r3.x, r1, r2\n dp3 r3.y, r1, r1\n rcp r3.y, r3.y\n mul r3.x, r3.x, r3.y\n add r3.x, r3.x, r3.x\n"
      " mad r4.xyz, r1, r3.x, -r2\n texld r5, r4, s3\n mov oC0, r5\n";
  // The two pads supply the first two rows' products; the instruction appended to this text adds
  // the third from t3 and does the lookup, so the three have to stay in this order.
  const std::string pads = "ps_1_1\n def c0, 0.6, 0, -0.8, 0\n tex t0\n texm3x3pad t1, t0_bx2\n texm3x3pad t2, t0_bx2\n";
  struct MatrixCase {
    const char* name;
    std::string ps, definition;
  };
  const MatrixCase cases[] = {
      {"texm3x2tex", "ps_1_1\n tex t0\n texm3x2pad t1, t0_bx2\n texm3x2tex t2, t0_bx2\n mov r0, t2\n",
       normal + " texld r5, r1, s2\n mov oC0, r5\n"},
      {"texm3x3tex", pads + " texm3x3tex t3, t0_bx2\n mov r0, t3\n", normal + " texld r5, r1, s3\n mov oC0, r5\n"},
      {"texm3x3spec", pads + " texm3x3spec t3, t0_bx2, c0\n mov r0, t3\n",
       normal + " mov r2, c0\n" + reflect},
      {"texm3x3vspec", pads + " texm3x3vspec t3, t0_bx2\n mov r0, t3\n",
       normal + " mov r2.x, t1.w\n mov r2.y, t2.w\n mov r2.z, t3.w\n" + reflect},
  };
  for (const MatrixCase& c : cases) {
    SCOPED_TRACE(c.name);
    Draw d;
    d.vs = Assemble(kVsRowsWithEye);
    d.ps = Assemble(c.ps);
    d.vertices = Quad();
    d.stride = kStride;
    d.elements = kElements;
    // In ps_1_1 the sampler follows from the destination register: texm3x2tex writes t2 and reads
    // sampler 2, the 3x3 forms write t3 and read the cube on sampler 3. The definitions name the
    // same samplers explicitly.
    d.textures = {Checker(0, true), Checker(2), Cube(3)};
    // The reference gets a copy with only the pixel shader exchanged, so geometry, rows and
    // textures are identical on both sides.
    Draw reference = d;
    reference.ps = Assemble(c.definition);
    CompareDraw(d, 2, &reference);
  }
}

// ---- Checked by hand -----------------------------------------------------

// A texture of w x h texels given as A8R8G8B8 values, row by row.
Texture Texels(int sampler, int w, int h, std::vector<DWORD> argb) {
  Texture t;
  t.sampler = sampler;
  t.width = w, t.height = h;
  // Clamping is the default here; a test that needs wrapping clears the flag on the returned
  // texture.
  t.clamp = true;
  for (DWORD c : argb) {
    // The A8R8G8B8 value is split into RGBA bytes, and MakeTexture puts it together again on
    // upload.
    const unsigned char texel[4] = {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 24)};
    t.rgba.insert(t.rgba.end(), texel, texel + 4);
  }
  return t;
}

// A ps_3_0 text whose input declarations get the given semantics, in
// order: the reference assembler writes usage 0 for every one of them.
std::vector<DWORD> PixelShader30(const std::string& text, std::vector<std::pair<int, int>> semantics) {
  std::vector<DWORD> tokens = Assemble(text);
  size_t next = 0;
  // Starts behind the version token, and the bound keeps tokens[i + 2], the declared register,
  // inside the vector.
  for (size_t i = 1; i + 2 < tokens.size(); ++i) {
    if ((tokens[i] & 0xFFFF) == 0xFFFE) {
      i += (tokens[i] >> 16) & 0x7FFF;
      continue;
    }
    // Selects register type 1, the inputs: low type bits 1, upper bits 0. A sampler declaration is
    // type 10, whose low bits are 2, and is passed over without using up a semantic.
    bool input = ((tokens[i + 2] >> 28) & 7) == 1 && ((tokens[i + 2] >> 11) & 3) == 0;
    if ((tokens[i] & 0xFFFF) == 31 && input && next < semantics.size()) {
      // The usage goes into the low bits and the usage index to bit 16: texcoord1 becomes
      // 0x80010005.
      tokens[i + 1] = 0x80000000u | static_cast<DWORD>(semantics[next].first) |
                      static_cast<DWORD>(semantics[next].second) << 16;
      ++next;
    }
  }
  // Fails when the text has fewer input declarations than semantics were given, which would leave
  // some of them unused.
  EXPECT_EQ(semantics.size(), next);
  return tokens;
}

// Interpolation parameter 0..1 of pixel column x across the quad's width.
float Across(int x) { return (static_cast<float>(x) / 32.0f + 0.0625f) / 1.125f; }

// Compares blue, green and red at shifts 0, 8 and 16; alpha is left out.
void ExpectColor(DWORD expected, DWORD actual, const char* what, int x, int y, int tolerance = 2) {
  for (int shift = 0; shift < 24; shift += 8) {
    int a = static_cast<int>((expected >> shift) & 0xFF), b = static_cast<int>((actual >> shift) & 0xFF);
    EXPECT_LE(std::abs(a - b), tolerance) << what << " at (" << x << "," << y << "): expected " << std::hex
                                          << expected << " got " << actual;
  }
}

// Clamps to 0..1 and rounds to the nearest byte: 0.25 is 63.75 and becomes 64, 0.5 is 127.5 and
// becomes 128. Rgb(1, 0.5f, 0) is 0xFFFF8000.
DWORD Rgb(float r, float g, float b) {
  auto byte = [](float v) { return static_cast<DWORD>(std::lround(std::min(std::max(v, 0.0f), 1.0f) * 255.0f)); };
  return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
}

TEST_F(ShaderExecution, RelativeAddressingAndSkinningByHand) {
  // The reference translation refuses relative addressing without a
  // constant table, so these are computed here.
  CreateDevice(kSize, kSize, false);
  // Red, green, blue and half grey, loaded to c10..c13 by the setup below. Each channel sums to
  // 1.5 over the four registers.
  const float colors[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 1};
  // i0 gives four passes with aL starting at 10 and rising by 1, so the loop adds c10 to c13, each
  // times u. The sum 1.5 u times 0.25 is the 0.375 u expected below, about 0.234 at column 20. A
  // wrong start or step would read other registers and change the sum.
  std::vector<DWORD> loop = PixelShader30(
      "ps_3_0\n defi i0, 4, 10, 1, 0\n def c0, 0, 0, 0, 0\n def c1, 0.25, 0.25, 0.25, 0.25\n dcl_texcoord0 v0\n"
      " mov r0, c0\n loop aL, i0\n mad r0, c[aL], v0.x, r0\n endloop\n mul r0, r0, c1\n mov oC0, r0\n",
      {{D3DDECLUSAGE_TEXCOORD, 0}});
  std::vector<DWORD> pixels = RenderAlone(Assemble(kVs30), loop, {}, [&] {
    device_->SetPixelShaderConstantF(10, colors, 4);
  });
  for (int x : {0, 9, 20, 31}) {
    float v = 0.375f * static_cast<float>(x) / 32.0f;
    ExpectColor(Rgb(v, v, v), pixels[5 * kSize + x], "c[aL]", x, 5);
  }

  // a0 picks c8 (red) at the left corners and c11 (yellow) at the right.
  const float picks[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1};
  // 3 u is -0.1875 at the left vertices and 3.1875 at the right ones; mova rounds to the nearest
  // integer, giving 0 and 3, hence c8 and c11.
  std::vector<DWORD> indexed = Assemble(
      "vs_2_0\n def c0, 3, 0, 0, 0\n dcl_position v0\n dcl_texcoord0 v1\n mov oPos, v0\n"
      " mul r0.x, v1.x, c0.x\n mova a0.x, r0.x\n mov oD0, c[a0.x + 8]\n");
  pixels = RenderAlone(indexed, Assemble(kPsColor), {}, [&] { device_->SetVertexShaderConstantF(8, picks, 4); });
  // Red is 1 at both ends and green runs from 0 to 1 between the vertices. Those lie outside the
  // target, so Across is about 0.056 at column 0, 0.5 at column 16 and 0.917 at column 31.
  for (int x : {0, 13, 31}) ExpectColor(Rgb(1, Across(x), 0), pixels[7 * kSize + x], "c[a0.x]", x, 7);

  // Skinning: each corner takes bone 0 or 1 ("BoneMatrices" at c20) by its
  // index; the bones keep x and y, put z at 0.5 and turn the normal
  // (0, 0, 1) red or green.
  const float bones[24] = {1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f,
                           1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0.5f};
  // A bone takes three registers, so the 0 or 1 from sge is multiplied by 3: bone 0 starts at c20,
  // bone 1 at c23. The normal (0, 0, 1) picks the third column of the rows, (1, 0, 0) for bone 0
  // and (0, 1, 0) for bone 1. The vertex z is set to 0 first, because that same column would
  // otherwise shift x or y; z comes back as 0.5 from the last row.
  std::vector<DWORD> skin = Assemble(
      "vs_2_0\n def c0, 3, 0.5, 0, 1\n def c1, 0, 0, 1, 0\n dcl_position v0\n dcl_texcoord0 v1\n"
      " sge r0.x, v1.x, c0.y\n mul r0.x, r0.x, c0.x\n mova a0.x, r0.x\n mov r5, v0\n mov r5.z, c0.z\n"
      " m4x3 r1.xyz, r5, c[a0.x + 20]\n mov r1.w, c0.w\n mov oPos, r1\n m3x3 r2.xyz, c1, c[a0.x + 20]\n"
      " mov r2.w, c0.w\n mov oD0, r2\n");
  pixels = RenderAlone(skin, Assemble(kPsColor), {}, [&] { device_->SetVertexShaderConstantF(20, bones, 6); });
  for (int x : {0, 16, 31}) {
    float t = Across(x);
    ExpectColor(Rgb(1 - t, t, 0), pixels[20 * kSize + x], "skinned", x, 20);
  }
}

TEST_F(ShaderExecution, PredicatesClipPlanesAndVertexTexturesByHand) {
  CreateDevice(kSize, kSize, false);
  // setp_gt p0.x, v0.x, c0.x; (p0) mov r0, c1; (!p0) mov r0, c2 (the
  // reference assembler has no predicated instructions).
  auto op = [](DWORD opcode, DWORD length) { return opcode | length << 24; };
  // Packs a parameter token with the register type split over bits 28..30 and 11..12; the caller
  // passes mask, swizzle or modifier bits already shifted.
  auto reg = [](DWORD type, DWORD index, DWORD bits) {
    return 0x80000000u | (type & 7) << 28 | (type & 0x18) << 8 | bits | index;
  };
  auto f = [](float v) {
    DWORD d;
    std::memcpy(&d, &v, 4);
    return d;
  };
  const DWORD full = 0xF << 16, xxxx = 0x00 << 16, xyzw = 0xE4 << 16;
  // A predicated instruction has bit 28 set and carries the predicate register as an extra token
  // right after its destination, so these mov have length 3 instead of 2. The 13 << 24 on the
  // second one's predicate token is the modifier that negates it. Both write all of r0, so each
  // pixel gets exactly one of c1 and c2.
  std::vector<DWORD> predicated = {
      D3DPS_VERSION(3, 0),
      op(31, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD, reg(1, 0, full),
      op(81, 5), reg(2, 0, full), f(0.5f), f(0), f(0), f(0),
      op(81, 5), reg(2, 1, full), f(1), f(0), f(0), f(1),
      op(81, 5), reg(2, 2, full), f(0), f(0), f(1), f(1),
      op(94, 3) | 1 << 16, reg(19, 0, 1 << 16), reg(1, 0, xxxx), reg(2, 0, xxxx),
      op(1, 3) | 0x10000000, reg(0, 0, full), reg(19, 0, xxxx), reg(2, 1, xyzw),
      op(1, 3) | 0x10000000, reg(0, 0, full), reg(19, 0, xxxx) | 13 << 24, reg(2, 2, xyzw),
      op(1, 2), reg(8, 0, full), reg(0, 0, xyzw),
      0x0000FFFF};
  std::vector<DWORD> pixels = RenderAlone(Assemble(kVs30), predicated, {}, [] {});
  ASSERT_EQ(kSize * kSize, static_cast<int>(pixels.size()));
  // u is x / 32, so column 16 has exactly 0.5, fails the strict comparison and stays blue; column
  // 17 is the first red one.
  for (int x : {0, 10, 16, 17, 31})
    EXPECT_EQ(x > 16 ? 0xFFFF0000u : 0xFF0000FFu, pixels[3 * kSize + x] | 0xFF000000u) << "predicate at " << x;

  // A user clip plane in clip space keeps x >= 0: the right half.
  const float plane[4] = {1, 0, 0, 0};
  // With a vertex shader the plane is tested against the clip-space position, so (1, 0, 0, 0)
  // keeps the points whose x is not negative.
  pixels = RenderAlone(Assemble(kVs20), Assemble(kPsColor), {}, [&] {
    device_->SetClipPlane(0, plane);
    device_->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  });
  // Neither Bind nor RenderAlone touches the clip plane state, so it has to be turned off here or
  // the next draw would lose its left half.
  device_->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  for (int x = 0; x < kSize; ++x) {
    if (x == 16) continue;   // on the plane
    // Black is the clear colour, and a drawn pixel in row 12 cannot be black because its green is
    // v = 0.375.
    bool drawn = (pixels[12 * kSize + x] & 0xFFFFFF) != 0;
    EXPECT_EQ(x > 16, drawn) << "clip plane at column " << x;
  }

  // Vertex texture fetch: the left corners read red, the right ones blue.
  Texture vertexTexture = Texels(0, 2, 1, {0xFFFF0000, 0xFF0000FF});
  // The z and w of the coordinate are set to 0, since texldl takes the mip level from w and
  // texcoord0 carries a 1 there. With clamping, u = -0.0625 reads the red texel and u = 1.0625 the
  // blue one.
  std::vector<DWORD> vtf = Assemble(
      "vs_3_0\n def c0, 0, 0, 0, 0\n dcl_position v0\n dcl_texcoord0 v1\n dcl_position o0\n dcl_color o1\n"
      " dcl_2d s0\n mov r0, v1\n mov r0.zw, c0\n texldl o1, r0, s0\n mov o0, v0\n");
  std::vector<DWORD> colorPs = PixelShader30("ps_3_0\n dcl_color v0\n mov oC0, v0\n", {{D3DDECLUSAGE_COLOR, 0}});
  // The cast relies on MakeTexture having created a 2D texture, which it does when the cube flag
  // is not set.
  IDirect3DTexture9* texture = static_cast<IDirect3DTexture9*>(MakeTexture(vertexTexture));
  // The texture list stays empty because this texture belongs to a vertex sampler; it is bound in
  // the setup and unbound after the draw by hand.
  pixels = RenderAlone(vtf, colorPs, {}, [&] {
    device_->SetTexture(D3DVERTEXTEXTURESAMPLER0, texture);
    device_->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device_->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  });
  device_->SetTexture(D3DVERTEXTEXTURESAMPLER0, nullptr);
  texture->Release();
  for (int x : {0, 16, 31}) {
    float t = Across(x);
    ExpectColor(Rgb(1 - t, 0, t), pixels[9 * kSize + x], "vertex texture", x, 9);
  }
}

// Fog of vertex shader draws: under vertex fog the factor is oFog,
// clamped to 0..1 per vertex (the fog mode is not applied); a shader that
// leaves oFog unwritten gives 0, fully fogged; pixel fog takes the depth.
TEST_F(ShaderExecution, VertexShaderFogByHand) {
  CreateDevice(kSize, kSize, false);
  auto f = [](float v) {
    DWORD d;
    std::memcpy(&d, &v, 4);
    return d;
  };
  // With a white surface and blue fog, a factor k mixes to (k, k, 1), so the factor can be read
  // directly from red and green.
  const std::vector<DWORD> white = Assemble("ps_2_0\n def c0, 1, 1, 1, 1\n mov oC0, c0\n");
  const std::string base = "vs_2_0\n def c0, 0.25, 4, -1.5, 0\n dcl_position v0\n dcl_texcoord0 v1\n mov oPos, v0\n";
  struct FogCase {
    const char* name;
    const char* shader;
    D3DFOGMODE table;
    // The expected fog factor at a pixel column: 1 means no fog, 0 fully fogged.
    std::function<float(int x)> factor;
  };
  // In the last case the shader still writes 0.25 to oFog, but linear pixel fog from 0 to 1 at
  // depth 0.5 gives (1 - 0.5) / 1 = 0.5. The two numbers differ, so the result shows which source
  // was used.
  const std::vector<FogCase> cases = {
      {"constant oFog", " mov oFog, c0.x\n", D3DFOG_NONE, [](int) { return 0.25f; }},
      {"oFog unwritten", "", D3DFOG_NONE, [](int) { return 0.0f; }},
      // -1.75 at the left vertices, 2.75 at the right ones: clamped first,
      // then interpolated.
      {"oFog past 0..1", " mad oFog, v1.x, c0.y, c0.z\n", D3DFOG_NONE, [](int x) { return Across(x); }},
      {"pixel fog from depth 0.5", " mov oFog, c0.x\n", D3DFOG_LINEAR, [](int) { return 0.5f; }},
  };
  for (const FogCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DWORD> pixels = RenderAlone(Assemble(base + c.shader), white, {}, [&] {
      device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
      device_->SetRenderState(D3DRS_FOGCOLOR, 0x000000FF);
      device_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_EXP);
      device_->SetRenderState(D3DRS_FOGTABLEMODE, c.table);
      device_->SetRenderState(D3DRS_FOGSTART, f(0.0f));
      device_->SetRenderState(D3DRS_FOGEND, f(1.0f));
    });
    // Fog is switched off after each draw; the remaining fog states stay set but have no effect
    // while it is disabled.
    device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
    ASSERT_EQ(kSize * kSize, static_cast<int>(pixels.size()));
    for (int x : {0, 5, 8, 16, 24, 31}) {
      float k = c.factor(x);
      ExpectColor(Rgb(k, k, 1), pixels[7 * kSize + x], c.name, x, 7);
    }
  }
}

// vs_3_0 outputs and ps_3_0 inputs of semantics other than colour,
// texture coordinate and fog (normal, tangent, blend weight) are
// interpolated like texture coordinates and meet by semantic, beside a
// shader that uses the last texture coordinate set too.
TEST_F(ShaderExecution, OtherSemanticsReachThePixelShaderByHand) {
  CreateDevice(kSize, kSize, false);
  // Goes through D3DXAssembleShader instead of Assemble because this test depends on the real
  // usages in the declarations. On failure it returns an empty vector, which the assertions below
  // catch.
  auto assemble = [](const char* text) {
    std::vector<DWORD> tokens;
    LPD3DXBUFFER code = nullptr;
    EXPECT_EQ(D3D_OK, D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, &code,
                                         nullptr));
    if (!code) return tokens;
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    tokens.assign(p, p + code->GetBufferSize() / sizeof(DWORD));
    code->Release();
    return tokens;
  };
  // The outputs are declared in a different order from the inputs of the pixel shader: normal is
  // o4 here and v0 there. Linking by register number would therefore deliver the wrong values.
  const std::vector<DWORD> vs = assemble(
      "vs_3_0\n def c0, 0.25, 0.5, 0.75, 1\n dcl_position v0\n dcl_texcoord0 v1\n"
      " dcl_position o0\n dcl_blendweight o1\n dcl_texcoord9 o2\n dcl_tangent o3\n dcl_normal o4\n"
      " mov o0, v0\n mov o4, v1\n mov o3, c0\n mov o1, v1.yxzw\n mov o2, c0.w\n");
  // Red is the normal's x, which is u. Green is the tangent's y, the constant 0.5. Blue is the
  // blend weight's x, which is v because of the .yxzw swizzle, times texcoord9, which is 1. A
  // semantic that got lost shows up in its own channel.
  const std::vector<DWORD> ps = assemble(
      "ps_3_0\n def c0, 0, 0, 0, 1\n dcl_normal v0\n dcl_tangent v1\n dcl_blendweight v2\n dcl_texcoord9 v3\n"
      " mov r0, c0\n mov r0.x, v0.x\n mov r0.y, v1.y\n mul r0.z, v2.x, v3.x\n mov oC0, r0\n");
  ASSERT_FALSE(vs.empty());
  ASSERT_FALSE(ps.empty());
  std::vector<DWORD> pixels = RenderAlone(vs, ps, {}, [] {});
  ASSERT_EQ(kSize * kSize, static_cast<int>(pixels.size()));
  // texcoord0 is (u, v, ...) with u = x / 32 and v = y / 32 at the pixels.
  for (int y : {0, 9, 20, 31})
    for (int x : {0, 7, 16, 31}) ExpectColor(Rgb(x / 32.0f, 0.5f, y / 32.0f), pixels[y * kSize + x], "semantics", x, y);
}

TEST_F(ShaderExecution, RenderTargetsByHand) {
  CreateDevice(kSize, kSize, false);
  // oC1 into a second render target.
  IDirect3DTexture9* second = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                           &second, nullptr));
  IDirect3DSurface9* secondSurface = nullptr;
  second->GetSurfaceLevel(0, &secondSurface);
  ASSERT_EQ(D3D_OK, device_->SetRenderTarget(1, secondSurface));
  // Gives the second target a known content, so that the colour found there later must come from
  // oC1.
  ASSERT_EQ(D3D_OK, device_->ColorFill(secondSurface, nullptr, 0xFF000000));
  std::vector<DWORD> mrt = Assemble("ps_2_0\n def c0, 1, 0.5, 0, 1\n def c1, 0, 0.25, 1, 1\n mov oC0, c0\n mov oC1, c1\n");
  std::vector<DWORD> pixels = RenderAlone(Assemble(kVs20), mrt, {}, [] {});
  // Index 40 is 1 * 32 + 8, the pixel in column 8 of row 1.
  ExpectColor(Rgb(1, 0.5f, 0), pixels[40], "oC0", 8, 1);
  std::vector<DWORD> secondPixels = ReadTarget(secondSurface);
  ExpectColor(Rgb(0, 0.25f, 1), secondPixels[40], "oC1", 8, 1);
  // The second target is detached before its surface is released and before the float target is
  // drawn to.
  device_->SetRenderTarget(1, nullptr);
  secondSurface->Release();
  second->Release();

  // A float target keeps what a byte target would clamp.
  IDirect3DTexture9* floats = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R16F, D3DPOOL_DEFAULT,
                                           &floats, nullptr));
  IDirect3DSurface9* floatSurface = nullptr;
  floats->GetSurfaceLevel(0, &floatSurface);
  IDirect3DSurface9* back = nullptr;
  // GetRenderTarget adds a reference to the back buffer; it is kept so that the target can be
  // restored at the end, and released there.
  device_->GetRenderTarget(0, &back);
  ASSERT_EQ(D3D_OK, device_->SetRenderTarget(0, floatSurface));
  Draw d;
  d.vs = Assemble(kVs20);
  d.ps = Assemble("ps_2_0\n def c0, 2.5, 0, 0, 1\n dcl t0\n mul r0, t0.x, c0\n mov oC0, r0\n");
  d.vertices = Quad();
  d.stride = kStride;
  d.elements = kElements;
  // Bind and DrawQuad are called directly because RenderAlone reads the back buffer, which is not
  // the target here. No clear is needed, as the quad covers every pixel.
  Bind(d);
  DrawQuad(d);
  IDirect3DSurface9* copy = nullptr;
  // GetRenderTargetData copies into system memory and requires a surface of the same size and
  // format; the render target itself is not locked.
  ASSERT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_R16F, D3DPOOL_SYSTEMMEM, &copy, nullptr));
  ASSERT_EQ(D3D_OK, device_->GetRenderTargetData(floatSurface, copy));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
  for (int x : {0, 8, 24, 31}) {
    WORD half = static_cast<const WORD*>(locked.pBits)[x];
    // Half floats: sign, 5 exponent bits, 10 mantissa bits.
    int exponent = (half >> 10) & 31;
    // Column 24 should hold 2.5 * 0.75 = 1.875, which is 0x3F80: exponent field 15, mantissa 896,
    // so (1 + 0.875) * 2^0. A zero exponent field means no implied leading 1 and a fixed scale of
    // 2^-14, and it also covers the 0 at column 0. Column 31 is about 2.42, above what a byte
    // target could keep.
    float value = exponent ? std::ldexp(1.0f + static_cast<float>(half & 1023) / 1024.0f, exponent - 15)
                           : std::ldexp(static_cast<float>(half & 1023) / 1024.0f, -14);
    EXPECT_NEAR(2.5f * static_cast<float>(x) / 32.0f, value, 0.01f) << "R16F at " << x;
  }
  copy->UnlockRect();
  copy->Release();
  // The back buffer returns as the target before the float surface is released, so the following
  // draws find their usual target.
  device_->SetRenderTarget(0, back);
  back->Release();
  device_->SetVertexShader(nullptr);
  device_->SetPixelShader(nullptr);
  floatSurface->Release();
  floats->Release();
}

TEST_F(ShaderExecution, PixelShader1xTextureAddressingByHand) {
  // The reference translation lacks texcoord (1.1), texreg2ar, the 1.4
  // texld forms and agrees with no reading of texbem; these are computed
  // from the instructions' definitions.
  CreateDevice(kSize, kSize, false);
  const DWORD quad[4] = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
  Texture grid = Texels(2, 2, 2, {quad[0], quad[1], quad[2], quad[3]});
  // Wrapping is needed for the texbem checks, whose coordinates go below 0.
  grid.clamp = false;

  // texcoord: the coordinates clamped to 0..1.
  std::vector<DWORD> pixels = RenderAlone(Assemble(kVs20), Assemble("ps_1_1\n texcrd t1\n mov r0, t1\n"), {}, [] {});
  // At column 4 the coordinate is 2 * 4 / 32 - 1 = -0.75 and is clamped to 0; at column 24 it is
  // 0.5. Row 6 has a negative y, so green is 0 at both.
  for (int x : {4, 24})
    ExpectColor(Rgb(std::max(0.0f, 2.0f * static_cast<float>(x) / 32.0f - 1), 0, 0.5f), pixels[6 * kSize + x],
                "texcoord", x, 6);

  // texreg2ar: t0's alpha and red address t1.
  Texture source = Texels(0, 1, 1, {0x40C00000});   // a = 0.25, r = 0.75
  // The sampler follows the destination register, so the grid moves to sampler 1 for a lookup into
  // t1.
  grid.sampler = 1;
  pixels = RenderAlone(Assemble(kVs20), Assemble("ps_1_1\n tex t0\n texreg2ar t1, t0\n mov r0, t1\n"),
                       {source, grid}, [] {});
  // Alpha 0x40 is u = 0.251 and red 0xC0 is v = 0.753, which is column 0 and row 1 of the 2 x 2
  // grid, stored as quad[2]. Index 100 is row 3, column 4.
  ExpectColor(quad[2], pixels[100], "texreg2ar", 4, 3);

  // ps_1_4: texld from t0, then a dependent texld from r0 in phase 2.
  Texture first = Texels(0, 1, 1, {0xFF4080C0});     // (0.25, 0.5, 0.75)
  grid.sampler = 2;
  // The first texld writes r0 and so reads sampler 0; the one after phase writes r2 and reads
  // sampler 2, where the grid was just placed.
  pixels = RenderAlone(Assemble(kVs20),
                       Assemble("ps_1_4\n def c0, 0.5, 1, 0.25, 1\n texld r0, t0\n phase\n texld r2, r0\n"
                                " mul r0, r2, c0\n"),
                       {first, grid}, [] {});
  DWORD texel = quad[2];   // (0.25, 0.5) picks column 0, row 1
  // The texel 0xFF708090 times (0.5, 1, 0.25) is about (56, 128, 36). The three different factors
  // would reveal swapped channels.
  ExpectColor(Rgb(((texel >> 16) & 0xFF) / 255.0f * 0.5f, ((texel >> 8) & 0xFF) / 255.0f, (texel & 0xFF) / 255.0f * 0.25f),
              pixels[300], "ps_1_4", 12, 9);

  // texbem: u' = u + 00 du + 10 dv, v' = v + 01 du + 11 dv.
  Texture bump = Texels(0, 1, 1, {0xFF402000});   // du = 0.251, dv = 0.125
  grid.sampler = 1;
  // The values are in the order 00, 01, 10, 11. The two off-diagonal entries differ, so a
  // transposed matrix would shift u and v by other amounts.
  const float matrix[4] = {1, 0.5f, 0, 1};
  pixels = RenderAlone(Assemble(kVs20), Assemble("ps_1_1\n tex t0\n texbem t1, t0\n mov r0, t1\n"), {bump, grid},
                       [&] {
                         const D3DTEXTURESTAGESTATETYPE kinds[4] = {D3DTSS_BUMPENVMAT00, D3DTSS_BUMPENVMAT01,
                                                                    D3DTSS_BUMPENVMAT10, D3DTSS_BUMPENVMAT11};
                         for (int k = 0; k < 4; ++k) {
                           DWORD bits;
                           std::memcpy(&bits, &matrix[k], 4);
                           // The matrix belongs to stage 1, the stage of the texbem destination
                           // t1. Bind has already written this stage, so the values have to be set
                           // in the setup.
                           device_->SetTextureStageState(1, kinds[k], bits);
                         }
                       });
  // Pixel (16, 10): t1 = (0, -0.375); u' = 0.251, v' = -0.375 + 0.1255 + 0.125 -> 0.876 wrapped: row 1.
  ExpectColor(quad[2], pixels[10 * kSize + 16], "texbem", 16, 10);
  // Pixel (24, 4): t1 = (0.5, -0.75); u' = 0.751 -> column 1, v' = -0.5 -> 0.5 wrapped: row 1.
  ExpectColor(quad[3], pixels[4 * kSize + 24], "texbem", 24, 4);
}

TEST_F(ShaderExecution, LoopsStopAtTheirBounds) {
  CreateDevice(kSize, kSize, false);
  // rep runs at most 255 times whatever its integer constant says.
  const int thousand[4] = {1000, 0, 0, 0};
  // The shader has no defi, so i0 comes from the device constant. Each pass adds 1/1024: 255
  // passes give 0.249, a byte value of 64, while 1000 passes would give about 0.977 and 249.
  std::vector<DWORD> counted = Assemble(
      "ps_2_x\n def c0, 0, 0, 0, 1\n def c1, 0.0009765625, 0, 0, 0\n mov r0, c0\n rep i0\n add r0.x, r0.x, c1.x\n"
      " endrep\n mov oC0, r0\n");
  std::vector<DWORD> pixels = RenderAlone(Assemble(kVs20), counted, {}, [&] {
    device_->SetPixelShaderConstantI(0, thousand, 1);
  });
  ExpectColor(Rgb(255.0f / 1024.0f, 0, 0), pixels[0], "rep count", 0, 0, 1);

  // Four nested loops of 255 iterations (past the 65535 instructions the
  // caps promise) end on the interpreter's budget instead of holding the
  // device; what such a pixel shows is not defined.
  std::vector<DWORD> nested = Assemble(
      "ps_2_x\n def c0, 0, 0, 0, 1\n def c1, 0.001, 0, 0, 0\n mov r0, c0\n rep i0\n rep i0\n rep i0\n rep i0\n"
      " add r0.x, r0.x, c1.x\n endrep\n endrep\n endrep\n endrep\n mov oC0, r0\n");
  // Four levels of 255 passes are about 4.2 thousand million additions for one pixel, so this test
  // would in practice not finish if nothing stopped the interpreter.
  const int many[4] = {255, 0, 0, 0};
  const RECT few = {0, 0, 2, 2};
  pixels = RenderAlone(Assemble(kVs20), nested, {}, [&] {
    device_->SetPixelShaderConstantI(0, many, 1);
    // The scissor limits the draw to four pixels, which keeps the time spent on the budget short.
    device_->SetScissorRect(&few);
    device_->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  });
  device_->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  // The pixel contents are not checked; the point is that the draw returned and the target could
  // be read.
  EXPECT_EQ(static_cast<size_t>(kSize * kSize), pixels.size());
}

TEST_F(ShaderExecution, OverlayShaderConvertsAFrameToYuv) {
  // The shipped ps.1.1 overlay conversion, assembled by D3DXAssembleShader
  // and drawn 1:1 over a 4 x 4 frame.
  std::ifstream file(std::string(CALVORDA_SOURCE_DIR) + "/resources/renderer/Overlay.psh", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const std::string source = text.str();
  // An empty string here means that the file was not found or could not be read, so the test stops
  // before it assembles nothing.
  ASSERT_FALSE(source.empty());
  LPD3DXBUFFER code = nullptr;
  ASSERT_EQ(D3D_OK, D3DXAssembleShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, 0, &code,
                                       nullptr));
  CreateDevice(4, 4, false);
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader));
  // The device has taken the tokens when CreatePixelShader returns, so the buffer can be released
  // before the draw.
  code->Release();

  std::vector<DWORD> frame(16);
  // The multipliers give sixteen different colours, with the masks wrapping each channel into a
  // byte. Pixel 5 has red 265 & 255 = 9, green 525 & 255 = 13 and blue 255 - 155 = 100, so it is
  // 0xFF090D64.
  for (int i = 0; i < 16; ++i)
    frame[i] = 0xFF000000u | static_cast<DWORD>((i * 53) & 0xFF) << 16 | static_cast<DWORD>((i * 97 + 40) & 0xFF) << 8 |
               static_cast<DWORD>((255 - i * 31) & 0xFF);
  Texture t = Texels(0, 4, 4, frame);
  IDirect3DBaseTexture9* texture = MakeTexture(t);
  struct Vertex {
    float x, y, z, rhw, u, v;
  } quad[] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {3.5f, -0.5f, 0, 1, 1, 0}, {-0.5f, 3.5f, 0, 1, 0, 1}, {3.5f, 3.5f, 0, 1, 1, 1}};
  // State is set by hand because this draw uses pretransformed vertices with the fixed vertex
  // stage, while Bind expects a vertex shader. With positions shifted by half a pixel and point
  // filtering, texel i lands on pixel i.
  device_->SetTexture(0, texture);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  device_->SetPixelShader(shader);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->BeginScene();
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)));
  device_->EndScene();
  std::vector<DWORD> pixels = ReadBackBuffer();
  for (int i = 0; i < 16; ++i) {
    float r = ((frame[i] >> 16) & 0xFF) / 255.0f, g = ((frame[i] >> 8) & 0xFF) / 255.0f, b = (frame[i] & 0xFF) / 255.0f;
    // The shader's output holds Y in red, V in green and U in blue. The coefficients of v and u
    // each sum to 0, so a grey texel gives 0.5 in both; white gives y = 0.859 + 0.062 = 0.921.
    float y = 0.257f * r + 0.504f * g + 0.098f * b + 0.062f;
    float v = 0.439f * r - 0.368f * g - 0.071f * b + 0.5f;
    float u = -0.148f * r - 0.291f * g + 0.439f * b + 0.5f;
    ExpectColor(Rgb(y, v, u), pixels[i], "overlay", i % 4, i / 4, 1);
  }
  device_->SetPixelShader(nullptr);
  device_->SetTexture(0, nullptr);
  texture->Release();
  shader->Release();
}

// ---- Points ------------------------------------------------------------------

// Points a quarter pixel off the pixel centres, so that no pixel centre lies
// on a square's edge whatever the size (the reference's fill convention is
// not Direct3D's), three of them cut by the target's edges: position, size,
// colour.
const int kPointStride = 9;
std::vector<float> PointList() {
  const float points[][3] = {{5.25f, 5.25f, 3}, {12.25f, 6.25f, 5}, {22.25f, 9.25f, 7}, {15.75f, 20.75f, 4},
                             {30.25f, 20.25f, 7}, {1.25f, 30.25f, 5}, {24.25f, 27.25f, 9}, {8.75f, 0.25f, 6}};
  std::vector<float> v;
  for (const auto& p : points) {
    // Converts pixel positions on the 32-pixel target to clip space, with y pointing up: pixel
    // 5.25 becomes x = -0.671875 and y = 0.671875.
    const float x = p[0] / 16.0f - 1.0f, y = 1.0f - p[1] / 16.0f;
    const float vertex[kPointStride] = {x, y, 0.5f, 1, p[2], p[0] / 32.0f, p[1] / 32.0f, 0.75f, 1};
    v.insert(v.end(), vertex, vertex + kPointStride);
  }
  return v;
}

// The size is a single float at offset 4, directly behind the position, and the colour starts at
// offset 5; together they make the nine floats of kPointStride.
const std::vector<Element> kPointElements = {
    {D3DDECLUSAGE_POSITION, 0, 4, 0}, {D3DDECLUSAGE_PSIZE, 0, 1, 4}, {D3DDECLUSAGE_COLOR, 0, 4, 5}};

// The reference does not translate oPts (1.x, 2.x): a case whose vertex
// shader writes it is rendered there by the vs_3_0 program computing the
// same size into a PSIZE output.
TEST_F(ShaderExecution, PointSizesAndSpritesMatchTheReference) {
  CreateDevice(kSize, kSize, false);
  struct PointCase {
    const char* name;
    const char* vs;
    const char* referenceVs;   // nullptr: vs
    std::vector<DWORD> ps;
    bool sprites;
    // The value for D3DRS_POINTSIZE. It is 1 in the cases whose shader computes a size, so a
    // device that ignored the shader's value would draw clearly smaller points.
    float sizeState;
  };
  const std::vector<DWORD> color20 = Assemble(kPsColor);
  const std::vector<DWORD> sprite20 =
      Assemble("ps_2_0\n dcl t0\n dcl t1\n dcl v0\n dcl_2d s0\n texld r0, t0, s0\n mul r0.xy, r0, t1\n"
               " add r0.z, r0.z, v0.z\n mov oC0, r0\n");
  // ps_3_0 inputs: v0 the colour, v1 the sprite's texture coordinate.
  const std::vector<DWORD> sprite30 = PixelShader30(
      "ps_3_0\n dcl_color v0\n dcl_texcoord0 v1\n dcl_2d s0\n texld r0, v1, s0\n mad r0.z, r0.z, v0.z, v1.x\n"
      " mov oC0, r0\n",
      {{D3DDECLUSAGE_COLOR, 0}, {D3DDECLUSAGE_TEXCOORD, 0}});
  const char* size30 =
      "vs_3_0\n dcl_position v0\n dcl_psize v1\n dcl_color v2\n dcl_color o0\n dcl_texcoord0 o1\n"
      " dcl_position o2\n dcl_psize o3\n dcl_texcoord1 o4\n mov o2, v0\n mad o3.x, v1.x, c0.x, c0.y\n mov o0, v2\n"
      " mov o1, c0.z\n mov o4, c0.z\n";
  // The shaders for sprites write the constant c0.z = 0.9 to their texture coordinates. With
  // sprites enabled the coordinates must run over each point's square instead, so a constant
  // colour there would mean that the replacement did not take place.
  const PointCase cases[] = {
      {"render state size", "vs_1_1\n dcl_position v0\n dcl_color v2\n mov oPos, v0\n mov oD0, v2\n", nullptr,
       color20, false, 3},
      {"render state size, sprites",
       "vs_1_1\n dcl_position v0\n dcl_color v2\n mov oPos, v0\n mov oD0, v2\n mov oT0, c0.z\n mov oT1, c0.z\n",
       nullptr, sprite20, true, 6},
      {"vs_1_1 oPts",
       "vs_1_1\n dcl_position v0\n dcl_psize v1\n dcl_color v2\n mov oPos, v0\n mad oPts.x, v1.x, c0.x, c0.y\n"
       " mov oD0, v2\n",
       size30, color20, false, 1},
      {"vs_2_0 oPts, sprites over two coordinate sets",
       "vs_2_0\n dcl_position v0\n dcl_psize v1\n dcl_color v2\n mov oPos, v0\n mad oPts.x, v1.x, c0.x, c0.y\n"
       " mov oD0, v2\n mov oT0, c0.z\n mov oT1, c0.z\n",
       size30, sprite20, true, 1},
      {"vs_3_0 PSIZE, ps_3_0 sprites", size30, nullptr, sprite30, true, 1},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.name);
    Draw d;
    d.vs = Assemble(c.vs);
    d.ps = c.ps;
    d.vertices = PointList();
    d.stride = kPointStride;
    d.elements = kPointElements;
    d.points = true;
    d.pointSize = c.sizeState;
    d.sprites = c.sprites;
    if (c.sprites) d.textures = {Checker(0, true, true)};
    // Loaded into c0: a listed size of 3 becomes 2 * 3 + 1 = 7 and 9 becomes 19. The third value
    // is the 0.9 for the texture coordinates.
    const float constant[4] = {2, 1, 0.9f, 0};   // sizes 2 s + 1 stay whole
    std::memcpy(d.vsConstants[0], constant, sizeof constant);
    Draw reference = d;
    if (c.referenceVs) reference.vs = Assemble(c.referenceVs);
    // The reference has to be told whether the size comes from the shader. That is the case when
    // the text mentions oPts or is size30, which is recognised by comparing pointers, so the table
    // has to use that variable itself.
    reference.shaderPointSize = std::string(c.vs).find("Pts") != std::string::npos || c.vs == size30;
    CompareDraw(d, 2, &reference);
  }
}

// The device has no multisampling: centroid inputs take the pixel-centre
// values, derivatives included, so a program draws as without _centroid
// (the reference translates no centroid declaration: it draws the program
// without it; its dsy runs up the window, so only dsx reaches the colour).
TEST_F(ShaderExecution, CentroidInputsDrawAsAtThePixelCentre) {
  CreateDevice(kSize, kSize, false);
  struct CentroidCase {
    const char* name;
    const char* vs;
    const char* centroid;
    const char* plain;
    // Left empty for the 2.x program, whose declarations need no patching; this is also what
    // selects between Assemble and PixelShader30 below.
    std::vector<std::pair<int, int>> semantics;   // ps_3_0 inputs
  };
  const CentroidCase cases[] = {
      {"ps_2_x", kVs20,
       "ps_2_x\n def c0, 12, 0.5, 0, 0\n dcl_centroid t0\n dcl_centroid v0\n dcl_2d s0\n texld r0, t0, s0\n"
       " dsx r1, t0\n dsy r2, t0\n add r1, r1, r2\n mad r1, r1, c0.x, c0.y\n lrp r0, r1.x, r0, v0\n mov oC0, r0\n",
       "ps_2_x\n def c0, 12, 0.5, 0, 0\n dcl t0\n dcl v0\n dcl_2d s0\n texld r0, t0, s0\n"
       " dsx r1, t0\n dsy r2, t0\n add r1, r1, r2\n mad r1, r1, c0.x, c0.y\n lrp r0, r1.x, r0, v0\n mov oC0, r0\n",
       {}},
      {"ps_3_0", kVs30,
       "ps_3_0\n dcl_texcoord0_centroid v0\n dcl_texcoord1_centroid v2\n dcl_2d s0\n texld r0, v0, s0\n"
       " dsx r1, v0\n mad r1, r1, c0.x, v2\n add r0, r0, r1\n mov oC0, r0\n",
       "ps_3_0\n dcl_texcoord0 v0\n dcl_texcoord1 v2\n dcl_2d s0\n texld r0, v0, s0\n"
       " dsx r1, v0\n mad r1, r1, c0.x, v2\n add r0, r0, r1\n mov oC0, r0\n",
       {{D3DDECLUSAGE_TEXCOORD, 0}, {D3DDECLUSAGE_TEXCOORD, 1}}},
  };
  for (const CentroidCase& c : cases) {
    SCOPED_TRACE(c.name);
    Draw d;
    d.vs = Assemble(c.vs);
    d.ps = c.semantics.empty() ? Assemble(c.centroid) : PixelShader30(c.centroid, c.semantics);
    d.vertices = Quad();
    d.stride = kStride;
    d.elements = kElements;
    d.textures = {Checker(0, true)};
    // The ps_3_0 program has no def and reads c0.x from the device. It scales the derivative of u,
    // 1/32, to 0.375, large enough for a wrong derivative to be seen. The ps_2_x program defines
    // its own c0 with the same factor.
    d.psConstants[0][0] = 12;
    Draw reference = d;
    reference.ps = c.semantics.empty() ? Assemble(c.plain) : PixelShader30(c.plain, c.semantics);
    // The centroid bit sits in the declarations only.
    int marked = 0;
    // Walks both programs in step and counts tokens that differ and have bit 22 set in the
    // centroid one. The two programs have two such declarations each, so a count of 2 confirms
    // that the bit really reached the bytecode and the comparison is not between identical
    // programs.
    for (size_t i = 0; i < d.ps.size(); ++i) marked += d.ps[i] != reference.ps[i] && (d.ps[i] & 0x00400000u);
    EXPECT_EQ(2, marked);
    CompareDraw(d, 2, &reference);
    // Besides the tolerant comparison with the reference, the device's two pictures have to be
    // equal byte for byte, alpha included.
    EXPECT_EQ(RenderOurs(reference), RenderOurs(d));
  }
}


TEST_F(ShaderExecution, LevelSampledTextureMatchesTheReference) {
  CreateDevice(kSize, kSize, false);
  Draw d;
  d.vs = Assemble(kVs30);
  // Multiplying by c0, whose w is 0, clears the coordinate's w, which texldl takes as the mip
  // level; texcoord0 itself has w = 1. The 1.3 takes u up to about 1.26, so wrapping is covered as
  // well.
  d.ps = PixelShader30(
      "ps_3_0\n def c0, 1.3, 1.1, 0, 0\n dcl_texcoord0 v0\n dcl_2d s0\n mul r0, v0, c0\n texldl r0, r0, s0\n"
      " mov oC0, r0\n",
      {{D3DDECLUSAGE_TEXCOORD, 0}});
  d.vertices = Quad();
  d.stride = kStride;
  d.elements = kElements;
  d.textures = {Checker(0, true)};
  CompareDraw(d);
}

}  // namespace
