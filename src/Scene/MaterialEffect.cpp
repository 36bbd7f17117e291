/*
 * Matches a material's maps to an effect and feeds that effect's variables while passes are
 * applied. ChooseEffect searches by the names of the present map slots and copies the find into
 * the Effect base; ChooseTechnique then binds textures and object variables and, for a technique
 * named OmniPass, an ambient technique whose passes precede the per-light ones. ApplyPass
 * refreshes textures and variables before each pass. Bindings point into the current technique, so
 * replacing the effect has to be followed by ForgetTechnique. Light values come from the
 * SceneLights set registered in the shared state manager.
 */
#include "MaterialEffect.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "Scene.h"
#include "Storage.h"

namespace {

// The names by which effects know the slots, in slot order. The DiffuseAlpha slot also answers to
// "Diffuse", so a diffuse map with merged alpha finds the same effects and binds to the same
// variable as a plain one.
const char* const kSlotNames[kSlotCount] = {
    "Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha", "Light", "Diffuse", "EnvironmentAlpha",
    "Projection", "Specular",
};

// The ids used in scene packs, in the same slot order; here the two diffuse kinds have distinct
// names. A change of slot order has to be made in both tables and in RegisterMaps.
const char* const kMapIds[kSlotCount] = {
    "Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha", "Light", "DiffuseAlpha", "EnvAlpha",
    "Projection", "Specular",
};

EffectManager* Effects() { return EffectManager::Instance(Storage::GetMainStorage()); }

void LogMapNames(const char* format, const std::string& owner, const std::string& nameTemplate,
                 const std::vector<std::string>& names) {
  LogPrintf(MainLog, format, owner.c_str(), nameTemplate.c_str());
  for (const std::string& name : names) LogPrintf(MainLog, " %s", name.c_str());
  LogPrintf(MainLog, "\n");
}

// Maps keep no copy constructor: the copy takes the values, sharing the textures.
void CopyMap(Map& to, const Map& from) {
  // Copied field by field: a field added to Map has to be added here as well, or copied materials
  // lose it.
  to.m_Name = from.m_Name;
  to.m_TexCoordIndex = from.m_TexCoordIndex;
  to.m_Textures = from.m_Textures;
  to.m_FrameClock = from.m_FrameClock;
  to.m_fFramesPerSecond = from.m_fFramesPerSecond;
  to.m_Flags = from.m_Flags;
  to.m_AddressU = from.m_AddressU;
  to.m_AddressV = from.m_AddressV;
  to.m_AnimationClock = from.m_AnimationClock;
  to.m_bAnimated = from.m_bAnimated;
  to.m_bParameterBlockSet = from.m_bParameterBlockSet;
  to.m_Animation = from.m_Animation;
  std::memcpy(to.m_ParameterBlock, from.m_ParameterBlock, sizeof to.m_ParameterBlock);
  to.m_AnimationState = from.m_AnimationState;
  to.m_fBaseOffsetU = from.m_fBaseOffsetU;
  to.m_fBaseOffsetV = from.m_fBaseOffsetV;
  to.m_fBaseScaleU = from.m_fBaseScaleU;
  to.m_fBaseScaleV = from.m_fBaseScaleV;
  to.m_TextureTransform = from.m_TextureTransform;
  to.m_bFreshlyLoaded = from.m_bFreshlyLoaded;
  to.m_bChanged = from.m_bChanged;
  to.m_fFramePhase = from.m_fFramePhase;
  to.m_nFixedFrame = from.m_nFixedFrame;
}

void CopyMap(DiffuseMap& to, const DiffuseMap& from) {
  // The cast selects the overload for the base; without it the call would resolve to this function
  // again and never end.
  CopyMap(static_cast<Map&>(to), from);
  to.m_Alpha = from.m_Alpha;
}

void CopyMap(AlphaMap& to, const AlphaMap& from) {
  CopyMap(static_cast<Map&>(to), from);
  to.m_nKind = from.m_nKind;
}

void CopyMap(ProjectionMap& to, const ProjectionMap& from) {
  // Goes through the DiffuseMap overload, so the alpha is copied along with the Map fields.
  CopyMap(static_cast<DiffuseMap&>(to), from);
  to.m_fProjectionWidth = from.m_fProjectionWidth;
  to.m_fProjectionHeight = from.m_fProjectionHeight;
}

void CopyMap(EnvironmentMap& to, const EnvironmentMap& from) {
  CopyMap(static_cast<Map&>(to), from);
  to.m_pCube.Share(from.m_pCube.Get());
  to.m_bCubeComplete = from.m_bCubeComplete;
}

D3DXVECTOR4 Product(const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
  return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

D3DXVECTOR4 RangeValues(const D3DLIGHT9& light) {
  return D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2, 0.04f / light.Attenuation1);
}

D3DXVECTOR4 ShaderLightParameters(const Light& light) {
  const float r = light.m_fShaderAttenuationRange, s = light.m_fShaderAttenuationSmoothness;
  return D3DXVECTOR4(-1.0f / r, -1.0f / s, r / s + 1.0f, 1.0f / (r / s + 1.0f));
}

// The buffer of each light kind that has an array form.
int LightArrayIndex(ObjectVariableKind kind) {
  // The result is an index into m_LightArrays; -1 makes SetLightVariable return without touching
  // the variable.
  switch (kind) {
    case OVLightPosition: return 0;
    case OVLightRangeValues: return 1;
    case OVLightMaterialAmbient: return 2;
    case OVLightMaterialDiffuse: return 3;
    case OVLightMaterialSpecular: return 4;
    case OVLightRange: return 5;
    case OVLightDirection: return 6;
    case OVShaderLightParameters: return 7;
    default: return -1;
  }
}

}  // namespace

