// Shader token streams at CreateVertexShader/CreatePixelShader: what is
// accepted, what is refused, and that no token past the stream is read.
#include "DeviceFixture.h"
#include "ShaderReference.h"
#include "d3d9/ShaderProgram.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using shader_reference::Assemble;

// Tokens placed so that the first byte after them cannot be read: any read
// past the stream faults.
class Guarded {
 public:
  // The mapping is the token bytes rounded up to whole pages plus one extra page, which is then
  // made inaccessible; the tokens are copied so that they end exactly where that page begins. With
  // 4096-byte pages, 5 tokens are 20 bytes: size_ is 8192, the guard starts at base_ + 4096 and
  // data_ is base_ + 4076, so reading data_[5] touches the guard.
  explicit Guarded(const std::vector<DWORD>& tokens) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = tokens.size() * sizeof(DWORD);
    size_ = ((bytes + page - 1) / page + 1) * page;
    base_ = static_cast<BYTE*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    BYTE* guard = base_ + size_ - page;
    mprotect(guard, page, PROT_NONE);
    // Token bytes come in multiples of four and the guard starts on a page boundary, so data_
    // stays aligned for DWORD access. With no tokens data_ is the start of the guard itself, and
    // even the first read faults.
    data_ = reinterpret_cast<DWORD*>(guard - bytes);
    // An empty vector may hand out a null data(), and data_ then points into the protected page,
    // so the copy is skipped.
    if (bytes) std::memcpy(data_, tokens.data(), bytes);
  }
  // size_ counts the guard page too, so one call releases the whole mapping. A pointer from data()
  // is valid for the lifetime of the object and no longer.
  ~Guarded() { munmap(base_, size_); }
  const DWORD* data() const { return data_; }

 private:
  BYTE* base_;
  size_t size_;
  DWORD* data_;
};

// Hand-made tokens for the cases an assembler would refuse to write.
DWORD Op(DWORD opcode, DWORD length) { return opcode | length << 24; }
// A register type has five bits stored in two places: the low three go to bits 28..30 and the
// upper two to bits 11..12, with bit 31 marking a parameter token. Type 19 gives 3 << 28 and 0x10
// << 8, so Param(19, 0, 0) is 0xB0001000. The index must stay below 2048 or it would run into the
// upper type bits.
DWORD Param(DWORD type, DWORD index, DWORD bits) {
  return 0x80000000u | (type & 7) << 28 | (type & 0x18) << 8 | bits | index;
}
// The write mask sits in bits 16..19, one bit per component from x to w. Dst(8, 0) is therefore
// 0x800F0800: type 8 has no low bits and puts 8 << 8 in the upper field.
DWORD Dst(DWORD type, DWORD index, DWORD mask = 0xF) { return Param(type, index, mask << 16); }
// The swizzle takes two bits per component from bit 16 up. 0xE4 is 11 10 01 00 in binary, which
// reads w, z, y, x from the top and so leaves the order unchanged; Src(2, 0) comes out as
// 0xA0E40000.
DWORD Src(DWORD type, DWORD index, DWORD swizzle = 0xE4) { return Param(type, index, swizzle << 16); }
const DWORD kEnd = 0x0000FFFF;
const DWORD kCentroid = 0x00400000;   // D3DSPDM_MSAMPCENTROID
const DWORD kPs20 = D3DPS_VERSION(2, 0);

// Runs the decoder directly on a guarded copy, so a read past the given tokens faults instead of
// passing unnoticed. The decoder is also told the token count, unlike the device calls, which
// receive a bare pointer.
bool Decodes(const std::vector<DWORD>& tokens, bool pixel, DWORD maxVersion = 0x0300) {
  Guarded guarded(tokens);
  raster::ShaderProgram program;
  size_t length = 0;
  // The cap has the form of a version token: the high word names the shader kind and the low word
  // the highest version. For a pixel shader with the default this is 0xFFFF0300, the same value as
  // D3DPS_VERSION(3, 0).
  DWORD cap = (pixel ? 0xFFFF0000u : 0xFFFE0000u) | maxVersion;
  bool ok = raster::DecodeShader(guarded.data(), tokens.size(), pixel, cap, &program, &length);
  if (ok) {
    // An accepted stream must be consumed to its last token, so an accepted test stream may not
    // carry anything after its end token.
    EXPECT_EQ(tokens.size(), length);
  }
  return ok;
}

