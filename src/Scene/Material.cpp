/*
 * Holds a material's colours, maps and effect variables and puts them on the device pass by pass.
 * Changes mark the material dirty, and the next GetTechnique, GetPassCount or ApplyPass runs
 * Rebuild, which chooses an effect, applies the mix mode from the metadata, compiles a meta effect
 * for the current variables and chooses a technique. Compiled meta effects are kept in the effect
 * manager's cache, where materials with the same file and values find them.
 */
#include "Material.h"

#include <cstring>

#include "DeviceStateManager.h"
#include "Log.h"
#include "Object.h"
#include "Storage.h"

namespace {

D3DCOLORVALUE ColorValue(const ScenePack::Color& color) { return {color.r(), color.g(), color.b(), color.a()}; }

}  // namespace

Material::Material() : m_Effect(this) {
  std::memset(&m_Material, 0, sizeof m_Material);
  m_Material.Diffuse = {1, 1, 1, 1};
  m_Material.Ambient = {1, 1, 1, 1};
}

Material::Material(const ScenePack::Material& record, const PackImages& images, Scene* scene)
    : m_Effect(this) {
  m_Material.Diffuse = ColorValue(record.diffuse());
  m_Material.Ambient = ColorValue(record.ambient());
  m_Material.Specular = ColorValue(record.specular());
  m_Material.Emissive = ColorValue(record.emissive());
  m_Material.Power = record.power();
  m_Name = record.name();
  m_TwoSided = record.has_twosided() ? record.twosided() : 0;
  m_AlphaRef = record.has_alpharef() ? record.alpharef() : 0;
  if (record.has_metadata()) ParseJsonMetadata(record.metadata(), m_Name, m_Metadata);
  m_Effect.LoadMaps(record, images, scene);
  m_bDirty = true;
}

Material::Material(const Material& source, const std::string& name) : m_Effect(this) {
  *this = source;
  m_Effect.BindDevice();
  // The assignment brought over the source's owner and slot pointers. Both are redirected here, or
  // the copy would draw with the source's maps; RegisterMaps leaves the copied present flags
  // alone.
  m_Effect.m_pOwner = this;
  m_Effect.RegisterMaps();
  m_Name = name;
  m_bDirty = true;
}

Material::~Material() {}

Material& Material::operator=(const Material& source) {
  if (this == &source) return *this;
  m_Material = source.m_Material;
  m_Name = source.m_Name;
  m_TwoSided = source.m_TwoSided;
  m_Effect = source.m_Effect;
  m_AlphaRef = source.m_AlphaRef;
  // Bindings and meta-text pointers refer to the source's storage: the copy makes its own.
  m_Variables = source.m_Variables;
  for (auto& entry : m_Variables) entry.second.binding.reset();
  m_MetaValues.clear();
  m_bDirty = source.m_bDirty;
  m_Metadata = source.m_Metadata;
  return *this;
}

Technique* Material::GetTechnique() {
  if (m_bDirty) Rebuild();
  // A rebuild can end without a valid technique, so the flag is tested after it.
  return m_Effect.m_bTechniqueValid ? m_Effect.m_pTechnique : nullptr;
}

unsigned Material::GetPassCount() {
  if (m_bDirty) Rebuild();
  return m_Effect.m_bTechniqueValid ? m_Effect.GetPassCount() : 0;
}

bool Material::NeedsTangentSpace() const {
  const Technique* technique = m_Effect.m_pTechnique;
  if (!technique) return false;
  for (const Pass& pass : technique->m_Passes)
    if (pass.m_VertexComponents[Pass::Tangent]) return true;
  return false;
}

void Material::Rebuild() {
  // The order matters: the mix mode looks at the name of the chosen effect and may replace it,
  // compiling works on the final choice, and compiling forgets the technique, so that is chosen
  // last.
  m_Effect.BindDevice();
  ApplyDiffuseMixMode();
  CompileMetaEffect();
  if (!m_Effect.m_bTechniqueValid) m_Effect.ChooseTechnique();
  m_bDirty = false;
}

HRESULT Material::ApplyPass(IDirect3DDevice9* device, UINT pass) {
  if (m_bDirty) Rebuild();
  if (!m_Effect.m_bTechniqueValid) return E_FAIL;
  if (device) device->SetMaterial(&m_Material);
  DeviceStateManager* manager = m_Effect.m_pStateManager;
  manager->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(m_AlphaRef));
  manager->SetRenderState(D3DRS_CULLMODE, m_TwoSided ? D3DCULL_NONE : D3DCULL_CCW);
  UpdateVariableBindings();
  m_Effect.ApplyPass(static_cast<int>(pass));
  // A texture coordinate index has changed since the meta text was compiled. This pass has already
  // gone out with the old text; the dirty mark makes the next use rebuild.
  if (m_Effect.m_bMetaTextOutdated) {
    m_Effect.m_MetaText.m_Output.clear();
    m_Effect.m_MetaText.m_bUpdated = false;
    m_Effect.m_bMetaTextOutdated = false;
    m_bDirty = true;
  }
  return S_OK;
}

HRESULT Material::ApplyPass(UINT pass) {
  IDirect3DDevice9* device = m_Effect.m_pDevice ? m_Effect.m_pDevice : m_Effect.m_pStateManager->m_pDevice;
  return ApplyPass(device, pass);
}

