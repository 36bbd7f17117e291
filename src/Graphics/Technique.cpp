/*
 * Holds rendering passes as lists of device settings and groups them into techniques whose named
 * variables feed those settings. The passes store shared pointers to variables, so a value set by
 * name through the technique is picked up the next time the pass is applied, with no need to
 * rebuild the pass. Applying a pass sends its render, stage, sampler and texture settings first,
 * then transforms, then the pixel and vertex shaders with their constants. Copying a technique
 * clones its variables and points the copied passes at the clones. Shader and declaration pointers
 * are counted by hand, so code that changes those lists must keep the counts balanced.
 */
#include <Engine/Technique.h>

#include <cstring>

#include "DeviceStateManager.h"
#include "Log.h"
#include "TuningControl.h"

namespace {

// Shared by all techniques. Counting starts at 1, which leaves 0 for the short moment in the copy
// constructor before an id is taken.
unsigned long long g_NextTechniqueId = 1;

// Passes a given variable through unchanged; a null one is replaced by a new variable that belongs
// to no effect, hence the empty effect name.
EffectVariablePtr LocalVariable(const char* name, EffectVariablePtr variable) {
  if (variable) return variable;
  return std::make_shared<EffectVariable>(name, "");
}

// The value is used just for a new local variable. When the caller supplies a variable, `value` is
// ignored and the variable's own content counts.
EffectVariablePtr LocalDWORD(const char* name, DWORD value, EffectVariablePtr variable) {
  if (variable) return variable;
  EffectVariablePtr local = LocalVariable(name, nullptr);
  local->SetDWORD(value);
  return local;
}

// The data and register count a constant uploads; null when nothing.
const float* ConstantData(const Pass::ConstantEntry& entry, UINT& registers) {
  // The entry's variable must not be null. The returned pointer leads into that variable, so it is
  // good only while the variable lives and its arrays stay in place.
  const EffectVariable& v = *entry.variable;
  switch (entry.kind) {
    case 0:
      registers = 1;
      return &v.m_Vector.x;
    case 1:
      registers = 4;
      return &v.m_Matrix._11;
    case 2:
      // A register holds four floats, so a matrix takes four registers: an array of 3 matrices
      // uploads 12. The count comes from the variable at the time of the call, not from the array
      // size stored in the entry.
      registers = static_cast<UINT>(4 * v.m_nMatrixCount);
      return v.m_pMatrixArray && registers ? &v.m_pMatrixArray->_11 : nullptr;
    case 3:
    case 4:
      registers = static_cast<UINT>(v.m_nVectorCount);
      return v.m_pVectorArray && registers ? &v.m_pVectorArray->x : nullptr;
    default:
      // An unknown kind leaves `registers` untouched; the callers test the pointer and skip the
      // upload.
      return nullptr;
  }
}

// An entry without a variable matches unconditionally, so in a first-match search it hides the
// entries added after it.
bool Matches(const EffectVariablePtr& variable, DWORD value) { return !variable || variable->m_dwValue == value; }

// Swaps a variable for the one of the same name in the table. A variable whose name is not in the
// table stays as it is, which is how local variables remain shared between copies of a pass.
template <class Entry>
void Rebind(Entry& entry, EffectVariablePtr& variable, const TechniqueVariableTable& table) {
  (void)entry;
  if (!variable) return;
  auto found = table.find(variable->m_Name);
  if (found != table.end()) variable = found->second.variable;
}

}  // namespace

// ---- Pass ----

Pass::Pass() { std::memset(m_VertexComponents, 0, sizeof(m_VertexComponents)); }

// The initialisers copy the raw shader pointers without counting them; AddReferences in the body
// makes up for that.
Pass::Pass(const Pass& source)
    : m_TextureStageStates(source.m_TextureStageStates),
      m_SamplerStates(source.m_SamplerStates),
      m_RenderStates(source.m_RenderStates),
      m_Textures(source.m_Textures),
      m_Transforms(source.m_Transforms),
      m_PixelShaders(source.m_PixelShaders),
      m_VertexShaders(source.m_VertexShaders),
      m_PixelShaderConstants(source.m_PixelShaderConstants),
      m_VertexShaderConstants(source.m_VertexShaderConstants) {
  std::memcpy(m_VertexComponents, source.m_VertexComponents, sizeof(m_VertexComponents));
  AddReferences();
}

