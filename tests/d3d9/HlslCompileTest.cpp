// HLSL compiled by D3DXCompileShader and drawn on the software device: a
// table of functions per profile, each checked against values worked out
// here from the same formulas and against the same HLSL compiled by glslang
// to SPIR-V and drawn by Mesa (OSMesa); and the positioned errors.
#include "DeviceFixture.h"
#include "ShaderReference.h"
#include "d3dx9/Hlsl.h"

#include <d3dx9disassemble.h>
#include <d3dx9shader.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Across divides by a literal 32, so the two must change together. Direct3D 9 puts pixel centres
// on whole coordinates, so column 16 samples u = 0.5 exactly, with no half-pixel shift in the
// expected formulas.
const int kSize = 32;

// A quad covering the target: position, texcoord0 (u, v, u v,
// 1), colour (u, v, 1 - u, 0.5 + 0.5 u), texcoord1 (2u - 1, 2v - 1, 0.5, 1).
const int kStride = 16;
// Builds six vertices of 16 floats: the triangles top-left, top-right, bottom-left and
// bottom-left, top-right, bottom-right. The local w is the v coordinate, flipped so that 0 is the
// top row. The u * w slot is a product only at the corners; between them it is interpolated, which
// gives max(0, u + v - 1) and not u * v.
std::vector<float> Quad() {
  const float e = 1.0f;
  const float corners[6][2] = {{-e, e}, {e, e}, {-e, -e}, {-e, -e}, {e, e}, {e, -e}};
  std::vector<float> v;
  for (const auto& c : corners) {
    float x = c[0], y = c[1], u = (x + 1) / 2, w = (1 - y) / 2;
    const float vertex[kStride] = {x, y, 0.5f, 1, u, w, u * w, 1, u, w, 1 - u, 0.5f + 0.5f * u, 2 * u - 1, 2 * w - 1,
                                   0.5f, 1};
    v.insert(v.end(), vertex, vertex + kStride);
  }
  return v;
}

// u (or v) at the centre of pixel column (row) i.
float Across(int i) { return static_cast<float>(i) / 32.0f; }

// An expected colour on the 0 to 1 scale. Formulas may leave that range, since Expect clamps
// before it compares.
struct Rgb {
  float r, g, b;
};

// Reads up to the buffer's terminating zero, so it suits message and listing buffers and not token
// buffers. A null buffer gives an empty string.
std::string Text(ID3DXBuffer* b) { return b ? std::string(static_cast<const char*>(b->GetBufferPointer())) : ""; }

// Returns the shader as tokens and uses an empty vector to report failure, which is what callers
// test. The message string is overwritten on each call, also when there is nothing to report. Both
// buffers are copied and released here, so the caller owns no COM object.
std::vector<DWORD> Compile(const std::string& hlsl, const char* entry, const char* profile, std::string* errors) {
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* messages = nullptr;
  HRESULT hr = D3DXCompileShader(hlsl.c_str(), static_cast<UINT>(hlsl.size()), nullptr, nullptr, entry, profile, 0,
                                 &shader, &messages, nullptr);
  *errors = Text(messages);
  if (messages) messages->Release();
  std::vector<DWORD> tokens;
  if (SUCCEEDED(hr) && shader) {
    const DWORD* t = static_cast<const DWORD*>(shader->GetBufferPointer());
    // The buffer size is in bytes and a token is four of them.
    tokens.assign(t, t + shader->GetBufferSize() / 4);
  }
  if (shader) shader->Release();
  return tokens;
}

// Hands the quad's attributes on unchanged, so that a pixel shader's inputs depend only on where
// the pixel lies.
const char* kPassThrough =
    "struct VOut { float4 pos : POSITION; float4 t0 : TEXCOORD0; float4 c : COLOR0; float4 t1 : TEXCOORD1; };\n"
    "VOut vs(float4 p : POSITION, float4 t0 : TEXCOORD0, float4 c : COLOR0, float4 t1 : TEXCOORD1) {\n"
    "  VOut o; o.pos = p; o.t0 = t0; o.c = c; o.t1 = t1; return o;\n"
    "}\n";

// The pixel shader `ps` through glslang's SPIR-V, drawn by Mesa over the quad
// with float constants from register 0 and textures by sampler: pixels as
// the back buffer holds them. (In its DirectX 9 mode glslang gives POSITION
// a location, so the pass-through names the clip position SV_Position.)
const char* kMesaPassThrough =
    "struct VOut { float4 pos : SV_Position; float4 t0 : TEXCOORD0; float4 c : COLOR0; float4 t1 : TEXCOORD1; };\n"
    "VOut vs(float4 p : POSITION, float4 t0 : TEXCOORD0, float4 c : COLOR0, float4 t1 : TEXCOORD1) {\n"
    "  VOut o; o.pos = p; o.t0 = t0; o.c = c; o.t1 = t1; return o;\n"
    "}\n";

// `constants` fill the uniform block both shaders read (the vertex shader
// `vs`, a pass-through by default).
std::vector<DWORD> MesaDraw(const std::string& ps, const std::vector<float>& constants = {},
                            const std::vector<shader_reference::Texture>& textures = {},
                            const std::string& passThrough = kMesaPassThrough) {
  // Builds the reference image from the same quad and size as Draw, so both images can be compared
  // pixel by pixel. The entry points are fixed, so the texts passed in must name their functions
  // vs and ps.
  shader_reference::SpirvDraw draw;
  draw.width = draw.height = kSize;
  std::string errors;
  EXPECT_TRUE(D3DXShader::HlslToSpirv(passThrough, "vs", false, draw.vs, errors)) << errors;
  EXPECT_TRUE(D3DXShader::HlslToSpirv(ps, "ps", true, draw.ps, errors)) << errors;
  draw.vsEntry = "vs";
  draw.psEntry = "ps";
  draw.vertices = Quad();
  draw.stride = kStride;
  // The last number of each entry is where the attribute starts in the vertex, counted in floats:
  // 0, 4, 8 and 12 of the 16 that Quad writes. Draw declares the same layout in bytes, and both
  // must follow a change to Quad.
  draw.inputs = {{0, 0, 4, 0}, {0, 0, 4, 4}, {0, 0, 4, 8}, {0, 0, 4, 12}};
  draw.uniforms = constants;
  draw.textures = textures;
  std::vector<unsigned char> rgba = shader_reference::RenderSpirv(draw);
  std::vector<DWORD> pixels(rgba.size() / 4);
  // Repacks RGBA bytes in the order of an X8R8G8B8 back buffer: the bytes 10, 20, 30 in hex become
  // 0xFF102030. Alpha is forced to opaque, as Expect compares only red, green and blue.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = 0xFF000000u | (DWORD)rgba[4 * i] << 16 | (DWORD)rgba[4 * i + 1] << 8 | rgba[4 * i + 2];
  return pixels;
}

// Mesa leaves the top row out: moved half a pixel to sample where Direct3D 9
// does, the quad's top edge runs through that row's centres.
bool MesaTopRow(float, float v) { return v < 0.5f / kSize; }

// A pixel of `pixels` as the expected colour at (u, v).
std::function<Rgb(float, float)> PixelsAt(const std::vector<DWORD>& pixels) {
  // The vector is captured by reference, so it must outlive the returned function. Passing a
  // temporary straight into an Expect call works because the temporary lives until that whole
  // statement ends; keeping the function in a variable would not.
  return [&pixels](float u, float v) {
    // Undoes Across: u = 5/32 times 32 gives column 5, and rounding to nearest absorbs small float
    // errors.
    size_t x = static_cast<size_t>(std::lround(u * kSize)), y = static_cast<size_t>(std::lround(v * kSize));
    // A pixel outside the image counts as black, so an empty reference image shows up as
    // mismatches wherever the drawn picture is not black, and not as a read past the end.
    DWORD p = y * kSize + x < pixels.size() ? pixels[y * kSize + x] : 0;
    return Rgb{((p >> 16) & 0xFF) / 255.0f, ((p >> 8) & 0xFF) / 255.0f, (p & 0xFF) / 255.0f};
  };
}

// Adds the compile, draw and compare steps to the software device. A test first creates its device
// at kSize by kSize, then passes tokens from MustCompile or Compile to Draw, and the pixels to
// Expect, which indexes them as kSize rows of kSize.
class HlslCompile : public SoftwareDeviceFixture {
 protected:
  // Records a failure but does not stop the test. The empty vector it then returns lets a loop
  // skip that profile with continue and still try the rest.
  std::vector<DWORD> MustCompile(const std::string& hlsl, const char* entry, const char* profile) {
    std::string errors;
    std::vector<DWORD> tokens = Compile(hlsl, entry, profile, &errors);
    EXPECT_FALSE(tokens.empty()) << profile << ": " << errors << hlsl;
    return tokens;
  }