void Material::SetEffectNameTemplate(const std::string& text) {
  m_Effect.m_EffectNameTemplate = text;
  m_bDirty = true;
}

void Material::ApplyDiffuseMixMode() {
  // The mix effect is chosen before the mode is read; a mode that is not a string changes nothing.
  const auto modeValue = m_Metadata.find("diffuseMixMode");
  if (modeValue != m_Metadata.end() && modeValue->is_string() &&
      m_Effect.m_Name.find("MatDiffMix") == std::string::npos) {
    // Reached only while the chosen effect is not yet a mix effect, so later rebuilds, which start
    // from this template, need no second choice.
    m_Effect.m_EffectNameTemplate = "MatDiffMix.*";
    m_Effect.BindDevice();
  }
  DiffuseMixMode mode;
  if (!ReadDiffuseMixMode(m_Metadata, m_Name, mode)) return;
  m_Variables["MatDiffMixType"].usedByMetaText = true;
  m_Variables["MatDiffMixIndex"].usedByMetaText = true;
  // A dirty mark raised here during Rebuild is cleared at its end; CompileMetaEffect runs after
  // this and sees the new values.
  SetMaterialVariable("MatDiffMixType", mode.type);
  SetMaterialVariable("MatDiffMixIndex", mode.index);
}

void Material::SetMaterialVariable(const std::string& name, int value) {
  if (::SetMaterialVariable(m_Variables, name, value)) m_bDirty = true;
}

void Material::CompileMetaEffect() {
  MaterialEffect& effect = m_Effect;
  if (!effect.m_bMeta) {
    // A plain effect takes no variables, so values set earlier are dropped too.
    m_Variables.clear();
    return;
  }
  if (effect.m_bNewlyChosen) {
    // The names were those the former effect asked for; the new text starts from none and asks for
    // its own.
    m_MetaValues.clear();
    for (auto& entry : m_Variables) entry.second.usedByMetaText = false;
    effect.m_bNewlyChosen = false;
  }
  if (!effect.m_MetaText.m_bUpdated) {
    effect.m_bCompiled = false;
    LuaMetaTextContext::CurrentTextName = effect.m_FileName;
    // Each run of the text reports the names it lacks. They are supplied and the text runs again,
    // since a run with more values may ask for others, until nothing is missing.
    for (;;) {
      const std::set<std::string> missing = effect.m_MetaText.Update(m_MetaValues);
      if (missing.empty()) break;
      for (const std::string& name : missing) {
        MaterialVariable& variable = m_Variables[name];
        variable.usedByMetaText = true;
        auto& entry = *m_MetaValues.emplace(name, nullptr).first;
        // A name such as "BumpTexCoordIndex" is answered by the map itself, not by a material
        // variable.
        if (effect.BindTexCoordIndexVariable(entry)) continue;
        if (variable.binding && variable.binding->m_Type == EffectVariable::TVUndefined)
          variable.binding->SetDWORD(3);
        // This is a pointer, not a copy, so later values of the variable are read through it.
        entry.second = &variable.value;
      }
    }
  }
  if (effect.m_bCompiled) return;

  // The key is the file name plus each value by name, so MatDiffMixType 1 and 2 of the same file
  // are cached as two effects.
  EffectManager::CacheKey key(effect.m_FileName, {});
  for (const auto& entry : m_MetaValues)
    if (entry.second) key.second[entry.first] = *entry.second;
  std::map<EffectManager::CacheKey, Effect*>& cache =
      EffectManager::Instance(Storage::GetMainStorage())->m_CompiledEffects;
  const auto cached = cache.find(key);
  if (cached != cache.end()) {
    // The cast assigns the Effect part alone, leaving this material's maps, slots and owner
    // untouched.
    static_cast<Effect&>(effect) = *cached->second;
  } else {
    effect.Compile();
    cache[key] = new Effect(effect);
  }
  // The technique lived in the effect just replaced.
  effect.ForgetTechnique();
}

void Material::UpdateVariableBindings() {
  ::UpdateVariableBindings(m_Variables, m_Effect.m_bTechniqueValid ? m_Effect.m_pTechnique : nullptr);
}

void Material::BindTuningVariables(TuningControl* tuning, const std::string& prefix) {
  Technique* technique = GetTechnique();
  if (!technique) return;
  technique->BindMaterialTuningVariables(
      [this](const std::string& name, int component, float value) {
        OnMaterialTuningChanged(this, name, component, value);
      },
      tuning, prefix);
}

void Material::OnEffectUpdated(const EffectPtr& effect) {
  const std::string ambientName = m_Effect.m_pAmbientEffect ? m_Effect.m_pAmbientEffect->GetName() : "";
  if (effect->GetName() != m_Effect.m_Name && effect->GetName() != ambientName) return;
  m_bDirty = true;
  // The bindings refer to the technique about to be replaced; ApplyPass updates them after the
  // rebuild.
  for (auto& entry : m_Variables) entry.second.binding.reset();
}

void OnMaterialTuningChanged(Material* material, const std::string& name, int component, float value) {
  if (Technique* technique = material->GetTechnique()) OnTechniqueTuningChanged(technique, name, component, value);
}
