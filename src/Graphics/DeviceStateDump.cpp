/*
 * Writes the current device state into a folder as text files and bitmaps for a person to read.
 * DumpDeviceState makes the folder, then runs the writers in turn: render states, texture stage
 * states, matrices, bound textures, material and shader pointers. The state writers walk fixed
 * lists of numbers, read each value from the device and turn both into words through the name
 * tables. Each text file is opened on its own, and one that cannot be opened is skipped while the
 * rest go on. The device comes from the state manager and has to exist before a dump.
 */
#include "DeviceStateDump.h"

#include "ComHolder.h"
#include "DeviceStateManager.h"
#include "Log.h"

#include <d3dx9.h>
#include <windows.h>

#include <cinttypes>
#include <cstdarg>
#include <cstring>

namespace {

// One row of a lookup table: a Direct3D number and the word printed for it.
struct Name {
  DWORD value;
  const char* name;
};

// Linear search for the whole value; returns null when no row matches, so each caller picks its
// own fallback text.
template <size_t N>
const char* Find(const Name (&table)[N], DWORD value) {
  for (const Name& entry : table)
    if (entry.value == value) return entry.name;
  return nullptr;
}

// Keyed by D3DRENDERSTATETYPE number. The words go into the dump exactly as spelled here, so
// editing one changes the output.
const Name kRenderStateNames[] = {
    {7, "ZEnable"}, {8, "FillMode"}, {9, "ShadeMode"}, {14, "ZWriteEnable"}, {15, "AlphaTestEnable"},
    {16, "LastPixel"}, {19, "SrcBlend"}, {20, "DestBlend"}, {22, "CullMode"}, {23, "ZFunc"}, {24, "AlphaRef"},
    {25, "AlphaFunc"}, {26, "DitherEnable"}, {27, "AlphaBlendEnable"}, {28, "FogEnable"}, {29, "SpecularEnable"},
    {34, "FogColor"}, {35, "FogTableMode"}, {36, "FogStart"}, {37, "FogEnd"}, {38, "FogDensity"},
    {48, "RangeFogEnable"}, {52, "StencilEnable"}, {53, "StencilFail"}, {54, "StencilZFail"},
    {55, "StencilPass"}, {56, "StencilFunc"}, {57, "StencilRef"}, {58, "StencilMask"},
    {59, "StencilWriteMask"}, {60, "TextureFactor"}, {128, "Wrap0"}, {129, "Wrap1"}, {130, "Wrap2"},
    {131, "Wrap3"}, {132, "Wrap4"}, {133, "Wrap5"}, {134, "Wrap6"}, {135, "Wrap7"}, {136, "Clipping"},
    {137, "Lighting"}, {139, "Ambient"}, {140, "FogVertexMode"}, {141, "ColorVertex"}, {142, "LocalViewer"},
    {143, "NormalizeNormals"}, {145, "DiffuseMaterialSource"}, {146, "SpecularMaterialSource"},
    {147, "AmbientMaterialSource"}, {148, "EmissiveMaterialSource"}, {151, "VertexBlend"},
    {152, "ClipPlaneEnable"}, {154, "PointSize"}, {155, "PointSizeMin"}, {156, "PointSpriteEnable"},
    {157, "PointScaleEnable"}, {158, "PointScaleA"}, {159, "PointScaleB"}, {160, "PointScaleC"},
    {161, "MultisampleAntialias"}, {162, "MustisampleMask"}, {163, "PatchEdgeStyle"},
    {165, "DebugMonitorToken"}, {166, "PointSizeMax"}, {167, "IndexedVertexBlendEnable"},
    {168, "ColorWriteEnable"}, {170, "TweenFactor"}, {171, "BlendOp"}, {195, "DepthBias"},
};

const Name kBlendNames[] = {
    {1, "Zero"}, {2, "One"}, {3, "SrcColor"}, {4, "InvSrcColor"}, {5, "SrcAlpha"}, {6, "InvSrcAlpha"},
    {7, "DestAlpha"}, {8, "InvDestAlpha"}, {9, "DestColor"}, {10, "InvDestColor"}, {11, "SrcAlphaSat"},
    {12, "BothSrcAlpha"}, {13, "BothInvSrcAlpha"},
};
const Name kFillModeNames[] = {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}};
const Name kShadeModeNames[] = {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}};
// Values 2 and 3 are D3DCULL_CW and D3DCULL_CCW; the dump calls them Front and Back.
const Name kCullModeNames[] = {{1, "None"}, {2, "Front"}, {3, "Back"}};
const Name kCompareNames[] = {{1, "Never"},   {2, "Less"},     {3, "Equal"},        {4, "LessEqual"},
                              {5, "Greater"}, {6, "NotEqual"}, {7, "GreaterEqual"}, {8, "Always"}};