int MapIdFromName(const std::string& id) {
  // An id that matches nothing yields kSlotCount, one past the last slot, which LoadMaps logs as
  // unknown.
  for (int slot = 0; slot < kSlotCount; ++slot)
    if (id == kMapIds[slot]) return slot;
  return kSlotCount;
}

MaterialEffect::MaterialEffect(Material* owner) : m_pStateManager(DeviceStateManager::Instance()), m_pOwner(owner) {
  m_Timer.SetSpeed(1.0f);
  // These maps start opaque; the texture factor variable takes its alpha byte from some of them.
  for (DiffuseMap* map : {&m_Diffuse, &m_Diffuse2, &m_Diffuse3, static_cast<DiffuseMap*>(&m_DiffuseAlpha),
                          static_cast<DiffuseMap*>(&m_Projection), &m_Bump})
    map->SetAlpha(255);
  m_Alpha.m_nKind = 5;
  m_EnvironmentAlpha.m_nKind = 5;
  m_Projection.m_fProjectionWidth = 1024.0f;
  m_Projection.m_fProjectionHeight = 768.0f;
  RegisterMaps();
  m_EffectNameTemplate = "Basic.*";
  m_AmbientEffectNameTemplate = "Basic.*";
}

// The environment maps release their own cubes.
MaterialEffect::~MaterialEffect() {}

MaterialEffect& MaterialEffect::operator=(const MaterialEffect& source) {
  if (this == &source) return *this;
  Effect::operator=(source);
  m_bEffectChosen = source.m_bEffectChosen;
  m_EffectNameTemplate = source.m_EffectNameTemplate;
  m_pDevice = source.m_pDevice;
  m_pStateManager = source.m_pStateManager;
  m_pOwner = source.m_pOwner;
  m_Timer = source.m_Timer;
  // The copied slots still point at the source's maps, and m_pOwner at the source's material. The
  // Material constructor that copies under a new name redirects both afterwards.
  m_Slots = source.m_Slots;
  CopyMap(m_Diffuse, source.m_Diffuse);
  CopyMap(m_Diffuse2, source.m_Diffuse2);
  CopyMap(m_Diffuse3, source.m_Diffuse3);
  CopyMap(m_Alpha, source.m_Alpha);
  CopyMap(m_Light, source.m_Light);
  CopyMap(m_Environment, source.m_Environment);
  CopyMap(m_DiffuseAlpha, source.m_DiffuseAlpha);
  CopyMap(m_EnvironmentAlpha, source.m_EnvironmentAlpha);
  CopyMap(m_Projection, source.m_Projection);
  CopyMap(m_Bump, source.m_Bump);
  CopyMap(m_Specular, source.m_Specular);
  m_pAmbientEffect = source.m_pAmbientEffect;
  m_AmbientEffectNameTemplate = source.m_AmbientEffectNameTemplate;
  m_bMetaTextOutdated = source.m_bMetaTextOutdated;
  m_TexCoordIndices = source.m_TexCoordIndices;
  // The source's technique, bindings and object variables point into the source: the copy
  // binds its own at its first choice.
  ForgetTechnique();
  // Makes CompileMetaEffect discard the old meta values and collect them afresh.
  m_bNewlyChosen = true;
  return *this;
}

