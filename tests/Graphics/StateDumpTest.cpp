/*
 * Checks the dump of the Direct3D 9 device state: first the functions that turn state numbers and
 * values into text, then the files written for a live device. The fixture makes a work folder the
 * current directory, because the dump creates its folder relative to it. Tests set states or
 * textures, call DumpDeviceState with a folder name and read the text files or look for the
 * bitmaps. The last one combines both halves by dumping into a folder name made from an object
 * name that contains a parent path.
 */
#include "DeviceStateDump.h"
#include "DeviceStateManager.h"
#include "GraphicsDeviceFixture.h"

#include <d3dx9.h>
#include <platform/paths.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Direct3D passes float states as the bit pattern in a DWORD, so 1.0f travels as 0x3F800000.
// Copying the bytes keeps the pattern, where a cast would convert the value to 1.
DWORD FloatBits(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// A state's kind decides how its value is written: as a truth value, an enumeration name, a float
// or eight hex digits. An enumeration value without a name, such as 9 for BlendOp, gives an empty
// text. A state that is not in the table gives the same "Undefined" text, with its number, for
// both name and value.
TEST(StateDumpNamesTest, RenderStateValuesByKind) {
  struct Case {
    DWORD state, value;
    const char* name;
    const char* text;
  } cases[] = {
      {D3DRS_ZENABLE, 1, "ZEnable", "True"},
      {D3DRS_ZWRITEENABLE, 0, "ZWriteEnable", "False"},
      {D3DRS_SRCBLEND, 5, "SrcBlend", "SrcAlpha"},
      {D3DRS_FOGSTART, FloatBits(1.0f), "FogStart", "1.000000"},
      {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF, "TextureFactor", "0xffffffff"},
      {D3DRS_WRAP3, 5, "Wrap3", "0x00000005"},
      {D3DRS_BLENDOP, 9, "BlendOp", ""},
      {D3DRS_ZFUNC, 4, "ZFunc", "LessEqual"},
      {D3DRS_FOGVERTEXMODE, 0, "FogVertexMode", "None"},
      {D3DRS_VERTEXBLEND, 256, "VertexBlend", "0Weights"},
      {D3DRS_MULTISAMPLEMASK, 0xFF, "MustisampleMask", "0x000000ff"},
      {D3DRS_DEPTHBIAS, 0, "DepthBias", "0x00000000"},
      {D3DRS_SRGBWRITEENABLE, 1, "Undefined: 194", "Undefined: 194"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, RenderStateName(c.state)) << c.state;
    EXPECT_EQ(c.text, RenderStateValueName(c.state, c.value)) << c.state;
  }
}

// Argument values are matched whole: D3DTA_TEXTURE has a name, but combined with the
// D3DTA_ALPHAREPLICATE flag it has none and gives an empty text. The operation 27 lies just past
// the last defined one, 26, and is treated the same way.
TEST(StateDumpNamesTest, TextureStageValuesByType) {
  struct Case {
    DWORD type, value;
    const char* name;
    const char* text;
  } cases[] = {
      {D3DTSS_COLOROP, D3DTOP_MODULATE, "ColorOp", "Modulate"},
      {D3DTSS_ALPHAOP, 27, "AlphaOp", ""},
      {D3DTSS_COLORARG1, D3DTA_TEXTURE, "ColorArg1", "Texture"},
      {D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, "ColorArg1", ""},
      {D3DTSS_RESULTARG, D3DTA_TEMP, "ResultArg", "Temp"},
      {D3DTSS_BUMPENVMAT01, FloatBits(0.5f), "BumpenvMat01", "0.500000"},
      {D3DTSS_BUMPENVLOFFSET, FloatBits(0.0f), "BumpenvLoffSet", "0.000000"},
      {D3DTSS_TEXCOORDINDEX, 0x10001, "TexcoordIndex", "0x00010001"},
      {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_PROJECTED, "TextureTransformFlags", "Projected"},
      {D3DTSS_CONSTANT, 0, "Undefined: 32", "Undefined: 32"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, TextureStageStateName(c.type)) << c.type;
    EXPECT_EQ(c.text, TextureStageStateValueName(c.type, c.value)) << c.type;
  }
}

// Colons and both slashes become underscores, and so does each dot of a pair, while a single dot
// stays. In "a.b.../c" the first two of the three dots are replaced and the third is kept, which
// gives "a.b__._c". The mesh and pass numbers are padded to two digits.
TEST(StateDumpNamesTest, FolderNamesStayInTheirFolder) {
  EXPECT_EQ("House_Mesh03_Pass01", RenderInfoFolderName("House", 3, 1));
  EXPECT_EQ("___x_Mesh00_Pass00", RenderInfoFolderName("..\\x", 0, 0));
  EXPECT_EQ("C__Windows_a_Mesh00_Pass12", RenderInfoFolderName("C:\\Windows/a", 0, 12));
  EXPECT_EQ("a.b__._c_Mesh01_Pass00", RenderInfoFolderName("a.b.../c", 1, 0));
}

class StateDumpTest : public GraphicsDeviceTest {
 protected:
  void SetUp() override {
    GraphicsDeviceTest::SetUp();
    CreateDevice();
    char folder[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, folder);
    previousFolder_ = folder;
    // The results are not checked, since the folders may already exist; the assertion on changing
    // into the work folder covers a real failure.
    CreateDirectoryA("C:\\dumps", nullptr);
    CreateDirectoryA("C:\\dumps\\work", nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\dumps\\work"));
  }
  void TearDown() override {
    // A bound texture is referenced by the device. The tests release only their own references, so
    // clearing the stages lets the textures go before the device is torn down.
    for (DWORD stage = 0; stage < 8; ++stage) device_->SetTexture(stage, nullptr);
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    SetCurrentDirectoryA(previousFolder_.c_str());
    GraphicsDeviceTest::TearDown();
  }

  static std::string Read(const std::string& windowsPath) {
    // Binary mode keeps the carriage returns, which a text mode read could swallow on Windows. A
    // file that cannot be opened yields an empty string.
    std::ifstream in(Platform::NativePath(windowsPath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static bool Exists(const std::string& windowsPath) {
    return GetFileAttributesA(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // Lines of a CR LF file; false in `allCrLf` when a line ends otherwise.
  static std::vector<std::string> Lines(const std::string& text, bool* allCrLf) {
    std::vector<std::string> lines;
    *allCrLf = !text.empty() && text.back() == '\n';
    // Each line is returned without its ending, whichever kind it has: "a\r\nb\n" gives "a" and
    // "b" and sets the flag to false because of the second line. Text after the last line feed is
    // not returned, but it makes the flag false as well.
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      if (end == 0 || text[end - 1] != '\r') *allCrLf = false;
      lines.push_back(text.substr(start, end - start - (end > start && text[end - 1] == '\r' ? 1 : 0)));
      start = end + 1;
    }
    return lines;
  }

  // With levels at 0, Direct3D creates the whole mipmap chain down to 1 x 1. The caller releases
  // the texture.
  IDirect3DTexture9* MakeTexture(UINT size, UINT levels) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateTexture(size, size, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                             nullptr));
    return texture;
  }

  std::string previousFolder_;
};

TEST_F(StateDumpTest, TextFilesCarryEveryStateInCrLfLines) {
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  // 9 is no defined blend operation. It checks that a value without a name still gets its line,
  // with nothing after the equals sign, so the line count stays fixed.
  states->SetRenderState(D3DRS_BLENDOP, 9);
  device_->SetRenderState(D3DRS_FOGSTART, FloatBits(1.0f));  // the device's own default is 0.0
  states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE);
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 1.5f, 0, 0);
  states->SetTransform(D3DTS_WORLD, &world);

  DumpDeviceState("Dump");
  bool crlf = false;
  std::vector<std::string> lines = Lines(Read("C:\\dumps\\work\\Dump\\RenderStates.txt"), &crlf);
  EXPECT_TRUE(crlf);
  ASSERT_EQ(65u, lines.size());
  EXPECT_EQ("ZEnable = True", lines[0]);
  EXPECT_EQ("SrcBlend = SrcAlpha", lines[6]);
  EXPECT_EQ("FogStart = 1.000000", lines[14]);
  EXPECT_EQ("DepthBias = 0x00000000", lines[17]);
  EXPECT_EQ("TextureFactor = 0xffffffff", lines[27]);
  EXPECT_EQ("BlendOp = ", lines[64]);

  lines = Lines(Read("C:\\dumps\\work\\Dump\\TextureStageStates.txt"), &crlf);
  EXPECT_TRUE(crlf);
  // Each of the 8 stages takes 18 lines, a heading and 17 indented states, so entry i of a stage
  // is found at stage * 18 + i.
  ASSERT_EQ(8u * 18, lines.size());
  for (unsigned stage = 0; stage < 8; ++stage) {
    EXPECT_EQ("Stage: " + std::to_string(stage), lines[stage * 18]);
    for (unsigned i = 1; i < 18; ++i) EXPECT_EQ('\t', lines[stage * 18 + i][0]);
  }
  EXPECT_EQ("\tColorArg1 = ", lines[2]);
  // By default each stage uses the texture coordinates of its own index, so stage 1 shows 1 here.
  EXPECT_EQ("\tTexcoordIndex = 0x00000001", lines[18 + 11]);

  lines = Lines(Read("C:\\dumps\\work\\Dump\\Matrices.txt"), &crlf);
  EXPECT_TRUE(crlf);
  // Each of the 11 matrices takes a heading and four rows. The texture matrices start with the
  // fourth block, at 3 * 5 = 15, and the last one begins at 10 * 5 = 50.
  ASSERT_EQ(11u * 5, lines.size());
  EXPECT_EQ("World:", lines[0]);
  // Direct3D keeps the translation in the fourth row, so the 1.5 set above appears at the start of
  // that line.
  EXPECT_EQ("1.500000 0.000000 0.000000 1.000000 ", lines[4]);
  EXPECT_EQ("Projections:", lines[10]);
  EXPECT_EQ("Texture00:", lines[15]);
  EXPECT_EQ("Texture07:", lines[50]);

  std::string material = Read("C:\\dumps\\work\\Dump\\Material.txt");
  EXPECT_EQ(0u, material.find("Ambient: R:"));
  EXPECT_NE(std::string::npos, material.find("\r\nPower: 0.000000\r\n"));
  // No shader is set, so both pointers are written as zero, padded to 16 hex digits.
  EXPECT_EQ("VertexShader: 0x0000000000000000\r\nPixelShader: 0x0000000000000000\r\n",
            Read("C:\\dumps\\work\\Dump\\Shaders.txt"));
}

TEST_F(StateDumpTest, TexturesUpToTheFirstEmptyStageBecomeBitmaps) {
  IDirect3DTexture9* chain = MakeTexture(256, 0);
  IDirect3DTexture9* other = MakeTexture(4, 1);
  // 256 halves eight times before it reaches 1, which makes 9 levels, numbered 0 to 8 in the file
  // names.
  ASSERT_EQ(9u, chain->GetLevelCount());
  device_->SetTexture(0, chain);
  // Stage 1 stays empty on purpose. The dump stops at the first stage without a texture, so this
  // one must not be written.
  device_->SetTexture(2, other);
  DumpDeviceState("Textures");
  for (int level = 0; level < 9; ++level)
    EXPECT_TRUE(Exists("C:\\dumps\\work\\Textures\\Texture_0_" + std::to_string(level) + ".bmp")) << level;
  EXPECT_FALSE(Exists("C:\\dumps\\work\\Textures\\Texture_0_9.bmp"));
  EXPECT_FALSE(Exists("C:\\dumps\\work\\Textures\\Texture_2_0.bmp"));

  D3DXIMAGE_INFO info;
  ASSERT_EQ(D3D_OK, D3DXGetImageInfoFromFileA("C:\\dumps\\work\\Textures\\Texture_0_1.bmp", &info));
  // The second number in the name is the level, so level 1 of a 256 texture is 128 wide.
  EXPECT_EQ(128u, info.Width);
  EXPECT_EQ(D3DXIFF_BMP, info.ImageFileFormat);
  chain->Release();
  other->Release();
}

TEST_F(StateDumpTest, CubeFacesAreSavedByName) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateCubeTexture(8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr));
  device_->SetTexture(0, cube);
  DumpDeviceState("Cube");
  // Six faces with two levels each make 12 files, with the face name standing between stage and
  // level.
  for (const char* face : {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"})
    for (int level = 0; level < 2; ++level)
      EXPECT_TRUE(Exists(std::string("C:\\dumps\\work\\Cube\\Texture_0_") + face + "_" + std::to_string(level) +
                         ".bmp"))
          << face << level;
  cube->Release();
}

TEST_F(StateDumpTest, ObjectNameWithParentFolderDumpsInItsOwnFolder) {
  // The name becomes "___Escape_Mesh01_Pass02", a plain folder below the work folder. Left as it
  // was, the parent part would have led one level up, next to the work folder.
  std::string folder = RenderInfoFolderName("..\\Escape", 1, 2);
  DumpDeviceState(folder);
  EXPECT_TRUE(Exists("C:\\dumps\\work\\" + folder + "\\RenderStates.txt"));
  EXPECT_FALSE(Exists("C:\\dumps\\Escape_Mesh01_Pass02"));
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("C:\\dumps\\*", &found);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  std::vector<std::string> names;
  // FindFirstFileA already delivers an entry, so it is stored before the search moves on. Listing
  // the parent folder catches a stray dump under any name, not just the one checked above.
  do names.push_back(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  for (const std::string& name : names) EXPECT_TRUE(name == "." || name == ".." || name == "work") << name;
}

}  // namespace
