// Prints one effect description as the renderer reads it: name, condition,
// techniques with every pass entry, the shader texts and the messages.
#include <Engine/EffectDescriptionReader.h>
#include <Engine/EffectManager.h>

#include <d3d9.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "DeviceStateManager.h"
#include "Log.h"
#include "Storage.h"

namespace {

// Mounts the folder of the file named on the command line, reads the file, expands it with the
// given values if it is a Lua template, parses the result and prints what the parser stored. The
// order of setup matters: the storage is mounted and the device created before the effect manager,
// whose Lua state the expansion uses. The helpers turn stored entries into text, where a null
// variable means none or, for a shader, no condition. Messages from the parser are part of the
// output and don't change the exit code.
std::string Value(const EffectVariablePtr& variable) {
  if (!variable) return "(none)";
  // A variable with no name, or with a name starting with "Local", carries its value itself, so
  // the value is printed: four floats for a vector, otherwise the 32 bits in hex, 1 as 0x00000001.
  // Other variables are shown by name, as their stored value isn't part of the description.
  if (variable->m_Name.empty() || variable->m_Name.compare(0, 5, "Local") == 0) {
    if (variable->m_Type == EffectVariable::TVVector)
      return FormatString("(%g, %g, %g, %g)", variable->m_Vector.x, variable->m_Vector.y, variable->m_Vector.z,
                          variable->m_Vector.w);
    return FormatString("0x%08X", static_cast<unsigned>(variable->m_dwValue));
  }
  return "Variable:" + variable->m_Name;
}

// Describes when a shader entry is chosen: a variable called Mode with value 2 gives "when Mode ==
// 2", and no variable gives "always".
std::string Match(const EffectVariablePtr& variable, DWORD value) {
  if (!variable) return "always";
  return FormatString("when %s == %u", variable->m_Name.c_str(), static_cast<unsigned>(value));
}

void PrintDeclaration(IDirect3DVertexDeclaration9* declaration) {
  // Room for the longest declaration plus its end marker. The marker has stream 0xFF, which ends
  // the loop below before it is printed.
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
  UINT count = MAXD3DDECLLENGTH + 1;
  if (!declaration || FAILED(declaration->GetDeclaration(elements, &count))) return;
  for (UINT i = 0; i < count && elements[i].Stream != 0xFF; ++i)
    std::printf("        element stream %u offset %u type %u usage %u index %u\n", elements[i].Stream,
                elements[i].Offset, elements[i].Type, elements[i].Usage, elements[i].UsageIndex);
}

void PrintPass(const Pass& pass) {
  for (const auto& e : pass.m_RenderStates) std::printf("      RenderState %d = %s\n", e.state, Value(e.variable).c_str());
  for (const auto& e : pass.m_TextureStageStates)
    std::printf("      TextureStageState %d/%d = %s\n", e.stage, e.type, Value(e.variable).c_str());
  for (const auto& e : pass.m_SamplerStates)
    std::printf("      SamplerState %d/%d = %s\n", e.stage, e.type, Value(e.variable).c_str());
  for (const auto& e : pass.m_Textures) std::printf("      Texture %d = %s\n", e.stage, Value(e.variable).c_str());
  for (const auto& e : pass.m_Transforms) std::printf("      Transform %d = %s\n", e.state, Value(e.variable).c_str());
  for (const auto& e : pass.m_VertexShaderConstants)
    std::printf("      VertexShaderConstant c%d kind %d count %d = %s\n", e.firstRegister, e.kind, e.arraySize,
                Value(e.variable).c_str());
  for (const auto& e : pass.m_PixelShaderConstants)
    std::printf("      PixelShaderConstant c%d kind %d count %d = %s\n", e.firstRegister, e.kind, e.arraySize,
                Value(e.variable).c_str());
  for (const auto& e : pass.m_VertexShaders) {
    std::printf("      VertexShader %s\n", Match(e.matchVariable, e.matchValue).c_str());
    PrintDeclaration(e.declaration);
  }
  for (const auto& e : pass.m_PixelShaders)
    std::printf("      PixelShader %s\n", Match(e.matchVariable, e.matchValue).c_str());
  // Indexed by the pass's vertex component number, so the order here must match that numbering and
  // the list must be extended together with VertexComponentCount.
  static const char* const kComponents[] = {"Position", "Normal", "TexCoord", "Tangent", "Binormal"};
  // The names are gathered first, so a pass without components prints no heading.
  std::string components;
  for (int i = 0; i < Pass::VertexComponentCount; ++i)
    if (pass.m_VertexComponents[i]) components += std::string(" ") + kComponents[i];
  if (!components.empty()) std::printf("      vertex components:%s\n", components.c_str());
}

}  // namespace