// Drops the pointers and bindings into the current technique along with the flags that depend on
// it. It has to follow each assignment to the Effect base, whose techniques are replaced with it.
// The maps, the chosen-effect flag and m_pAmbientEffect stay, so an update of the ambient effect
// can still be recognised by name.
void MaterialEffect::ForgetTechnique() {
  m_pTechnique = nullptr;
  m_bTechniqueValid = false;
  m_bOmniPass = false;
  m_TextureBindings.clear();
  m_ObjectVariables.clear();
  std::fill(std::begin(m_LightVariables), std::end(m_LightVariables), nullptr);
  m_AmbientTechnique.Clear();
  m_AmbientDiffuseBinding = m_AmbientLightBinding = TextureBinding();
  m_AmbientEnvironmentBinding = m_AmbientBumpBinding = m_AmbientEnvironmentAlphaBinding = TextureBinding();
  m_pAmbientTextureFactor = nullptr;
}

void MaterialEffect::RegisterMaps() {
  Map* const maps[kSlotCount] = {
      &m_Diffuse, &m_Diffuse2, &m_Diffuse3, &m_Bump, &m_Environment, &m_Alpha,
      &m_Light,   &m_DiffuseAlpha, &m_EnvironmentAlpha, &m_Projection, &m_Specular,
  };
  // Resizing keeps existing entries, so on a copied effect the present flags survive while the map
  // pointers below are renewed.
  m_Slots.resize(kSlotCount);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    m_Slots[slot].name = kSlotNames[slot];
    m_Slots[slot].map = maps[slot];
  }
}

void MaterialEffect::LoadMaps(const ScenePack::Material& record, const PackImages& images, Scene* scene) {
  for (const ScenePack::TextureMap& packMap : record.texturemap()) {
    const int slot = MapIdFromName(packMap.typename_());
    switch (slot) {
      case kSlotAlpha:
        // An alpha map that follows a diffuse map with this flag bit set is merged with it: the
        // pair moves to the DiffuseAlpha slot and the Diffuse slot is switched off. The order in
        // the record counts, because an alpha map read before its diffuse map is loaded on its
        // own.
        if (m_Slots[kSlotDiffuse].present && (m_Diffuse.m_Flags & 2)) {
          DiffuseAlphaMap::LoadWithDiffuse(&m_DiffuseAlpha, packMap, images, scene, &m_Diffuse);
          m_Slots[kSlotDiffuse].present = false;
          m_Slots[kSlotDiffuseAlpha].present = !m_DiffuseAlpha.m_Textures.empty();
        } else {
          Map::Load(&m_Alpha, packMap, images, scene, "");
          m_Slots[kSlotAlpha].present = !m_Alpha.m_Textures.empty();
        }
        break;
      case kSlotDiffuseAlpha:
        DiffuseAlphaMap::LoadWithDiffuse(&m_DiffuseAlpha, packMap, images, scene, nullptr);
        m_Slots[kSlotDiffuseAlpha].present = !m_DiffuseAlpha.m_Textures.empty();
        break;
      // Projection and specular have slots but are not accepted from a pack; they are reported
      // like an id that matched nothing.
      case kSlotProjection:
      case kSlotSpecular:
      case kSlotCount:
        LogPrintf(MainLog, "ERROR: material %s, unknown map id %s\n", record.name().c_str(),
                  packMap.typename_().c_str());
        break;
      default: {
        Map* map = m_Slots[slot].map;
        Map::Load(map, packMap, images, scene, "");
        m_Slots[slot].present = !map->m_Textures.empty();
        // An environment map also counts as present when it has a texture to offer while
        // m_Textures is empty.
        if (slot == kSlotEnvironment && map->GetTexture()) m_Slots[slot].present = true;
      }
    }
  }
}

void MaterialEffect::BindDevice() {
  // A device already held is kept; otherwise the state manager's current one is taken at this
  // point.
  if (!m_pDevice) m_pDevice = m_pStateManager->m_pDevice;
  ChooseEffect();
}