// Shared by the table fog mode (35) and the vertex fog mode (140).
const Name kFogModeNames[] = {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}};
const Name kStencilOpNames[] = {{1, "Keep"},    {2, "Zero"},   {3, "Replace"}, {4, "IncrSat"},
                                {5, "DecrSat"}, {6, "Invert"}, {7, "Incr"},    {8, "Decr"}};
const Name kMaterialSourceNames[] = {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}};
const Name kVertexBlendNames[] = {{0, "Disable"},  {1, "1Weights"},   {2, "2Weights"},
                                  {3, "3Weights"}, {255, "Tweening"}, {256, "0Weights"}};
const Name kPatchEdgeNames[] = {{0, "Discrete"}, {1, "Continuous"}};
const Name kBlendOpNames[] = {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"}, {4, "Min"}, {5, "Max"}};

const Name kTextureStageNames[] = {
    {1, "ColorOp"},        {2, "ColorArg1"},       {3, "ColorArg2"},      {4, "AlphaOp"},
    {5, "AlphaArg1"},      {6, "AlphaArg2"},       {7, "BumpenvMat00"},   {8, "BumpenvMat01"},
    {9, "BumpenvMat10"},   {10, "BumpenvMat11"},   {11, "TexcoordIndex"}, {22, "BumpenvScale"},
    {23, "BumpenvLoffSet"}, {24, "TextureTransformFlags"}, {26, "ColorArg0"}, {27, "AlphaArg0"},
    {28, "ResultArg"},
};
const Name kTextureOpNames[] = {
    {1, "Disable"},
    {2, "SelectArg1"},
    {3, "SelectArg2"},
    {4, "Modulate"},
    {5, "Modulate2x"},
    {6, "Modulate4x"},
    {7, "Add"},
    {8, "AddSigned"},
    {9, "AddSigned2x"},
    {10, "Subtract"},
    {11, "AddSmooth"},
    {12, "BlendDiffuseAlpha"},
    {13, "BlendTextureAlpha"},
    {14, "BlendFactorAlpha"},
    {15, "BlendTextureAlphaPM"},
    {16, "BlendCurrentAlpha"},
    {17, "Premodulate"},
    {18, "ModulateAlpha_AddColor"},
    {19, "ModulateAlpha_AddAlpha"},
    {20, "ModulateInvAlpha_AddColor"},
    {21, "ModulateInvColor_AddAlpha"},
    {22, "BumpenvMap"},
    {23, "BumpenvMapLuminance"},
    {24, "DotProduct3"},
    {25, "MultiplyAdd"},
    {26, "Lerp"},
};
// Values 16 and 32 are modifier bits that Direct3D combines with an argument, but the lookup
// compares whole values: 2 prints Texture, while 18 (2 + 16) matches no row and prints as empty
// text.
const Name kTextureArgNames[] = {{0, "Diffuse"},     {1, "Current"},     {2, "Texture"},
                                 {3, "TFactor"},     {4, "Specular"},    {5, "Temp"},
                                 {15, "SelectMask"}, {16, "Complement"}, {32, "AlphaReplicate"}};
// The same whole-value rule holds here: 256 alone prints Projected, 256 + 3 prints nothing.
const Name kTransformFlagNames[] = {{0, "Disable"}, {1, "Count1"}, {2, "Count2"},
                                    {3, "Count3"},  {4, "Count4"}, {256, "Projected"}};

// The 65 render states written, in order.
const DWORD kDumpedRenderStates[] = {
    7,   8,   9,   14,  15,  16,  19,  20,  22,  27,  28,  29,  34,  35,  36,  37,  38,  195, 48,  52,  53,  54,
    55,  56,  57,  58,  59,  60,  128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 139, 140, 141, 142, 143, 145,
    146, 147, 148, 151, 152, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 165, 166, 167, 168, 170, 171,
};
// Sets the order of the lines under each stage. A number added here also needs a row in
// kTextureStageNames and a case in TextureStageStateValueName, or it prints as Undefined.
const DWORD kDumpedTextureStageStates[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23, 24, 26, 27, 28};

// Turns a failed Find into empty text, because building a std::string from a null pointer is
// undefined behaviour.
std::string Text(const char* name) { return name ? name : ""; }

std::string Undefined(DWORD value) { return FormatString("Undefined: %u", static_cast<unsigned>(value)); }

// Direct3D hands float states over as the raw bits in a DWORD. Copying the bits keeps the number,
// where a cast would convert the integer: 0x3F800000 prints as 1.000000.
std::string FloatText(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return FormatString("%f", f);
}

std::string HexText(DWORD value) { return FormatString("0x%08x", static_cast<unsigned>(value)); }

bool IsOneOf(DWORD value, std::initializer_list<DWORD> list) {
  for (DWORD v : list)
    if (v == value) return true;
  return false;
}

// A file written as text mode writes it on the original platform: every
// line break as CR LF.
class CTextFile {
 public:
  // Binary mode keeps the C runtime from translating line breaks, since Write adds the CR itself;
  // text mode on Windows would give CR CR LF. A failed open leaves a null pointer, which callers
  // test with IsOpen.
  explicit CTextFile(const std::string& path) : m_pFile(fopen(path.c_str(), "wb")) {}
  ~CTextFile() {
    if (m_pFile) fclose(m_pFile);
  }
  // A copy would share the FILE pointer and close it a second time.
  CTextFile(const CTextFile&) = delete;
  CTextFile& operator=(const CTextFile&) = delete;

  bool IsOpen() const { return m_pFile != nullptr; }
  FILE* Get() const { return m_pFile; }

 private:
  FILE* m_pFile;
};

// Puts a CR before each LF, so callers pass plain \n; text that already holds CR LF would get a
// second CR. The file has to be open.
void Write(FILE* file, const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  fwrite(out.data(), 1, out.size(), file);
}

// Always 16 upper-case digits, zero-padded, so a null pointer prints as 0x followed by 16 zeros.
std::string PointerText(const void* pointer) {
  return FormatString("0x%016" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
}

// Asks the manager on each call instead of keeping a copy, so a replaced device is picked up.
// Callers use the result without a null check.
IDirect3DDevice9* Device() { return DeviceStateManager::Instance()->m_pDevice; }

}  // namespace

std::string RenderStateName(DWORD state) {
  const char* name = Find(kRenderStateNames, state);
  return name ? name : Undefined(state);
}

// Chooses a format by state number: first the three groups below, then a name table for the
// enumerated states. State 19 with value 5 gives SrcAlpha. A value its table does not hold gives
// empty text, and a state that fits no group gives Undefined with the state number.
std::string RenderStateValueName(DWORD state, DWORD value) {
  // Any nonzero value counts as True, so ZEnable 2 (D3DZB_USEW) and each nonzero ColorWriteEnable
  // mask read the same as 1.
  if (IsOneOf(state, {7, 14, 15, 16, 26, 27, 28, 29, 48, 52, 136, 137, 141, 142, 143, 152, 156, 157, 161, 165, 167,
                      168}))
    return value ? "True" : "False";
  // Colours, masks, references and the wrap flags are shown as raw bits; DepthBias (195) is in
  // this group too, so its float appears as its bit pattern.
  if (IsOneOf(state, {24, 34, 57, 58, 59, 60, 139, 162, 195}) || (state >= 128 && state <= 135))
    return HexText(value);
  if (IsOneOf(state, {36, 37, 38, 154, 155, 158, 159, 160, 166, 170})) return FloatText(value);
  switch (state) {
    case 19:
    case 20:
      return Text(Find(kBlendNames, value));
    case 8:
      return Text(Find(kFillModeNames, value));
    case 9:
      return Text(Find(kShadeModeNames, value));
    case 22:
      return Text(Find(kCullModeNames, value));
    case 23:
    case 25:
    case 56:
      return Text(Find(kCompareNames, value));
    case 35:
    case 140:
      return Text(Find(kFogModeNames, value));
    case 53:
    case 54:
    case 55:
      return Text(Find(kStencilOpNames, value));
    case 145:
    case 146:
    case 147:
    case 148:
      return Text(Find(kMaterialSourceNames, value));
    case 151:
      return Text(Find(kVertexBlendNames, value));
    case 163:
      return Text(Find(kPatchEdgeNames, value));
    case 171:
      return Text(Find(kBlendOpNames, value));
    default:
      return Undefined(state);
  }
}

std::string TextureStageStateName(DWORD type) {
  const char* name = Find(kTextureStageNames, type);
  return name ? name : Undefined(type);
}

// Works like RenderStateValueName for texture stages: operations and arguments go through tables,
// and the bump matrix, scale and offset print as floats.
std::string TextureStageStateValueName(DWORD type, DWORD value) {
  switch (type) {
    case 1:
    case 4:
      return Text(Find(kTextureOpNames, value));
    case 2:
    case 3:
    case 5:
    case 6:
    case 26:
    case 27:
    case 28:
      return Text(Find(kTextureArgNames, value));
    case 7:
    case 8:
    case 9:
    case 10:
    case 22:
    case 23:
      return FloatText(value);
    // Hex keeps the two halves readable: the coordinate set sits in the low word and the
    // D3DTSS_TCI generation flags in the high word.
    case 11:
      return HexText(value);
    case 24:
      return Text(Find(kTransformFlagNames, value));
    default:
      return Undefined(type);
  }
}

// Writes one line per listed state, such as "CullMode = Back" for state 22 with value 3.
void WriteRenderStates(const std::string& path) {
  CTextFile file(path);
  if (!file.IsOpen()) return;
  for (DWORD state : kDumpedRenderStates) {
    // Preset because the result of the read is not checked; the line then has a defined value to
    // print.
    DWORD value = 0;
    Device()->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value);
    Write(file.Get(), RenderStateName(state) + " = " + RenderStateValueName(state, value) + "\n");
  }
}