struct TextCase {
  const char* name;
  bool pixel;
  const char* text;
};

// Valid shaders of every version, with flow control, relative addressing,
// declarations and definitions.
const TextCase kValid[] = {
    {"vs_1_1", false,
     "vs_1_1\n dcl_position v0\n dcl_normal v1\n dcl_texcoord0 v2\n def c10, 1, 0.5, 0, 2\n"
     " m4x4 oPos, v0, c0\n dp3 r0.x, v1, c4\n max r0.x, r0.x, c10.y\n mov a0.x, c10.x\n"
     " mov oD0, c8\n mov oT0.xy, v2\n expp r1, r0.x\n logp r1, r0.x\n lit r2, r0\n"
     " dst r3, r0, r1\n mov oFog, r0.x\n"},
    {"vs_2_0 flow control", false,
     "vs_2_0\n defi i0, 3, 0, 1, 0\n defb b0, true\n dcl_position v0\n mov r0, c0\n"
     " loop aL, i0\n add r0, r0, c[aL + 1]\n endloop\n rep i0\n add r0, r0, c1\n endrep\n"
     " if b0\n mul r0, r0, c2\n else\n mov r0, c3\n endif\n call l0\n m4x4 oPos, v0, c4\n"
     " mova a0.x, r0.x\n mov oD0, c[a0.x + 2]\n sincos r1.xy, r0.x, c8, c9\n mov oT0, r1\n ret\n"
     " label l0\n add r0, r0, c1\n ret\n"},
    {"vs_3_0", false,
     "vs_3_0\n dcl_position v0\n dcl_texcoord0 v1\n dcl_position o0\n dcl_texcoord0 o1\n dcl_2d s0\n"
     " texldl r0, v1, s0\n setp_gt p0, r0, c0\n if p0.x\n mov r0, c1\n endif\n rep i0\n if_lt r0.x, c0.y\n break_ge r0.x, c0.x\n"
     " endif\n endrep\n m4x4 o0, v0, c4\n mov o1, r0\n"},
    {"ps_1_1", true,
     "ps_1_1\n def c0, 0.5, 0.5, 0.5, 1\n tex t0\n texcrd t1\n mul r0, t0, v0\n"
     " add_sat r0.rgb, r0, t1_bx2\n +mov r0.a, c0.a\n"},
    {"ps_1_1 texture address", true,
     "ps_1_1\n tex t0\n texm3x3pad t1, t0_bx2\n texm3x3pad t2, t0_bx2\n texm3x3vspec t3, t0_bx2\n"
     " mov r0, t3\n"},
    {"ps_1_4", true,
     "ps_1_4\n def c0, 1, 0, 0, 1\n texld r0, t0\n texcrd r1.rgb, t1\n phase\n texld r2, r0\n"
     " mul r0, r2, c0\n"},
    {"ps_2_0", true,
     "ps_2_0\n dcl t0.xy\n dcl v0\n dcl_2d s0\n dcl_cube s1\n texld r0, t0, s0\n texld r1, t0, s1\n"
     " mad r0, r0, v0, r1\n rcp r2.x, r0.w\n cmp r0, r0, r0, -r0\n mov oC0, r0\n"},
    {"ps_3_0", true,
     "ps_3_0\n dcl_texcoord0 v0.xy\n dcl vFace\n dcl_2d s0\n texld r0, v0, s0\n dsx r1, v0\n"
     " dsy r2, v0\n mov r3.x, vFace\n if_gt r3.x, c0.x\n mov r0.x, c1.x\n endif\n texkill r0\n mov oC0, r0\n"
     " mov oC1, r1\n mov oDepth, r0.x\n"},
};