  // Draws the quad with both shaders; `setup` sets constants and textures.
  std::vector<DWORD> Draw(const std::vector<DWORD>& vs, const std::vector<DWORD>& ps,
                          const std::function<void()>& setup = [] {}) {
    // The byte offsets 0, 16, 32 and 48 are the four float4 groups that Quad writes for each
    // vertex, so the two must be changed together.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 16, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 32, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 48, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateVertexDeclaration(elements, &declaration));
    device_->SetVertexDeclaration(declaration);
    // The device holds its own reference to what is set on it, so the local one can go at once.
    // The shaders below are handled the same way, with a null check in case creating them failed.
    declaration->Release();
    IDirect3DVertexShader9* v = nullptr;
    IDirect3DPixelShader9* p = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateVertexShader(vs.data(), &v));
    EXPECT_EQ(D3D_OK, device_->CreatePixelShader(ps.data(), &p));
    device_->SetVertexShader(v);
    device_->SetPixelShader(p);
    if (v) v->Release();
    if (p) p->Release();
    // With culling off, the picture does not depend on the winding of the two triangles.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Runs after the shaders are bound and before the draw, so constants and textures set here
    // apply to this draw.
    setup();
    // Opaque black is what a pixel keeps when nothing is written to it. The clip test relies on
    // this, expecting black where the shader discards.
    EXPECT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0));
    std::vector<float> quad = Quad();
    device_->BeginScene();
    // The stride is in bytes here, 16 floats times 4, while the Mesa draw takes it in floats. Two
    // triangles use all six vertices.
    EXPECT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad.data(), kStride * 4));
    device_->EndScene();
    // Unbinds the shaders so that the device drops the last references and the next draw starts
    // without them. The picture stays in the back buffer and is read from there.
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    return ReadBackBuffer();
  }

  // Every pixel against expected(u, v) within `tolerance` levels; pixels
  // where `skip` says the formula is at a discontinuity are left out.
  void Expect(const std::vector<DWORD>& pixels, const std::function<Rgb(float, float)>& expected,
              const std::string& what, int tolerance = 2,
              const std::function<bool(float, float)>& skip = [](float, float) { return false; }) {
    // Counts wrong channels, not wrong pixels, so one pixel can add up to three.
    int bad = 0;
    std::string first;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        float u = Across(x), v = Across(y);
        if (skip(u, v)) continue;
        Rgb e = expected(u, v);
        const float channels[3] = {e.r, e.g, e.b};
        DWORD p = pixels[static_cast<size_t>(y) * kSize + x];
        for (int c = 0; c < 3; ++c) {
          // Clamps as the render target does and then rounds to a level: 0.625 becomes 159.375 and
          // so 159, and 1.25 becomes 255.
          int want = static_cast<int>(std::lround(std::min(std::max(channels[c], 0.0f), 1.0f) * 255.0f));
          // The shifts 16, 8 and 0 pick red, green and blue in turn.
          int got = static_cast<int>((p >> (16 - 8 * c)) & 0xFF);
          // The count goes up only for a channel outside the tolerance, and only the first three
          // are described, which keeps the message short when a whole picture is wrong.
          if (std::abs(want - got) > tolerance && bad++ < 3)
            first += " (" + std::to_string(x) + "," + std::to_string(y) + ") ch" + std::to_string(c) + " want " +
                     std::to_string(want) + " got " + std::to_string(got);
        }
      }
    EXPECT_EQ(0, bad) << what << first;
  }
};

// Like HLSL's frac, stays in 0 to 1 for negative input as well: -0.25 gives 0.75.
float Frac(float x) { return x - std::floor(x); }
// Follows HLSL's smoothstep: the position between a and b is clamped to 0 to 1 and then eased.
// With a = 0.2 and b = 0.8, x = 0.5 gives t = 0.5 and the result 0.5. The two ends must differ.
float SmoothStep(float a, float b, float x) {
  float t = std::min(std::max((x - a) / (b - a), 0.0f), 1.0f);
  return t * t * (3 - 2 * t);
}

// One HLSL function body with the formula it has to match. The test wraps the body in the same
// signature for the device and for Mesa, so a body may use t0, c and t1 but must return on its
// own.
struct PixelCase {
  const char* name;
  const char* body;  // of float4 ps(float4 t0 : TEXCOORD0, float4 c : COLOR0, float4 t1 : TEXCOORD1) : COLOR
  std::function<Rgb(float, float)> expected;
  bool ps20 = true;  // fits ps_2_0
};