void WriteTextureStageStates(const std::string& path) {
  CTextFile file(path);
  if (!file.IsOpen()) return;
  // Covers the eight fixed-function blending stages; each gets a heading followed by tab-indented
  // lines.
  for (DWORD stage = 0; stage < 8; ++stage) {
    Write(file.Get(), FormatString("Stage: %u\n", static_cast<unsigned>(stage)));
    for (DWORD type : kDumpedTextureStageStates) {
      DWORD value = 0;
      Device()->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &value);
      Write(file.Get(), "\t" + TextureStageStateName(type) + " = " + TextureStageStateValueName(type, value) + "\n");
    }
  }
}

// Writes four lines of four numbers, each number followed by a space, the last one included. In
// Direct3D's row-vector layout the translation stands in the fourth line.
void WriteMatrix(FILE* file, const D3DMATRIX& matrix) {
  for (int row = 0; row < 4; ++row) {
    std::string line;
    for (int column = 0; column < 4; ++column) line += FormatString("%f ", matrix.m[row][column]);
    Write(file, line + "\n");
  }
}

void WriteMatrices(const std::string& path) {
  CTextFile file(path);
  if (!file.IsOpen()) return;
  // Transforms come from the manager's GetTransform, unlike the other state writers, which ask the
  // device directly.
  DeviceStateManager* manager = DeviceStateManager::Instance();
  Write(file.Get(), "World:\n");
  WriteMatrix(file.Get(), manager->GetTransform(D3DTS_WORLD));
  Write(file.Get(), "View:\n");
  WriteMatrix(file.Get(), manager->GetTransform(D3DTS_VIEW));
  Write(file.Get(), "Projections:\n");
  WriteMatrix(file.Get(), manager->GetTransform(D3DTS_PROJECTION));
  for (int i = 0; i < 8; ++i) {
    Write(file.Get(), FormatString("Texture%02i:\n", i));
    // D3DTS_TEXTURE0 to D3DTS_TEXTURE7 are consecutive values, so adding the index reaches all
    // eight.
    WriteMatrix(file.Get(), manager->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i)));
  }
}