std::vector<std::string> MaterialEffect::GetMapNames() const {
  std::vector<std::string> names;
  for (const MapSlot& slot : m_Slots)
    if (slot.present) names.push_back(slot.name);
  return names;
}

void MaterialEffect::ChooseEffect() {
  m_bOmniPass = false;
  const std::vector<std::string> names = GetMapNames();
  EffectPtr found = Effects()->FindEffect(names, m_EffectNameTemplate);
  if (found) {
    m_bEffectChosen = true;
    m_bNewlyChosen = true;
    // The effect is copied by value into the base, so meta text is parsed and compiled in this
    // material's copy.
    Effect::operator=(*found);
    // The technique lived in the effect just replaced.
    ForgetTechnique();
    if (m_bMeta) {
      m_MetaText.Parse();
      // Forces CompileMetaEffect to run the text again with this material's values.
      m_MetaText.m_bUpdated = false;
    }
  } else {
    // The former effect, if there was one, stays in the base. The technique is marked invalid
    // below, so ChooseTechnique then picks one from that effect.
    LogMapNames("%s: FAILED to find suitable effect \"%s\" with maps:", m_pOwner->m_Name, m_EffectNameTemplate,
                names);
  }
  m_bTechniqueValid = false;
}

void MaterialEffect::ChooseTechnique() {
  if (!m_bEffectChosen) return;
  // Binding textures and applying passes below changes device state; the push and pop keep this
  // trial run from disturbing what the caller had set.
  m_pStateManager->PushStates();
  if (!m_Techniques.empty()) {
    // Points into m_Techniques, so it holds only until the Effect base is assigned again.
    m_pTechnique = &m_Techniques[0];
    BuildTextureBindings();
    // Cleared before both binds, not between them: BuildAmbientTechnique adds the ambient
    // technique's variables to the same table.
    m_ObjectVariables.clear();
    BindObjectVariables(*m_pTechnique);
    // Has to be known before GetPassCount below, which counts per-light passes differently.
    m_bOmniPass = m_pTechnique->GetName() == "OmniPass";
    if (m_bOmniPass) {
      BindLightVariables();
      BuildAmbientTechnique();
      const SceneLights* lights = m_pStateManager->m_pCurrentSceneLights;
      if (lights && !lights->m_ActiveLights.empty()) SetLightPassVariables(0);
    } else {
      m_AmbientTechnique.Clear();
    }
    SetObjectVariables(0);
    const unsigned count = GetPassCount();
    UpdateTextureBindings(0);
    // In per-light mode the count also covers ambient and repeated passes and can exceed the
    // technique's own list, hence the bound inside the loop.
    for (unsigned i = 0; i < count; ++i)
      if (i < m_pTechnique->m_Passes.size()) m_pTechnique->m_Passes[i].Apply();
    m_bTechniqueValid = true;
  } else {
    LogPrintf(MainLog, "Can't find valid technique in selected effect %s\n%s", m_Name.c_str(), "");
    m_pTechnique = nullptr;
    m_bTechniqueValid = false;
  }
  m_pStateManager->PopStates();
}

void MaterialEffect::BuildAmbientTechnique() {
  std::vector<std::string> names;
  // Either diffuse slot asks for the one name "Diffuse", so the search does not see which kind the
  // material has.
  if (m_Slots[kSlotDiffuse].present || m_Slots[kSlotDiffuseAlpha].present) names.push_back("Diffuse");
  if (m_Slots[kSlotLight].present) names.push_back("Light");
  if (m_Slots[kSlotEnvironment].present) {
    names.push_back("Environment");
    // Bump and environment alpha are requested only along with an environment map.
    if (m_Slots[kSlotBump].present) names.push_back("Bump");
    if (m_Slots[kSlotEnvironmentAlpha].present) names.push_back("EnvironmentAlpha");
  }
  m_pAmbientEffect = Effects()->FindEffect(names, m_AmbientEffectNameTemplate);
  if (!m_pAmbientEffect) {
    LogMapNames("%s: FAILED to find suitable ambient effect \"%s\" with maps:", m_pOwner->m_Name,
                m_AmbientEffectNameTemplate, names);
    return;
  }
  if (m_pAmbientEffect->m_bMeta) {
    // The ambient effect gets these three indices up front instead of the ask-and-repeat loop in
    // CompileMetaEffect.
    int bump = m_Bump.GetTexCoordIndex();
    int light = m_Light.GetTexCoordIndex();
    int environmentAlpha = m_EnvironmentAlpha.GetTexCoordIndex();
    const LuaVariableValues values = {
        {"BumpTexCoordIndex", &bump},
        {"LightTexCoordIndex", &light},
        {"EnvironmentAlphaTexCoordIndex", &environmentAlpha},
    };
    m_pAmbientEffect->m_MetaText.Parse();
    m_pAmbientEffect->m_MetaText.Update(values);
    m_pAmbientEffect->Compile();
  }
  // The technique is held by value, so the bindings made next refer to this material's own copy
  // and not to the effect's list.
  if (m_pAmbientEffect->m_Techniques.empty()) m_AmbientTechnique.Clear();
  else m_AmbientTechnique = m_pAmbientEffect->m_Techniques[0];
  BindAmbientTechnique();
}