// Each body is compiled once per profile, drawn, and then compared with its formula and with
// Mesa's picture. A failure against only one of the two helps to tell a wrong formula from a wrong
// shader.
TEST_F(HlslCompile, PixelFunctionsPerProfile) {
  CreateDevice(kSize, kSize, false);
  // Some constants are chosen to give simple results. The loop adds t0.x times 0 + 1 + 2 + 3 = 6
  // and divides by 6, which leaves u. In the derivative case u changes by 1/32 from one pixel to
  // the next, so times 16 it is 0.5.
  const PixelCase cases[] = {
      {"inputs", "return float4(t0.x, c.y, t1.x * 0.5 + 0.5, 1);",
       [](float u, float v) { return Rgb{u, v, u}; }},
      {"arithmetic", "return float4(t0.x * 0.5 + t0.y * 0.25, (t0.x - t0.y) * 0.5 + 0.5, t0.x / (t0.y + 1), 1);",
       [](float u, float v) { return Rgb{u * 0.5f + v * 0.25f, (u - v) * 0.5f + 0.5f, u / (v + 1)}; }},
      {"normalize dot", "float3 n = normalize(float3(t1.xy, 1)); return float4(n * 0.5 + 0.5, 1);",
       [](float u, float v) {
         // The vector before normalising is (x, y, 1), so l is at least 1 and the division is
         // always defined.
         float x = 2 * u - 1, y = 2 * v - 1, l = std::sqrt(x * x + y * y + 1);
         return Rgb{x / l * 0.5f + 0.5f, y / l * 0.5f + 0.5f, 1 / l * 0.5f + 0.5f};
       }},
      {"length saturate clamp lerp",
       "return float4(length(t1.xy) * 0.5, saturate(t1.x * 2), lerp(0.2, 0.8, t0.y) + clamp(t1.y, -0.1, 0.1), 1);",
       [](float u, float v) {
         float x = 2 * u - 1, y = 2 * v - 1;
         return Rgb{std::sqrt(x * x + y * y) * 0.5f, std::min(std::max(x * 2, 0.f), 1.f),
                    0.2f + 0.6f * v + std::min(std::max(y, -0.1f), 0.1f)};
       }},
      {"pow exp2 log2 sqrt rsqrt",
       "return float4(pow(t0.x, 2.2), exp2(t0.y) - 1 + log2(t0.x + 1) * 0.0,"
       " sqrt(t0.x) * 0.5 + rsqrt(t0.y + 1) * 0.25 + log2(t0.y + 1) * 0.25, 1);",
       [](float u, float v) {
         // The log2 term multiplied by 0.0 in the shader's green channel adds nothing, so the
         // formula leaves it out.
         return Rgb{std::pow(u, 2.2f), std::exp2(v) - 1,
                    std::sqrt(u) * 0.5f + 0.25f / std::sqrt(v + 1) + std::log2(v + 1) * 0.25f};
       }},
      {"frac floor step smoothstep",
       "return float4(frac(t0.x * 3), floor(t0.y * 4) / 4, step(0.5, t0.x) * 0.5 + smoothstep(0.2, 0.8, t0.y) * 0.5, 1);",
       [](float u, float v) {
         // floor(v * 4) / 4 makes four flat bands, for example v = 0.6 gives 0.5. step counts its
         // threshold as reached, hence >= and not >.
         return Rgb{Frac(u * 3), std::floor(v * 4) / 4, (u >= 0.5f ? 0.5f : 0.f) + SmoothStep(0.2f, 0.8f, v) * 0.5f};
       }},
      {"sin cos abs min max",
       "return float4(sin(t1.x * 3) * 0.5 + 0.5, cos(t1.y * 3) * 0.5 + 0.5, max(abs(t1.x), min(t0.y, 0.3)), 1);",
       [](float u, float v) {
         float x = 2 * u - 1, y = 2 * v - 1;
         return Rgb{std::sin(x * 3) * 0.5f + 0.5f, std::cos(y * 3) * 0.5f + 0.5f, std::max(std::fabs(x), std::min(v, 0.3f))};
       }},
      {"reflect cross",
       "float3 r = reflect(float3(t1.x, 0, -1), float3(0, 0, 1));"
       " float3 k = cross(float3(t0.x, 0, 1), float3(0, t0.y, 1));"
       " return float4(r.x * 0.5 + 0.5, k.y * 0.5 + 0.5, k.z + r.z * 0.25, 1);",
       [](float u, float v) { return Rgb{(2 * u - 1) * 0.5f + 0.5f, -u * 0.5f + 0.5f, u * v + 0.25f}; }},
      {"branches any all",
       "float4 r = c; if (t0.x > 0.5) r.r = 1 - t0.y; else r.g = 0.25;"
       " if (any(t1.xy > 0.5)) r.b = 0; if (all(t1.xy < 0)) r.b = 1; return r;",
       [](float u, float v) {
         float x = 2 * u - 1, y = 2 * v - 1;
         Rgb r{u, v, 1 - u};
         if (u > 0.5f) r.r = 1 - v;
         else r.g = 0.25f;
         // In terms of the pixel, x > 0.5 means u > 0.75 and x < 0 means u < 0.5. These are the
         // places where the picture jumps, and the edge test below leaves them out.
         if (x > 0.5f || y > 0.5f) r.b = 0;
         if (x < 0 && y < 0) r.b = 1;
         return r;
       }},
      {"loop", "float s = 0; for (int i = 0; i < 4; i++) s += t0.x * i; return float4(s / 6, t0.y, 0, 1);",
       [](float u, float v) { return Rgb{u, v, 0}; }},
      {"ddx ddy", "return float4(ddx(t0.x) * 16, ddy(t0.y) * 16, 0, 1);",
       [](float, float) { return Rgb{0.5f, 0.5f, 0}; }, false},
  };
  std::vector<DWORD> vs = MustCompile(kPassThrough, "vs", "vs_2_0");
  // Mesa's picture does not depend on the Direct3D profile, so it is drawn once per case. An entry
  // is stored for every case, even one that is not compared, because the position in this vector
  // must equal the position in cases.
  std::vector<std::vector<DWORD>> mesa;
  for (const PixelCase& c : cases)
    mesa.push_back(MesaDraw(std::string("float4 ps(float4 t0 : TEXCOORD0, float4 c : COLOR0, "
                                                      "float4 t1 : TEXCOORD1) : COLOR {\n") + c.body + "\n}\n"));
  for (const char* profile : {"ps_2_0", "ps_2_x", "ps_3_0"}) {
    for (const PixelCase& c : cases) {
      // Leaves out, for ps_2_0, the cases marked as not fitting it; the other profiles still run
      // them.
      if (!c.ps20 && std::string(profile) == "ps_2_0") continue;
      std::string hlsl = std::string("float4 ps(float4 t0 : TEXCOORD0, float4 c : COLOR0, float4 t1 : TEXCOORD1) : COLOR {\n") +
                         c.body + "\n}\n";
      std::vector<DWORD> ps = MustCompile(hlsl, "ps", profile);
      // Direct3D 9 wants a 3.0 pixel shader paired with a 3.0 vertex shader, so the shared 2.0 one
      // serves only the other profiles.
      std::vector<DWORD> v = std::string(profile) == "ps_3_0" ? MustCompile(kPassThrough, "vs", "vs_3_0") : vs;
      if (ps.empty() || v.empty()) continue;
      // Discontinuities (steps, branches) are left out near their edges.
      auto edge = [](float u, float v) {
        // Covers the quarter steps of floor and the branches, and the thirds where frac(t0.x * 3)
        // wraps. A distance of 0.02 is 0.64 of a pixel, so each edge removes a single column and
        // row: 8, 11, 16, 21 and 24. Every case gets the same mask, including the smooth ones.
        for (float e : {0.25f, 0.5f, 0.75f, 1.f / 3, 2.f / 3})
          if (std::fabs(u - e) < 0.02f || std::fabs(v - e) < 0.02f) return true;
        return false;
      };
      std::vector<DWORD> pixels = Draw(v, ps);
      // The formula is allowed 3 levels of difference and Mesa's picture 2. Mesa is skipped for
      // the derivative case, as its vertical sign differs.
      Expect(pixels, c.expected, std::string(c.name) + " " + profile, 3, edge);
      if (c.ps20)  // OpenGL's window y runs up: its ddy has the other sign
        Expect(pixels, PixelsAt(mesa[static_cast<size_t>(&c - cases)]), std::string("Mesa ") + c.name + " " + profile,
               2, [&](float u, float v) { return edge(u, v) || MesaTopRow(u, v); });
    }
  }
}

// Checks that each uniform is read from the register it names. The values 9 sit in registers whose
// contents must not affect the result: c5, the unused fourth column of M, and c6 and c7, the
// elements K[0] and K[1]. Reading one of them by mistake pushes a channel far out of range.
TEST_F(HlslCompile, UniformsAtTheirRegistersAndSamplers) {
  CreateDevice(kSize, kSize, false);
  const std::string hlsl =
      "float4x4 M : register(c2);\n"
      "float4 K[3] : register(c6);\n"
      "float2x2 R : register(c12);\n"
      "sampler2D S : register(s1);\n"
      "float4 ps(float4 t0 : TEXCOORD0, float4 c : COLOR0) : COLOR {\n"
      "  float3 m = mul(float4(t0.xy, 1, 1), M).xyz + K[2].xyz;\n"
      "  float2 r = mul(R, t0.xy);\n"
      "  float4 t = tex2D(S, t0.xy);\n"
      "  return float4(m.x + r.x, m.y * t.g, m.z + r.y * t.r, 1);\n"
      "}\n";
  // M's columns sit in c2..c5 (HLSL packs matrices by columns); R's
  // columns in c12, c13.
  const float constants[14][4] = {{0, 0, 0, 0},       {0, 0, 0, 0},      {0.5f, 0, 0, 0},    {0, 0.25f, 0, 0.25f},
                                  {0.1f, 0.1f, 0.1f, 0.1f}, {9, 9, 9, 9}, {9, 9, 9, 9},   {9, 9, 9, 9},
                                  {0.1f, 0.2f, 0, 0}, {0, 0, 0, 0},      {0, 0, 0, 0},      {0, 0, 0, 0},
                                  {0.2f, 0.1f, 0, 0}, {0, 0.3f, 0, 0}};
  // Needs no uniforms of its own, so the registers set in the loop matter to the pixel shader
  // alone.
  std::vector<DWORD> vs = MustCompile(kPassThrough, "vs", "vs_2_0");
  for (const char* profile : {"ps_2_0", "ps_3_0"}) {
    std::vector<DWORD> ps = MustCompile(hlsl, "ps", profile);
    std::vector<DWORD> v = std::string(profile) == "ps_3_0" ? MustCompile(kPassThrough, "vs", "vs_3_0") : vs;
    if (ps.empty() || v.empty()) continue;
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3D_OK, device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
    const DWORD texels[4] = {0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF, 0xFF000000};  // top: green, red; bottom: white, black
    // Copies one row at a time because the pitch may exceed the 8 bytes that two texels take.
    for (int y = 0; y < 2; ++y) std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, texels + 2 * y, 8);
    texture->UnlockRect(0);
    std::vector<DWORD> pixels = Draw(v, ps, [&] {
      device_->SetPixelShaderConstantF(0, &constants[0][0], 14);
      device_->SetTexture(1, texture);
      // Point filtering gives each quarter of the picture one flat texel colour, which the formula
      // can state exactly. The price is a hard edge at 0.5, which both comparisons leave out.
      device_->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_POINT);
      device_->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    });
    // The device keeps a reference while the texture is set, so it is unset before the local
    // reference is released.
    device_->SetTexture(1, nullptr);
    texture->Release();
    shader_reference::Texture reference;
    reference.sampler = 1;
    reference.width = reference.height = 2;
    // Splits each 0xAARRGGBB texel into bytes in RGBA order: 0xFFFF0000 becomes FF, 00, 00, FF.
    // The texture given to Mesa then holds the same picture, in the same row order.
    for (DWORD t : texels)
      reference.rgba.insert(reference.rgba.end(), {static_cast<unsigned char>(t >> 16), static_cast<unsigned char>(t >> 8),
                                                   static_cast<unsigned char>(t), 0xFF});
    // Passes c0 to c13 as one run of 56 floats, in register order, so the same table feeds both
    // renderers.
    std::vector<DWORD> mesa = MesaDraw(hlsl, std::vector<float>(&constants[0][0], &constants[0][0] + 14 * 4),
                                       {reference});
    // A distance of 0.03 is 0.96 of a pixel, so only column 16 and row 16 are dropped around the
    // texel edge.
    Expect(pixels, PixelsAt(mesa), std::string("Mesa uniforms ") + profile, 2, [](float u, float v) {
      return std::fabs(u - 0.5f) < 0.03f || std::fabs(v - 0.5f) < 0.03f || MesaTopRow(u, v);
    });
    Expect(
        pixels,
        [](float u, float v) {
          // Texels: green, red on the top row; white, black below.
          float tr = (u >= 0.5f) != (v >= 0.5f) ? 1.f : 0.f;
          // Green is full in the left half, where the texels are green and white. Red is full
          // where exactly one of u and v is past the middle: the red texel at the top right and
          // the white one at the bottom left.
          float tg = u < 0.5f ? 1.f : 0.f;
          // mul(vector, M) takes the dot product of (u, v, 1, 1) with each column register, and
          // K[2] in c8 is then added. For the green channel, c3 gives 0.25v + 0.25 and K[2].y adds
          // 0.2.
          float m0 = 0.5f * u + 0.1f, m1 = 0.25f * v + 0.25f + 0.2f, m2 = 0.1f * (u + v + 2);
          // With the matrix on the left, each result is a row times (u, v), so it mixes both
          // column registers: r1 is c12.y * u + c13.y * v. A shader that took the registers as
          // rows would give 0.2u in red just the same, but 0.3v without the 0.1u in the other sum.
          float r0 = 0.2f * u, r1 = 0.1f * u + 0.3f * v;  // rows of R: (c12.x, c13.x), (c12.y, c13.y)
          return Rgb{m0 + r0, m1 * tg, m2 + r1 * tr};
        },
        std::string("uniforms ") + profile, 2,
        [](float u, float v) { return std::fabs(u - 0.5f) < 0.03f || std::fabs(v - 0.5f) < 0.03f; });
  }
}

