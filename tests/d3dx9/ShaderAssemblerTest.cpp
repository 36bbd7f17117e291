// D3DXAssembleShader's tokens against an independent assembler (libmojoshader)
// for every instruction and register kind of each version and for every
// shader text the program ships, and against tokens laid out by hand from the
// Direct3D 9 token format where that assembler cannot follow.
#include <d3dx9.h>

#include <gtest/gtest.h>
#include <mojoshader.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<DWORD>;

// Writes each token as eight hex digits and a space, so that two streams compare as strings and a
// failed check prints both in readable form. The tokens 0xFFFE0101 and 0x0000FFFF give "fffe0101
// 0000ffff ", and an empty stream gives an empty string.
std::string Hex(const Tokens& tokens) {
  std::string out;
  // One token needs ten bytes: eight digits, the space and the terminator.
  char word[12];
  for (DWORD t : tokens) {
    std::snprintf(word, sizeof(word), "%08x ", (unsigned)t);
    out += word;
  }
  return out;
}

// The outcome of one assembly, held as copies so that no test has to release a buffer. A buffer
// the call did not hand back leaves its member empty, and the tests rely on that: empty tokens
// mean no output, empty errors mean no message.
struct Result {
  HRESULT hr = E_FAIL;
  Tokens tokens;
  std::string errors;
};