// Saves each mip level as its own bitmap: level 1 of stage 0 becomes Texture_0_1.bmp, and a cube
// map adds the face, as in Texture_0_PosX_1.bmp. A volume texture matches neither branch and
// yields no file.
void DumpTextures(const std::string& folder) {
  // The order has to follow D3DCUBEMAP_FACES, because the loop index serves both as the face and
  // as the index into these names.
  static const char* const kFaces[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
  for (DWORD stage = 0; stage < 8; ++stage) {
    ComHolder<IDirect3DBaseTexture9> base;
    // The walk ends at the first stage without a texture, so with stages 0 and 2 bound only stage
    // 0 is saved. GetTexture adds a reference, hence the holder.
    if (FAILED(Device()->GetTexture(stage, base.Out())) || !base) break;
    D3DRESOURCETYPE type = base->GetType();
    DWORD levels = base->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
      if (type == D3DRTYPE_TEXTURE) {
        ComHolder<IDirect3DSurface9> surface;
        // A level whose surface cannot be fetched is passed over and the next one is tried.
        if (FAILED(static_cast<IDirect3DTexture9*>(base.Get())->GetSurfaceLevel(level, surface.Out()))) continue;
        std::string path = folder + FormatString("\\Texture_%u_%u.bmp", static_cast<unsigned>(stage),
                                                 static_cast<unsigned>(level));
        D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface.Get(), nullptr, nullptr);
      } else if (type == D3DRTYPE_CUBETEXTURE) {
        for (int face = 0; face < 6; ++face) {
          ComHolder<IDirect3DSurface9> surface;
          if (FAILED(static_cast<IDirect3DCubeTexture9*>(base.Get())->GetCubeMapSurface(
                  static_cast<D3DCUBEMAP_FACES>(face), level, surface.Out())))
            continue;
          std::string path = folder + FormatString("\\Texture_%u_%s_%u.bmp", static_cast<unsigned>(stage),
                                                   kFaces[face], static_cast<unsigned>(level));
          D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface.Get(), nullptr, nullptr);
        }
      }
    }
  }
}