// Runs the same vertex shader through each vertex profile, with a colour computed per vertex, and
// uses the pixel shader only to pass it on and to discard part of the picture.
TEST_F(HlslCompile, VertexFunctionsPerProfileAndClip) {
  CreateDevice(kSize, kSize, false);
  // With the constants below, red is 0.5u + 0.25v, green is 0.5v + 0.25 and blue comes from max(2u
  // - 1, 0) / 2 at the corners.
  const std::string vsText =
      "float4x4 World : register(c0);\n"
      "float4 K : register(c4);\n"
      "struct VOut { float4 pos : POSITION; float4 c : COLOR0; };\n"
      "VOut vs(float4 p : POSITION, float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) {\n"
      "  VOut o; o.pos = mul(p, World);\n"
      "  o.c = float4(dot(t0.xy, K.xy), t0.y * K.z + K.w, max(t1.x, 0) * 0.5, 1);\n"
      "  return o;\n"
      "}\n";
  // clip discards the pixel when its argument is below zero, so red under 0.3 leaves the cleared
  // background.
  const char* psText =
      "float4 ps(float4 c : COLOR0) : COLOR { clip(c.r - 0.3); return c; }\n";
  // World: identity; K: (0.5, 0.25, 0.5, 0.25).
  const float constants[5][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0.5f, 0.25f, 0.5f, 0.25f}};
  for (const char* profile : {"vs_1_1", "vs_2_0", "vs_2_x", "vs_3_0"}) {
    // Only vs_3_0 takes a 3.0 pixel shader; the older vertex profiles are all paired with ps_2_0.
    bool three = std::string(profile) == "vs_3_0";
    std::vector<DWORD> vs = MustCompile(vsText, "vs", profile);
    std::vector<DWORD> ps = MustCompile(psText, "ps", three ? "ps_3_0" : "ps_2_0");
    if (vs.empty() || ps.empty()) continue;
    std::vector<DWORD> pixels = Draw(vs, ps, [&] { device_->SetVertexShaderConstantF(0, &constants[0][0], 5); });
    Expect(
        pixels,
        [](float u, float v) {
          float r = 0.5f * u + 0.25f * v;
          // Discarded pixels keep the black of the clear. The mask given to Expect removes a
          // narrow band around r = 0.3, where rounding alone decides whether a pixel survives.
          if (r < 0.3f) return Rgb{0, 0, 0};
          // Blue is max(2u - 1, 0) / 2 at the vertices (u 0 and 1),
          // interpolated between them.
          return Rgb{r, 0.5f * v + 0.25f, 0.5f * u};
        },
        std::string("vertex ") + profile, 2, [](float u, float v) { return std::fabs(0.5f * u + 0.25f * v - 0.3f) < 0.02f; });
  }
}

// The same text must fail for ps_2_0 and compile for ps_3_0, which shows that the profile's size
// limit is the cause and not the HLSL itself.
TEST_F(HlslCompile, TooBigForTheProfileIsAPositionedError) {
  const std::string hlsl =
      "float4 Tint : register(c0);\n"
      "float4 ps(float4 t0 : TEXCOORD0) : COLOR\n"
      "{\n"
      "  float s = 0;\n"
      "  for (int i = 0; i < 24; i++) s += sin(t0.x * i + Tint.x);\n"
      "  return s;\n"
      "}\n";
  std::string errors;
  EXPECT_TRUE(Compile(hlsl, "ps", "ps_2_0", &errors).empty());
  EXPECT_NE(std::string::npos, errors.find("(2,8): error X5608")) << errors;
  EXPECT_FALSE(Compile(hlsl, "ps", "ps_3_0", &errors).empty()) << errors;
}

// Whether the tokens hold the instruction `opcode` (2.0 and later).
bool HasInstruction(const std::vector<DWORD>& tokens, DWORD opcode) {
  // Starts at 1 to pass the version token, stops at the end token, and moves by whole instructions
  // so that operands and comment data are never mistaken for opcodes. A comment keeps its length
  // in bits 16 to 30, other instructions in bits 24 to 27. The length leaves out the token itself:
  // 0x02000001 has two operands, so the walk moves on by 3.
  for (size_t i = 1; i < tokens.size() && tokens[i] != 0x0000FFFFu;) {
    DWORD t = tokens[i];
    if ((t & 0xFFFF) == opcode) return true;
    i += 1 + ((t & 0xFFFF) == 0xFFFE ? (t >> 16) & 0x7FFF : (t >> 24) & 0xF);
  }
  return false;
}

// ifc and breakc compare two values while the shader runs. They have opcodes of their own,
// separate from the if that tests a bool register and the plain break.
const DWORD kRepOpcode = 38, kIfcOpcode = 41, kBreakcOpcode = 45;

