/*
 * Stores integer material variables, maps a material's colour-mix metadata to numbers and holds
 * one depth bias. The three parts are independent of one another. SetMaterialVariable tells its
 * caller whether the change calls for a rebuild, while ReadDiffuseMixMode logs malformed input and
 * falls back to defaults where it can.
 */
#include "Material.h"

#include "Log.h"

namespace {

float s_LightPassDepthBias = 0.001f;

struct MixModeName {
  const char* name;
  int type;
};

const MixModeName kMixModes[] = {
    {"MULTIPLY", 1}, {"OVERLAY", 2}, {"ADD", 3}, {"COLOR", 4}, {"SCREEN", 5},
};

}  // namespace

bool SetMaterialVariable(MaterialVariableTable& variables, const std::string& name, int value) {
  // The lookup inserts a missing entry with value 0 and no meta-text use, so a new name is stored
  // without asking for a rebuild.
  MaterialVariable& variable = variables[name];
  const int oldValue = variable.value;
  variable.value = value;
  if (!variable.usedByMetaText || oldValue == value) return false;
  if (!variable.binding) variable.binding = MakeEffectVariable();
  return true;
}

bool ReadDiffuseMixMode(const nlohmann::json& metadata, const std::string& materialName, DiffuseMixMode& mode) {
  if (!metadata.is_object()) return false;
  const auto modeValue = metadata.find("diffuseMixMode");
  if (modeValue == metadata.end()) return false;
  if (!modeValue->is_string()) {
    LogPrintf(MainLog, "Error: Color mix mode is not a string in material %s.\n", materialName.c_str());
    return false;
  }
  const std::string text = modeValue->get<std::string>();
  // 0 is not a mode in the table, so it marks an unmatched name until the fallback to 1.
  mode.type = 0;
  for (const MixModeName& entry : kMixModes) {
    if (text == entry.name) mode.type = entry.type;
  }
  if (mode.type == 0) {
    LogPrintf(MainLog, "Error: Unknown color mix mode: %s in material %s.\n", text.c_str(), materialName.c_str());
    mode.type = 1;
  }

  mode.index = 0;
  const auto index = metadata.find("diffuseMixIndex");
  if (index == metadata.end()) return true;
  if (index->is_boolean()) {
    mode.index = index->get<bool>() ? 1 : 0;
  } else if (index->is_number_integer()) {
    mode.index = index->get<int>();
  } else if (index->is_number_float()) {
    mode.index = static_cast<int>(index->get<double>());
  } else {
    LogPrintf(MainLog, "Error: Color mix index is not a number in material %s.\n", materialName.c_str());
  }
  return true;
}

void SetLightPassDepthBias(float bias) { s_LightPassDepthBias = bias; }

float GetLightPassDepthBias() { return s_LightPassDepthBias; }