void MaterialEffect::BindAmbientTechnique() {
  // Bindings are reset first, so that a map the material no longer has does not keep a binding
  // from an earlier technique.
  m_AmbientDiffuseBinding = m_AmbientLightBinding = TextureBinding();
  m_AmbientEnvironmentBinding = m_AmbientBumpBinding = m_AmbientEnvironmentAlphaBinding = TextureBinding();
  m_pAmbientTextureFactor = nullptr;
  if (m_Slots[kSlotDiffuseAlpha].present || m_Slots[kSlotDiffuse].present)
    m_AmbientDiffuseBinding.Init(m_AmbientTechnique, "Diffuse");
  if (m_Slots[kSlotLight].present) m_AmbientLightBinding.Init(m_AmbientTechnique, "Light");
  if (m_AmbientTechnique.HasVariable("TextureFactor"))
    m_pAmbientTextureFactor = m_AmbientTechnique.GetVariable("TextureFactor").get();
  if (m_Slots[kSlotEnvironment].present) {
    m_AmbientEnvironmentBinding.Init(m_AmbientTechnique, "Environment");
    if (m_Slots[kSlotBump].present) m_AmbientBumpBinding.Init(m_AmbientTechnique, "Bump");
    if (m_Slots[kSlotEnvironmentAlpha].present)
      m_AmbientEnvironmentAlphaBinding.Init(m_AmbientTechnique, "EnvironmentAlpha");
  }
  // Adds to the table already filled from the main technique, so SetObjectVariables serves both.
  BindObjectVariables(m_AmbientTechnique);
}

bool MaterialEffect::BindTexCoordIndexVariable(LuaVariableValues::value_type& entry) {
  bool result = false;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    // With a present Bump slot whose map uses coordinate set 1, the name "BumpTexCoordIndex"
    // matches at slot 3: m_TexCoordIndices[3] becomes 1 and the entry points at it. Since both
    // diffuse slots are named "Diffuse", the later one wins if both are present.
    if (!m_Slots[slot].present || m_Slots[slot].name + "TexCoordIndex" != entry.first) continue;
    int& index = m_TexCoordIndices[slot];
    index = m_Slots[slot].map->GetTexCoordIndex();
    entry.second = &index;
    result = true;
  }
  return result;
}

void MaterialEffect::ApplyPass(int pass) {
  // The recorded indices are those the meta text was compiled with. A difference only raises the
  // flag here; Material::ApplyPass acts on it once the pass is applied. Storing the new index
  // means one change is reported once.
  for (auto& item : m_TexCoordIndices) {
    const int current = m_Slots[item.first].map->GetTexCoordIndex();
    if (current != item.second) m_bMetaTextOutdated = true;
    item.second = current;
  }
  // Textures and variables are refreshed first so that the pass below is applied with current
  // values.
  UpdateTextureBindings(GetPassLight(pass));
  if (m_bOmniPass) ApplyOmniPass(pass);
  else m_pTechnique->ApplyPass(pass);
}

unsigned MaterialEffect::GetPassCount() {
  // Without a technique the answer is 1; Material::GetPassCount tests validity first and reports 0
  // for an invalid one.
  if (!m_pTechnique) return 1;
  const unsigned passes = static_cast<unsigned>(m_pTechnique->m_Passes.size());
  if (!m_bOmniPass) return passes;
  return GetPerLightPassCount(passes, static_cast<unsigned>(m_AmbientTechnique.m_Passes.size()));
}

