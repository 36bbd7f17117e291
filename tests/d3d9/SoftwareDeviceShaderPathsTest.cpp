// Straight-line shaders run as prepared operations; shaders with flow
// control run instruction by instruction. The same instructions inside a
// one-iteration loop must give bit for bit the registers they give
// without it, for awkward values (NaN, infinities, signed zeros, values
// outside 0..1) and for instructions that read the register they write.
#include <d3d9/DefaultStates.h>
#include <d3d9/Rasterizer.h>
#include <d3d9/ShaderProgram.h>
#include <d3d9/ShaderVM.h>
#include <d3dx9.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using raster::kShaderLanes;

// Returns false when assembling or decoding fails. The bytecode is released before returning, so
// callers use `program` after its bytecode is gone. The version handed to DecodeShader has to
// agree with the ps_3_0 or vs_3_0 line at the top of the text.
bool Assemble(const std::string& text, bool pixel, raster::ShaderProgram* program) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errors);
  // Any message fails the test, even a warning from an assembly that succeeded. Reporting it
  // before `hr` is checked leaves the reason for a failed assembly in the log.
  if (errors) {
    ADD_FAILURE() << static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  if (FAILED(hr)) return false;
  size_t length = 0;
  // The length is counted in DWORD tokens, while the buffer gives its size in bytes.
  const bool ok = raster::DecodeShader(static_cast<const DWORD*>(code->GetBufferPointer()),
                                       code->GetBufferSize() / sizeof(DWORD), pixel,
                                       pixel ? D3DPS_VERSION(3, 0) : D3DVS_VERSION(3, 0), program, &length);
  code->Release();
  return ok;
}

// The table has 17 entries. As 17 is prime, the steps 5, 3 and 7 each walk through the whole table
// before repeating, so neighbouring lanes, components and registers get different values. Lane 1
// of v1.x takes entry 5 + 7 = 12, infinity; lane 2 of v1.y takes (10 + 3 + 7) % 17 = 3, which is
// 1.0.
float LaneValue(int lane, int component, int reg) {
  static const float kValues[] = {
      0.0f, -0.0f, 0.5f, 1.0f, -1.0f, 2.5f, -3.25f, 1e-30f, 0.75f, -0.5f, 1e30f, 0.25f,
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(), 0.125f, 7.0f,
  };
  const int count = static_cast<int>(sizeof kValues / sizeof kValues[0]);
  return kValues[(lane * 5 + component * 3 + reg * 7) % count];
}

