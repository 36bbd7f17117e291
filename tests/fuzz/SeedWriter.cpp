// fuzz-seeds <corpus folder>: writes the seed files of the fuzz corpora with
// the project's own writers (image encoders, pack writer, registry export,
// tuning save, the free camera's stored views).
#include <d3dx9.h>
#include <platform/paths.h>
#include <platform/regfile.h>
#include <platform/testing.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "../Graphics/FontTestSupport.h"
#include "ControlledCamera.h"
#include "FuzzSupport.h"
#include "GarlandFile.h"
#include "PackWriter.h"
#include "TuningControl.h"
#include "d3dx9/Image.h"

namespace {

// Builds small valid and odd inputs in memory, has the project's writers serialise them, and
// stores each result as a file in the corpus folder of its target. Writers that save to disk
// themselves do so under a temporary machine root, from which the file is read back and put into
// the corpus. main sets this folder and the root before the first writer runs, because Put reads
// the folder from here and the platform calls work inside the root. The root is deleted at the
// end, so what Put wrote is what remains.
std::string g_Corpus;

// Creates the target's folder on demand and replaces a file of the same name, so the tool can be
// run again over an existing corpus.
void Put(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::filesystem::path folder = std::filesystem::path(g_Corpus) / target;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

// Takes a path of the host system, so callers holding a Windows path convert it with
// Platform::NativePath first. A file that can't be opened gives an empty string.
std::string Read(const std::string& nativePath) {
  std::ifstream in(nativePath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Bytes(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

void WriteImages() {
  D3DXImage::Pixels pixels;
  pixels.Resize(8, 8);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 8; ++x) {
      // Dividing by 7 and 14 makes the ramps end at exactly 1 in the last pixel: x = 7, y = 7
      // gives 1, 1, 0.5, 1, while x = 0, y = 0 gives 0, 0, 0.5, 0. The fourth channel varies too,
      // so formats with alpha get more than one value.
      float* p = pixels.At(x, y);
      p[0] = x / 7.0f;
      p[1] = y / 7.0f;
      p[2] = 0.5f;
      p[3] = (x + y) / 14.0f;
    }
  const D3DXImage::Surface argb = D3DXImage::EncodeSurface(pixels, D3DFMT_A8R8G8B8);
  // One buffer serves the encoders in turn; Bytes copies it out before the next call uses it
  // again.
  std::vector<BYTE> out;
  D3DXImage::WriteBmp(argb, out);
  Put("Images", "seed-gradient.bmp", Bytes(out));
  D3DXImage::WritePng(argb, out);
  Put("Images", "seed-gradient.png", Bytes(out));
  D3DXImage::WriteJpeg(argb, out);
  Put("Images", "seed-gradient.jpg", Bytes(out));
  D3DXImage::WriteDds(argb, out);
  Put("Images", "seed-gradient-argb.dds", Bytes(out));
  // The same pixels in a block format: DXT5 stores 16 bytes per 4 x 4 block, so 8 x 8 pixels take
  // 64 bytes against 256 in A8R8G8B8.
  D3DXImage::WriteDds(D3DXImage::EncodeSurface(pixels, D3DFMT_DXT5), out);
  Put("Images", "seed-gradient-dxt5.dds", Bytes(out));
  D3DXImage::WriteDds(D3DXImage::EncodeSurface(pixels, D3DFMT_R5G6B5), out);
  Put("Images", "seed-gradient-565.dds", Bytes(out));
  Put("Images", "seed-blue.tga", PackWriter::Tga(4, 4, 0xFF0000FF));
  // Four levels are the full chain of an 8 x 8 image: 8, 4, 2 and 1 pixels wide.
  Put("Images", "seed-dxt1-mips.dds", PackWriter::DdsDxt("DXT1", 8, 8, 4));
}

void WriteScenePack() {
  ScenePack::Scene pack;
  PackWriter::AddImage(pack, "snow.tga", PackWriter::Tga(4, 4, 0xFFFFFFFF));
  ScenePack::Material* stone = PackWriter::AddMaterial(pack, "Stone", {0.5f, 0.5f, 0.5f, 1.0f});
  PackWriter::AddTextureMap(stone, "Diffuse", {"snow.tga"});
  PackWriter::AddMaterial(pack, "Glass", {0.2f, 0.3f, 0.9f, 0.5f}, true, 128);
  ScenePack::GeomObject* house = PackWriter::AddNode(pack, "House", "");
  // Six indices over four vertices make two triangles sharing the edge 1-2.
  PackWriter::AddMesh(house, 0, "Stone", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 4, {0, 1, 2, 2, 1, 3});
  ScenePack::GeomObject* walker = PackWriter::AddNode(pack, "Walker", "House");
  // The mesh names two bones, but only Hips gets a node below; Spine stays a name without one,
  // which the loader has to cope with.
  PackWriter::AddMesh(walker, 0, "Glass", 0x111C, 4, {0, 1, 2, 2, 1, 3}, {"Hips", "Spine"});
  PackWriter::AddNode(pack, "Hips", "Walker");
  PackWriter::AddLight(pack, "Lamp", ScenePack::Light::POINT, {1, 0.9f, 0.7f, 1}, 25.0f);
  PackWriter::AddCamera(pack, "Camera01", 0.8f, 4.0f / 3.0f, 1.0f, 1000.0f);
  PackWriter::SetEnvironment(pack, {0.1f, 0.1f, 0.2f, 1.0f});
  Put("ScenePack", "seed-small-town.pack", PackWriter::Write(pack));

  // Reproducers: vertex formats that share bits with the skin format, and
  // texture names that are folders.
  ScenePack::Scene formats;
  PackWriter::AddMaterial(formats, "Stone", {0.5f, 0.5f, 0.5f, 1.0f});
  // The position kind is a value within a mask, not a set of separate flags: XYZRHW is 0x004,
  // XYZB1 0x006, XYZB3 0x00A and XYZB5 0x00E. A test of single bits can therefore take one for
  // another. The last format has no position at all.
  const DWORD odd[] = {D3DFVF_XYZB1 | D3DFVF_TEX1, D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL,
                       D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4, D3DFVF_XYZRHW | D3DFVF_LASTBETA_UBYTE4, D3DFVF_TEX1};
  int index = 0;
  for (DWORD format : odd) {
    ScenePack::GeomObject* object = PackWriter::AddNode(formats, "Odd" + std::to_string(index++), "");
    // Each mesh names Odd0 as its bone, so the first object is its own bone and the other four
    // refer to a node made before them.
    PackWriter::AddMesh(object, 0, "Stone", format, 4, {0, 1, 2, 2, 1, 3}, {"Odd0"});
  }
  Put("ScenePack", "crash-skin-format-bits.pack", PackWriter::Write(formats));

  ScenePack::Scene folders;
  ScenePack::Material* named = PackWriter::AddMaterial(folders, "Named", {1, 1, 1, 1});
  PackWriter::AddTextureMap(named, "Diffuse", {""});
  // As a file name, a dot resolves to the folder it is joined to: the path exists but can't be
  // read as a texture.
  PackWriter::AddTextureMap(named, "Bump", {"."});
  ScenePack::GeomObject* quad = PackWriter::AddNode(folders, "Quad", "");
  PackWriter::AddMesh(quad, 0, "Named", D3DFVF_XYZ | D3DFVF_TEX1, 4, {0, 1, 2});
  Put("ScenePack", "crash-texture-named-as-folder.pack", PackWriter::Write(folders));
}

void WriteRegistry() {
  HKEY key;
  RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", &key);
  const DWORD number = 3;
  RegSetValueExA(key, "Quality", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  // String sizes count the terminating zero: "en" takes 3 bytes and the eight characters of the
  // next value take 9. The binary value has no terminator, so its 3 bytes are all data.
  RegSetValueExA(key, "Language", 0, REG_SZ, reinterpret_cast<const BYTE*>("en"), 3);
  RegSetValueExA(key, "Folder", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%TEMP%\\x"), 9);
  RegSetValueExA(key, "Bytes", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\x01\x02\x03"), 3);
  RegCloseKey(key);
  std::string text, error;
  // Exports the parent of the key filled above, so the seed also holds a nested key.
  Platform::ExportRegistryKey("HKLM\\Software\\Vantorel", text, error);
  Put("Registry", "seed-export.reg", text);
}

void WriteTuning() {
  TuningControl tuning;
  for (const char* line : {"#Unbound.Leaf 1.5", "V[] 1;2;3 0.01 <0, > (-3)", "I 4 10 (int)", "B 1 (bool)",
                           "N 1 {ONE = 1} {TWO = 2}", "S 1 0.1", "%Unbound ", "(N)"})
    tuning.GetLoader().ParseLine(line);
  tuning.GetRoot().SetExpanded(true);
  // Asks for five of the loaded names as a program would and leaves Unbound alone, so the save
  // meets entries that were asked for and entries that were not.
  for (const char* name : {"V", "I", "B", "N", "S"}) tuning.Get(name, 0.0f);
  const std::string file = Fuzz::Folder() + "\\tuning.txt";
  // The save must come before the read below, which opens the same file by its native path.
  tuning.Save(file);
  Put("Tuning", "seed-saved.txt", Read(Platform::NativePath(file)));
}

void WriteFreeCameraStates() {
  Platform::SetProgramFolder(Fuzz::Folder());
  // The return value isn't needed: the call makes the device and points the device-state manager
  // at it before the camera exists.
  Fuzz::Device();
  CControlledCamera* camera = CControlledCamera::GetInstance(nullptr);
  camera->m_States[1].valid = 1;
  camera->m_States[1].fov = 0.8f;
  camera->m_States[1].nearPlane = 1.0f;
  camera->m_States[1].farPlane = 5000.0f;
  // Elements 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix stored in one row of 16 floats.
  camera->m_States[1].rotation[0] = camera->m_States[1].rotation[5] = camera->m_States[1].rotation[10] =
      camera->m_States[1].rotation[15] = 1.0f;
  // Nothing else here saves the states, so the file read below depends on the camera being
  // destroyed first.
  CControlledCamera::DestroyInstance();
  Put("FreeCameraStates", "seed-saved.bin", Read(Platform::NativePath(CControlledCamera::GetStatesFilePath())));
}

}  // namespace

// Streams of the assembler, each after its kind byte (0 vertex, 1 pixel).
void WriteShaderTokens() {
  // The first letter of a name matters: it decides the kind byte below.
  const struct {
    const char* name;
    const char* text;
  } shaders[] = {
      {"vs11", "vs_1_1\n dcl_position v0\n dcl_normal v1\n m4x4 oPos, v0, c0\n dp3 r0.x, v1, c4\n"
               " max r0.x, r0.x, c5.x\n mov r1, c6\n mov a0.x, r1.x\n mul oD0, r0.x, c[a0.x + 7]\n"
               " mov oFog, r0.x\n mov oPts, c5.y\n"},
      {"vs20", "vs_2_0\n defi i0, 3, 0, 1, 0\n defb b0, true\n dcl_position v0\n dcl_texcoord v1\n"
               " mov r0, c0\n loop aL, i0\n add r0, r0, c[aL + 1]\n endloop\n if b0\n mul r0, r0, c8\n"
               " else\n rcp r0.x, r0.w\n endif\n rep i0\n sincos r1.xy, r0.x, c9, c10\n endrep\n"
               " mov oPos, v0\n mov oT0, v1\n mov oD0, r0\n"},
      {"vs30", "vs_3_0\n dcl_position v0\n dcl_normal v1\n dcl_position o0\n dcl_normal o1\n"
               " dcl_texcoord9 o2\n dcl_2d s0\n texldl r0, v1, s0\n setp_gt p0, r0, c0\n (p0) mov r0, c1\n"
               " call l0\n mov o0, v0\n mov o1, r0\n ret\n label l0\n mov o2, c2\n ret\n"},
      {"ps11", "ps_1_1\n tex t0\n texbem t1, t0\n mul r0, t0, v0\n + add r0.a, t1.a, c0.a\n"
               " cnd r0.rgb, r0.a, t1, r0\n"},
      {"ps14", "ps_1_4\n texld r0, t0\n texcrd r1.xyz, t1\n phase\n texld r2, r0\n mad r0, r2, r1_bx2, c0\n"},
      {"ps20", "ps_2_0\n dcl t0.xy\n dcl v0\n dcl_2d s0\n dcl_cube s1\n texld r0, t0, s0\n texld r1, r0, s1\n"
               " mad r2, r0, v0, -r1\n texkill r2\n dp3_sat r3.x, r2, c0\n lrp r4, r3.x, r0, r1\n mov oC0, r4\n"},
      {"ps30", "ps_3_0\n defi i0, 4, 0, 1, 0\n dcl_texcoord0 v0\n dcl_normal v1\n dcl vFace\n dcl vPos.xy\n"
               " dcl_2d s0\n mov r0, c0\n rep i0\n texldd r1, v0, s0, v1, v1\n add r0, r0, r1\n"
               " break_gt r0.x, c1.x\n endrep\n if_lt vFace, c1.y\n dsx r2, v0\n mov r0.xy, r2\n endif\n"
               " mov oC0, r0\n mov oDepth, r0.z\n"},
  };
  for (const auto& shader : shaders) {
    LPD3DXBUFFER code = nullptr;
    if (FAILED(D3DXAssembleShader(shader.text, static_cast<UINT>(std::strlen(shader.text)), nullptr, nullptr, 0,
                                  &code, nullptr))) {
      std::cerr << "shader " << shader.name << " does not assemble\n";
      std::exit(1);
    }
    // ShaderTokensFuzz takes the lowest bit of this byte as the kind, so vs20 starts with 0 and
    // ps20 with 1. The count constructor keeps the zero byte, which a plain C string would lose.
    std::string bytes(1, shader.name[0] == 'p' ? '\1' : '\0');
    bytes.append(static_cast<const char*>(code->GetBufferPointer()), code->GetBufferSize());
    code->Release();
    Put("ShaderTokens", std::string("seed-") + shader.name + ".bin", bytes);
  }
}

void WriteGarlandFile() {
  std::vector<ParticleLightGroup> groups(3);
  const char* const names[3] = {"Garland_arch_01", "Garland_base_01", "Garland_tunnel_01"};
  // Sizes differ widely on purpose of coverage: the middle group runs from x = 0 to x = 129, the
  // others hold only a few lights.
  const size_t counts[3] = {3, 130, 2};
  for (size_t g = 0; g < 3; ++g) {
    groups[g].name = names[g];
    groups[g].texture = groups[g].name + ".png";
    for (size_t i = 0; i < counts[g]; ++i) {
      groups[g].positions.push_back({float(i), float(g), 2.5f});
      groups[g].normals.push_back({0, g == 2 ? 1.0f : 0.0f, g == 2 ? 0.0f : 1.0f});
    }
  }
  // Leaves the third group with two positions but one normal, so a reader meets lists of unequal
  // length.
  groups[2].normals.pop_back();
  std::vector<uint8_t> bytes = SerializeParticleLightGroups(groups);
  Put("GarlandFile", "seed-three-groups.bin", std::string(bytes.begin(), bytes.end()));
  // The same file with 64 zero bytes after its end, for the reader's handling of what follows the
  // last group.
  bytes.resize(bytes.size() + 64, 0);
  Put("GarlandFile", "seed-trailing-zeros.bin", std::string(bytes.begin(), bytes.end()));
  // Only the name grows to 31 characters; the texture keeps the name it was given in the loop.
  groups[1].name = std::string(31, 'x');
  bytes = SerializeParticleLightGroups(groups);
  Put("GarlandFile", "seed-long-name.bin", std::string(bytes.begin(), bytes.end()));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz-seeds <corpus folder>\n";
    return 2;
  }
  g_Corpus = argv[1];
  std::string root = (std::filesystem::temp_directory_path() / "calvorda-seeds-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so root must be a writable string and holds
  // the real folder name only from here on.
  if (!mkdtemp(root.data())) return 1;
  // Must precede the writers, which reach the registry, the program folder and Fuzz::Folder()
  // through the platform.
  setenv("PLATFORM_ROOT", root.c_str(), 1);
  WriteImages();
  WriteScenePack();
  WriteRegistry();
  WriteTuning();
  WriteFreeCameraStates();
  WriteShaderTokens();
  WriteGarlandFile();
  Put("Font", "seed-small.fnt", FontTest::SmallFont().Bytes());
  std::filesystem::remove_all(root);
  return 0;
}