Pass& Pass::operator=(const Pass& source) {
  // Without this test a self-assignment would release the shaders and empty the very lists it is
  // about to copy from.
  if (this == &source) return *this;
  // The old references must go before the lists are overwritten, since afterwards their pointers
  // are lost. Shaders that both passes use survive, because the source holds its own references.
  ReleaseReferences();
  m_TextureStageStates = source.m_TextureStageStates;
  m_SamplerStates = source.m_SamplerStates;
  m_RenderStates = source.m_RenderStates;
  m_Textures = source.m_Textures;
  m_Transforms = source.m_Transforms;
  m_PixelShaders = source.m_PixelShaders;
  m_VertexShaders = source.m_VertexShaders;
  m_PixelShaderConstants = source.m_PixelShaderConstants;
  m_VertexShaderConstants = source.m_VertexShaderConstants;
  std::memcpy(m_VertexComponents, source.m_VertexComponents, sizeof(m_VertexComponents));
  AddReferences();
  return *this;
}

Pass::~Pass() { ReleaseReferences(); }

// A pass is copied with its entries: each copy holds references of its own,
// taken here and given back in ReleaseReferences.
void Pass::AddReferences() {
  for (auto& e : m_PixelShaders)
    if (e.shader) e.shader->AddRef();
  for (auto& e : m_VertexShaders) {
    if (e.shader) e.shader->AddRef();
    if (e.declaration) e.declaration->AddRef();
  }
}

void Pass::ReleaseReferences() {
  for (auto& e : m_PixelShaders)
    if (e.shader) e.shader->Release();
  for (auto& e : m_VertexShaders) {
    if (e.shader) e.shader->Release();
    if (e.declaration) e.declaration->Release();
  }
  // Emptying the lists makes a second call harmless: the destructor runs this again after Clear
  // and finds nothing left to release.
  m_PixelShaders.clear();
  m_VertexShaders.clear();
}

void Pass::Clear() {
  ReleaseReferences();
  m_TextureStageStates.clear();
  m_SamplerStates.clear();
  m_RenderStates.clear();
  m_Textures.clear();
  m_Transforms.clear();
  m_PixelShaderConstants.clear();
  m_VertexShaderConstants.clear();
  std::memset(m_VertexComponents, 0, sizeof(m_VertexComponents));
}

void Pass::AddLocalTextureStageState(int stage, int type, DWORD value, EffectVariablePtr variable) {
  m_TextureStageStates.push_back({stage, type, LocalDWORD("LocalTextureStageState", value, variable)});
}

void Pass::AddLocalSamplerState(int sampler, int type, DWORD value, EffectVariablePtr variable) {
  m_SamplerStates.push_back({sampler, type, LocalDWORD("LocalSamplerState", value, variable)});
}

void Pass::AddLocalRenderState(int state, DWORD value, EffectVariablePtr variable) {
  m_RenderStates.push_back({state, LocalDWORD("LocalRenderState", value, variable)});
}

void Pass::AddLocalTexture(int stage, EffectVariablePtr variable) {
  // With no variable given, the entry holds a null texture, so applying the pass unbinds whatever
  // the stage had.
  if (!variable) {
    variable = LocalVariable("LocalTexture", nullptr);
    variable->SetTexture(nullptr);
  }
  m_Textures.push_back({stage, variable});
}

void Pass::AddLocalTransformationVariable(int state, EffectVariablePtr variable) {
  m_Transforms.push_back({state, LocalVariable("LocalTransformationVariable", variable)});
}

// Assigns the value to a variable made for this pass, so later sets on the caller's variable do
// not reach it. AddPixelShaderConstant shares the caller's variable instead and follows its
// changes.
void Pass::AddLocalPixelShaderConstant(int firstRegister, int kind, const EffectVariable& value) {
  EffectVariablePtr local = LocalVariable("LocalPixelShaderConstant", nullptr);
  *local = value;
  m_PixelShaderConstants.push_back({firstRegister, kind, local, 0});
}