// One level, the same address mode on both axes, no mipmaps.
void Configure(raster::Sampler* sampler, const RasterTexture& texture, DWORD address, DWORD filter) {
  // Indexed by the D3DSAMP_ constants; states not set below stay 0.
  DWORD states[RasterState::kSamplerStates] = {};
  states[D3DSAMP_ADDRESSU] = states[D3DSAMP_ADDRESSV] = address;
  states[D3DSAMP_MAGFILTER] = states[D3DSAMP_MINFILTER] = filter;
  states[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
  sampler->Configure(texture, states);
}

// Values lie by register, then component, then lane, so component k of register r in lane l is at
// (r * 4 + k) * lanes + l. With 13 lanes, r1.y in lane 2 is at 5 * 13 + 2 = 67, and the failure
// messages undo this by division: 67 / 52 = 1, 67 / 13 % 4 = 1, 67 % 13 = 2.
struct Registers {
  std::vector<float> temps;   // r0-r9, then oC0 (pixel) or o0 (vertex)
};

// Runs `program` on one block of lanes with inputs v0-v2 from LaneValue
// and sampler 0 reading a small bilinear texture (keepTemps: as
// ShaderVM::KeepTemps).
Registers RunBlock(const raster::ShaderProgram& program, int lanes, bool keepTemps = true) {
  static DWORD texels[16];
  // The unsigned product wraps at 32 bits, which varies all four channels from texel to texel:
  // texel 0 is 0x81432517, texel 1 is 0x01834527. Every call writes the same values, so two runs
  // read the same texture.
  for (int i = 0; i < 16; ++i) texels[i] = 0x80402010u * static_cast<DWORD>(i + 1) + 0x01030507u;
  RasterTexture texture;
  texture.levelCount = 1;
  texture.levels[0] = {reinterpret_cast<BYTE*>(texels), 16, D3DFMT_A8R8G8B8, 4, 4};
  raster::Sampler sampler;
  Configure(&sampler, texture, D3DTADDRESS_WRAP, D3DTEXF_LINEAR);
  const raster::Sampler* samplers[1] = {&sampler};

  // Loaded as c0 and c1; the other float constants are 0.
  const float c[2][4] = {{0.5f, -2.0f, 0.0f, 1.5f}, {0.25f, 3.0f, -0.75f, 1.0f}};
  std::vector<float> floats(4 * 256, 0.0f);
  std::memcpy(floats.data(), c, sizeof c);
  // The zeros do not stop the loop: by the rules of D3D9, the `defi i0` in the shader text takes
  // precedence over integer constants set from outside.
  int ints[16][4] = {};
  BOOL bools[16] = {};
  auto constants = std::make_unique<raster::ShaderConstants>();
  constants->Load(program, floats.data(), 256, &ints[0][0], bools);
  auto vm = std::make_unique<raster::ShaderVM>();
  vm->KeepTemps(keepTemps);
  vm->Configure(&program, constants.get(), samplers, 1, 1.0f);
  // Filled for the whole block even when fewer lanes run, so the lanes past the count hold awkward
  // values too.
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k)
      for (int l = 0; l < kShaderLanes; ++l) vm->input[r].c[k][l] = LaneValue(l, k, r);
  // Components a body never writes, such as r7.y in the arithmetic case, are compared as well, so
  // both runs must start from the same known values.
  for (int r = 0; r < 10; ++r)
    for (int k = 0; k < 4; ++k) std::fill(vm->temp[r].c[k], vm->temp[r].c[k] + kShaderLanes, 0.0f);
  for (int k = 0; k < 4; ++k) {
    std::fill(vm->colorOut[0].c[k], vm->colorOut[0].c[k] + kShaderLanes, 0.0f);
    std::fill(vm->output[0].c[k], vm->output[0].c[k] + kShaderLanes, 0.0f);
  }
  // All lanes start alive and no body kills a pixel, so Run is expected to return true.
  uint8_t alive[kShaderLanes];
  std::memset(alive, 1, sizeof alive);
  EXPECT_TRUE(vm->Run(lanes, alive));
  Registers out;
  auto keep = [&](const raster::ShaderVec& v) {
    for (int k = 0; k < 4; ++k) out.temps.insert(out.temps.end(), v.c[k], v.c[k] + lanes);
  };
  // Only r0-r9 are cleared and copied out; a body using a higher temporary would have it neither
  // reset nor compared.
  for (int r = 0; r < 10; ++r) keep(vm->temp[r]);
  keep(program.pixel ? vm->colorOut[0] : vm->output[0]);
  return out;
}

// `body` holds instructions alone, because it is placed after PathHead both bare and between `rep
// i0` and `endrep`. It must end with a newline, or `endrep` would join its last line, and may read
// only what the head declares and RunBlock sets up.
struct PathCase {
  const char* name;
  bool pixel;
  const char* body;
};

