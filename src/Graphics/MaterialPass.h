// Material pass pieces that need only the device: integer material variables, the colour-mix metadata,
// the light-pass depth bias, texture bindings, per-object variables and the normalization cube map.
#pragma once

#include <Engine/EffectVariable.h>
#include <Engine/Technique.h>

#include <nlohmann/json.hpp>

#include <map>
#include <utility>
#include <vector>
#include <string>

class Map;

// An integer material variable that specialises meta effects.
struct MaterialVariable {
  EffectVariablePtr binding;
  bool usedByMetaText = false;
  int value = 0;
};

typedef std::map<std::string, MaterialVariable> MaterialVariableTable;

// Sets `name` (created when absent) to `value`. Returns true when the change must rebuild the
// material: the variable is used by the meta text and its value changed; such an entry without
// a binding gets a free-standing one.
bool SetMaterialVariable(MaterialVariableTable& variables, const std::string& name, int value);

// Before a pass: binds each unbound variable to the technique's variable of its name (created
// when missing; none without a technique), then writes each bound value as a DWORD.
void UpdateVariableBindings(MaterialVariableTable& variables, Technique* technique);

// The colour-mix mode and index that a material's metadata asks for.
struct DiffuseMixMode {
  int type = 1;
  int index = 0;
};

// Reads "diffuseMixMode" and "diffuseMixIndex" from `metadata`. Returns false when there is no
// mode to apply (null metadata, no key, or a mode that is not a string, which is logged). An
// unknown mode text is logged and gives 1; a mistyped index is logged and gives 0.
bool ReadDiffuseMixMode(const nlohmann::json& metadata, const std::string& materialName, DiffuseMixMode& mode);

// Depth bias of the second and later passes of per-light rendering.
void SetLightPassDepthBias(float bias);
float GetLightPassDepthBias();

// The process-wide normalization cube map (256 x 256 per face, X8R8G8B8), created and filled on
// the state manager's device at the first call. Null when it could not be made; a failed map is
// logged once and never made again.
IDirect3DCubeTexture9* GetNormalizationCubeMap();
// Writes the normalised direction of every texel into the map's six faces; true without a map.
bool FillNormalizationCubeMap();
// Releases the map and clears the failure mark (process exit, tests).
void ReleaseNormalizationCubeMap();

// Binds one map to the variables of one technique: the variable named as the slot and those
// named after it with the suffixes "TexCoordIndex", "TransformMatrix", "TransformFlags",
// "AddressU" and "AddressV" (flag bits 0 to 5). The pointers belong to the technique.
struct TextureBinding {
  enum { kTexture = 1, kTexCoordIndex = 2, kTransformMatrix = 4, kTransformFlags = 8, kAddressU = 16, kAddressV = 32 };

  void Init(Technique& technique, const std::string& name);
  // Writes the map's values; a static map only after a change or when forced.
  void Apply(Map& map, bool force);

  BYTE flags = 0;
  EffectVariable* texture = nullptr;
  EffectVariable* texCoordIndex = nullptr;
  EffectVariable* transformMatrix = nullptr;
  EffectVariable* transformFlags = nullptr;
  EffectVariable* addressU = nullptr;
  EffectVariable* addressV = nullptr;
};

// The per-object variables a material effect recognises by name (there is no kind 19).
enum ObjectVariableKind {
  OVWorldViewProjectionMatrix = 0, OVViewProjectionMatrix = 1, OVWorldViewMatrix = 2, OVWorldMatrix = 3,
  OVInverseWorldMatrix = 4, OVEyePosition = 5, OVTextureFactor = 6, OVInverseTransposeWorldMatrix = 7,
  OVNormalizationCubeMap = 8, OVLightPosition = 9, OVLightRangeValues = 10, OVLightMaterialAmbient = 11,
  OVLightMaterialDiffuse = 12, OVLightMaterialSpecular = 13, OVMaterialDiffuse = 14, OVEnvironmentType = 15,
  OVInverseTransposeWorldViewMatrix = 16, OVSpecularType = 17, OVInverseTransposeViewMatrix = 18, OVFogColor = 20,
  OVFogDensity = 21, OVFogLinearParameters = 22, OVAmbient = 23, OVAmbientColor = 24, OVLightRange = 25,
  OVLightDirection = 26, OVShaderLightParameters = 27, OVTime = 28, OVProjectionMatrix = 29, OVViewMatrix = 30,
  OVDepthBias = 31, OVClipPlane = 32, OVFogParams = 33,
};

typedef std::map<std::string, ObjectVariableKind> ObjectVariableKindTable;
typedef std::vector<std::pair<EffectVariable*, ObjectVariableKind>> ObjectVariableList;

// The name of every kind.
const ObjectVariableKindTable& GetObjectVariableKinds();
// Appends (variable, kind) for each name of the table, in name order, that the technique declares.
void BindObjectVariables(Technique& technique, ObjectVariableList& list);
// Writes a kind that depends only on the device state (matrices, fog, ambient, device material,
// clip plane, depth bias, normalization cube map). False for the kinds that need the material
// effect (eye position, texture factor, map types, time, lights); those are left unchanged.
bool SetDeviceObjectVariable(EffectVariable& variable, ObjectVariableKind kind);

// Passes of a per-light technique: `ambientPasses` ambient passes, then the technique's
// `techniquePasses` once per enabled device light.
unsigned GetPerLightPassCount(unsigned techniquePasses, unsigned ambientPasses);
// The device light slot of pass `pass`, or -1. With no technique pass the first enabled slot.
int GetPassLight(int pass, unsigned ambientPasses, unsigned techniquePasses);

// The per-light variables of an "OmniPass" technique, in this order.
enum { kLightVariableCount = 8 };
extern const char* const kLightVariableNames[kLightVariableCount];
// Writes the light-pass values of device light `slot` into the variables bound in
// kLightVariableNames order ("LightRange" and "ShaderLightParameters" are not written here).
void SetLightPassVariables(EffectVariable* const variables[kLightVariableCount], int slot);
// Depth writes on and no bias for pass 0; off with the light-pass depth bias for later passes.
void SetLightPassDepthStates(int pass);
