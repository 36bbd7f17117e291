/*
 * Sets random render and texture-stage states through the device-state manager, then reads the
 * same state from the device and from the manager and logs the pairs that differ. The tables of
 * type numbers and names have two uses: types are drawn from them, and log lines take their names
 * from them. The value helpers pick a value by type number, so tables and helpers have to be kept
 * in step. All randomness comes from rand(), which is not seeded here, so the caller's seed
 * decides the sequence. The functions after the check turn sampler states, transforms and matrices
 * into text and do not use the tables.
 */
#include "StateConsistency.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "DeviceStateManager.h"
#include "Log.h"

namespace StateConsistency {

namespace {

struct NamedType {
  DWORD type;
  const char* name;
};

// The numbers are D3DRENDERSTATETYPE values. Order does not matter, since look-ups compare the
// numbers one by one. A type added here also needs a branch in RandomRenderStateValue, or it is
// only ever set to 0.
const NamedType kRenderStates[] = {
    {7, "ZEnable"},
    {8, "FillMode"},
    {9, "ShadeMode"},
    {14, "ZWriteEnable"},
    {15, "AlphaTestEnable"},
    {16, "LastPixel"},
    {19, "SrcBlend"},
    {20, "DestBlend"},
    {22, "CullMode"},
    {23, "ZFunc"},
    {24, "AlphaRef"},
    {25, "AlphaFunc"},
    {26, "DitherEnable"},
    {27, "AlphaBlendEnable"},
    {28, "FogEnable"},
    {29, "SpecularEnable"},
    {34, "FogColor"},
    {35, "FogTableMode"},
    {36, "FogStart"},
    {37, "FogEnd"},
    {38, "FogDensity"},
    {195, "DepthBias"},
    {48, "RangeFogEnable"},
    {52, "StencilEnable"},
    {53, "StencilFail"},
    {54, "StencilZFail"},
    {55, "StencilPass"},
    {56, "StencilFunc"},
    {57, "StencilRef"},
    {58, "StencilMask"},
    {59, "StencilWriteMask"},
    {60, "TextureFactor"},
    {128, "Wrap0"},
    {129, "Wrap1"},
    {130, "Wrap2"},
    {131, "Wrap3"},
    {132, "Wrap4"},
    {133, "Wrap5"},
    {134, "Wrap6"},
    {135, "Wrap7"},
    {136, "Clipping"},
    {137, "Lighting"},
    {139, "Ambient"},
    {140, "FogVertexMode"},
    {141, "ColorVertex"},
    {142, "LocalViewer"},
    {143, "NormalizeNormals"},
    {145, "DiffuseMaterialSource"},
    {146, "SpecularMaterialSource"},
    {147, "AmbientMaterialSource"},
    {148, "EmissiveMaterialSource"},
    {151, "VertexBlend"},
    {152, "ClipPlaneEnable"},
    {154, "PointSize"},
    {155, "PointSizeMin"},
    {156, "PointSpriteEnable"},
    {157, "PointScaleEnable"},
    {158, "PointScaleA"},
    {159, "PointScaleB"},
    {160, "PointScaleC"},
    {161, "MultiSampleAntialias"},
    {162, "MultiSampleMask"},
    {163, "PatchEdgeStyle"},
    {165, "DebugMonitorToken"},
    {166, "PointSizeMax"},
    {167, "IndexedVertexBlendEnable"},
    {168, "ColorWriteEnable"},
    {170, "TweenFactor"},
    {171, "BlendOp"},
};
const int kRenderStateCount = sizeof kRenderStates / sizeof kRenderStates[0];

// The numbers jump from 11 to 22 and from 24 to 26, so a type cannot serve as an index into this
// table.
const NamedType kStageStates[] = {
    {1, "ColorOp"},         {2, "ColorArg1"},       {3, "ColorArg2"},        {4, "AlphaOp"},
    {5, "AlphaArg1"},       {6, "AlphaArg2"},       {7, "BumpEnvMat00"},     {8, "BumpEnvMat01"},
    {9, "BumpEnvMat10"},    {10, "BumpEnvMat11"},   {11, "TexCoordIndex"},   {22, "BumpEnvLScale"},
    {23, "BumpEnvLOffset"}, {24, "TextureTransformFlags"}, {26, "ColorArg0"}, {27, "AlphaArg0"},
    {28, "ResultArg"},
};
const int kStageStateCount = sizeof kStageStates / sizeof kStageStates[0];

// N is deduced from the array, so one search serves both tables. A type that is not listed gives
// an empty string, not an error.
template <size_t N>
std::string FindName(const NamedType (&table)[N], DWORD type) {
  for (const NamedType& entry : table)
    if (entry.type == type) return entry.name;
  return std::string();
}

// The bits of a draw times the float nearest to 1/32767.
DWORD UnitFloat(int draw) {
  // With a rand() that ends at 32767, the results run from 0 to 1: a draw of 0 gives 0.0 and 32767
  // gives 1.0.
  const float value = static_cast<float>(draw) * (1.0f / 32767.0f);
  DWORD bits;
  // Direct3D takes float states as a DWORD holding the float's bits. A cast would convert the
  // number instead and turn 0.5 into 0.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

bool IsOneOf(DWORD type, std::initializer_list<DWORD> types) {
  for (DWORD t : types)
    if (t == type) return true;
  return false;
}

}  // namespace

D3DRENDERSTATETYPE RandomRenderStateType() {
  return static_cast<D3DRENDERSTATETYPE>(kRenderStates[rand() % kRenderStateCount].type);
}

DWORD RandomRenderStateValue(D3DRENDERSTATETYPE type) {
  // Drawn before the type is looked at, so every call uses up one number even where the value
  // comes from later draws. Moving it would change the sequence a given seed produces.
  const int draw = rand();
  if (IsOneOf(type, {7, 14, 15, 16, 26, 27, 28, 29, 48, 52, 136, 137, 141, 142, 143, 156, 157, 161, 163, 165, 167,
                     168}))
    return rand() % 2;
  if (IsOneOf(type, {8, 9, 22})) return 1 + rand() % 3;
  if (IsOneOf(type, {19, 20})) return 1 + rand() % 13;
  if (IsOneOf(type, {23, 25, 53, 54, 55, 56})) return 1 + rand() % 8;
  if (IsOneOf(type, {24, 34, 57, 58, 59, 60, 139, 152, 162})) {
    // One draw may have only 15 bits, so two are joined to reach the upper half: 0x1234 and 0x0056
    // give 0x12340056.
    const DWORD high = static_cast<DWORD>(rand()) << 16;
    return high | static_cast<DWORD>(rand());
  }
  if (IsOneOf(type, {36, 37, 38, 154, 155, 158, 159, 160, 166, 170})) return UnitFloat(draw);
  if (IsOneOf(type, {145, 146, 147, 148})) return rand() % 3;
  // The vertex blend values are not contiguous: half of the draws give 255 or 256, the others 0 to
  // 3.
  if (type == 151) return rand() % 2 == 0 ? 255 + rand() % 2 : rand() % 4;
  if (IsOneOf(type, {35, 140})) return rand() % 4;
  if (type == 171) return 1 + rand() % 5;
  if (type == 195) return rand() % 17;
  // Of the types in the table, only the eight Wrap states, 128 to 135, get here.
  return 0;
}

DWORD RandomTextureStageStateValue(D3DTEXTURESTAGESTATETYPE type) {
  // The operations 1 to 24 are drawn; 25 and 26, which take a third argument, are left out.
  if (type == 1 || type == 4) return 1 + rand() % 24;
  if (IsOneOf(type, {2, 3, 5, 6, 24, 26, 27, 28})) return rand() % 5;
  if (IsOneOf(type, {7, 8, 9, 10, 22, 23})) return UnitFloat(rand());
  if (type == 11) return rand() % 8;
  return 0;
}

std::string RenderStateName(D3DRENDERSTATETYPE type) { return FindName(kRenderStates, type); }

std::string TextureStageStateName(D3DTEXTURESTAGESTATETYPE type) { return FindName(kStageStates, type); }

}  // namespace StateConsistency

void CheckDeviceStateConsistency() { CheckDeviceStateConsistency(1000, 5000); }

void CheckDeviceStateConsistency(int passes, int steps) {
  using namespace StateConsistency;
  DeviceStateManager* manager = DeviceStateManager::Instance();
  IDirect3DDevice9* device = manager->m_pDevice;
  // Counts the levels pushed here and not yet popped. It stays between 0 and 9, so the check
  // cannot pop a level that its caller opened.
  int open = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (int step = 0; step < steps; ++step) {
      if (rand() % 2 == 1) {
        const DWORD stage = rand() % 4;
        const auto type = static_cast<D3DTEXTURESTAGESTATETYPE>(kStageStates[rand() % kStageStateCount].type);
        manager->SetTextureStageState(stage, type, RandomTextureStageStateValue(type));
        DWORD deviceValue = 0;
        device->GetTextureStageState(stage, type, &deviceValue);
        const DWORD managerValue = manager->GetTextureStageState(stage, type);
        // Both values are logged as signed integers, float states included: 1.0 appears as
        // 1065353216, the decimal form of its bits.
        if (deviceValue != managerValue)
          LogPrintf(MainLog,
                    "Error: TextureStageState values not equal(Stage: %u; State: %s; ManagerValue: %s; "
                    "DeviceValue: %s)\n",
                    static_cast<unsigned>(stage), TextureStageStateName(type).c_str(),
                    std::to_string(static_cast<int>(managerValue)).c_str(),
                    std::to_string(static_cast<int>(deviceValue)).c_str());
      } else {
        const D3DRENDERSTATETYPE type = RandomRenderStateType();
        manager->SetRenderState(type, RandomRenderStateValue(type));
        DWORD deviceValue = 0;
        device->GetRenderState(type, &deviceValue);
        const DWORD managerValue = manager->GetRenderState(type);
        if (deviceValue != managerValue)
          LogPrintf(MainLog, "Error: RenderState values not equal(State: %s; ManagerValue: %s; DeviceValue: %s)\n",
                    RenderStateName(type).c_str(), std::to_string(static_cast<int>(managerValue)).c_str(),
                    std::to_string(static_cast<int>(deviceValue)).c_str());
      }
    }
    // About one pass in ten touches the levels, and then a push or a pop is equally likely. A push
    // at nine levels or a pop at none does nothing. The effect of a pop is not compared directly,
    // because a state is read back only after it has been set again.
    if (rand() % 10 == 0) {
      if (rand() % 2 == 1) {
        if (open < 9) {
          manager->PushStates();
          ++open;
        }
      } else if (open > 0) {
        manager->PopStates();
        --open;
      }
    }
  }
  // The levels this check opened are closed again, so callers find the
  // manager's levels as they were.
  for (; open > 0; --open) manager->PopStates();
}