int MaterialEffect::GetPassLight(int pass) {
  // Outside per-light mode no ambient passes come first, so the count is 0 even if an ambient
  // technique is still held.
  const unsigned ambient = m_bOmniPass ? static_cast<unsigned>(m_AmbientTechnique.m_Passes.size()) : 0;
  const unsigned passes = m_pTechnique ? static_cast<unsigned>(m_pTechnique->m_Passes.size()) : 0;
  return ::GetPassLight(pass, ambient, passes);
}

void MaterialEffect::ApplyOmniPass(int pass) {
  const int ambient = static_cast<int>(m_AmbientTechnique.m_Passes.size());
  if (pass < ambient) {
    // The merged map is tried first: when LoadMaps merges an alpha map it switches the Diffuse
    // slot off but leaves the textures in m_Diffuse.
    if (!m_DiffuseAlpha.m_Textures.empty()) m_AmbientDiffuseBinding.Apply(m_DiffuseAlpha, true);
    else if (!m_Diffuse.m_Textures.empty()) m_AmbientDiffuseBinding.Apply(m_Diffuse, true);
    if (m_Slots[kSlotLight].present) m_AmbientLightBinding.Apply(m_Light, true);
    if (m_Slots[kSlotEnvironment].present) {
      m_AmbientEnvironmentBinding.Apply(m_Environment, true);
      if (m_Slots[kSlotBump].present) m_AmbientBumpBinding.Apply(m_Bump, true);
      if (m_Slots[kSlotEnvironmentAlpha].present) m_AmbientEnvironmentAlphaBinding.Apply(m_EnvironmentAlpha, true);
    }
    // Hands the global ambient colour to the ambient technique as its texture factor.
    if (m_pAmbientTextureFactor) m_pAmbientTextureFactor->SetDWORD(m_pStateManager->GetRenderState(D3DRS_AMBIENT));
    m_AmbientTechnique.ApplyPass(pass);
    // Set after the pass so that the pass cannot overwrite them: stage 0 takes its second colour
    // argument from the texture factor, which holds the ambient colour, and fixed-function
    // lighting is off.
    m_pStateManager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    m_pStateManager->SetRenderState(D3DRS_LIGHTING, FALSE);
  } else {
    const int light = GetPassLight(pass);
    if (light < 0) {
      LogPrintf(MainLog, "FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
                m_pOwner->m_Name.c_str());
    } else {
      SetLightPassVariables(light);
    }
    const int passes = static_cast<int>(m_pTechnique->m_Passes.size());
    // Later passes run through the technique once per light. With 1 ambient pass and 2 technique
    // passes, pass 3 gives (3 - 1) % 2 = 0, the first technique pass again.
    if (passes) m_pTechnique->ApplyPass((pass - ambient) % passes);
  }
  SetLightPassDepthStates(pass);
}

void MaterialEffect::SetLightPassVariables(int slot) {
  // BindLightVariables fills the table as a whole and ForgetTechnique nulls it, so the first entry
  // tells whether anything is bound.
  if (m_LightVariables[0]) ::SetLightPassVariables(m_LightVariables, slot);
}

void MaterialEffect::BindLightVariables() {
  // These are raw pointers to variables of the current technique, which is why ForgetTechnique
  // clears them.
  for (int i = 0; i < kLightVariableCount; ++i)
    m_LightVariables[i] = m_pTechnique->GetVariable(kLightVariableNames[i]).get();
}

void MaterialEffect::BuildTextureBindings() {
  m_TextureBindings.resize(m_Slots.size());
  for (size_t slot = 0; slot < m_Slots.size(); ++slot) {
    // Absent slots are initialised too, so that a binding has the same index as its slot. Both
    // diffuse slots bind to "Diffuse", but only a present slot applies its map.
    m_TextureBindings[slot].Init(*m_pTechnique, m_Slots[slot].name);
    if (!m_Slots[slot].present) continue;
    m_Slots[slot].map->Update();
    m_TextureBindings[slot].Apply(*m_Slots[slot].map, true);
  }
}

void MaterialEffect::UpdateTextureBindings(int light) {
  // The second bound covers the time after ForgetTechnique, when the binding list is empty while
  // the slots remain.
  for (size_t slot = 0; slot < m_Slots.size() && slot < m_TextureBindings.size(); ++slot) {
    if (!m_Slots[slot].present) continue;
    m_Slots[slot].map->Update();
    m_TextureBindings[slot].Apply(*m_Slots[slot].map, false);
  }
  SetObjectVariables(light);
}