void DumpDeviceState(const std::string& folder) {
  // Creates only the last part of the path, so the parent has to exist. The result is ignored,
  // which lets a dump go into an existing folder; text files of the same name are overwritten.
  CreateDirectoryA(folder.c_str(), nullptr);
  WriteRenderStates(folder + "\\RenderStates.txt");
  WriteTextureStageStates(folder + "\\TextureStageStates.txt");
  WriteMatrices(folder + "\\Matrices.txt");
  DumpTextures(folder);

  {
    // The inner block closes Material.txt before Shaders.txt is opened and lets both use the name
    // file.
    CTextFile file(folder + "\\Material.txt");
    if (file.IsOpen()) {
      D3DMATERIAL9 material;
      // Zeroed first because the result of GetMaterial is not checked.
      std::memset(&material, 0, sizeof(material));
      Device()->GetMaterial(&material);
      const struct {
        const char* label;
        // Refers into material rather than copying, so the array must not outlive it.
        const D3DCOLORVALUE& color;
      } colours[] = {{"Ambient", material.Ambient},
                     {"Diffuse", material.Diffuse},
                     {"Emissive", material.Emissive},
                     {"Specular", material.Specular}};
      for (const auto& c : colours)
        Write(file.Get(), FormatString("%s: R:%f G:%f B:%f A:%f\n", c.label, c.color.r, c.color.g, c.color.b,
                                       c.color.a));
      Write(file.Get(), FormatString("Power: %f\n", material.Power));
    }
  }

  CTextFile file(folder + "\\Shaders.txt");
  if (!file.IsOpen()) return;
  ComHolder<IDirect3DVertexShader9> vertexShader;
  ComHolder<IDirect3DPixelShader9> pixelShader;
  // With no shader set the pointer comes back null, and the line shows zeros, which marks the
  // fixed-function pipeline.
  Device()->GetVertexShader(vertexShader.Out());
  Device()->GetPixelShader(pixelShader.Out());
  Write(file.Get(), "VertexShader: " + PointerText(vertexShader.Get()) + "\n");
  Write(file.Get(), "PixelShader: " + PointerText(pixelShader.Get()) + "\n");
}

// Builds a single folder name from an object name that may be a path. For "..\tank.x", mesh 1,
// pass 2 the result is ___tank.x_Mesh01_Pass02. Different names can meet in one result, as a/b and
// a_b do, and numbers above 99 simply take more digits.
std::string RenderInfoFolderName(const std::string& objectName, unsigned mesh, unsigned pass) {
  std::string name = objectName;
  // The replacement has the same length and holds no dots, so searching on from the same position
  // ends. Of three dots in a row the third stays, as single dots do.
  for (size_t dots = name.find(".."); dots != std::string::npos; dots = name.find("..", dots))
    name.replace(dots, 2, "__");
  for (char& c : name)
    if (c == '\\' || c == '/' || c == ':') c = '_';
  return FormatString("%s_Mesh%02u_Pass%02u", name.c_str(), mesh, pass);
}
