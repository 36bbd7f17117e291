// Materials: device colours, culling and alpha test, maps, integer variables that specialise meta
// effects, and the technique chosen for the maps, rebuilt on first use after a change.
#pragma once

#include <d3d9.h>

#include <Engine/EffectManager.h>
#include <Engine/LuaMetaText.h>
#include <Engine/Technique.h>
#include <nlohmann/json.hpp>

#include <string>

#include "MaterialEffect.h"
#include "MaterialPass.h"
#include "Scene.pb.h"
#include "TexMap.h"

class Scene;
class TuningControl;

class Material : public EffectUpdateObserver {
 public:
  Material();
  Material(const ScenePack::Material& record, const PackImages& images, Scene* scene);
  // A copy of `source` under a new name, drawing with its own maps.
  Material(const Material& source, const std::string& name);
  Material(const Material&) = delete;
  ~Material() override;

  const std::string& GetName() const { return m_Name; }
  // Rebuilds when dirty; null without a valid technique.
  Technique* GetTechnique();
  unsigned GetPassCount();
  // Whether a pass of the current technique wants tangents; never rebuilds.
  bool NeedsTangentSpace() const;
  HRESULT ApplyPass(IDirect3DDevice9* device, UINT pass);
  // The same on the state manager's device.
  HRESULT ApplyPass(UINT pass);

  void SetEffectNameTemplate(const std::string& text);
  void ApplyDiffuseMixMode();
  void SetMaterialVariable(const std::string& name, int value);
  void BindTuningVariables(TuningControl* tuning, const std::string& prefix);
  void OnEffectUpdated(const EffectPtr& effect) override;

  void Rebuild();
  void CompileMetaEffect();
  void UpdateVariableBindings();

  D3DMATERIAL9 m_Material;
  std::string m_Name;
  int m_TwoSided = 1;
  MaterialEffect m_Effect;
  int m_AlphaRef = 0;
  MaterialVariableTable m_Variables;
  LuaVariableValues m_MetaValues;
  bool m_bDirty = true;
  nlohmann::json m_Metadata;

 private:
  Material& operator=(const Material& source);

  // Host only (defined in host/extras; the renderer calls none of these).
 public:
  bool SetTechnique(const std::string& name);
  // Logs the name and the present maps, by name.
  void PrintInfo() const;
};

// Tuning change of a material's technique variable: writes into the material's technique of the
// moment (nothing without one).
void OnMaterialTuningChanged(Material* material, const std::string& name, int component, float value);
