// A material's effect: eleven map slots, the choice of effect and technique by the present maps,
// the per-light ("OmniPass") mode with its ambient technique, and the set-up of one pass.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <Engine/Effect.h>
#include <Engine/EffectManager.h>
#include <Engine/LuaMetaText.h>

#include <map>
#include <string>
#include <vector>

#include "MaterialPass.h"
#include "Scene.pb.h"
#include "TexMap.h"
#include "Timer.h"

class DeviceStateManager;
class Material;
class Scene;

// Slot numbers of the map table; kSlotCount is also the id of an unknown map.
enum MapSlotIndex {
  kSlotDiffuse = 0,
  kSlotDiffuse2 = 1,
  kSlotDiffuse3 = 2,
  kSlotBump = 3,
  kSlotEnvironment = 4,
  kSlotAlpha = 5,
  kSlotLight = 6,
  kSlotDiffuseAlpha = 7,
  kSlotEnvironmentAlpha = 8,
  kSlotProjection = 9,
  kSlotSpecular = 10,
  kSlotCount = 11,
};

struct MapSlot {
  std::string name;
  Map* map = nullptr;
  bool present = false;
};

// The slot of a pack map id ("Diffuse", "EnvAlpha", ...); 11 for any other text.
int MapIdFromName(const std::string& id);

class MaterialEffect : public Effect {
 public:
  explicit MaterialEffect(Material* owner);
  MaterialEffect(const MaterialEffect&) = delete;
  // Copies every member; the copying material re-points the slots and the owner.
  MaterialEffect& operator=(const MaterialEffect& source);
  ~MaterialEffect() override;

  // Eleven slots with their names and this effect's own maps; present flags kept.
  void RegisterMaps();
  void LoadMaps(const ScenePack::Material& record, const PackImages& images, Scene* scene);
  // Takes the state manager's device when there is none yet, then chooses the effect.
  void BindDevice();
  void ChooseEffect();
  void ChooseTechnique();
  void BuildAmbientTechnique();
  void BindAmbientTechnique();
  // Points a meta-text variable named "<slot>TexCoordIndex" at the slot's index.
  bool BindTexCoordIndexVariable(LuaVariableValues::value_type& entry);
  // Names of the present slots in slot order.
  std::vector<std::string> GetMapNames() const;
  // Forgets the technique, its bindings and object variables (a copy before its own choice).
  void ForgetTechnique();

  void ApplyPass(int pass);
  unsigned GetPassCount();
  // Device light slot of a pass, or -1.
  int GetPassLight(int pass);
  void ApplyOmniPass(int pass);
  void SetLightPassVariables(int slot);
  void BuildTextureBindings();
  void UpdateTextureBindings(int light);
  void BindObjectVariables(Technique& technique);
  void SetObjectVariables(int light);
  void BindLightVariables();

  bool m_bEffectChosen = false;
  bool m_bNewlyChosen = false;
  std::string m_EffectNameTemplate;
  Technique* m_pTechnique = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  DeviceStateManager* m_pStateManager;
  Material* m_pOwner;
  CLocalTimer m_Timer;
  std::vector<MapSlot> m_Slots;
  DiffuseMap m_Diffuse, m_Diffuse2, m_Diffuse3;
  AlphaMap m_Alpha;
  LightMap m_Light;
  EnvironmentMap m_Environment;
  DiffuseAlphaMap m_DiffuseAlpha;
  AlphaMap m_EnvironmentAlpha;
  ProjectionMap m_Projection;
  DiffuseMap m_Bump;
  EnvironmentMap m_Specular;
  std::vector<TextureBinding> m_TextureBindings;
  ObjectVariableList m_ObjectVariables;
  const ObjectVariableKindTable* m_pObjectVariableKinds = nullptr;
  bool m_bOmniPass = false;
  EffectPtr m_pAmbientEffect;
  Technique m_AmbientTechnique;
  EffectVariable* m_LightVariables[kLightVariableCount] = {};
  TextureBinding m_AmbientDiffuseBinding, m_AmbientLightBinding;
  EffectVariable* m_pAmbientTextureFactor = nullptr;
  TextureBinding m_AmbientEnvironmentBinding, m_AmbientBumpBinding, m_AmbientEnvironmentAlphaBinding;
  std::string m_AmbientEffectNameTemplate;
  // Reused buffers of the array light variables, one per light kind.
  std::vector<D3DXVECTOR4> m_LightArrays[8];
  bool m_bTechniqueValid = false;
  bool m_bMetaTextOutdated = false;
  std::map<int, int> m_TexCoordIndices;

 private:
  void SetObjectVariable(EffectVariable& variable, ObjectVariableKind kind, int light);
  void SetLightVariable(EffectVariable& variable, ObjectVariableKind kind, int light);

  // Host only (defined in host/extras; the renderer calls none of these).
 public:
  // Makes the chosen effect's technique of that name current; false, with
  // nothing changed, before an effect was chosen, for the current name or an
  // unknown one.
  bool SetTechnique(const std::string& name);
};