// The fixture adds nothing of its own. The tests that go through Decodes alone do not create a
// device; those that check the API call CreateDevice first.
class ShaderDecode : public SoftwareDeviceFixture {};

// Each shader text is assembled, handed to the device from guarded memory and read back through
// GetFunction. Since the create calls take no length, the device has to find the end token itself,
// and one DWORD too many would fault.
TEST_F(ShaderDecode, AcceptsShadersOfEveryVersionAndKeepsTheirTokens) {
  CreateDevice(4, 4);
  for (const TextCase& c : kValid) {
    SCOPED_TRACE(c.name);
    std::vector<DWORD> tokens = Assemble(c.text);
    ASSERT_FALSE(tokens.empty());
    Guarded guarded(tokens);
    std::vector<DWORD> function;
    UINT size = 0;
    if (c.pixel) {
      IDirect3DPixelShader9* shader = nullptr;
      ASSERT_EQ(D3D_OK, device_->CreatePixelShader(guarded.data(), &shader));
      // GetFunction is called twice: with a null buffer it reports the size in bytes, which is
      // divided by 4 to size the vector, and the second call fills it.
      ASSERT_EQ(D3D_OK, shader->GetFunction(nullptr, &size));
      function.resize(size / 4);
      ASSERT_EQ(D3D_OK, shader->GetFunction(function.data(), &size));
      shader->Release();
    } else {
      IDirect3DVertexShader9* shader = nullptr;
      ASSERT_EQ(D3D_OK, device_->CreateVertexShader(guarded.data(), &shader));
      ASSERT_EQ(D3D_OK, shader->GetFunction(nullptr, &size));
      function.resize(size / 4);
      ASSERT_EQ(D3D_OK, shader->GetFunction(function.data(), &size));
      shader->Release();
    }
    // The comparison covers the entire stream, including the version token, the end token and
    // whatever comments the assembler wrote.
    EXPECT_EQ(tokens, function);
  }
}

TEST_F(ShaderDecode, RefusesEveryTruncationWithoutReadingPastIt) {
  for (const TextCase& c : kValid) {
    SCOPED_TRACE(c.name);
    std::vector<DWORD> tokens = Assemble(c.text);
    // The full stream has to pass first; otherwise the refusals below could come from something
    // other than the cut.
    ASSERT_TRUE(Decodes(tokens, c.pixel));
    // Cuts run from 0, an empty stream, to size - 1, which lacks just the end token. For each one
    // the guard begins right after the last kept token, so the decoder must notice the end by
    // count before it reads.
    for (size_t cut = 0; cut < tokens.size(); ++cut) {
      std::vector<DWORD> prefix(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(Decodes(prefix, c.pixel)) << "cut at " << cut;
    }
  }
}

TEST_F(ShaderDecode, DeviceStopsAtTheFirstTokenThatCannotBelong) {
  // The API passes no length: a stream that lost its end token is refused at
  // the first token that breaks its structure, which here is the last
  // readable one. (A comment's words could be anything, so the stream has
  // none.)
  CreateDevice(4, 4);
  std::vector<DWORD> assembled =
      Assemble("ps_2_0\n dcl t0\n dcl_2d s0\n texld r0, t0, s0\n mul r0, r0, c0\n mov oC0, r0\n");
  ASSERT_FALSE(assembled.empty());
  std::vector<DWORD> tokens;
  // Copies the tokens without comments. A comment token has 0xFFFE in its low word and its payload
  // length in bits 16..30. For 0x0002FFFE at index 1, i moves to 3 and the loop increment takes it
  // to 4, the first token after the payload.
  for (size_t i = 0; i < assembled.size(); ++i) {
    if ((assembled[i] & 0xFFFF) == 0xFFFE) {
      i += (assembled[i] >> 16) & 0x7FFF;
    } else {
      tokens.push_back(assembled[i]);
    }
  }
  // Starting at 1 keeps the version token in place, so the refusal is about the instruction
  // structure and not about an unknown shader kind.
  for (size_t cut = 1; cut < tokens.size(); ++cut) {
    std::vector<DWORD> stream(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(cut));
    // This filler fits neither place it can land in. As a parameter its type bits read 7 | 3 << 3
    // = 31, beyond the register types; as an instruction its low word is that of the end token but
    // the high word is not zero. It is also the last readable DWORD, so looking further faults.
    stream.push_back(0xFFFFFFFFu);
    Guarded guarded(stream);
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreatePixelShader(guarded.data(), &shader)) << "cut at " << cut;
    // A refused creation must leave the caller's pointer null.
    EXPECT_EQ(nullptr, shader);
  }
}