// Both path tests run these cases. In the third, swizzles make one component need the old value of
// another: with r0 = (1, 2, 3, 4), `add r0, r0.yzwx, r0` gives (3, 5, 7, 5), but storing x before
// computing w would make w 4 + 3 = 7.
const PathCase kCases[] = {
    {"arithmetic", true,
     "add r0, v0, v1\n"
     "sub r1, v0, v2.yzxw\n"
     "mul r2, r0, c0\n"
     "mad r3, r1, v2, c1.x\n"
     "lrp r4, v2, v0, v1\n"
     "dp3 r5.x, v0, v1\n"
     "dp4 r5.y, v0, v2\n"
     "dp2add r5.z, v0, v1, c1.y\n"
     "rcp r5.w, v0.x\n"
     "mov r6, -v1.wzyx\n"
     "mad r7.xz, v0_abs, c0.y, -v2\n"
     "mov oC0, r3\n"},
    {"selects and clamps", true,
     "min r0, v0, v1\n"
     "max r1, v0, c1\n"
     "cmp r2, v0, v1, v2\n"
     "abs r3, v1\n"
     "add_sat r4, v0, v1\n"
     "mul_sat r5.yw, v0, v2\n"
     "dp3_sat r6, v0, v1\n"
     "frc r7, v1\n"
     "rsq r8, v0.y\n"
     "mov_sat oC0, v2\n"},
    {"registers read and written at once", true,
     "mov r0, v0\n"
     "add r0, r0.yzwx, r0\n"
     "mov r1, v1\n"
     "mul r1.xy, r1.yxzw, r1\n"
     "mov r2, v2\n"
     "dp4 r2.z, r2, r2\n"
     "mad r2, r2.wzyx, r2, r2\n"
     "mov r3, v0\n"
     "texld r3, r3, s0\n"
     "texld r4.xz, v1, s0\n"
     "mov oC0, r0\n"},
    {"vertex comparisons", false,
     "slt r0, v0, v1\n"
     "sge r1, v0, v2\n"
     "mov r2, v1\n"
     "sge r2, r2.wxyz, r2\n"
     "mov o0, r0\n"},
};

// The straight and the looped program share this head, so `i0` is defined in both and the loop is
// their only difference. Its first component, 1, is the repeat count. v0-v2 match the three input
// registers RunBlock fills.
std::string PathHead(bool pixel) {
  return std::string(pixel ? "ps_3_0\n"
                             "dcl_texcoord0 v0\n"
                             "dcl_texcoord1 v1\n"
                             "dcl_color0 v2\n"
                             "dcl_2d s0\n"
                           : "vs_3_0\n"
                             "dcl_position v0\n"
                             "dcl_texcoord0 v1\n"
                             "dcl_color0 v2\n"
                             "dcl_position o0\n") +
         "defi i0, 1, 0, 0, 0\n";
}

// Assembles each body twice, bare and inside the loop, runs both on equal inputs and compares all
// ten temporaries and the output register.
TEST(SoftwareDeviceShaderPaths, PreparedOperationsMatchTheInterpreter) {
  for (const PathCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string head = PathHead(c.pixel);
    raster::ShaderProgram straight, looped;
    ASSERT_TRUE(Assemble(head + c.body, c.pixel, &straight));
    ASSERT_TRUE(Assemble(head + "rep i0\n" + c.body + "endrep\n", c.pixel, &looped));
    // A full block and a partial one; 13 is no multiple of 4 or 8, so the lanes do not divide
    // evenly into vectors of those widths. The block must have at least 13 lanes.
    for (int lanes : {kShaderLanes, 13}) {
      SCOPED_TRACE(lanes);
      const Registers a = RunBlock(straight, lanes), b = RunBlock(looped, lanes);
      // The loop below indexes both vectors by the size of the first.
      ASSERT_EQ(a.temps.size(), b.temps.size());
      int differ = 0;
      for (size_t i = 0; i < a.temps.size(); ++i) {
        // Comparing bytes tells -0 from 0, which == would call equal. Two NaNs pass whatever their
        // bits, as == would reject them.
        const bool same = std::memcmp(&a.temps[i], &b.temps[i], sizeof(float)) == 0 ||
                          (std::isnan(a.temps[i]) && std::isnan(b.temps[i]));
        // `differ` rises at each mismatch, but only the first five are printed; the check after
        // the loop gives the full number.
        if (!same && differ++ < 5)
          ADD_FAILURE() << "register " << i / (4 * lanes) << " component " << i / lanes % 4 << " lane " << i % lanes
                        << ": " << a.temps[i] << " straight, " << b.temps[i] << " in a loop";
      }
      EXPECT_EQ(differ, 0);
    }
  }
}