// Loops the optimiser cannot unroll (trip counts from uniforms) and
// [branch] selections are kept as rep/breakc and if/else/endif where the
// profile has dynamic flow control, and the device runs them; ps_2_0 and
// vs_2_0 flatten the branches and refuse such loops at the loop.
TEST_F(HlslCompile, KeptBranchesAndLoopsPerProfile) {
  CreateDevice(kSize, kSize, false);
  // A body with the formula it must match. The loop flag decides both which instruction is looked
  // for and whether ps_2_0 has to refuse the body.
  struct Case {
    const char* name;
    const char* body;  // of ps(float4 t0 : TEXCOORD0, float4 c : COLOR0, float4 t1 : TEXCOORD1), Count in c0
    bool loop;         // has a loop with a uniform trip count
    std::function<Rgb(float, float)> expected;
  };
  // Marks pixels close to a multiple of 1/8, where the break loop changes its count and the
  // branches switch. With 32 pixels that is each fourth column and row, so 24 by 24 pixels remain
  // to be compared.
  auto eighths = [](float u, float v) {
    for (int k = 0; k <= 8; ++k)
      if (std::fabs(u - k / 8.0f) < 0.02f || std::fabs(v - k / 8.0f) < 0.02f) return true;
    return false;
  };
  const Case cases[] = {
      {"data-dependent branch",
       "float4 r = c; [branch] if (t0.x > 0.5) { r.r = 1 - t0.y; r.b = t0.x * 0.5; }"
       " else { r.g = 0.25; [branch] if (t0.y < 0.25) r.b = 1; } return r;",
       false,
       [](float u, float v) {
         Rgb r{u, v, 1 - u};
         if (u > 0.5f) {
           r.r = 1 - v;
           r.b = u * 0.5f;
         } else {
           r.g = 0.25f;
           if (v < 0.25f) r.b = 1;
         }
         return r;
       }},
      {"uniform trip count",
       "float s = 0; for (int i = 0; i < Count.x; i++) s += t0.x * 0.25; return float4(s, t0.y, 0, 1);", true,
       [](float u, float v) { return Rgb{0.75f * u, v, 0}; }},
      {"break on data",
       "float s = 0; float n = 0; for (int i = 0; i < Count.y; i++) { s += 0.125; n += 1;"
       " [branch] if (s >= t0.y) break; } return float4(s, n / 8, t0.x, 1);",
       true,
       [](float u, float v) {
         // The loop leaves at the first k with k / 8 >= v, which is v * 8 rounded up. The body
         // runs before the test, so k is at least 1, and Count.y stops it at 6. For v = 0.3 this
         // gives 3 and a value of 0.375; for v = 0.9 it would be 8 but stays at 6, or 0.75.
         int k = std::max(1, static_cast<int>(std::ceil(v * 8 - 1e-6f)));
         k = std::min(k, 6);
         return Rgb{k / 8.0f, k / 8.0f, u};
       }},
      {"nested loops",
       "float s = 0; for (int i = 0; i < Count.x; i++) for (int j = 0; j < Count.z; j++)"
       " s += t0.x / 6; return float4(s, t0.y, 0, 1);",
       true, [](float u, float v) { return Rgb{u, v, 0}; }},
  };
  // With x = 3 the first loop adds 0.25u three times, giving 0.75u. The nested loops run 3 times
  // 2, which is 6 steps of u / 6 and so u. The 6 in y is the upper limit of the loop that breaks
  // on data.
  const float count[4] = {3, 6, 2, 0};  // Count: trip counts
  std::vector<DWORD> vs20 = MustCompile(kPassThrough, "vs", "vs_2_0");
  std::vector<DWORD> vs30 = MustCompile(kPassThrough, "vs", "vs_3_0");
  for (const char* profile : {"ps_2_0", "ps_2_x", "ps_3_0"}) {
    // Tells whether the profile has dynamic flow control, and with it which outcome is expected
    // below.
    bool flow = std::string(profile) != "ps_2_0";
    for (const Case& c : cases) {
      std::string hlsl = std::string("float4 Count : register(c0);\n") +
                         "float4 ps(float4 t0 : TEXCOORD0, float4 c : COLOR0, float4 t1 : TEXCOORD1) : COLOR {\n" +
                         c.body + "\n}\n";
      std::string errors;
      // Calls Compile and not MustCompile, because for some pairs of case and profile an error is
      // the right result.
      std::vector<DWORD> ps = Compile(hlsl, "ps", profile, &errors);
      if (c.loop && !flow) {
        // At the loop statement, not wrong code.
        EXPECT_TRUE(ps.empty()) << c.name;
        EXPECT_NE(std::string::npos, errors.find("(3,")) << c.name << ": " << errors;
        EXPECT_NE(std::string::npos, errors.find("error X3511")) << c.name << ": " << errors;
        continue;
      }
      ASSERT_FALSE(ps.empty()) << c.name << " " << profile << ": " << errors;
      // Works in both directions: for ps_2_0, which gets here only with the branch case, the
      // instruction must be absent because the branch was flattened.
      EXPECT_EQ(flow, HasInstruction(ps, c.loop ? kRepOpcode : kIfcOpcode)) << c.name << " " << profile;
      std::vector<DWORD> pixels =
          Draw(std::string(profile) == "ps_3_0" ? vs30 : vs20, ps, [&] { device_->SetPixelShaderConstantF(0, count, 1); });
      Expect(pixels, c.expected, std::string(c.name) + " " + profile, 2, eighths);
      std::vector<DWORD> mesa = MesaDraw(hlsl, std::vector<float>(count, count + 4));
      Expect(pixels, PixelsAt(mesa), std::string("Mesa ") + c.name + " " + profile, 2,
             [&](float u, float v) { return eighths(u, v) || MesaTopRow(u, v); });
    }
  }

  // Vertex shaders: a branch on the vertex's input and a loop over a
  // uniform trip count; the colour is interpolated between the vertices.
  const std::string vsText =
      "float4 K : register(c0);\n"
      "struct VOut { float4 pos : POSITION; float4 c : COLOR0; };\n"
      "VOut vs(float4 p : POSITION, float4 t0 : TEXCOORD0) {\n"
      "  VOut o; o.pos = p; float s = 0;\n"
      "  for (int i = 0; i < K.x; i++) s += 0.125;\n"
      "  o.c = float4(s, 0, 0, 1);\n"
      "  [branch] if (t0.x > 0.5) o.c.g = t0.y; else o.c.b = 1;\n"
      "  return o;\n"
      "}\n";
  const char* psText = "float4 ps(float4 c : COLOR0) : COLOR { return c; }\n";
  // Five rounds of 0.125 give the constant red of 0.625 expected below.
  const float k[4] = {5, 0, 0, 0};
  for (const char* profile : {"vs_2_0", "vs_2_x", "vs_3_0"}) {
    std::string errors;
    std::vector<DWORD> vs = Compile(vsText, "vs", profile, &errors);
    if (std::string(profile) == "vs_2_0") {
      // No breakc in vs_2_0: the loop cannot be kept.
      EXPECT_TRUE(vs.empty());
      EXPECT_NE(std::string::npos, errors.find("(5,3): error X3511")) << errors;
      continue;
    }
    ASSERT_FALSE(vs.empty()) << profile << ": " << errors;
    // A kept loop needs both rep, which repeats the body, and breakc, which leaves it once the
    // count is reached. ifc is the branch on t0.x.
    EXPECT_TRUE(HasInstruction(vs, kRepOpcode) && HasInstruction(vs, kBreakcOpcode) && HasInstruction(vs, kIfcOpcode))
        << profile;
    std::vector<DWORD> ps = MustCompile(psText, "ps", std::string(profile) == "vs_3_0" ? "ps_3_0" : "ps_2_0");
    std::vector<DWORD> pixels = Draw(vs, ps, [&] { device_->SetVertexShaderConstantF(0, k, 1); });
    // Green is t0.y at the vertices where u is 1 (only the corner u = v = 1
    // has it above 0), blue 1 where u is 0.
    Expect(
        pixels, [](float u, float v) { return Rgb{0.625f, std::max(0.0f, u + v - 1), 1 - u}; },
        std::string("vertex ") + profile, 2, [](float u, float v) { return std::fabs(u + v - 1) < 0.05f; });
  }
}


// Byte offsets of the uniform block's members in glslang's SPIR-V, by name:
// where the Mesa reference reads each constant.
std::map<std::string, uint32_t> UniformOffsets(const std::string& hlsl, const char* entry, bool pixel) {
  // Collects names and offsets in two maps keyed by struct id and member index, since SPIR-V
  // stores them in separate instructions, and joins them at the end. Callers look names up with
  // [], where an unknown name gives 0, so a name used in a test must match its HLSL text.
  std::vector<uint32_t> spirv;
  std::string errors;
  EXPECT_TRUE(D3DXShader::HlslToSpirv(hlsl, entry, pixel, spirv, errors)) << errors;
  std::map<std::pair<uint32_t, uint32_t>, std::string> names;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> offsets;
  // A SPIR-V module starts with a header of five words. The first word of each instruction holds
  // its length in words in the upper half and its opcode in the lower half. A length of zero ends
  // the walk, as it could never move on.
  for (size_t at = 5; at < spirv.size() && (spirv[at] >> 16);) {
    const uint32_t* w = &spirv[at];
    // The name is packed into the words from the fourth on and ends with a zero byte, so it can be
    // read in place as a C string on a little-endian machine.
    if ((w[0] & 0xFFFF) == 6 /* OpMemberName */) names[{w[1], w[2]}] = reinterpret_cast<const char*>(w + 3);
    if ((w[0] & 0xFFFF) == 72 /* OpMemberDecorate */ && w[3] == 35 /* Offset */) offsets[{w[1], w[2]}] = w[4];
    at += w[0] >> 16;
  }
  // Members with a name but no offset are left out. If two structs have a member of the same name,
  // the one with the higher key wins.
  std::map<std::string, uint32_t> byName;
  for (const auto& n : names)
    if (offsets.count(n.first)) byName[n.second] = offsets[n.first];
  return byName;
}