void MaterialEffect::BindObjectVariables(Technique& technique) {
  m_pObjectVariableKinds = &GetObjectVariableKinds();
  ::BindObjectVariables(technique, m_ObjectVariables);
}

void MaterialEffect::SetObjectVariables(int light) {
  for (const auto& entry : m_ObjectVariables) SetObjectVariable(*entry.first, entry.second, light);
}

void MaterialEffect::SetObjectVariable(EffectVariable& variable, ObjectVariableKind kind, int light) {
  // Kinds the shared helper can set are finished here; the switch handles those that need this
  // material's maps, its timer, the camera or the lights.
  if (SetDeviceObjectVariable(variable, kind)) return;
  switch (kind) {
    case OVEyePosition: {
      // Without a current camera the eye is placed at the origin.
      D3DXVECTOR4 eye(0, 0, 0, 0);
      if (Object::CurrentCamera) {
        const D3DXVECTOR3* position = Object::CurrentCamera->GetPosition();
        eye = D3DXVECTOR4(position->x, position->y, position->z, 0);
      }
      variable.SetVector(eye);
      break;
    }
    case OVTextureFactor: {
      BYTE alpha = m_DiffuseAlpha.GetAlpha();
      // A present diffuse map decides the alpha, then a projection map, and otherwise the
      // DiffuseAlpha map.
      if (m_Slots[kSlotDiffuse].present) alpha = m_Diffuse.GetAlpha();
      else if (m_Slots[kSlotProjection].present) alpha = m_Projection.GetAlpha();
      // Alpha is the top byte of a D3DCOLOR: 128 becomes 0x80000000, with the colour bytes zero.
      variable.SetDWORD(static_cast<DWORD>(alpha) << 24);
      break;
    }
    case OVEnvironmentType: variable.SetDWORD(m_Environment.m_pCube ? 3 : 2); break;
    case OVSpecularType: variable.SetDWORD(m_Specular.m_pCube ? 3 : 2); break;
    case OVTime: {
      const float t = static_cast<float>(m_Timer.GetTime());
      variable.SetVector(D3DXVECTOR4(t, t, t, t));
      break;
    }
    default: SetLightVariable(variable, kind, light); break;
  }
}

