/*
 * Checks the D3DX shader calls from the outside: text goes in, and the tests look at the result
 * code, the shader buffer and the error text that come back. Assembly sources run through
 * Assemble, which puts its outcome in an Assembled that releases the buffers, while the HLSL test
 * calls the compiler directly and feeds its tokens to the disassembler. Other tests hand an
 * assembled blob to a device, load source from a file and from a resource table, and count buffer
 * references. The resource table is global state, so the test that sets it also clears it.
 */
#include "TestSupport.h"

#include <d3dx9.h>
#include <d3dx9disassemble.h>
#include <platform/paths.h>
#include <platform/resources.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Gives an empty string for a null buffer, so it can be streamed into a failure message whether or
// not the call produced errors. It reads up to the first zero byte, so it suits text buffers and
// not shader tokens.
std::string Text(ID3DXBuffer* buffer) {
  return buffer ? std::string(static_cast<const char*>(buffer->GetBufferPointer())) : std::string();
}

// Owns one reference to each buffer. The destructor also runs when an ASSERT leaves the test
// early. Pass it by reference, since a copy would release the same buffers a second time.
struct Assembled {
  HRESULT hr;
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  ~Assembled() {
    if (shader) shader->Release();
    if (errors) errors->Release();
  }
};

void Assemble(const std::string& source, Assembled& out) {
  out.hr = D3DXAssembleShader(source.c_str(), (UINT)source.size(), nullptr, nullptr, 0, &out.shader, &out.errors);
}

TEST(D3DXShaderAssemble, AcceptsEachVersionsInstructionsAndRegisters) {
  const char* sources[] = {
      "vs_1_1\ndcl_position v0\ndcl_texcoord0 v7\nm4x4 oPos, v0, c0\nmov oT0.xy, v7\nmov oD0, c[a0.x + 4]\n",
      "vs.1.1 ; comment\n  mov oPos, v0 // another\n/* block\n comment */ add r0.xyz, -r1, c4.w\n",
      "vs_2_0\ndef c10, 1.0f, 0.5, -2, 0\nmova a0.x, c10.x\nsincos r1.xy, r0.x, c1, c2\nmov oFog, r0.x\n",
      "vs_3_0\ndcl_position o0\ndcl_2d s0\ntexldl r0, v0, s0\nif_gt r0.x, c0.x\nmov o0, r0\nendif\n",
      "ps_1_1\ntex t0\nmul_x2 r0, t0_bx2, v0\n+mov r0.a, 1-t0.a\n",
      "ps_1_4\ntexld r0, t0\nphase\nmov r0, r0\n",
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld_pp r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0\n",
      "ps_3_0\ndcl_texcoord0 v0.xy\ndcl_2d s0\ntexld r0, v0, s0\ncmp r0, -r0, c0, r0\nmov oDepth, r0.x\n"
      "setp_gt p0, r0, c0\n(!p0.x) mov r0, c1\nmov oC0, r0\n",
  };
  for (const char* source : sources) {
    // Declared inside the loop so that each source starts with null buffers and the previous ones
    // are released.
    Assembled a;
    Assemble(source, a);
    EXPECT_EQ(D3D_OK, a.hr) << source << Text(a.errors);
    ASSERT_NE(nullptr, a.shader);
    EXPECT_EQ(nullptr, a.errors);
    // Shader tokens: the version token, instructions (no comment holding the
    // text) and the end token.
    const DWORD* tokens = static_cast<const DWORD*>(a.shader->GetBufferPointer());
    // The buffer size is in bytes and a token takes four.
    DWORD count = a.shader->GetBufferSize() / 4;
    ASSERT_GT(count, 2u);
    // The high word of the version token gives the shader kind: 0xFFFF for pixel and 0xFFFE for
    // vertex shaders. The first letter of the source, 'p' or 'v', picks the expected one.
    EXPECT_EQ(source[0] == 'p' ? 0xFFFFu : 0xFFFEu, tokens[0] >> 16);
    // A comment token has 0xFFFE in its low word, so this catches a comment placed right after the
    // version token.
    EXPECT_NE(0xFFFEu, tokens[1] & 0xFFFF);
    EXPECT_EQ(0x0000FFFFu, tokens[count - 1]);
  }
}