// The uniform block of the Mesa reference: floats, and ints (bools as 0 or
// 1) at their byte offsets.
struct UniformBlock {
  // Room for 64 words, which is 16 registers of four. Anything not written stays zero.
  std::vector<float> words = std::vector<float>(64, 0.0f);
  // Turns the byte offset into a word index and writes the values one after another: offset 16
  // starts at word 4. The values must end within the 64 words.
  void Float(uint32_t offset, std::initializer_list<float> values) {
    size_t at = offset / 4;
    for (float f : values) words[at++] = f;
  }
  // Copies the bits of the int and does not convert its value. The shader reads the word as an
  // integer, and 3 stored as 3.0f would have quite different bits.
  void Int(uint32_t offset, int value) { std::memcpy(&words[offset / 4], &value, 4); }
};

// Gives an empty text when there are no tokens or disassembly fails, so a search for an expected
// instruction then fails with a normal test message.
std::string Disassembly(const std::vector<DWORD>& tokens) {
  ID3DXBuffer* listing = nullptr;
  if (tokens.empty() || FAILED(D3DXDisassembleShader(tokens.data(), FALSE, nullptr, &listing))) return "";
  std::string text = Text(listing);
  listing->Release();
  return text;
}

// Bool constants in b registers and int constants in i registers (at their
// register(bN)/register(iN), the others in the free ones in declaration
// order): branches on them are if bN, loops up to them rep iN, set through
// Set*ShaderConstantB/I, and the pixels are Mesa's for the same values.
TEST_F(HlslCompile, BoolAndIntConstantsBranchAndCount) {
  CreateDevice(kSize, kSize, false);
  const std::string psText =
      "float4 K : register(c0);\n"
      "bool Tint : register(b3);\n"
      "int Count : register(i2);\n"
      "bool Flags[2];\n"
      "int Halvings;\n"
      "float4 ps(float4 t0 : TEXCOORD0, float4 c : COLOR0) : COLOR {\n"
      "  float4 r = float4(t0.xy, 0, 1);\n"
      "  if (Tint) r.rg *= K.rg; else r.b = 0.5;\n"
      "  float s = 0;\n"
      "  for (int i = 0; i < Count; i++) s += 0.125;\n"
      "  for (int k = 1; k < Count; k++) s += 0.0625;\n"
      "  r.b += s;\n"
      "  if (!Flags[1]) r.g = 1 - r.g;\n"
      "  for (int j = 0; j < Halvings; j++) r.r *= 0.5;\n"
      "  return r;\n"
      "}\n";
  // Flags at b0-b1, Halvings at i0: the registers left free, in order.
  // The loop from 1 reads Count's value (counted by rep i2) and stops
  // itself (rep over i1, the first register no constant holds).
  struct Values {
    // flag1 is the value for Flags[1], the only element of that array the shader reads.
    BOOL tint, flag1;
    int count, halvings;
  };
  // Together the sets take each bool both ways and run the loops with a count of zero as well as
  // with several rounds.
  const Values sets[] = {{TRUE, TRUE, 3, 1}, {FALSE, FALSE, 0, 2}, {TRUE, FALSE, 5, 0}};
  const float k[4] = {0.5f, 0.75f, 0, 0};
  // Needed only for Mesa, which reads the uniforms from a block at byte offsets and not from b and
  // i registers.
  std::map<std::string, uint32_t> offsets = UniformOffsets(psText, "ps", true);
  std::vector<DWORD> vs20 = MustCompile(kPassThrough, "vs", "vs_2_0");
  std::vector<DWORD> vs30 = MustCompile(kPassThrough, "vs", "vs_3_0");
  for (const char* profile : {"ps_2_x", "ps_3_0"}) {
    std::vector<DWORD> ps = MustCompile(psText, "ps", profile);
    if (ps.empty()) continue;
    std::string listing = Disassembly(ps);
    // Looks for the instructions by register, so a constant placed in the wrong one fails here,
    // even where the pixels would happen to agree.
    for (const char* expected : {"if b3", "rep i2", "if !b1", "rep i0", "defi i1, 255", "rep i1", "break"})
      EXPECT_NE(std::string::npos, listing.find(expected)) << profile << " lacks " << expected << ":\n" << listing;
    for (const Values& v : sets) {
      // Indexed by register: b1 is Flags[1] and b3 is Tint. b0 is Flags[0], which the shader does
      // not read, and b2 belongs to no constant.
      const BOOL b[4] = {FALSE, v.flag1, FALSE, v.tint};
      // Each row is one i register holding the count, the start and the step. Row 0 is Halvings
      // and row 2 is Count. Row 1 is zero because the shader defines i1 itself.
      const int counts[3][4] = {{v.halvings, 0, 1, 0}, {0, 0, 0, 0}, {v.count, 0, 1, 0}};
      std::vector<DWORD> pixels = Draw(std::string(profile) == "ps_3_0" ? vs30 : vs20, ps, [&] {
        device_->SetPixelShaderConstantF(0, k, 1);
        device_->SetPixelShaderConstantB(0, b, 4);
        device_->SetPixelShaderConstantI(0, &counts[0][0], 3);
      });
      std::string what = std::string(profile) + " tint " + std::to_string(v.tint) + " flag " +
                         std::to_string(v.flag1) + " count " + std::to_string(v.count) + " halvings " +
                         std::to_string(v.halvings);
      Expect(
          pixels,
          [&](float u, float w) {
            // Follows the shader's statements in their order, which matters for green: it is
            // scaled by Tint before Flags[1] inverts it. With tint on, the flag off and a count of
            // 5, green is 1 - 0.75v and blue is 0.625 + 0.25 = 0.875.
            Rgb r{u, w, 0};
            if (v.tint) {
              r.r *= 0.5f;
              r.g *= 0.75f;
            } else {
              r.b = 0.5f;
            }
            // The second loop starts at 1 and so runs one round less. max keeps a count of 0 from
            // subtracting a round.
            r.b += 0.125f * v.count + 0.0625f * std::max(0, v.count - 1);
            if (!v.flag1) r.g = 1 - r.g;
            for (int j = 0; j < v.halvings; ++j) r.r *= 0.5f;
            return r;
          },
          what);
      UniformBlock block;
      block.Float(offsets["K"], {k[0], k[1], k[2], k[3]});
      block.Int(offsets["Tint"], v.tint);
      block.Int(offsets["Count"], v.count);
      // Array elements lie 16 bytes apart in the uniform block, even for a bool, so Flags[1] is
      // one such step after the array's start.
      block.Int(offsets["Flags"] + 16, v.flag1);
      block.Int(offsets["Halvings"], v.halvings);
      Expect(pixels, PixelsAt(MesaDraw(psText, block.words)), "Mesa " + what, 2, MesaTopRow);
    }
  }
}

// ps_3_0 indexes constants by aL only: a loop whose index picks array
// elements is loop aL, iN, which counts from the register's y by its z.
TEST_F(HlslCompile, LoopCounterIndexesConstantsInPs30) {
  CreateDevice(kSize, kSize, false);
  const std::string psText =
      "float4 Colors[4] : register(c1);\n"
      "int Count : register(i3);\n"
      "float4 ps(float4 t0 : TEXCOORD0) : COLOR {\n"
      "  float4 s = float4(0, 0, t0.x, 1);\n"
      "  for (int i = 0; i < Count; i++) s.rg += Colors[i].rg * t0.y;\n"
      "  return s;\n"
      "}\n";
  // The sums stay within 0 to 1, so clamping hides no error: three elements give 0.75v red and
  // 0.5v green, and all four give v in both.
  const float colors[4][4] = {{0.5f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0.25f, 0.25f, 0, 0}, {0.25f, 0.5f, 0, 0}};
  std::vector<DWORD> ps = MustCompile(psText, "ps", "ps_3_0");
  ASSERT_FALSE(ps.empty());
  std::string listing = Disassembly(ps);
  // Colors starts at c1, so element i is c[aL + 1] as long as the counter begins at 0 and steps by
  // 1.
  for (const char* expected : {"loop aL, i3", "c[aL + 1]"})
    EXPECT_NE(std::string::npos, listing.find(expected)) << "lacks " << expected << ":\n" << listing;
  std::vector<DWORD> vs = MustCompile(kPassThrough, "vs", "vs_3_0");
  std::map<std::string, uint32_t> offsets = UniformOffsets(psText, "ps", true);
  // Takes in the empty loop, which must leave only the blue of u, a part of the array and the
  // whole of it.
  for (int count : {0, 3, 4}) {
    // The loop reads its count, start and step from x, y and z. A step of 0 would make aL stay on
    // the first element.
    const int i3[4] = {count, 0, 1, 0};
    std::vector<DWORD> pixels = Draw(vs, ps, [&] {
      device_->SetPixelShaderConstantF(1, &colors[0][0], 4);
      device_->SetPixelShaderConstantI(3, i3, 1);
    });
    Expect(
        pixels,
        [&](float u, float v) {
          Rgb r{0, 0, u};
          for (int i = 0; i < count; ++i) {
            r.r += colors[i][0] * v;
            r.g += colors[i][1] * v;
          }
          return r;
        },
        "loop aL count " + std::to_string(count));
    UniformBlock block;
    // Only red and green are filled in, as the shader adds nothing else from the array. Elements
    // are 16 bytes apart.
    for (int i = 0; i < 4; ++i) block.Float(offsets["Colors"] + 16 * i, {colors[i][0], colors[i][1], 0, 0});
    block.Int(offsets["Count"], count);
    Expect(pixels, PixelsAt(MesaDraw(psText, block.words)), "Mesa loop aL count " + std::to_string(count), 2,
           MesaTopRow);
  }
}