void Pass::AddLocalVertexShaderConstant(int firstRegister, int kind, const EffectVariable& value) {
  EffectVariablePtr local = LocalVariable("LocalVertexShaderConstant", nullptr);
  *local = value;
  m_VertexShaderConstants.push_back({firstRegister, kind, local, 0});
}

void Pass::AddPixelShaderConstant(int firstRegister, int kind, EffectVariablePtr variable, int arraySize) {
  m_PixelShaderConstants.push_back({firstRegister, kind, variable, arraySize});
}

void Pass::AddVertexShaderConstant(int firstRegister, int kind, EffectVariablePtr variable, int arraySize) {
  m_VertexShaderConstants.push_back({firstRegister, kind, variable, arraySize});
}

// Takes a reference of its own, so the caller still has to release the one it holds. The order of
// calls matters: Apply uses the first entry whose variable equals `matchValue`. A null shader is
// allowed and selects fixed-function pixel processing.
void Pass::AddPixelShader(IDirect3DPixelShader9* shader, EffectVariablePtr matchVariable, DWORD matchValue) {
  if (shader) shader->AddRef();
  m_PixelShaders.push_back({matchValue, matchVariable, shader});
}

void Pass::AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration,
                           EffectVariablePtr matchVariable, DWORD matchValue) {
  if (shader) shader->AddRef();
  if (declaration) declaration->AddRef();
  m_VertexShaders.push_back({matchValue, matchVariable, shader, declaration});
}

// The position in kNames is the index of the flag, so the table must stay in step with the
// component constants. An unknown name marks Position: "Normal" and "Foo" together set Normal and
// Position. Flags from earlier calls stay set.
void Pass::SetVertexComponents(const std::vector<std::string>& names) {
  static const char* const kNames[VertexComponentCount] = {"Position", "Normal", "TexCoord", "Tangent", "Binormal"};
  for (const std::string& name : names) {
    int flag = Position;
    for (int i = 0; i < VertexComponentCount; ++i)
      if (name == kNames[i]) flag = i;
    m_VertexComponents[flag] = true;
  }
}

// Must visit each list that stores a variable, the match variables of the shaders included. A list
// left out would keep a copied technique tied to the variables of its source.
void Pass::RebindVariables(const TechniqueVariableTable& table) {
  for (auto& e : m_TextureStageStates) Rebind(e, e.variable, table);
  for (auto& e : m_SamplerStates) Rebind(e, e.variable, table);
  for (auto& e : m_RenderStates) Rebind(e, e.variable, table);
  for (auto& e : m_Textures) Rebind(e, e.variable, table);
  for (auto& e : m_Transforms) Rebind(e, e.variable, table);
  for (auto& e : m_PixelShaders) Rebind(e, e.matchVariable, table);
  for (auto& e : m_VertexShaders) Rebind(e, e.matchVariable, table);
  for (auto& e : m_PixelShaderConstants) Rebind(e, e.variable, table);
  for (auto& e : m_VertexShaderConstants) Rebind(e, e.variable, table);
}