void MaterialEffect::SetLightVariable(EffectVariable& variable, ObjectVariableKind kind, int light) {
  const int arrayIndex = LightArrayIndex(kind);
  SceneLights* sceneLights = m_pStateManager->m_pCurrentSceneLights;
  // Kinds that are not light kinds, and the time before a light set has been applied, leave the
  // variable as it was.
  if (arrayIndex < 0 || !sceneLights) return;
  const std::vector<Light*>& lights = sceneLights->m_ActiveLights;
  const size_t n = lights.size();
  // Starts at zero, so without a device the terms multiplied by the material come out black.
  D3DMATERIAL9 material = {};
  if (m_pStateManager->m_pDevice) m_pStateManager->m_pDevice->GetMaterial(&material);
  const DWORD ambientState = m_pStateManager->GetRenderState(D3DRS_AMBIENT);
  // The render state is a packed D3DCOLOR: 0x00FF8000 gives red 1.0, green 128 / 255 = 0.502 and
  // blue 0.
  const D3DCOLORVALUE ambient = {((ambientState >> 16) & 0xFF) / 255.0f, ((ambientState >> 8) & 0xFF) / 255.0f,
                                 (ambientState & 0xFF) / 255.0f, 0.0f};
  // Global and light ambient are summed before the material scales them: (0.2 + 0.3) * 0.5 = 0.25
  // for one channel.
  auto ambientTerm = [&](const D3DCOLORVALUE& lightAmbient) {
    return D3DXVECTOR4((ambient.r + lightAmbient.r) * material.Ambient.r,
                       (ambient.g + lightAmbient.g) * material.Ambient.g,
                       (ambient.b + lightAmbient.b) * material.Ambient.b, 0);
  };
  auto diffuseTerm = [&](const D3DCOLORVALUE& lightDiffuse) {
    return D3DXVECTOR4(material.Diffuse.r * lightDiffuse.r, material.Diffuse.g * lightDiffuse.g,
                       material.Diffuse.b * lightDiffuse.b, 1);
  };

  if (variable.m_Type == EffectVariable::TVVectorArray) {
    const size_t capacity = static_cast<size_t>(variable.m_nCapacity);
    // With room for 8 and 3 active lights, a position array gets 8 entries, the last 5 of them
    // padding, while a specular array gets 3.
    size_t length = capacity;
    if (kind == OVLightRangeValues || kind == OVLightMaterialAmbient) length = n;
    if (kind == OVLightMaterialSpecular || kind == OVShaderLightParameters) length = std::min(capacity, n);
    if (kind == OVLightRangeValues && n == 0) return;
    // Each kind has its own buffer in the object, so the values outlive this call and the storage
    // is reused.
    std::vector<D3DXVECTOR4>& buffer = m_LightArrays[arrayIndex];
    buffer.resize(length);
    for (size_t k = 0; k < length; ++k) {
      if (k >= n) {
        // Padding describes a black light at the greatest distance a float can hold.
        buffer[k] = kind == OVLightPosition ? D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0) : D3DXVECTOR4(0, 0, 0, 0);
        continue;
      }
      Light& source = *lights[k];
      const D3DLIGHT9& l = source.m_Light;
      const float r = source.m_fShaderAttenuationRange;
      switch (kind) {
        case OVLightPosition: buffer[k] = D3DXVECTOR4(reinterpret_cast<const float*>(source.GetPosition())); break;
        case OVLightRangeValues: buffer[k] = RangeValues(l); break;
        case OVLightMaterialAmbient: buffer[k] = ambientTerm(l.Ambient); break;
        case OVLightMaterialDiffuse: buffer[k] = diffuseTerm(l.Diffuse); break;
        case OVLightMaterialSpecular: buffer[k] = Product(material.Specular, l.Specular); break;
        case OVLightRange: buffer[k] = D3DXVECTOR4(r, r, r, 0); break;
        case OVLightDirection: buffer[k] = D3DXVECTOR4(l.Direction.x, l.Direction.y, l.Direction.z, 0); break;
        default: buffer[k] = ShaderLightParameters(source); break;
      }
    }
    variable.SetVectorArray(buffer.data(), length);
    return;
  }

  if (kind == OVLightRange || kind == OVLightDirection || kind == OVShaderLightParameters) {
    // These kinds belong to the light of the current pass. An index of -1 or one past the active
    // lights leaves the variable unchanged.
    if (light < 0 || static_cast<size_t>(light) >= n) return;
    const Light& source = *lights[light];
    const float r = source.m_fShaderAttenuationRange;
    if (kind == OVLightRange) variable.SetVector(D3DXVECTOR4(r, r, r, r));
    else if (kind == OVLightDirection)
      variable.SetVector(
          D3DXVECTOR4(source.m_Light.Direction.x, source.m_Light.Direction.y, source.m_Light.Direction.z, 0));
    else variable.SetVector(ShaderLightParameters(source));
    return;
  }

  // The single light kinds outside per-light mode: the first enabled device light.
  if (m_bOmniPass) return;
  const D3DLIGHT9* first = nullptr;
  // The cached slots are searched from the lowest, and a slot can be off when the device refused
  // to enable it.
  for (const DeviceStateManager::LightSlot& slot : m_pStateManager->m_Lights)
    if (slot.enabled) {
      first = &slot.light;
      break;
    }
  D3DLIGHT9 none = {};
  // With no enabled light the zeroed one blacks out diffuse and specular and leaves only the
  // global part of the ambient term; the position is not written at all.
  const D3DLIGHT9& l = first ? *first : none;
  switch (kind) {
    case OVLightPosition:
      if (first) variable.SetVector(D3DXVECTOR4(l.Position.x, l.Position.y, l.Position.z, 0));
      break;
    case OVLightRangeValues: variable.SetVector(RangeValues(l)); break;
    case OVLightMaterialAmbient: variable.SetVector(ambientTerm(l.Ambient)); break;
    case OVLightMaterialDiffuse: variable.SetVector(diffuseTerm(l.Diffuse)); break;
    // Only this single form is scaled by 3.3; the array form above sends the plain product.
    default: variable.SetVector(Product(material.Specular, l.Specular) * 3.3f); break;
  }
}