TEST_F(ShaderDecode, RefusesMalformedStreams) {
  const DWORD mov = Op(1, 2);
  struct Case {
    const char* name;
    bool pixel;
    std::vector<DWORD> tokens;
    bool valid;
  };
  // Many rows come in pairs on both sides of a limit, such as r11 and r12 or c31 and c32, so that
  // a bound off by one shows up. The 1.x rows write a length field of 0 because that field exists
  // from version 2.0 on. The comment row announces 5 DWORDs with 0x0005FFFE while 3 remain. Where
  // a row should fail, the rest of its stream should stay well formed, so that the named defect is
  // the reason.
  const Case cases[] = {
      {"plain mov", true, {kPs20, mov, Dst(8, 0), Src(2, 0), kEnd}, true},
      {"unknown opcode 49", true, {kPs20, Op(49, 2), Dst(8, 0), Src(2, 0), kEnd}, false},
      {"unknown opcode 200", true, {kPs20, Op(200, 2), Dst(8, 0), Src(2, 0), kEnd}, false},
      {"vertex-only opcode in a pixel shader", true, {kPs20, Op(46, 2), Dst(0, 0), Src(2, 0), kEnd}, false},
      {"length field too short", true, {kPs20, Op(1, 1), Dst(8, 0), Src(2, 0), kEnd}, false},
      {"length field too long", true, {kPs20, Op(1, 3), Dst(8, 0), Src(2, 0), Src(2, 1), kEnd}, false},
      {"parameter without its marker bit", true, {kPs20, mov, Dst(8, 0), Src(2, 0) & 0x7FFFFFFF, kEnd}, false},
      {"register type past the last", true, {kPs20, mov, Dst(8, 0), Src(25, 0), kEnd}, false},
      {"r11 in ps_2_0", true, {kPs20, mov, Dst(0, 11), Src(2, 0), kEnd}, true},
      {"r12 in ps_2_0", true, {kPs20, mov, Dst(0, 12), Src(2, 0), kEnd}, false},
      {"c31 in ps_2_0", true, {kPs20, mov, Dst(8, 0), Src(2, 31), kEnd}, true},
      {"c32 in ps_2_0", true, {kPs20, mov, Dst(8, 0), Src(2, 32), kEnd}, false},
      {"oC4", true, {kPs20, mov, Dst(8, 4), Src(2, 0), kEnd}, false},
      {"s16", true, {kPs20, Op(66, 3), Dst(0, 0), Src(3, 0), Src(10, 16), kEnd}, false},
      {"v10 in ps_3_0", true, {D3DPS_VERSION(3, 0), mov, Dst(8, 0), Src(1, 10), kEnd}, false},
      {"t4 in ps_1_1", true, {D3DPS_VERSION(1, 1), Op(66, 0), Dst(3, 4), kEnd}, false},
      {"t3 in ps_1_1", true, {D3DPS_VERSION(1, 1), Op(66, 0), Dst(3, 3), kEnd}, true},
      {"writing an input", true, {kPs20, mov, Dst(1, 0), Src(2, 0), kEnd}, false},
      {"writing a constant", true, {kPs20, mov, Dst(2, 0), Src(0, 0), kEnd}, false},
      {"c255 in vs_1_1", false, {D3DVS_VERSION(1, 1), Op(1, 0), Dst(4, 0), Src(2, 255), kEnd}, true},
      {"c256 in vs_1_1", false, {D3DVS_VERSION(1, 1), Op(1, 0), Dst(4, 0), Src(2, 256), kEnd}, false},
      {"oT8 in vs_2_0", false, {D3DVS_VERSION(2, 0), mov, Dst(6, 8), Src(2, 0), kEnd}, false},
      {"o11 in vs_3_0", false, {D3DVS_VERSION(3, 0), mov, Dst(6, 11), Src(2, 0), kEnd}, true},
      {"o12 in vs_3_0", false, {D3DVS_VERSION(3, 0), mov, Dst(6, 12), Src(2, 0), kEnd}, false},
      {"v16", false, {D3DVS_VERSION(2, 0), mov, Dst(0, 0), Src(1, 16), kEnd}, false},
      {"relative address through a temp", false,
       {D3DVS_VERSION(2, 0), Op(1, 3), Dst(0, 0), Src(2, 0) | 0x2000, Src(0, 0), kEnd}, false},
      {"missing end token: comment runs past the stream", true, {kPs20, 0x0005FFFE, 1, 2, kEnd}, false},
      {"comment with its high bit set", true, {kPs20, 0x8001FFFE, 0, kEnd}, false},
      {"else without if", true, {kPs20, Op(42, 0), kEnd}, false},
      {"rep without endrep", true, {D3DPS_VERSION(3, 0), Op(38, 1), Src(7, 0), kEnd}, false},
      {"break outside a loop", true, {D3DPS_VERSION(3, 0), Op(44, 0), kEnd}, false},
      {"call of a missing label", false, {D3DVS_VERSION(2, 0), Op(25, 1), Src(18, 3), kEnd}, false},
      {"predicate in vs_2_0", false, {D3DVS_VERSION(2, 0), Op(94, 3) | 0x10000000, Dst(19, 0), Src(0, 0), Src(0, 1), kEnd}, false},
      {"ps_1_0", true, {D3DPS_VERSION(1, 0), kEnd}, false},
      {"vs_1_0", false, {D3DVS_VERSION(1, 0), kEnd}, false},
      {"vs_4_0", false, {D3DVS_VERSION(4, 0), kEnd}, false},
      {"pixel stream as vertex shader", false, {kPs20, kEnd}, false},
      {"bare version", true, {kPs20, kEnd}, true},
      // _centroid (bit 22 of a destination): pixel shaders from 2.0 and
      // vs_3_0 output declarations.
      {"dcl_centroid t0 in ps_2_0", true, {kPs20, Op(31, 2), 0x80000000, Dst(3, 0) | kCentroid, kEnd}, true},
      {"dcl_centroid v1 in ps_2_0", true, {kPs20, Op(31, 2), 0x80000000, Dst(1, 1) | kCentroid, kEnd}, true},
      {"texld_centroid in ps_2_0", true,
       {kPs20, Op(66, 3), Dst(0, 0) | kCentroid, Src(3, 0), Src(10, 0), kEnd}, true},
      {"dcl_texcoord0_centroid v0 in ps_3_0", true,
       {D3DPS_VERSION(3, 0), Op(31, 2), 0x80000005, Dst(1, 0) | kCentroid, kEnd}, true},
      {"dcl_texcoord0_centroid o1 in vs_3_0", false,
       {D3DVS_VERSION(3, 0), Op(31, 2), 0x80000005, Dst(6, 1) | kCentroid, kEnd}, true},
      {"centroid input in vs_3_0", false,
       {D3DVS_VERSION(3, 0), Op(31, 2), 0x80000005, Dst(1, 0) | kCentroid, kEnd}, false},
      {"centroid mov in vs_3_0", false, {D3DVS_VERSION(3, 0), mov, Dst(6, 0) | kCentroid, Src(2, 0), kEnd}, false},
      {"centroid in vs_2_0", false, {D3DVS_VERSION(2, 0), mov, Dst(6, 0) | kCentroid, Src(2, 0), kEnd}, false},
      {"centroid in ps_1_4", true, {D3DPS_VERSION(1, 4), Op(66, 0), Dst(0, 0) | kCentroid, Src(3, 0), kEnd}, false},
      {"result modifier bit 23", true, {kPs20, mov, Dst(8, 0) | 0x00800000, Src(2, 0), kEnd}, false},
  };
  // EXPECT with the row's name lets the remaining rows run after a mismatch. Rows marked valid
  // also pass through the length check in Decodes.
  for (const Case& c : cases) EXPECT_EQ(c.valid, Decodes(c.tokens, c.pixel)) << c.name;
}