std::string SamplerStateName(D3DSAMPLERSTATETYPE type) {
  static const char* const kNames[] = {"AddressU",  "AddressV",  "AddressW",      "BorderColor", "MagFilter",
                                       "MinFilter", "MipFilter", "MipMapLodBias", "MaxMipLevel", "MaxAnisotropy"};
  if (type >= 1 && type <= 10) return kNames[type - 1];
  return "Undefined: " + std::to_string(static_cast<unsigned>(type));
}

// Address modes count from 1 and filters from 0, so 3 gives "Clamp" for an address but 2 gives
// "Linear" for a filter. A value outside its list gives an empty string; an unknown type gives
// "Undefined: " and its number.
std::string SamplerStateValueText(D3DSAMPLERSTATETYPE type, DWORD value) {
  static const char* const kAddress[] = {"Wrap", "Mirror", "Clamp", "Border", "MirrorOnce"};
  static const char* const kFilters[] = {"None", "Point", "Linear", "Anisotropic"};
  char text[64];
  switch (type) {
    case 1:
    case 2:
    case 3:
      return value >= 1 && value <= 5 ? kAddress[value - 1] : "";
    case 5:
    case 6:
    case 7:
      return value <= 3 ? kFilters[value] : "";
    // The bias is a float stored as bits, so 0xbf800000 reads "-1.000000". Even the largest float
    // needs fewer than 64 characters in this format.
    case 8: {
      float number;
      std::memcpy(&number, &value, sizeof number);
      snprintf(text, sizeof text, "%f", number);
      return text;
    }
    case 4:
    case 9:
    case 10:
      snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
      return text;
    default:
      return "Undefined: " + std::to_string(static_cast<unsigned>(type));
  }
}

std::string TransformName(D3DTRANSFORMSTATETYPE type) {
  const DWORD value = type;
  if (value == 2) return "View";
  if (value == 3) return "Projection";
  // Texture stages start at 16, so 18 gives "Texture2". World matrices start at 256, where the
  // first has no number and 257 gives "World1".
  if (value >= 16 && value <= 23) return "Texture" + std::to_string(value - 16);
  if (value == 256) return "World";
  if (value >= 257 && value <= 259) return "World" + std::to_string(value - 256);
  return "Undefined";
}

std::string MatrixToText(const float matrix[16]) {
  std::string text;
  char number[64];
  for (int i = 0; i < 16; ++i) {
    snprintf(number, sizeof number, "%f", matrix[i]);
    text += number;
    text += (i % 4 == 3) ? "\n" : ", ";
  }
  return text;
}