// Callers reading only outputs let straight programs keep temporaries in
// shared rows, drop writes nobody reads and compute a temporary copied
// into an output in the output: the outputs stay bit for bit those of the
// interpreter.
TEST(SoftwareDeviceShaderPaths, SharedTemporariesGiveTheSameOutputs) {
  std::vector<PathCase> cases(std::begin(kCases), std::end(kCases));
  // oC0 is put together from two temporaries through swizzles: x = r5.z, z = r5.x, y = r4.x and w
  // = r4.y.
  cases.push_back({"copies into the output", true,
                   "mul r0, v0, v1\n"
                   "cmp r1, r0, v1, v2\n"           // r1.w overwritten unread
                   "mul r1.w, v0.w, v2.w\n"
                   "add r2, r1, c0\n"
                   "mov r3, r2\n"
                   "mad r4.xy, r3, c1, v0\n"
                   "texld r5, r3, s0\n"
                   "add r6, r5, r0\n"               // never read
                   "mov oC0.xz, r5.zyxw\n"
                   "mov oC0.yw, r4.xxyy\n"});
  // A copy must keep the value its source had at that moment. oC0.y ends as the first r0.x and
  // oC0.w as the first r1.w, although both temporaries are written again later, while oC0.x is
  // replaced by r7.
  cases.push_back({"copies read again or repeated", true,
                   "add r0, v0, v1\n"
                   "mov oC0.xy, r0.xxzw\n"          // one row into two outputs
                   "mul r1, r0, v2\n"
                   "mov oC0.zw, r1\n"
                   "mul r1.w, r1.z, v0.x\n"         // r1 written again after its copy
                   "add r0.x, r1.w, c0.y\n"
                   "mov r7, r0.x\n"
                   "mov oC0.x, r7\n"});
  // For `mul r6.yzw, r5.xxyz, v1` and the add after it, r6.z needs the old r5.y. Joining the two
  // one component at a time would store the new r5.y before z had read it.
  cases.push_back({"multiplies feeding the next operation", true,
                   "mad r0, v0, c0, v1\n"
                   "max r0, r0, v2\n"               // the same register
                   "mul r1, v1, c1\n"
                   "add r2, v2, r1\n"               // as the second source
                   "mad r3.xy, r2, v0, c0.x\n"
                   "sub r3.xy, r3, v1\n"
                   "mul r4, r0, v0\n"
                   "min r5, r4, r2\n"
                   "add r9, r4.x, c1.y\n"           // r4 read again: not kept in registers
                   "mul r6.yzw, r5.xxyz, v1\n"
                   "add r5.yzw, r6, c1\n"           // writes a row the multiply reads for another component
                   "mad r7, r3.xyxy, r5, v2\n"
                   "mul r8, r7, r0\n"
                   "add oC0, r8, r9\n"});          // into an output
  // o0.y must come out as c1.x, 0.25, since r1.y is replaced between the max and the copy.
  cases.push_back({"vertex copies", false,
                   "mul r0, v0, c0\n"
                   "mad r0, v1, c1, r0\n"
                   "max r1, r0, v2\n"
                   "mov r1.y, c1.x\n"
                   "mov o0, r1\n"});
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    raster::ShaderProgram straight, looped;
    ASSERT_TRUE(Assemble(PathHead(c.pixel) + c.body, c.pixel, &straight));
    ASSERT_TRUE(Assemble(PathHead(c.pixel) + "rep i0\n" + c.body + "endrep\n", c.pixel, &looped));
    for (int lanes : {kShaderLanes, 13}) {
      SCOPED_TRACE(lanes);
      const Registers a = RunBlock(straight, lanes, false), b = RunBlock(looped, lanes, false);
      // The output register comes last.
      const size_t first = a.temps.size() - 4 * static_cast<size_t>(lanes);
      ASSERT_EQ(a.temps.size(), b.temps.size());
      // Earlier entries are skipped because temporaries need not match when rows are shared. With
      // 13 lanes the output starts at 572 - 52 = 520.
      for (size_t i = first; i < a.temps.size(); ++i) {
        const bool same = std::memcmp(&a.temps[i], &b.temps[i], sizeof(float)) == 0 ||
                          (std::isnan(a.temps[i]) && std::isnan(b.temps[i]));
        // The first mismatch ends the whole test, unlike the counting in the test above.
        ASSERT_TRUE(same) << "component " << (i - first) / lanes << " lane " << i % lanes << ": " << a.temps[i]
                          << " straight, " << b.temps[i] << " in a loop";
      }
    }
  }
}