void Pass::Apply() const {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  IDirect3DDevice9* device = manager->m_pDevice;

  for (const auto& e : m_RenderStates)
    manager->SetRenderState(static_cast<D3DRENDERSTATETYPE>(e.state), e.variable->m_dwValue);

  // Tracks the highest stage touched by stage states, samplers or textures; -1 means none was.
  int highest = -1;
  for (const auto& e : m_TextureStageStates) {
    manager->SetTextureStageState(e.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(e.type), e.variable->m_dwValue);
    if (e.stage > highest) highest = e.stage;
  }
  for (const auto& e : m_SamplerStates) {
    manager->SetSamplerState(e.stage, static_cast<D3DSAMPLERSTATETYPE>(e.type), e.variable->m_dwValue);
    if (e.stage > highest) highest = e.stage;
  }
  for (const auto& e : m_Textures) {
    device->SetTexture(e.stage, e.variable->m_pTexture);
    if (e.stage > highest) highest = e.stage;
  }
  // Disabling the colour operation of a stage ends the fixed-function cascade there, so stages
  // left over from an earlier pass have no effect. With stages 0 and 1 in use, stage 2 is switched
  // off; with none in use, stage 0 is. If stage 7 is in use, no later stage is left to disable.
  if (highest < 7) {
    DWORD next = highest + 1;
    manager->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(next, nullptr);
  }

  for (const auto& e : m_Transforms)
    manager->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(e.state), &e.variable->m_Matrix);

  // The first match wins, so special cases have to be added before a general entry without a match
  // variable.
  const PixelShaderEntry* pixel = nullptr;
  for (const auto& e : m_PixelShaders)
    if (Matches(e.matchVariable, e.matchValue)) {
      pixel = &e;
      break;
    }
  if (pixel) {
    for (const auto& c : m_PixelShaderConstants) {
      UINT registers = 0;
      const float* data = ConstantData(c, registers);
      if (data) device->SetPixelShaderConstantF(c.firstRegister, data, registers);
    }
    device->SetPixelShader(pixel->shader);
  } else {
    // With no matching shader the constants are skipped and any shader of an earlier pass is
    // removed.
    device->SetPixelShader(nullptr);
  }

  const VertexShaderEntry* vertex = nullptr;
  for (const auto& e : m_VertexShaders)
    if (Matches(e.matchVariable, e.matchValue)) {
      vertex = &e;
      break;
    }
  // Differs from the pixel side: without a match the device keeps its current vertex shader and
  // declaration.
  if (!vertex) return;
  for (const auto& c : m_VertexShaderConstants) {
    UINT registers = 0;
    const float* data = ConstantData(c, registers);
    if (data) device->SetVertexShaderConstantF(c.firstRegister, data, registers);
  }
  // Gives each stage its own coordinate set and turns texture transforms off, so that
  // fixed-function settings of earlier passes do not carry over to the vertex shader's outputs.
  for (DWORD stage = 0; stage < 8; ++stage) {
    manager->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    manager->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  device->SetVertexShader(vertex->shader);
  device->SetVertexDeclaration(vertex->declaration);
}

// ---- Technique ----

Technique::Technique() { TakeNewId(); }

// The assignment takes an id as well, so a copy uses up two; the second one stays.
Technique::Technique(const Technique& source) : m_Id(0) {
  TakeNewId();
  *this = source;
}

Technique::~Technique() {}

void Technique::TakeNewId() { m_Id = g_NextTechniqueId++; }

// The copied passes at first still point to the source's variables. The variables are therefore
// cloned one by one, and the passes are then rebound to the clones by name. The copy gets a new
// id, since its content has changed.
Technique& Technique::operator=(const Technique& source) {
  if (this == &source) return *this;
  m_Passes = source.m_Passes;
  m_Name = source.m_Name;
  m_EffectName = source.m_EffectName;
  m_DeclaredNames = source.m_DeclaredNames;
  m_BeginPassHook = source.m_BeginPassHook;
  m_Variables.clear();
  for (const auto& item : source.m_Variables) {
    TechniqueVariable copy = item.second;
    copy.variable = std::make_shared<EffectVariable>();
    *copy.variable = *item.second.variable;
    m_Variables.emplace(item.first, copy);
  }
  // Has to come after the table is filled. Without it, setting a variable on the copy would change
  // what the source draws.
  for (Pass& pass : m_Passes) pass.RebindVariables(m_Variables);
  TakeNewId();
  return *this;
}

// The effect name and the begin-pass hook survive, so variables declared afterwards still carry
// the old effect name.
void Technique::Clear() {
  m_Name.clear();
  m_Passes.clear();
  m_Variables.clear();
  m_DeclaredNames.clear();
  TakeNewId();
}

void Technique::SetEffectName(const std::string& name) {
  m_EffectName = name;
  for (auto& item : m_Variables) item.second.variable->m_EffectName = name;
}