// Returns 2 for a missing argument or when no root can be made, 1 when the device or the file
// cannot be opened, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: effect-dump FILE [NAME=VALUE ...]\n");
    return 2;
  }
  std::string root;
  // With PLATFORM_ROOT set, the caller's root is used and the local string stays empty. That empty
  // string is also what keeps the end of main from deleting a folder this run didn't create.
  if (!std::getenv("PLATFORM_ROOT")) {
    root = Platform::UseFreshMachineRoot("effect-dump");
    if (root.empty()) return 2;
  }
  // Made absolute so that a bare file name still has a parent folder to mount. The file is later
  // opened by its name alone, relative to that mount.
  std::filesystem::path path = std::filesystem::absolute(argv[1]);
  Storage::CDiskStorage folder;
  folder.SetRoot(Platform::WindowsPath(path.parent_path().string()).c_str());
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  storage->AddStorage(&folder, true);

  std::map<std::string, int> numbers;
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    size_t equals = argument.find('=');
    // An argument without "=" is skipped. The first "=" splits name from value, so N=3 stores 3;
    // atoi turns text that isn't a number into 0, and a repeated name keeps the last value.
    if (equals == std::string::npos) continue;
    numbers[argument.substr(0, equals)] = std::atoi(argument.c_str() + equals + 1);
  }
  LuaVariableValues values;
  // Stores addresses of the numbers, not copies, so that map has to stay alive and keep its
  // entries until the template has been expanded.
  for (auto& item : numbers) values[item.first] = &item.second;

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS parameters = {};
  // Nothing is drawn or presented, so a tiny back buffer is enough; the device is there for the
  // objects the parser creates.
  parameters.BackBufferWidth = parameters.BackBufferHeight = 8;
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.SwapEffect = D3DSWAPEFFECT_COPY;
  parameters.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  parameters.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, parameters.hDeviceWindow,
                                       D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device))) {
    std::fprintf(stderr, "effect-dump: no device\n");
    return 1;
  }
  DeviceStateManager::Instance()->ResetStateCache(device);
  EffectManager* manager = EffectManager::Instance(storage);

  int result = 0;
  std::string fileName = path.filename().string();
  Storage::IStorageFile* file = storage->Open(fileName.c_str());
  if (!file) {
    std::fprintf(stderr, "effect-dump: cannot open %s\n", argv[1]);
    result = 1;
  } else {
    std::string text(file->GetSize(), '\0');
    // An empty file skips the read and is parsed as empty text.
    if (!text.empty()) file->Read(&text[0], static_cast<unsigned int>(text.size()));
    storage->Close(file);
    {
      // The effect and the reader live in an inner block so that they are gone before the manager,
      // whose Lua state the effect points to, and before the device is released.
      Effect effect;
      effect.m_MetaText.m_pLuaState = &manager->m_LuaState;
      effect.m_FileName = fileName;
      std::string readText = text;
      // True means the text is a template: it is run with the given values and its output is
      // parsed in place of the file's text. Names the template asked for but did not get are
      // listed first.
      if (effect.SetText(text.c_str(), text.size())) {
        LuaMetaTextContext::CurrentTextName = fileName;
        std::set<std::string> lacking = effect.m_MetaText.Update(values);
        for (const std::string& name : lacking) std::printf("value not given: %s\n", name.c_str());
        readText = effect.m_MetaText.m_Output;
        // Cleared so that the condition printed below comes only from parsing the expanded text.
        effect.m_Condition.clear();
      }
      EffectDescriptionReader reader;
      reader.Parse(readText.c_str(), readText.size(), &effect);
      std::printf("Name: %s\n", effect.GetName().c_str());
      std::printf("Condition:");
      for (const auto& texture : effect.m_Condition) std::printf(" %s", texture.first.c_str());
      std::printf("\n");
      for (const Technique& technique : effect.m_Techniques) {
        std::printf("Technique \"%s\"\n", technique.GetName().c_str());
        for (size_t i = 0; i < technique.m_Passes.size(); ++i) {
          std::printf("    Pass %zu\n", i);
          PrintPass(technique.m_Passes[i]);
        }
      }
      // Shader texts and messages are kept by the reader rather than the effect, so they are
      // printed while it still exists.
      for (const std::string& shader : reader.m_ShaderTexts) std::printf("Shader text:\n%s\n", shader.c_str());
      for (const std::string& message : reader.m_Messages) std::printf("Message: %s\n", message.c_str());
    }
  }
  // The manager and the state cache go before the device they work with, and the folder is
  // unmounted because the main storage holds the address of this local.
  EffectManager::Destroy();
  DeviceStateManager::Destroy();
  device->Release();
  d3d->Release();
  storage->RemoveStorage(&folder);
  if (!root.empty()) std::filesystem::remove_all(root);
  return result;
}