// Texture reads round coordinates to texels the same way at any count of
// lanes, and hold coordinates far outside the texture (infinities, NaN,
// values past the int range) to its edges (clamp), its first texel (wrap)
// or the texel of the int range's ends (mirror; NaN reads texel 0).
TEST(SoftwareDeviceShaderPaths, TextureReadsHoldAwkwardCoordinates) {
  DWORD texels[16];
  // Red identifies the texel: i * 16 + 5 is at most 245 and so fits its byte. In row 0 the columns
  // read 5, 21, 37 and 53.
  for (int i = 0; i < 16; ++i) texels[i] = 0xFF000000u | static_cast<DWORD>(i * 16 + 5) << 16 | static_cast<DWORD>(i);
  RasterTexture texture;
  texture.levelCount = 1;
  texture.levels[0] = {reinterpret_cast<BYTE*>(texels), 16, D3DFMT_A8R8G8B8, 4, 4};
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Columns for a texture 4 texels wide. For u = 1.6, 1.6 * 4 = 6.4 gives texel 6: clamp holds it
  // to 3, wrap takes 6 - 4 = 2, mirror takes 7 - 6 = 1. For u = -0.4, -1.6 rounds down to -2,
  // giving 0, 2 and 1.
  struct Case {
    float u;
    int clamped, wrapped, mirrored;   // the texel column read
  };
  // Hides the shader cases of the same name within this test. 2e9 would fit an int by itself, but
  // 2e9 * 4 does not.
  const Case kCases[] = {{nan, 0, 0, 0},   {inf, 3, 0, 2},  {-inf, 0, 0, 1},  {1e10f, 3, 0, 2}, {-1e10f, 0, 0, 1},
                         {0.6f, 2, 2, 2},  {1.6f, 3, 2, 1}, {-0.4f, 0, 2, 1}, {0.99f, 3, 3, 3}, {2e9f, 3, 0, 2}};
  const int count = static_cast<int>(sizeof kCases / sizeof kCases[0]);
  for (DWORD address : {static_cast<DWORD>(D3DTADDRESS_CLAMP), static_cast<DWORD>(D3DTADDRESS_WRAP),
                        static_cast<DWORD>(D3DTADDRESS_MIRROR)}) {
    raster::Sampler sampler;
    // Point filtering reads a single texel, so red is not blended with a neighbour's.
    Configure(&sampler, texture, address, D3DTEXF_POINT);
    for (int lanes : {kShaderLanes, 13}) {
      SCOPED_TRACE(testing::Message() << "address " << address << " lanes " << lanes);
      alignas(32) float u[kShaderLanes], v[kShaderLanes], rows[4][kShaderLanes];
      // The ten cases repeat across the lanes; a table of more than 13 rows would not be covered
      // by the 13-lane run. v = 0.1 stays in row 0 under each address mode.
      for (int l = 0; l < kShaderLanes; ++l) u[l] = kCases[l % count].u, v[l] = 0.1f;
      float* const out[4] = {rows[0], rows[1], rows[2], rows[3]};
      sampler.Sample(u, v, nullptr, lanes, out);
      for (int l = 0; l < lanes; ++l) {
        const Case& c = kCases[l % count];
        const int column = address == D3DTADDRESS_CLAMP  ? c.clamped
                           : address == D3DTADDRESS_WRAP ? c.wrapped
                                                         : c.mirrored;
        // Rounding is needed because red comes back as a fraction of 255, and the product may fall
        // just below the whole number.
        EXPECT_EQ(column * 16 + 5, static_cast<int>(std::lround(rows[0][l] * 255.0f))) << "u " << c.u;
      }
    }
  }
}