// Assembles without defines, include handler or flags, and passes the length explicitly rather
// than relying on a terminator. Both output pointers start as null, so each is read and released
// only if the call set it, whatever the HRESULT says.
Result Assemble(const std::string& text) {
  Result r;
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  r.hr = D3DXAssembleShader(text.c_str(), (UINT)text.size(), nullptr, nullptr, 0, &shader, &errors);
  if (shader) {
    const DWORD* words = static_cast<const DWORD*>(shader->GetBufferPointer());
    // The buffer size is in bytes and a token takes four, so a 20-byte buffer gives five tokens.
    // The copy must be made before the Release below, which gives up the memory that words points
    // into.
    r.tokens.assign(words, words + shader->GetBufferSize() / 4);
    shader->Release();
  }
  if (errors) {
    // The message buffer is read up to its terminating zero, not by its size.
    r.errors = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  return r;
}

// libmojoshader's tokens without the comment it puts after the version.
Tokens Reference(const std::string& text, std::string& errors) {
  // The returned data belongs to the library until MOJOSHADER_freeParseData, so errors and tokens
  // are both copied out first. The null function pointers at the end select the library's own
  // include handling and allocator.
  const MOJOSHADER_parseData* data = MOJOSHADER_assemble("shader", text.c_str(), (unsigned)text.size(), nullptr, 0,
                                                         nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr);
  Tokens tokens;
  // Messages are appended to the caller's string, one per line with their position. The string
  // stays as it was when the library reports nothing, which is how the caller recognises success.
  for (int e = 0; e < data->error_count; ++e)
    errors += std::to_string(data->errors[e].error_position) + ": " + data->errors[e].error + "\n";
  const DWORD* words = reinterpret_cast<const DWORD*>(data->output);
  // Without output there are no tokens to count, and the loop below does not run.
  size_t count = data->output ? (size_t)data->output_len / 4 : 0;
  for (size_t i = 0; i < count; ++i) {
    // Comments are skipped only directly after the version token, at index 1. A comment token has
    // 0xFFFE in its low half and its length in DWORDs in bits 16-30. For 0x0003FFFE the index
    // moves by 1 + 3, from 1 to 5, and the token there is checked again in case another comment
    // follows.
    if (i == 1) {
      while (i < count && (words[i] & 0xFFFF) == 0xFFFE) i += 1 + ((words[i] >> 16) & 0x7FFF);
      // A comment that reaches the end of the stream leaves nothing to copy, and words[i] would
      // lie beyond the output.
      if (i >= count) break;
    }
    tokens.push_back(words[i]);
  }
  // Frees the errors and the output together, so neither data nor words may be used after this.
  MOJOSHADER_freeParseData(data);
  return tokens;
}

// Assembles one text both ways and compares the streams. The assertion returns from this helper
// only, so when the reference rejects a text, that text is reported as a failure and the calling
// loop goes on to the next one.
void ExpectSameAsReference(const std::string& text) {
  std::string referenceErrors;
  Tokens expected = Reference(text, referenceErrors);
  ASSERT_EQ("", referenceErrors) << text;
  Result ours = Assemble(text);
  // This check does not stop the helper: when our assembler fails, its messages are printed here
  // and the comparison below shows the expected tokens as well.
  EXPECT_EQ(D3D_OK, ours.hr) << text << ours.errors;
  EXPECT_EQ(Hex(expected), Hex(ours.tokens)) << text;
}

// Every instruction and register kind of each version, in forms both
// assemblers read.
const char* const kVersionTexts[] = {
    // vs_1_1: arithmetic, macros, inputs and every output register.
    "vs_1_1\n"
    "dcl_position v0\ndcl_normal v1\ndcl_color v2\ndcl_texcoord0 v3\ndcl_blendweight v4\ndcl_blendindices v5\n"
    "dcl_psize v6\ndcl_tangent v7\ndcl_binormal v8\ndcl_texcoord3 v9\n"
    "def c95, 1.0, -0.5, 0.25, 2.0\n"
    "mov r0, v0\nadd r1, r0, c1\nsub r2, r1, -c2\nmad r3, r0, c3.x, r1\nmul r4, r3, c4.yzwx\n"
    "rcp r5.x, r4.x\nrsq r5.y, r4.y\ndp3 r6.x, r5, v1\ndp4 r6.y, r0, c5\nmin r7, r0, r1\nmax r8, r0, r1\n"
    "slt r9, r0, r1\nsge r10, r0, r1\nexp r11, r0.x\nlog r11.y, r0.w\nlit r7, r0\ndst r8, r0, r1\n"
    "frc r9.xy, r0\nexpp r10, r0.z\nlogp r10.w, r0.z\n"
    "m4x4 oPos, v0, c0\nm4x3 r1.xyz, v0, c4\nm3x4 r2, v1, c8\nm3x3 r3.xyz, v1, c12\nm3x2 r4.xy, v1, c16\n"
    "mov a0.x, c20.x\nmov oD0, v2\nmov oD1.xyz, r3\nmov oT0, v3\nmov oT7.xy, v3\nmov oFog, r0.x\n"
    "mov oPts, r0.x\nnop\n",
    // vs_2_0: static flow control, integer and boolean constants, new math.
    "vs_2_0\n"
    "dcl_position v0\ndcl_texcoord1 v1\n"
    "defi i0, 3, 0, 1, 0\ndefb b0, true\ndef c10, 0.5, 1, 2, 3\n"
    "mov r0, v0\nmova a0.xy, c10\nmov r1, c11[a0.y]\nmov r2, c12[a0.x]\n"
    "abs r3, -r0\nnrm r4.xyz, r0\npow r5.x, r0.x, c10.y\ncrs r6.xyz, r0, r1\nsgn r7, r0, r1, r2\n"
    "lrp r8, r0, r1, r2\nsincos r9.xy, r0.x, c1, c2\n"
    "loop aL, i0\nadd r0, r0, c20[aL]\nendloop\n"
    "rep i0\nadd r0, r0, c1\nendrep\n"
    "if b0\ncall l0\nelse\ncallnz l1, !b0\nendif\n"
    "mov oPos, r0\nmov oT0, v1\nret\nlabel l0\nret\nlabel l1\nret\n",
    // vs_2_x: comparisons in if and break.
    "vs_2_x\n"
    "dcl_position v0\ndefi i0, 2, 0, 0, 0\n"
    "mov r0, v0\nif_gt r0.x, c0.x\nmov r0, c1\nendif\nif_le r0.y, c0.y\nmov r0, c2\nendif\n"
    "rep i0\nbreak_ne r0.x, c3.x\nadd r0, r0, c4\nbreak_eq r0.z, c3.z\nbreak_lt r0.y, c3.y\n"
    "break_ge r0.w, c3.w\nbreak\nendrep\nmov oPos, r0\n",
    // vs_3_0: semantic outputs, vertex texture fetch, loops over outputs' sources.
    "vs_3_0\n"
    "dcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1.xy\ndcl_color0 o2\ndcl_fog o3.x\n"
    "dcl_psize o4.x\ndcl_2d s0\ndcl_volume s2\n"
    "defi i0, 4, 0, 1, 0\n"
    "mov r0, v0\ntexldl r1, v1, s0\ntexldl r2, v1, s0\ntexldl r3, v1, s2\n"
    "loop aL, i0\nadd r0, r0, c10[aL]\nendloop\nsincos r4.xy, r0.x\n"
    "mov o0, r0\nmov o1.xy, r1\nmov o2, r2\nmov o3.x, r3.x\nmov o4.x, r4.x\n",
    // ps_1_1: texture addressing and the 1.x modifiers.
    "ps_1_1\n"
    "def c0, 0.5, 0.25, 1, 0\n"
    "tex t0\ntexbem t1, t0\ntexkill t3\n"
    "mul_x2 r0, t0_bx2, v0\n+mov r0.a, 1-t0.a\nmad_sat r1, t1_bias, c0, -v1\nadd_d2 r0, r0, r1\n"
    "sub_x4 r1.rgb, r0, c0\nlrp r0, c0, r0, r1\ncnd r0, r0.a, r1, c0\ndp3 r1, r0, c0\n",
    "ps_1_1\ntex t0\ntexm3x2pad t1, t0_bx2\ntexm3x2tex t2, t0_bx2\ntexreg2ar t3, t2\nmov r0, t3\n",
    "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, c0\nmov r0, t3\n",
    "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3tex t3, t0\nmov r0, t3\n",
    "ps_1_1\ntex t0\ntexbeml t1, t0\ntexreg2gb t2, t1\nmov r0, t2\n",
    "ps_1_2\ntex t0\ntexreg2rgb t1, t0\ntexdp3tex t2, t0\ncmp r0, t1, t2, c0\ndp4 r1, r0, c1\n",
    "ps_1_3\ntex t0\ntexdp3 t1, t0\nmov r0, t1\n",
    "ps_1_3\ntex t0\ntexm3x2pad t1, t0\ntexm3x2depth t2, t0\nmov r0, t2\n",
    // ps_1_4: two phases.
    "ps_1_4\n"
    "def c0, 1, 0.5, 0, 1\n"
    "texld r0, t0\ntexcrd r1.rgb, t1\ntexld r2, t2_dz\ntexcrd r3.rgb, t3_dw.xyw\n"
    "bem r4.rg, r0, r1\nphase\ntexld r5, r4\ntexdepth r5\n"
    "mul_x2 r0, r0_bx2, c0\nmov_x8 r1, r0_x2\nmov_d8 r2, -r0_bias\nmov_d4 r3, r0\nmov r0, r5\n",
    // ps_2_0: declarations, sampling, 2.0 math.
    "ps_2_0\n"
    "dcl t0.xy\ndcl t1\ndcl v0\ndcl v1.xyz\ndcl_2d s0\ndcl_cube s1\ndcl_volume s2\n"
    "def c0, 0.5, 1, 2, 0\n"
    "texld r0, t0, s0\ntexldp r1, t1, s1\ntexldb r2, t1, s2\ntexld_pp r3, t0, s0\n"
    "dp2add r4, r0, r1, c0.x\nrcp r5, r0.x\nrsq r5.y, r0.y\nexp r6, r0.z\nlog r6.x, r0.w\nfrc r7, r0\n"
    "abs r7, r0\nnrm_pp r8.xyz, r1\npow r9, r0.x, c0.z\ncmp r10, r0, r1, r2\nlrp r11, r0, r1, r2\n"
    "min r0, r0, r1\nmax_sat r1, r0, r2\nm4x4 r2, r0, c4\nm3x3 r3.xyz, r0, c4\nm3x2 r3.xy, r1, c8\n"
    "m4x3 r4.xyz, r1, c4\nm3x4 r5, r0, c4\nsincos r6.xy, r0.x, c1, c2\ncrs r7.xyz, r0, r1\n"
    "texkill r0\nmov oC0, r0\nmov oC1, r1\nmov oDepth, r0.x\n",
    // ps_2_x: derivatives, gradient sampling, static flow control.
    "ps_2_x\n"
    "dcl t0\ndcl_2d s0\ndefb b0, false\ndefi i0, 2, 0, 0, 0\n"
    "texld r0, t0, s0\ndsx r1, t0\ndsy r2, t0\ntexldd r3, t0, s0, r1, r2\n"
    "if b0\nmov r0, c0\nendif\nrep i0\nadd r0, r0, c1\nendrep\n"
    "call l0\nmov oC0, r0\nret\nlabel l0\nret\n",
    // ps_3_0: inputs, vPos and vFace, loops with aL, lod sampling. (The
    // reference drops the usage of ps_3_0 input declarations, so these use
    // usage 0; the layout test checks the others.)
    "ps_3_0\n"
    "dcl_position v0\ndcl vFace\ndcl vPos.xy\ndcl_2d s0\n"
    "defi i0, 2, 0, 0, 0\n"
    "texldl r0, v0, s0\nadd r0, r0, vPos.x\ncmp r1, vFace, c0, c1\n"
    "loop aL, i0\nadd r0, r0, c10[aL]\nendloop\n"
    "rep i0\nbreak_ge r0.x, c1.x\nadd r0, r0, -r1_abs\nendrep\n"
    "setp_gt p0, r0, c0\nsincos r2.xy, r0.x\nmov oC0, r0\nmov oDepth, r2.x\n",
    // Centroid declarations.
    "ps_2_0\ndcl_centroid t0\ndcl_centroid v1.xyz\nadd r0, t0, v1\nmov oC0, r0\n",
    "ps_3_0\ndcl_position_centroid v0\nmov oC0, v0\n",
};

// Each text is assembled whole, so one wrong token fails its entire text. The failure message
// carries the text and both token streams, which is what locates the instruction.
TEST(ShaderAssembler, EveryInstructionAndRegisterKindMatchesTheReference) {
  for (const char* text : kVersionTexts) ExpectSameAsReference(text);
}

// Reads a file of the source tree unchanged; binary mode keeps line endings as they are stored. A
// file that cannot be opened gives an empty string rather than an error, so callers that depend on
// the content have to check for that.
std::string ReadSourceFile(const std::string& path) {
  std::ifstream in(std::string(CALVORDA_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Calls an effect library's function and returns the shader text inside its
// <Code> element.
std::string LibraryShader(const std::string& file, const std::string& call) {
  // Every call gets a fresh Lua state, so globals set by one library file cannot reach the next.
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // The call is appended to the library's own source, so a single chunk defines the function and
  // returns its result, for example "return BumpPS(3, true)". The newline in front keeps the call
  // from being swallowed by a comment on the file's last line.
  std::string script = ReadSourceFile("resources/renderer/effects/" + file) + "\nreturn " + call + "\n";
  std::string element;
  // The conditions run in order: compile, run with no arguments and one result, then check that
  // the result is a string. After a failure the top of the stack may hold Lua's error message,
  // which must not be taken for the element, so element stays empty and the function returns an
  // empty string.
  if (luaL_loadstring(L, script.c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0 && lua_isstring(L, -1))
    element = lua_tostring(L, -1);
  // The string from lua_tostring belongs to the Lua state; element holds its own copy by now, so
  // the state can be closed.
  lua_close(L);
  size_t begin = element.find("<![CDATA[");
  size_t end = element.find("]]>");
  if (begin == std::string::npos || end == std::string::npos) return std::string();
  // The opening mark is nine characters long. In "<![CDATA[ps_1_1]]>" begin is 0 and end is 15, so
  // the result is the 15 - 0 - 9 = 6 characters from position 9, "ps_1_1".
  return element.substr(begin + 9, end - begin - 9);
}

// Collects twenty texts: one read directly from its file, three from the environment bump
// libraries, four vertex layouts, and twelve pixel shaders from six powers with and without the
// light flag. A new argument combination in the program needs an entry here to be covered.
TEST(ShaderAssembler, ShippedShaderTextsMatchTheReference) {
  std::vector<std::string> texts = {ReadSourceFile("resources/renderer/Overlay.psh"),
                                    LibraryShader("ENVIRONMENTBUMPPS.LUA", "EnvironmentBumpPS()"),
                                    LibraryShader("ENVIRONMENTBUMPVS.LUA", "EnvironmentBumpVS(true)"),
                                    LibraryShader("ENVIRONMENTBUMPVS.LUA", "EnvironmentBumpVS(false)")};
  for (const char* layout : {"0, 0, -1", "0, 1, -1", "1, 0, 2", "2, 1, 0"})
    texts.push_back(LibraryShader("BUMPVS.LUA", std::string("BumpVS(") + layout + ")"));
  // The powers 3 to 8 inclusive, each with both values of the flag.
  for (int power = 3; power <= 8; ++power)
    for (const char* light : {"true", "false"})
      texts.push_back(LibraryShader("BUMPPS.LUA", "BumpPS(" + std::to_string(power) + ", " + light + ")"));
  for (const std::string& text : texts) {
    // An empty text means that a file was not read, a Lua call failed or its result had no CDATA
    // section. The test stops here, because comparing two assemblies of nothing would say nothing
    // about the shader.
    ASSERT_FALSE(text.empty());
    ExpectSameAsReference(text);
  }
}

// Register tokens as the Direct3D 9 token format lays them out: bit 31, the
// type split over bits 28-30 and 11-12, the number in bits 0-10.
DWORD Reg(DWORD type, DWORD number) { return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | number; }
// Puts the write mask in bits 16-19 (x lowest), the result modifier in bits 20-23 and the shift in
// bits 24-27. The defaults mean a full mask and a plain result, so Dst(kTemp, 0) is 0x800F0000.
// The shift is a signed four-bit number: 1 stands for _x2 and 15, which is -1, for _d2, so
// Dst(kTemp, 0, 0x8, 0, 15) is 0x8F080000.
DWORD Dst(DWORD type, DWORD number, DWORD mask = 0xF, DWORD modifier = 0, DWORD shift = 0) {
  return Reg(type, number) | (mask << 16) | (modifier << 20) | (shift << 24);
}
// Puts the swizzle in bits 16-23 and the source modifier in bits 24-27. The swizzle has two bits
// per component, the first component lowest: 0xE4 is 11 10 01 00, the identity xyzw. The swizzle
// .zy is read as zyyy, which is 2 + (1 << 2) + (1 << 4) + (1 << 6) = 0x56.
DWORD Src(DWORD type, DWORD number, DWORD swizzle = 0xE4, DWORD modifier = 0) {
  return Reg(type, number) | (swizzle << 16) | (modifier << 24);
}
// An instruction token of 2.0 and later: the following token count in bits 24-27.
DWORD Op(DWORD opcode, DWORD length) { return opcode | (length << 24); }

// Address and texture registers share type 3; the shader kind in the version token tells them
// apart. Types above 7 need the second bit field: kMisc is 17, binary 10001, so its low three bits
// put 1 at bit 28 and its 16 lands on bit 12, and Reg(kMisc, 1) is 0x90001001.
const DWORD kTemp = 0, kInput = 1, kConst = 2, kAddr = 3, kTexture = 3, kRastOut = 4, kAttrOut = 5,
            kConstInt = 7, kColorOut = 8, kSampler = 10, kConstBool = 14, kLoop = 15, kMisc = 17,
            kLabel = 18, kPredicate = 19, kOutput = 6;
// kEnd closes every stream. kRelative is bit 13 of a register token and is combined with a
// finished Dst or Src value.
const DWORD kEnd = 0x0000FFFF, kRelative = 0x2000;

// Checks complete streams, version token and end token included. Instructions of 1.x are written
// as bare opcodes because their tokens carry no length, while later versions go through Op. An
// instruction without operands, such as endloop, has length 0 and therefore looks the same in
// both.
TEST(ShaderAssembler, TokensFollowTheDocumentedLayout) {
  // The first case in numbers is FFFE0101 00000001 C00F0000 90E40000 0000FFFF: version, mov, oPos,
  // v0, end. From 2.0 on, the length passed to Op must count every following token, so a mov with
  // one relative source has 3: destination, source and address token. Comparison codes sit above
  // the opcode from bit 16, as in 0x50029 for if_ne.
  struct Case {
    const char* text;
    Tokens tokens;
  } cases[] = {
      // "vs.1.0" and "ps.1.0" assemble as 1.1.
      {"vs.1.0\nmov oPos, v0\n", {0xFFFE0101, 0x01, Dst(kRastOut, 0), Src(kInput, 0), kEnd}},
      {"ps.1.0\nmov r0, v0\n", {0xFFFF0101, 0x01, Dst(kTemp, 0), Src(kInput, 0), kEnd}},
      // The 2.x profiles are version 2.1.
      {"ps_2_a\nmov oC0, c0\n", {0xFFFF0201, Op(0x01, 2), Dst(kColorOut, 0), Src(kConst, 0), kEnd}},
      {"ps_2_b\nmov oC0, c0\n", {0xFFFF0201, Op(0x01, 2), Dst(kColorOut, 0), Src(kConst, 0), kEnd}},
      {"vs_2_a\nmov oPos, c0\n", {0xFFFE0201, Op(0x01, 2), Dst(kRastOut, 0), Src(kConst, 0), kEnd}},
      // vs_1_1 relative addressing: bit 13 alone, a0.x implied; both spellings.
      {"vs_1_1\nmov oD0, c[a0.x + 4]\nmov oD1, c4[a0.x]\n",
       {0xFFFE0101, 0x01, Dst(kAttrOut, 0), Src(kConst, 4) | kRelative, 0x01, Dst(kAttrOut, 1),
        Src(kConst, 4) | kRelative, kEnd}},
      // From 2.0 a relative-addressing token follows, its swizzle the component.
      {"vs_2_0\nmov r0, c[2 + a0.w]\n",
       {0xFFFE0200, Op(0x01, 3), Dst(kTemp, 0), Src(kConst, 2) | kRelative, Src(kAddr, 0, 0xFF), kEnd}},
      {"vs_3_0\ndcl_texcoord0 o1\nmov o[aL + 1], c0\n",
       {0xFFFE0300, Op(0x1F, 2), 0x80000005, Dst(6, 1), Op(0x01, 3), Dst(6, 1) | kRelative, Src(kLoop, 0),
        Src(kConst, 0), kEnd}},
      // Predication: bit 28, the predicate token after the destination.
      {"ps_2_x\n(!p0.y) add r0, r1, r2\n",
       {0xFFFF0201, Op(0x10000002, 4), Dst(kTemp, 0), Src(kPredicate, 0, 0x55, 13), Src(kTemp, 1), Src(kTemp, 2),
        kEnd}},
      {"vs_2_x\n(p0) break\nbreakp p0.z\ncallnz l2, p0.x\n",
       {0xFFFE0201, Op(0x1000002C, 1), Src(kPredicate, 0), Op(0x60, 1), Src(kPredicate, 0, 0xAA), Op(0x1A, 2),
        Src(kLabel, 2), Src(kPredicate, 0, 0x00), kEnd}},
      {"ps_3_0\nsetp_le p0.xy, r0, c1\n",
       {0xFFFF0300, Op(0x6005E, 3), Dst(kPredicate, 0, 0x3), Src(kTemp, 0), Src(kConst, 1), kEnd}},
      // ps_3_0 inputs keep their usage; vFace and vPos are misc registers.
      {"ps_3_0\ndcl_texcoord3 v2.xy\ndcl_color1 v3\ndcl vFace\n",
       {0xFFFF0300, Op(0x1F, 2), 0x80030005, Dst(kInput, 2, 0x3), Op(0x1F, 2), 0x8001000A, Dst(kInput, 3),
        Op(0x1F, 2), 0x80000000, Dst(kMisc, 1), kEnd}},
      // Texture declarations, the sampling controls and centroid.
      {"ps_2_0\ndcl_centroid t0.xy\ndcl_cube s3\ntexldp r0, t0, s3\ntexldb r1, t0, s3\n",
       {0xFFFF0200, Op(0x1F, 2), 0x80000000, Dst(kTexture, 0, 0x3, 4), Op(0x1F, 2), 0x98000000,
        Dst(kSampler, 3), Op(0x10042, 3), Dst(kTemp, 0), Src(kTexture, 0), Src(kSampler, 3), Op(0x20042, 3),
        Dst(kTemp, 1), Src(kTexture, 0), Src(kSampler, 3), kEnd}},
      {"ps_3_0\ndcl_texcoord2_centroid v1\n",
       {0xFFFF0300, Op(0x1F, 2), 0x80020005, Dst(kInput, 1, 0xF, 4), kEnd}},
      {"vs_3_0\ndcl_texcoord1_centroid o2.xy\n",
       {0xFFFE0300, Op(0x1F, 2), 0x80010005, Dst(kOutput, 2, 0x3, 4), kEnd}},
      // Source modifiers and result shifts of 1.x; co-issue in bit 30.
      {"ps_1_4\nmov_x2_sat r0.rgb, -r1_bx2\n+mov_d2 r0.a, -r2_x2.b\nmov r1, 1-r0\nmov r2, -r0_bias\n",
       {0xFFFF0104, 0x01, Dst(kTemp, 0, 0x7, 1, 1), Src(kTemp, 1, 0xE4, 5), 0x40000001, Dst(kTemp, 0, 0x8, 0, 15),
        Src(kTemp, 2, 0xAA, 8), 0x01, Dst(kTemp, 1), Src(kTemp, 0, 0xE4, 6), 0x01, Dst(kTemp, 2),
        Src(kTemp, 0, 0xE4, 3), kEnd}},
      {"ps_3_0\nmov_pp r0, -r1_abs.yx\n",
       {0xFFFF0300, Op(0x01, 2), Dst(kTemp, 0, 0xF, 2), Src(kTemp, 1, 0x01, 12), kEnd}},
      // Literals: floats bit for bit, integers and booleans.
      {"vs_2_0\ndef c3, -1.5, 0.1, 1e3, 2.0f\ndefi i1, -1, 255, 0, 7\ndefb b2, true\n",
       {0xFFFE0200, Op(0x51, 5), Dst(kConst, 3), 0xBFC00000, 0x3DCCCCCD, 0x447A0000, 0x40000000, Op(0x30, 5),
        Dst(kConstInt, 1), 0xFFFFFFFF, 255, 0, 7, Op(0x2F, 2), Dst(kConstBool, 2), 1, kEnd}},
      // Loops, labels and the comparison controls.
      {"vs_3_0\nloop aL, i2\nendloop\nif_ne r0.x, c0.x\nelse\nendif\n",
       {0xFFFE0300, Op(0x1B, 2), Src(kLoop, 0), Src(kConstInt, 2), 0x1D, Op(0x50029, 2), Src(kTemp, 0, 0x00),
        Src(kConst, 0, 0x00), 0x2A, 0x2B, kEnd}},
      // 1.x texture-coordinate reads and the 3x3 matrix read (named
      // "texcoord" up to 1.3, "texcrd" in 1.4).
      {"ps_1_3\ntexcoord t2\ntexm3x3pad t0, t2\ntexm3x3pad t1, t2\ntexm3x3 t3, t2\n",
       {0xFFFF0103, 0x40, Dst(kTexture, 2), 0x49, Dst(kTexture, 0), Src(kTexture, 2), 0x49, Dst(kTexture, 1),
        Src(kTexture, 2), 0x56, Dst(kTexture, 3), Src(kTexture, 2), kEnd}},
      // Matrix products without a mask write the components they make.
      {"vs_1_1\nm3x2 r0, v0, c0\nm4x3 r1, v0, c0\nm3x4 r2, v0, c0\n",
       {0xFFFE0101, 0x18, Dst(kTemp, 0, 0x3), Src(kInput, 0), Src(kConst, 0), 0x15, Dst(kTemp, 1, 0x7),
        Src(kInput, 0), Src(kConst, 0), 0x16, Dst(kTemp, 2), Src(kInput, 0), Src(kConst, 0), kEnd}},
      // Swizzles replicate their last component; masks and rgba names.
      {"vs_1_1\nmov r0.xw, c0.zy\nmov r1.y, c1.w\n",
       {0xFFFE0101, 0x01, Dst(kTemp, 0, 0x9), Src(kConst, 0, 0x56), 0x01, Dst(kTemp, 1, 0x2), Src(kConst, 1, 0xFF),
        kEnd}},
  };
  // The checks in this loop do not stop the test, so one run reports every case that differs.
  for (const Case& c : cases) {
    Result r = Assemble(c.text);
    EXPECT_EQ(D3D_OK, r.hr) << c.text << r.errors;
    EXPECT_EQ(Hex(c.tokens), Hex(r.tokens)) << c.text;
  }
}

// Positions in the expected messages are line and column, both counted from 1. In "mov r0, c256"
// on the second line, the c is the ninth character, hence (2,9). A wrong operand count is reported
// at the first operand, hence (2,5), and an unknown instruction at its own first character.
TEST(ShaderAssembler, BadTextsGivePositionedErrors) {
  // The error is a fragment to be found in the messages. Some cases spell out the text, others
  // stop after the code and so leave the wording free.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"vs_1_1\nmov r0\n", "(2,5): error X5203: 'mov' takes 2 operands"},
      {"vs_1_1\nnop r0\n", "(2,5): error X5203: 'nop' takes 0 operands"},
      {"vs_2_0\n+mov r0, v0\n", "(2,1): error X5205"},
      {"ps_2_0\nmov r32, c0\n", "(2,5): error X5201: invalid register 'r32'"},
      {"vs_1_1\nmov r0, c256\n", "(2,9): error X5201: invalid register 'c256'"},
      // Register files of each version.
      {"vs_1_1\nmov r12, c0\n", "(2,5): error X5201: invalid register 'r12'"},
      {"ps_1_1\nmov r2, c0\n", "(2,5): error X5201: invalid register 'r2'"},
      {"ps_1_3\ntex t4\n", "(2,5): error X5201: invalid register 't4'"},
      {"ps_1_4\nmov r0, c8\n", "(2,9): error X5201: invalid register 'c8'"},
      {"ps_2_0\nmov r0, v2\n", "(2,9): error X5201: invalid register 'v2'"},
      {"ps_3_0\nmov r0, c224\n", "(2,9): error X5201: invalid register 'c224'"},
      {"vs_3_0\ntexldl r0, r1, s4\n", "(2,16): error X5201: invalid register 's4'"},
      {"vs_1_1\nmov r0, c[a0.y]\n", "(2,9): error X5201: invalid register 'c[a0.y]'"},
      {"ps_2_0\nmov r0, c[a0.x]\n", "(2,9): error X5201"},
      {"vs_1_1\nmov c0, r0\n", "(2,5): error X5201: invalid register 'c0'"},
      {"ps_1_1\nmov v0, r0\n", "(2,5): error X5201: invalid register 'v0'"},
      {"vs_2_0\nmov r0, c[a0.x + 65535 + 2]\n", "(2,9): error X5201"},
      {"vs_2_0\nmov r0.yx, c0\n", "(2,5): error X5201: invalid register 'r0.yx'"},
      {"vs_2_0\nmov r0, -1-c0\n", "(2,9): error X5201"},
      {"ps_1_4\nmov r0, r1_bx2_bias\n", "(2,9): error X5201"},
      {"vs_2_0\nmov_x9 r0, c0\n", "(2,1): error X5200: unknown instruction 'mov_x9'"},
      {"vs_2_x\nsetp p0, r0, c0\n", "(2,1): error X5200: unknown instruction 'setp'"},
      {"ps_1_1\ntexld r0, t0\n", "(2,1): error X5200: unknown instruction 'texld'"},
      {"ps_1_4\ntex t0\n", "(2,1): error X5200: unknown instruction 'tex'"},
      {"ps_2_0\ndcl_2d t0\n", "(2,8): error X5204"},
      {"vs_1_1\ndcl v0\n", "(2,5): error X5204"},
      {"vs_2_0\ndef r0, 1, 2, 3, 4\n", "(2,5): error X5201: invalid register 'r0'"},
      {"vs_2_0\ndef c0, 1, 2, 3\n", "(2,5): error X5203: 'def' takes 5 operands"},
      {"vs_2_0\ndefi i0, 1.5, 0, 0, 0\n", "(2,10): error X5400: invalid number '1.5'"},
      {"vs_2_0\ndefb b0, maybe\n", "(2,10): error X5400: invalid number 'maybe'"},
      {"vs_2_0 mov r0, c0\n", "(1,8): error X5200"},
      {"ps_2_x\n(p0\nmov r0, c0\n", "(2,1): error X5202: invalid predicate"},
      {"ps_2_x\n(-p0) mov r0, c0\n", "(2,1): error X5202: invalid predicate"},
      // Centroid: pixel shaders from 2.0, vs_3_0 output declarations.
      {"ps_1_4\ntexld_centroid r0, t0\n", "(2,1): error X5200: unknown instruction 'texld_centroid'"},
      {"vs_2_0\ndcl_texcoord_centroid v0\n", "(2,1): error X5200"},
      {"vs_3_0\nmov_centroid o0, r0\n", "(2,1): error X5200"},
      {"vs_3_0\ndcl_texcoord_centroid v0\n", "(2,23): error X5204"},
  };
  for (const Case& c : cases) {
    Result r = Assemble(c.text);
    // Any failure code will do; the position and the X number in the messages are what the cases
    // pin down.
    EXPECT_TRUE(FAILED(r.hr)) << c.text;
    // A failed assembly must not hand back the tokens it had made before the error.
    EXPECT_TRUE(r.tokens.empty()) << c.text;
    EXPECT_NE(std::string::npos, r.errors.find(c.error)) << c.text << "\n" << r.errors;
  }
  // Every faulty line is reported, each with its own position.
  Result r = Assemble("vs_2_0\nmov r0, q0\nmov r0\nfoo r0\n");
  EXPECT_NE(std::string::npos, r.errors.find("(2,9): error X5201")) << r.errors;
  EXPECT_NE(std::string::npos, r.errors.find("(3,5): error X5203")) << r.errors;
  EXPECT_NE(std::string::npos, r.errors.find("(4,1): error X5200")) << r.errors;
}

// Shader texts come from files and resources: damaged texts must come back
// either as tokens or as positioned errors, never crash or hang.
TEST(ShaderAssembler, DamagedTextsGiveTokensOrPositionedErrors) {
  // Starting from valid texts keeps most of each damaged text meaningful, so the edits reach
  // operand and declaration parsing and not just the version line.
  std::vector<std::string> seeds(std::begin(kVersionTexts), std::end(kVersionTexts));
  seeds.push_back(ReadSourceFile("resources/renderer/Overlay.psh"));
  // Characters that have a role in shader texts: separators, brackets, signs, digits, comment
  // marks and letters from names and swizzles.
  const char pieces[] = " \n\t,.[]+-_!()01239;/*abcdelmoprstvxyzACLPT";
  // The seed is fixed and the generator's sequence is set by the C++ standard, so each run damages
  // the texts in the same way and a failure can be repeated.
  std::mt19937 random(40);
  for (const std::string& seed : seeds) {
    // Each round starts again from the intact seed, so damage does not add up beyond the one to
    // four edits below.
    for (int round = 0; round < 300; ++round) {
      std::string text = seed;
      for (int edits = 1 + (int)(random() % 4); edits > 0; --edits) {
        // The position may equal the size. That allows an insertion at the very end and keeps the
        // divisor above zero even if earlier edits emptied the text.
        size_t at = random() % (text.size() + 1);
        switch (random() % 3) {
          // The array size less one leaves out the literal's terminator, so no zero byte is ever
          // inserted.
          case 0: text.insert(at, 1, pieces[random() % (sizeof(pieces) - 1)]); break;
          // Removes one to eight characters; erase stops at the end of the string if fewer are
          // left. At the end position there is nothing to remove and the edit does nothing.
          case 1: if (at < text.size()) text.erase(at, 1 + random() % 8); break;
          default: if (at < text.size()) text[at] = pieces[random() % (sizeof(pieces) - 1)]; break;
        }
      }
      Result r = Assemble(text);
      if (SUCCEEDED(r.hr)) {
        // Even a shader without instructions has its version and end tokens. This check has to
        // stop the test, because the next ones read the first and last token.
        ASSERT_GE(r.tokens.size(), 2u) << text;
        // The upper half is 0xFFFE for vertex and 0xFFFF for pixel shaders; clearing the lowest
        // bit makes both 0xFFFE, so one comparison accepts either.
        EXPECT_EQ(0xFFFEu, (r.tokens[0] >> 16) & ~1u) << text;
        EXPECT_EQ(0x0000FFFFu, r.tokens.back()) << text;
        EXPECT_EQ("", r.errors) << text;
      } else {
        EXPECT_TRUE(r.tokens.empty()) << text;
        // For an empty string, index 0 yields the terminator, so a failure without any message
        // fails this check and does not read out of bounds.
        EXPECT_EQ('(', r.errors[0]) << text;
        EXPECT_NE(std::string::npos, r.errors.find("): error X")) << text << r.errors;
      }
    }
  }
}

}  // namespace