// Lines and columns count from 1, and leading spaces count too: the two spaces before "madd" put
// it at column 3. The expected text is searched for as a substring, so a case such as "(3,1):
// error X5300" fixes the position and code but leaves the wording free.
TEST(D3DXShaderAssemble, ErrorsNameTheirLineAndColumn) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"vs_2_0\nmov r0, v0\n  madd r0, r1, r2, r3\n", "(3,3): error X5200: unknown instruction 'madd'"},
      {"ps_2_0\nmov oC0, q5\n", "(2,10): error X5201: invalid register 'q5'"},
      {"ps_2_0\nmov oPos, r0\n", "(2,5): error X5201: invalid register 'oPos'"},
      {"vs_1_1\ntexld r0, t0, s0\n", "(2,1): error X5200: unknown instruction 'texld'"},
      {"\n\nmov r0, v0\n", "(3,1): error X5300"},
      {"vs_4_0\n", "(1,1): error X5300"},
      {"vs_2_0\ndef c0, 1, x, 0, 0\n", "(2,12): error X5400: invalid number 'x'"},
      {"vs_2_0\nmov_sat r0.xyzwx, v0\n", "invalid register 'r0.xyzwx'"},
      {"vs_2_0\n(r0) mov r0, v0\n", "(2,1): error X5202: invalid predicate"},
  };
  for (const Case& c : cases) {
    Assembled a;
    Assemble(c.source, a);
    EXPECT_TRUE(FAILED(a.hr)) << c.source;
    EXPECT_EQ(nullptr, a.shader);
    EXPECT_NE(std::string::npos, Text(a.errors).find(c.error)) << Text(a.errors);
  }
}

TEST(D3DXShaderAssemble, DeviceAcceptsTheBlob) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS p = {};
  p.BackBufferWidth = p.BackBufferHeight = 4;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.SwapEffect = D3DSWAPEFFECT_COPY;
  // A made-up nonzero handle; the test creates no window.
  p.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  p.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                                      &device));
  Assembled a;
  Assemble("ps_2_0\nmov oC0, c0\n", a);
  IDirect3DPixelShader9* shader = nullptr;
  // The call takes no length, so the end token is what marks where the shader stops.
  EXPECT_EQ(D3D_OK, device->CreatePixelShader(static_cast<const DWORD*>(a.shader->GetBufferPointer()), &shader));
  if (shader) shader->Release();
  device->Release();
  d3d->Release();
}

TEST(D3DXShaderAssemble, FromFileAndFromResource) {
  std::string source = "ps_1_1\nmov r0, v0\n";
  std::string folder = TestSupport::MakeScratchFolder("shaders");
  TestSupport::WriteFile(folder + "/Overlay.psh", source);
  // The file is written through the host path but opened through its Windows form, so the load
  // also exercises path conversion.
  std::string path = Platform::WindowsPath(folder) + "\\Overlay.psh";
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  EXPECT_EQ(D3D_OK, D3DXAssembleShaderFromFileA(path.c_str(), nullptr, nullptr, 0, &shader, &errors));
  ASSERT_NE(nullptr, shader);
  shader->Release();
  // Reset so that the null check after the failing load is about that call and not the pointer
  // released here.
  shader = nullptr;
  EXPECT_TRUE(FAILED(D3DXAssembleShaderFromFileA((path + ".none").c_str(), nullptr, nullptr, 0, &shader, &errors)));
  EXPECT_EQ(nullptr, shader);

  // The entry points straight into source, which must therefore outlive the table. The name is
  // stored in upper case and asked for as "Overlay.psh", so the lookup has to ignore case. The
  // zeroed entry ends the table.
  const PlatformResourceEntry table[] = {
      {10, nullptr, 0, "OVERLAY.PSH", reinterpret_cast<const unsigned char*>(source.data()),
       reinterpret_cast<const unsigned char*>(source.data()) + source.size()},
      {0, nullptr, 0, nullptr, nullptr, nullptr},
  };
  Platform::SetResourceTable(table);
  EXPECT_EQ(D3D_OK, D3DXAssembleShaderFromResourceA(nullptr, "Overlay.psh", nullptr, nullptr, 0, &shader, &errors));
  ASSERT_NE(nullptr, shader);
  shader->Release();
  // Unregister before table and source go out of scope.
  Platform::SetResourceTable(nullptr);
}