TEST_F(ShaderDecode, RefusesVersionsAboveTheCaps) {
  std::vector<DWORD> ps30 = Assemble("ps_3_0\n mov oC0, c0\n");
  std::vector<DWORD> vs30 = Assemble("vs_3_0\n dcl_position v0\n dcl_position o0\n mov o0, v0\n");
  // The same tokens are accepted under a 3.0 cap and refused under 2.1, which shows that the cap
  // decides and not the program.
  EXPECT_TRUE(Decodes(ps30, true, 0x0300));
  EXPECT_FALSE(Decodes(ps30, true, 0x0201));
  EXPECT_FALSE(Decodes(vs30, false, 0x0200));

  // An adapter described with shader model 2.0.
  Platform::DisplayDescription description = Platform::DefaultDisplayDescription();
  // The description is installed before CreateDevice, so that the device made below is one whose
  // adapter offers 2.0 in both stages.
  description.adapters[0].vertexShaderVersion = 0x0200;
  description.adapters[0].pixelShaderVersion = 0x0200;
  Platform::SetDisplayDescription(description);
  CreateDevice(4, 4);
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreatePixelShader(ps30.data(), &ps));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreateVertexShader(vs30.data(), &vs));
  std::vector<DWORD> ps20 = Assemble("ps_2_0\n mov oC0, c0\n");
  // A 2.0 shader still has to succeed on this device, which rules out that the two refusals above
  // come from a device that refuses everything.
  ASSERT_EQ(D3D_OK, device_->CreatePixelShader(ps20.data(), &ps));
  ps->Release();
}