// The first entry of a name decides its tuning names; a later declaration just records another
// pass index. Declaring a name in passes 0 and 1 gives one shared variable and two indices.
void Technique::DeclareVariable(const std::string& name, int passIndex, const std::string& tuningX,
                                const std::string& tuningY, const std::string& tuningZ,
                                const std::string& tuningW) {
  if (m_Variables.find(name) == m_Variables.end()) {
    TechniqueVariable entry;
    entry.variable = std::make_shared<EffectVariable>(name, m_EffectName);
    entry.tuningNames[0] = tuningX;
    entry.tuningNames[1] = tuningY;
    entry.tuningNames[2] = tuningZ;
    entry.tuningNames[3] = tuningW;
    m_Variables.emplace(name, entry);
  }
  m_DeclaredNames[name].insert(passIndex);
}

// Creates the variable when the name is new, but does not record it as declared, so HasVariable
// still answers false for it. The result is not null in either case.
EffectVariablePtr Technique::GetVariable(const std::string& name) {
  auto found = m_Variables.find(name);
  if (found != m_Variables.end()) return found->second.variable;
  TechniqueVariable entry;
  entry.variable = std::make_shared<EffectVariable>(name, m_EffectName);
  m_Variables.emplace(name, entry);
  return entry.variable;
}

bool Technique::HasVariable(const std::string& name) const { return m_DeclaredNames.count(name) != 0; }

// Unlike GetVariable, the setters by name do not create anything: an unknown name is logged and
// the value is dropped.
void Technique::SetTexture(const std::string& name, IDirect3DBaseTexture9* texture) {
  auto found = m_Variables.find(name);
  if (found == m_Variables.end()) {
    LogPrintf(MainLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(), m_EffectName.c_str());
    return;
  }
  found->second.variable->SetTexture(texture);
}

void Technique::SetVector(const std::string& name, const D3DXVECTOR4& value) {
  auto found = m_Variables.find(name);
  if (found == m_Variables.end()) {
    LogPrintf(MainLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(), m_EffectName.c_str());
    return;
  }
  found->second.variable->SetVector(value);
}

void Technique::SetMatrix(const std::string& name, const D3DXMATRIX& value) {
  auto found = m_Variables.find(name);
  if (found == m_Variables.end()) {
    LogPrintf(MainLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(), m_EffectName.c_str());
    return;
  }
  found->second.variable->SetMatrix(value);
}

void Technique::ApplyPass(int index) const {
  // The hook runs before the pass is applied, so values it puts into variables still reach the
  // device. It is called even for an index outside the pass list, for which nothing is applied.
  if (m_BeginPassHook) m_BeginPassHook(*this, index);
  if (index >= 0 && index < static_cast<int>(m_Passes.size())) m_Passes[index].Apply();
}

// The link captures the bare `this` pointer, so the technique must still exist, at the same
// address, whenever the tuning value changes.
void Technique::BindTuningVariables(TuningControl* tuning, const std::string& prefix) {
  BindMaterialTuningVariables(
      [this](const std::string& name, int component, float value) {
        OnTechniqueTuningChanged(this, name, component, value);
      },
      tuning, prefix);
}

// Links each named component of each variable. If tuningNames[2] is "Gloss" and the prefix is
// "Water.", a change of "Water.Gloss" calls onChange with the variable's name, component 2 and the
// new value. The lambda copies the callback and the name, because the loop's own objects are gone
// by then.
void Technique::BindMaterialTuningVariables(const MaterialTuningCallback& onChange, TuningControl* tuning,
                                            const std::string& prefix) {
  for (const auto& item : m_Variables) {
    for (int i = 0; i < 4; ++i) {
      const std::string& tuningName = item.second.tuningNames[i];
      if (tuningName.empty()) continue;
      std::string name = item.first;
      tuning->AddParameterLink(prefix + tuningName, [onChange, name, i](float value) { onChange(name, i, value); });
    }
  }
}

void OnTechniqueTuningChanged(Technique* technique, const std::string& name, int component, float value) {
  // Needed because GetVariable would otherwise create a missing variable. A variable that was
  // fetched but never declared is skipped too.
  if (!technique->HasVariable(name)) return;
  EffectVariablePtr variable = technique->GetVariable(name);
  // Changes one component and keeps the other three: (1, 2, 3, 4) with component 2 and value 9
  // becomes (1, 2, 9, 4). The component must lie in 0 to 3.
  D3DXVECTOR4 vector = variable->m_Vector;
  (&vector.x)[component] = value;
  variable->SetVector(vector);
}
