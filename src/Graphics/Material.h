// Material pieces: integer material variables, the colour-mix metadata and the light-pass depth bias.
#pragma once

#include <Engine/EffectVariable.h>
#include <Engine/Technique.h>

#include <nlohmann/json.hpp>

#include <map>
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