TEST_F(ShaderDecode, TextBlobsAreAcceptedAndOnlyRecorded) {
  // The HLSL front end's text blob: version, one "TEXT" comment, end.
  CreateDevice(4, 4);
  const char text[] = "TEXTfloat4 main() : COLOR { return 1; }";
  std::vector<DWORD> tokens = {kPs20};
  // sizeof counts the terminating zero: 39 characters and the zero are 40 bytes, so words is 10
  // and the comment token becomes 0x000AFFFE. The complete stream has 13 tokens.
  DWORD words = (sizeof(text) + 3) / 4;
  tokens.push_back(0xFFFEu | words << 16);
  // The payload's position is kept as an index, because the resize may move the vector's storage;
  // the address is formed after it.
  size_t at = tokens.size();
  tokens.resize(at + words);
  std::memcpy(&tokens[at], text, sizeof(text));
  tokens.push_back(kEnd);
  Guarded guarded(tokens);
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreatePixelShader(guarded.data(), &shader));

  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0));
  struct Vertex {
    float x, y, z, rhw;
  } quad[] = {{-0.5f, -0.5f, 0, 1}, {3.5f, -0.5f, 0, 1}, {-0.5f, 3.5f, 0, 1}, {3.5f, 3.5f, 0, 1}};
  // No vertex shader is set: the positions are already in pixels. Running from -0.5 to 3.5, the
  // strip covers the centres of the 4 x 4 target, so a shader that really executed would change
  // the pixels.
  device_->SetFVF(D3DFVF_XYZRHW);
  device_->SetPixelShader(shader);
  device_->BeginScene();
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)));
  device_->EndScene();
  // The draw has to appear in the log while the target keeps its clear colour: it is accepted and
  // recorded, but it colours nothing.
  EXPECT_EQ(1u, Platform::D3D9Testing::DrawLog().size());
  for (DWORD pixel : ReadBackBuffer()) EXPECT_EQ(0xFF000000u, pixel);
  device_->SetPixelShader(nullptr);
  shader->Release();
}

}  // namespace