// A vertex shader branching on a bool and summing an array over an int's
// count (relative addressing by the loop's index): vs_2_0 keeps both as
// static flow control, as vs_3_0 does.
TEST_F(HlslCompile, VertexBoolAndIntConstantsPerProfile) {
  CreateDevice(kSize, kSize, false);
  // The output position is called SV_Position because this text is also the vertex shader of the
  // Mesa draw, where kMesaPassThrough uses that name for the same reason.
  const std::string vsText =
      "float4 K : register(c0);\n"
      "float4 Offsets[4] : register(c4);\n"
      "bool Shift : register(b1);\n"
      "int Count : register(i0);\n"
      "struct VOut { float4 pos : SV_Position; float4 c : COLOR0; };\n"
      "VOut vs(float4 p : POSITION, float4 t0 : TEXCOORD0) {\n"
      "  VOut o; o.pos = p; float4 s = 0;\n"
      "  for (int i = 0; i < Count; i++) s += Offsets[i];\n"
      "  o.c = float4(t0.x * 0.5, s.y, 0, 1);\n"
      "  if (Shift) o.c.r += K.x; else o.c.b = K.y;\n"
      "  return o;\n"
      "}\n";
  const char* psText = "float4 ps(float4 c : COLOR0) : COLOR { return c; }\n";
  // c0 is K and c4 to c7 are Offsets; the zeros between them belong to no constant.
  const float constants[8][4] = {{0.25f, 0.625f, 0, 0}, {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 0, 0},
                                 {0, 0.125f, 0, 0},     {0, 0.25f, 0, 0}, {0, 0.375f, 0, 0}, {0, 0.5f, 0, 0}};
  std::map<std::string, uint32_t> offsets = UniformOffsets(vsText, "vs", false);
  struct Values {
    BOOL shift;
    int count;
  };
  for (const char* profile : {"vs_2_0", "vs_3_0"}) {
    bool three = std::string(profile) == "vs_3_0";
    std::vector<DWORD> vs = MustCompile(vsText, "vs", profile);
    std::vector<DWORD> ps = MustCompile(psText, "ps", three ? "ps_3_0" : "ps_2_0");
    if (vs.empty() || ps.empty()) continue;
    std::string listing = Disassembly(vs);
    for (const char* expected : {"if b1", "rep i0"})
      EXPECT_NE(std::string::npos, listing.find(expected)) << profile << " lacks " << expected << ":\n" << listing;
    // Covers both sides of the branch, and loops of no rounds, some rounds and the full array.
    for (const Values& v : {Values{TRUE, 3}, Values{FALSE, 0}, Values{TRUE, 4}}) {
      const BOOL b[2] = {FALSE, v.shift};
      const int count[4] = {v.count, 0, 1, 0};
      std::vector<DWORD> pixels = Draw(vs, ps, [&] {
        device_->SetVertexShaderConstantF(0, &constants[0][0], 8);
        device_->SetVertexShaderConstantB(0, b, 2);
        device_->SetVertexShaderConstantI(0, count, 1);
      });
      std::string what = std::string(profile) + " shift " + std::to_string(v.shift) + " count " + std::to_string(v.count);
      Expect(
          pixels,
          [&](float u, float) {
            float sum = 0;
            // Three elements add up to 0.125 + 0.25 + 0.375 = 0.75. All four give 1.25, which
            // shows as full green because Expect clamps to 1.
            for (int i = 0; i < v.count; ++i) sum += constants[4 + i][1];
            return Rgb{u * 0.5f + (v.shift ? 0.25f : 0.f), sum, v.shift ? 0.f : 0.625f};
          },
          what);
      UniformBlock block;
      // Copies only the rows that have a member in the block: row 0 to K, and rows 4 to 7 to the
      // elements of Offsets.
      for (int r = 0; r < 8; ++r)
        if (r == 0 || r >= 4) block.Float(r == 0 ? offsets["K"] : offsets["Offsets"] + 16 * (r - 4), {constants[r][0], constants[r][1], constants[r][2], constants[r][3]});
      block.Int(offsets["Shift"], v.shift);
      block.Int(offsets["Count"], v.count);
      // Passes vsText in place of the default pass-through, since here it is the vertex shader
      // that reads the uniforms.
      Expect(pixels, PixelsAt(MesaDraw(psText, block.words, {}, vsText)), "Mesa " + what, 2, MesaTopRow);
    }
  }
}

// ps_2_0 has no b or i registers: a bool without a register is a float
// constant there (set through SetPixelShaderConstantF, 0 or 1).
TEST_F(HlslCompile, BoolConstantsAreFloatsInPs20) {
  CreateDevice(kSize, kSize, false);
  const std::string psText =
      "bool Tint;\n"
      "float4 ps(float4 t0 : TEXCOORD0, float4 c : COLOR0) : COLOR {\n"
      "  float4 r = float4(t0.xy, 0, 1);\n"
      "  if (Tint) r.b = 1;\n"
      "  return r;\n"
      "}\n";
  std::vector<DWORD> vs = MustCompile(kPassThrough, "vs", "vs_2_0");
  std::vector<DWORD> ps = MustCompile(psText, "ps", "ps_2_0");
  ASSERT_FALSE(ps.empty());
  // The listing must not mention b0, the register the bool would get in a profile that has them.
  EXPECT_EQ(std::string::npos, Disassembly(ps).find(" b0"));
  for (float tint : {0.0f, 1.0f}) {
    // Tint is the only constant, so it takes the first float register, with its value in x.
    const float c0[4] = {tint, 0, 0, 0};
    std::vector<DWORD> pixels = Draw(vs, ps, [&] { device_->SetPixelShaderConstantF(0, c0, 1); });
    UniformBlock block;
    // Mesa reads the same bool as an integer, so 1.0f on the device corresponds to the int 1 in
    // the block.
    block.Int(UniformOffsets(psText, "ps", true)["Tint"], tint > 0 ? 1 : 0);
    Expect(pixels, PixelsAt(MesaDraw(psText, block.words)), "Mesa ps_2_0 tint " + std::to_string(tint), 2, MesaTopRow);
    Expect(pixels, [&](float u, float v) { return Rgb{u, v, tint}; }, "ps_2_0 tint " + std::to_string(tint));
  }
}

TEST(HlslErrors, SyntaxUndeclaredAndMissingEntryArePositioned) {
  struct Case {
    const char* text;
    const char* entry;
    const char* expected;
  } cases[] = {
      {"float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n  return float4(uv, 0, 1)\n}\n", "main", "(4,1): error X3000"},
      {"float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n  return float4(uvv, 0, 1);\n}\n", "main", "(3,17): error X3000"},
      {"sampler S : register(s0);\nfloat4 main(float2 uv : TEXCOORD0) : COLOR\n{\n  return tex2D(S, uv) * Tint;\n}\n",
       "main", "(4,25): error X3000"},
      {"float4 other(float2 uv : TEXCOORD0) : COLOR { return 1; }\n", "main", "error X3501: 'main': entrypoint not found"},
      {"float4 main(float2 : TEXCOORD0) : COLOR { return 1; }\n", "main", "(1,8): error X3000: 'main' : a parameter has no name"},
      {"float4 main(float2 uv : TEXCOORD0, float) : COLOR { return 1; }\n", "main", "(1,8): error X3000"},
      // ps_2_0 has no bool and int registers.
      {"float4 K : register(c0);\nbool B : register(b1);\nfloat4 main() : COLOR { return B ? K : 0; }\n", "main",
       "(2,19): error X3000: bool and int constant registers (b#, i#) are not available in ps_2_0"},
      {"int N : register( i2 );\nfloat4 main() : COLOR { return N; }\n", "main", "(1,19): error X3000"},
  };
  for (const Case& c : cases) {
    std::string errors;
    EXPECT_TRUE(Compile(c.text, c.entry, "ps_2_0", &errors).empty());
    // Searches for a part of the messages, so a case that gives only a position and a code leaves
    // the wording free.
    EXPECT_NE(std::string::npos, errors.find(c.expected)) << c.text << "\n" << errors;
  }
}