// Colour outputs a program leaves unwritten read 0 in every draw, also
// after a draw whose program wrote them all (the device's pixel stage and
// its registers are reused) and when the only write is predicated off.
TEST(SoftwareDeviceShaderPaths, UnwrittenColourOutputsReadZero) {
  struct Draw {
    const char* body;
    DWORD pixel;
  };
  // Pixels are ARGB: 1 gives FF, 0.5 gives 80 and 0.25 gives 40. The order matters: the second
  // draw leaves alpha unwritten after one that wrote 0.25, so a leftover would show as 40 instead
  // of 00. In the fourth, c0.z > c0.x is 0 > 1, so the predicate is false and nothing is written.
  // Each pixel value differs from the one before, so a draw that changed nothing also fails.
  const Draw kDraws[] = {
      {"mov oC0.xy, c0\nmov oC0.zw, c1\n", 0x40FF8040u},
      {"mov oC0.xyz, c0\n", 0x00FF8000u},
      {"mov oC0, c1\n", 0x40000040u},
      {"setp_gt p0, c0.z, c0.x\n(p0) mov oC0, c0\n", 0x00000000u},
      {"mov oC0.xyw, c0\nmov oC0.z, c1.w\n", 0xFFFF8040u},
  };
  const UINT size = 4;
  std::vector<DWORD> target(size * size, 0x12345678u);
  RasterState state;
  d3d9sw::FillDefaultRenderStates(state.renderStates, true, 64.0f);
  for (UINT i = 0; i < RasterState::kStages; ++i) {
    d3d9sw::FillDefaultStageStates(state.textureStageStates[i], i);
    d3d9sw::FillDefaultSamplerStates(state.samplerStates[i]);
  }
  // The quad is drawn whichever way its triangles wind.
  state.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
  state.renderStates[D3DRS_LIGHTING] = FALSE;
  state.viewport = {0, 0, size, size, 0.0f, 1.0f};
  state.renderTarget = {reinterpret_cast<BYTE*>(target.data()), static_cast<INT>(size * 4), D3DFMT_A8R8G8B8, size,
                        size};
  // c0 = (1, 0.5, 0, 1), c1 = (0, 0, 0.25, 0.25).
  std::vector<float> constants(4 * 256, 0.0f);
  const float c[8] = {1.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.25f, 0.25f};
  std::copy(c, c + 8, constants.begin());
  int ints[16][4] = {};
  BOOL bools[16] = {};
  // The state holds plain pointers, so these arrays must outlive the draws.
  state.pixelConstantsF = constants.data();
  state.pixelConstantCount = 256;
  state.pixelConstantsI = &ints[0][0];
  state.pixelConstantsB = bools;
  struct Vertex {
    float x, y, z, rhw;
  };
  // D3D9 puts pixel centres at whole coordinates, so a quad from -0.5 to 3.5 covers all 16 pixels.
  const float edge = static_cast<float>(size) - 0.5f;
  const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1}, {edge, -0.5f, 0, 1}, {-0.5f, edge, 0, 1}, {edge, edge, 0, 1}};
  RasterDraw draw;
  draw.primitiveType = D3DPT_TRIANGLESTRIP;
  draw.primitiveCount = 2;
  draw.vertices.fvf = D3DFVF_XYZRHW;
  draw.vertices.data[0] = reinterpret_cast<const BYTE*>(quad);
  draw.vertices.stride[0] = sizeof(Vertex);
  draw.vertices.size[0] = sizeof quad;
  // Created outside the loop and kept to one thread, so later draws meet whatever an earlier one
  // left behind; a new rasterizer for each draw would not test that.
  Rasterizer rasterizer;
  rasterizer.SetThreadCount(1);
  for (const Draw& d : kDraws) {
    SCOPED_TRACE(d.body);
    raster::ShaderProgram program;
    ASSERT_TRUE(Assemble(std::string("ps_3_0\n") + d.body, true, &program));
    // `program` lasts for one pass of the loop, so the pointer has to be set again before each
    // Draw.
    state.pixelShader = &program;
    rasterizer.Draw(state, draw);
    for (UINT i = 0; i < size * size; ++i) EXPECT_EQ(d.pixel, target[i]) << std::hex << target[i] << " at " << i;
  }
}

}  // namespace