TEST(D3DXShaderCompile, ChecksEntryPointAndProfile) {
  // "hidden" appears only inside a comment and "mul" is only called, never defined, so finding
  // either name in the text is not enough to accept it as an entry point.
  const std::string hlsl =
      "// float4 hidden(float4 p : POSITION) : POSITION\n"
      "float4x4 World;\n"
      "struct VS_OUTPUT { float4 Pos : POSITION; };\n"
      "VS_OUTPUT Transform(float4 p : POSITION) { VS_OUTPUT o; o.Pos = mul(p, World); return o; }\n"
      "float4 main(float4 c : COLOR0) : COLOR { return c; }\n";
  struct Case {
    const char* entry;
    const char* profile;
    bool ok;
    const char* error;
  } cases[] = {
      {"main", "ps_2_0", true, ""},
      {"Transform", "vs_2_0", true, ""},
      {"hidden", "vs_2_0", false, "error X3501: 'hidden': entrypoint not found"},
      {"mul", "vs_2_0", false, "entrypoint not found"},
      {"main", "ps_5_0", false, "error X3505: 'ps_5_0' is not a valid shader profile"},
      {"main", "fx_2_0", false, "not a valid shader profile"},
  };
  for (const Case& c : cases) {
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    // Starts as a non-null dummy, so the null check below proves that the call wrote the pointer,
    // on success and on failure.
    ID3DXConstantTable* table = reinterpret_cast<ID3DXConstantTable*>(1);
    HRESULT hr = D3DXCompileShader(hlsl.c_str(), (UINT)hlsl.size(), nullptr, nullptr, c.entry, c.profile, 0, &shader,
                                   &errors, &table);
    EXPECT_EQ(nullptr, table);
    EXPECT_EQ(c.ok, SUCCEEDED(hr)) << c.entry << " " << c.profile << Text(errors);
    EXPECT_EQ(c.ok, shader != nullptr);
    if (shader) {
      // Real tokens of the profile, which the disassembler reads back.
      const DWORD* tokens = static_cast<const DWORD*>(shader->GetBufferPointer());
      DWORD count = shader->GetBufferSize() / 4;
      // Both successful cases use a 2.0 profile, so the choice is only between the pixel and
      // vertex forms of the version token.
      EXPECT_EQ(std::string(c.profile) == "ps_2_0" ? 0xFFFF0200u : 0xFFFE0200u, tokens[0]);
      EXPECT_EQ(0x0000FFFFu, tokens[count - 1]);
      ID3DXBuffer* listing = nullptr;
      EXPECT_EQ(D3D_OK, D3DXDisassembleShader(tokens, FALSE, nullptr, &listing));
      if (listing) {
        // Position 0 means the listing begins with the profile name on a line of its own.
        EXPECT_EQ(0u, Text(listing).find(std::string(c.profile) + "\n")) << Text(listing);
        listing->Release();
      }
    }
    if (!c.ok) {
      EXPECT_NE(std::string::npos, Text(errors).find(c.error)) << Text(errors);
    }
    if (shader) shader->Release();
    if (errors) errors->Release();
  }
  const std::string unbalanced = "float4 main() : COLOR { return 0;\n";
  ID3DXBuffer* errors = nullptr;
  EXPECT_TRUE(FAILED(D3DXCompileShader(unbalanced.c_str(), (UINT)unbalanced.size(), nullptr, nullptr, "main",
                                       "ps_2_0", 0, nullptr, &errors, nullptr)));
  EXPECT_NE(std::string::npos, Text(errors).find("(2,1): error X3000"));
  errors->Release();
}

TEST(D3DXShaderBuffer, HoldsItsBytesAndCountsReferences) {
  ID3DXBuffer* buffer = nullptr;
  ASSERT_EQ(D3D_OK, D3DXCreateBuffer(12, &buffer));
  EXPECT_EQ(12u, buffer->GetBufferSize());
  std::memset(buffer->GetBufferPointer(), 7, 12);
  // AddRef and Release return the new count: 1 goes to 2 and back to 1. QueryInterface then adds a
  // reference, so two releases are needed and the last returns 0.
  EXPECT_EQ(2u, buffer->AddRef());
  EXPECT_EQ(1u, buffer->Release());
  void* same = nullptr;
  EXPECT_EQ(S_OK, buffer->QueryInterface(IID_ID3DXBuffer, &same));
  EXPECT_EQ(buffer, same);
  buffer->Release();
  EXPECT_EQ(0u, buffer->Release());
}

}  // namespace