// A postfix ++ or -- needs an l-value; on anything else the text is refused
// at the step (the front end underneath would read through a missing node).
TEST(HlslErrors, PostfixStepsNeedAnLvalue) {
  // The cases without an error guard against refusing too much: steps on components, array
  // elements, names in brackets and the prefix forms must still compile.
  struct Case {
    const char* body;
    const char* error;  // nullptr: compiles
  } cases[] = {
      {"float4 r = c; for (int i = 0; i < 3; i++) r.x++; return r;", nullptr},
      {"float4 r[2] = {c, c}; r[1].y--; (r[0])++; return r[0] + r[1];", nullptr},
      {"float4 r = c; if (c.x > 0) ++r.y; if (c.y > 0) --r.z; return r;", nullptr},
      {"return saturate(0++);", "(2,60): error X3000: '++' : l-value required"},
      {"return saturate((c + 1)--);", "(2,66): error X3000: '--' : l-value required"},
      {"return float4(saturate(c)++);", "(2,68): error X3000: '++' : l-value required"},
      {"float4 r = c; return saturate(r.z++++ * 2);", "(2,78): error X3000: '++' : l-value required"},
      {"return 1 + undeclared++;", "(2,64): error X3000: '++' : l-value required"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("\nfloat4 main(float4 c : COLOR0) : COLOR0 { ") + c.body + " }\n";
    std::string errors;
    std::vector<DWORD> tokens = Compile(text, "main", "ps_2_0", &errors);
    // Cases that compile are checked for tokens only; the message is printed if they fail.
    if (!c.error) {
      EXPECT_FALSE(tokens.empty()) << c.body << "\n" << errors;
    } else {
      EXPECT_TRUE(tokens.empty()) << c.body;
      EXPECT_NE(std::string::npos, errors.find(c.error)) << c.body << "\n" << errors;
    }
  }
}

// A '[' left open is refused where it opens (the front end underneath would
// read through the array size it never got); closed ones compile as before.
TEST(HlslErrors, AnIndexLeftOpenIsRefused) {
  // The expected column is that of the bracket itself, even when the text simply ends after it. In
  // the shortest case, 19 characters come before the bracket, which gives column 20. The case that
  // compiles mixes an attribute's brackets with array sizes and indexes.
  struct Case {
    const char* text;
    const char* error;  // nullptr: compiles
  } cases[] = {
      {"float4 main(float4 c[2] : COLOR0) : COLOR0 { [unroll] for (int i = 0; i < 2; i++) c[i].x++; "
       "return c[0] + c[1]; }\n",
       nullptr},
      {"float4 main(float4 [", "(1,20): error X3000: '[' : no matching ']'"},
      {"float4 main(float4 [: TEXCOORD0", "(1,20): error X3000: '[' : no matching ']'"},
      {"float4 main(float4 a[) : COLOR0 { return 0; }", "(1,21): error X3000: '[' : no matching ']'"},
      {"float4 main(float4 c : COLOR0, float4 d[2 : COLOR0 { return c; }\n", "(1,40): error X3000: '[' : no matching ']'"},
      {"float4 main(float4 c : COLOR0) : COLOR0 {\n  float4 r[2] = {c, c};\n  return r[1;\n}\n",
       "(3,11): error X3000: '[' : no matching ']'"},
  };
  for (const Case& c : cases) {
    std::string errors;
    std::vector<DWORD> tokens = Compile(c.text, "main", "ps_2_0", &errors);
    if (!c.error) {
      EXPECT_FALSE(tokens.empty()) << c.text << "\n" << errors;
    } else {
      // Getting here at all is part of the test, because a text cut off in the middle has to end
      // in an error message and not in a crash.
      EXPECT_TRUE(tokens.empty()) << c.text;
      EXPECT_NE(std::string::npos, errors.find(c.error)) << c.text << "\n" << errors;
    }
  }
}

}  // namespace

namespace {

// Bool and int constants the compiler cannot place or keep.
TEST(HlslErrors, BoolAndIntConstantRefusals) {
  // Names a profile per case because the same declaration can be right in one and refused in
  // another. The first two register cases mark the limit: N[2] at i14 fills i14 and i15 and fits,
  // while B at b16 is one past the last b register. Likewise B[3] at b14 would need b16.
  struct Case {
    const char* profile;
    const char* text;
    const char* error;  // nullptr: compiles
  } cases[] = {
      {"ps_3_0", "bool B : register(b15);\nint N[2] : register(i14);\nfloat4 main() : COLOR { return B ? N[1] : 0; }\n",
       nullptr},
      {"ps_3_0", "bool B : register(b16);\nfloat4 main() : COLOR { return B; }\n",
       "(1,19): error X3000: 'B' does not fit in the b registers (b0-b15)"},
      {"vs_2_0", "bool B[3] : register(b14);\nfloat4 main() : POSITION { return B[0]; }\n",
       "(1,22): error X3000: 'B' does not fit"},
      {"ps_2_x", "int N : register(b0);\nfloat4 main() : COLOR { return N; }\n",
       "(1,18): error X3000: 'N': a bool takes a b register, an int an i register"},
      {"ps_3_0", "float4 F : register(i0);\nfloat4 main() : COLOR { return F; }\n",
       "(1,21): error X3000: 'i0': only bool and int constants take b and i registers"},
      {"ps_3_0", "bool A : register(b2);\nbool B : register(b2);\nfloat4 main() : COLOR { return A && B; }\n",
       "(2,19): error X3000: 'B' overlaps"},
      {"ps_3_0", "bool B[2];\nfloat4 main(float4 t : TEXCOORD0) : COLOR { return B[t.x > 0.5]; }\n",
       "error X3500"},
      // ps_2_x has neither aL nor a0: no element picked by a loop's index.
      {"ps_2_x",
       "float4 C[4];\nint N;\nfloat4 main() : COLOR {\n  float4 s = 0;\n"
       "  for (int i = 0; i < N; i++) s += C[i];\n  return s;\n}\n",
       "(3,8): error X3500"},
      // vs_2_0 has rep iN but no break: only loops counting from 0 up to
      // an int constant are kept; others are refused at the loop.
      {"vs_2_0",
       "int N;\nfloat4 main(float4 p : POSITION) : POSITION {\n  float4 s = p;\n"
       "  for (int i = 0; i < N; i++) s.x += 1;\n  return s;\n}\n",
       nullptr},
      {"vs_2_0",
       "int N;\nfloat4 main(float4 p : POSITION) : POSITION {\n  float4 s = p;\n"
       "  for (int i = 1; i < N; i++) s.x += 1;\n  return s;\n}\n",
       "(4,3): error X3511"},
      {"vs_2_0",
       "int N;\nfloat4 main(float4 p : POSITION) : POSITION {\n  float4 s = p;\n"
       "  for (int i = 0; i < N; i++) { s.x += 1; if (s.x > p.y) break; }\n  return s;\n}\n",
       "(4,3): error X3511"},
      // Without the profile's b registers a bool is a float constant.
      {"vs_1_1", "bool B;\nfloat4 main(float4 p : POSITION) : POSITION { return B ? p : 0; }\n", nullptr},
  };
  for (const Case& c : cases) {
    std::string errors;
    // The entry is main for vertex and pixel profiles alike, so only the profile string decides
    // how the text is compiled.
    std::vector<DWORD> tokens = Compile(c.text, "main", c.profile, &errors);
    if (!c.error) {
      EXPECT_FALSE(tokens.empty()) << c.profile << "\n" << c.text << "\n" << errors;
    } else {
      EXPECT_TRUE(tokens.empty()) << c.profile << "\n" << c.text;
      // The texts are printed with the messages, so a position in a failed case can be checked
      // against its source.
      EXPECT_NE(std::string::npos, errors.find(c.error)) << c.profile << "\n" << c.text << "\n" << errors;
    }
  }
}

}  // namespace
