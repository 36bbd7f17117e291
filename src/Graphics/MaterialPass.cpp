/*
 * Feeds effect variables from material settings, texture maps and Direct3D device state, and
 * supports rendering with one set of passes per light. Variables are looked up by name once,
 * through TextureBinding::Init and BindObjectVariables, which keep raw pointers into the
 * technique; later calls write values through those pointers, so the technique must outlive them.
 * For per-light rendering, GetPerLightPassCount gives the number of passes, GetPassLight picks the
 * light of a pass, and the SetLightPass functions load its colours and depth states. Device state
 * is read through the DeviceStateManager singleton, and the normalization cube map is built when
 * first needed.
 */
#include "MaterialPass.h"

#include "ComHolder.h"
#include "Log.h"

#include <d3dx9math.h>
#include <dxerr.h>

#include <cstring>

#include "DeviceStateManager.h"
#include "TexMap.h"

namespace {

// Held as a float, but SetLightPassDepthStates hands its bit pattern to the device.
float s_LightPassDepthBias = 0.001f;

// FillNormalizationCubeMap divides texel indexes by 128, half of this size, so the two must change
// together.
const UINT kNormalizationMapSize = 256;
// Raw: released with the device objects, never by a static destructor at exit.
IDirect3DCubeTexture9* s_pNormalizationCubeMap = nullptr;
// Set when creating or filling the map fails. It stops further attempts until
// ReleaseNormalizationCubeMap clears it.
bool s_bNormalizationCubeMapUnusable = false;

// A direction component in [-1, 1] as a colour byte.
DWORD ComponentByte(float c) {
  // Maps -1 to 0, 0 to 128 (0.5 * 255 + 0.5) and 1 to 255. The outer tests clamp results that
  // rounding pushes outside the range.
  const float v = (c + 1.0f) / 2.0f;
  if (v >= 1.0f) return 255;
  if (v > 0.0f) return static_cast<DWORD>(v * 255.0f + 0.5f);
  return 0;
}

// The unnormalised direction of face `face` at (s, t).
D3DXVECTOR3 FaceDirection(int face, float s, float t) {
  // One component is fixed at 1 or -1 by the face and the other two come from s and t, with the
  // signs of the Direct3D cube face layout. The centre of the positive X face gives (1, 0, 0).
  switch (face) {
    case D3DCUBEMAP_FACE_POSITIVE_X: return D3DXVECTOR3(1, -t, -s);
    case D3DCUBEMAP_FACE_NEGATIVE_X: return D3DXVECTOR3(-1, -t, s);
    case D3DCUBEMAP_FACE_POSITIVE_Y: return D3DXVECTOR3(s, 1, t);
    case D3DCUBEMAP_FACE_NEGATIVE_Y: return D3DXVECTOR3(s, -1, -t);
    case D3DCUBEMAP_FACE_POSITIVE_Z: return D3DXVECTOR3(s, -t, 1);
    default: return D3DXVECTOR3(-s, -t, -1);
  }
}

struct MixModeName {
  const char* name;
  int type;
};

const MixModeName kMixModes[] = {
    {"MULTIPLY", 1}, {"OVERLAY", 2}, {"ADD", 3}, {"COLOR", 4}, {"SCREEN", 5},
};

}  // namespace

bool SetMaterialVariable(MaterialVariableTable& variables, const std::string& name, int value) {
  MaterialVariable& variable = variables[name];
  // A name not seen before starts from 0 and is not marked as used by the meta text, so its value
  // is stored but false is returned.
  const int oldValue = variable.value;
  variable.value = value;
  if (!variable.usedByMetaText || oldValue == value) return false;
  if (!variable.binding) variable.binding = MakeEffectVariable();
  return true;
}

// Gives unbound variables the technique's variable of the same name, then pushes the stored
// values. Existing bindings are kept, including free-standing ones from SetMaterialVariable. With
// a null technique only entries that are already bound are written.
void UpdateVariableBindings(MaterialVariableTable& variables, Technique* technique) {
  for (auto& entry : variables) {
    MaterialVariable& variable = entry.second;
    if (!variable.binding && technique) variable.binding = technique->GetVariable(entry.first);
    if (variable.binding) variable.binding->SetDWORD(variable.value);
  }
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
  // No table entry has type 0, so it still being 0 after the loop means the text matched nothing.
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
    // The cast drops the fraction, so 2.9 gives index 2.
    mode.index = static_cast<int>(index->get<double>());
  } else {
    LogPrintf(MainLog, "Error: Color mix index is not a number in material %s.\n", materialName.c_str());
  }
  return true;
}

void SetLightPassDepthBias(float bias) { s_LightPassDepthBias = bias; }

float GetLightPassDepthBias() { return s_LightPassDepthBias; }

bool FillNormalizationCubeMap() {
  if (!s_pNormalizationCubeMap) return true;
  // Relies on the six face constants being consecutive, from 0 for positive X to 5 for negative Z.
  for (int face = D3DCUBEMAP_FACE_POSITIVE_X; face <= D3DCUBEMAP_FACE_NEGATIVE_Z; ++face) {
    ComHolder<IDirect3DSurface9> surface;
    HRESULT hr = s_pNormalizationCubeMap->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, surface.Out());
    D3DLOCKED_RECT locked = {};
    if (SUCCEEDED(hr)) hr = surface->LockRect(&locked, nullptr, 0);
    if (FAILED(hr)) {
      LogPrintf(MainLog, "Failed to lock normalization cube map face: %s\n", DXGetErrorString(hr));
      return false;
    }
    BYTE* row = static_cast<BYTE*>(locked.pBits);
    // Rows advance by the pitch the lock reports, which may exceed the 1024 bytes that 256 texels
    // occupy.
    for (UINT j = 0; j < kNormalizationMapSize; ++j, row += locked.Pitch) {
      DWORD* texel = reinterpret_cast<DWORD*>(row);
      // Index 0 gives -1, index 128 gives 0 and index 255 gives 0.9921875.
      const float t = j / 128.0f - 1.0f;
      for (UINT i = 0; i < kNormalizationMapSize; ++i) {
        const float s = i / 128.0f - 1.0f;
        D3DXVECTOR3 direction = FaceDirection(face, s, t);
        D3DXVec3Normalize(&direction, &direction);
        // X goes to red, y to green and z to blue. The centre texel of the positive X face,
        // direction (1, 0, 0), becomes 0xFF8080.
        texel[i] = (ComponentByte(direction.x) << 16) | (ComponentByte(direction.y) << 8) | ComponentByte(direction.z);
      }
    }
    surface->UnlockRect();
  }
  return true;
}

IDirect3DCubeTexture9* GetNormalizationCubeMap() {
  // After a failed creation this is null; after a failed fill it is the map that was created.
  if (s_bNormalizationCubeMapUnusable) return s_pNormalizationCubeMap;
  if (!s_pNormalizationCubeMap) {
    DeviceStateManager* manager = DeviceStateManager::Instance();
    // A missing device is turned into E_FAIL, so it takes the same path as a failed creation.
    const HRESULT hr = manager->m_pDevice
                           ? manager->m_pDevice->CreateCubeTexture(kNormalizationMapSize, 1, 0, D3DFMT_X8R8G8B8,
                                                                   D3DPOOL_MANAGED, &s_pNormalizationCubeMap, nullptr)
                           : E_FAIL;
    if (FAILED(hr)) {
      s_pNormalizationCubeMap = nullptr;
      LogPrintf(MainLog, "Failed to create normalization cube map: %s\n", DXGetErrorString(hr));
      s_bNormalizationCubeMapUnusable = true;
      return nullptr;
    }
    const UINT bytes = GetCubeTextureByteSize(s_pNormalizationCubeMap);
    manager->m_Counters[DeviceStateManager::kTotal] += bytes;
    manager->m_Counters[DeviceStateManager::kCreatedTextures] += bytes;
    if (!FillNormalizationCubeMap()) s_bNormalizationCubeMapUnusable = true;
  }
  return s_pNormalizationCubeMap;
}

void ReleaseNormalizationCubeMap() {
  ReleaseAndClear(s_pNormalizationCubeMap);
  s_bNormalizationCubeMapUnusable = false;
}

void TextureBinding::Init(Technique& technique, const std::string& name) {
  *this = TextureBinding();
  if (technique.HasVariable(name)) {
    flags |= kTexture;
    texture = technique.GetVariable(name).get();
  }
  const struct {
    const char* suffix;
    EffectVariable** variable;
  } parts[] = {
      {"TexCoordIndex", &texCoordIndex}, {"TransformMatrix", &transformMatrix}, {"TransformFlags", &transformFlags},
      {"AddressU", &addressU},           {"AddressV", &addressV},
  };
  // The bit moves one place per entry, from 2 to 32, so the order of the suffixes above must match
  // the order of the flag constants.
  BYTE bit = kTexCoordIndex;
  for (const auto& part : parts) {
    const std::string fullName = name + part.suffix;
    if (technique.HasVariable(fullName)) {
      flags |= bit;
      *part.variable = technique.GetVariable(fullName).get();
    }
    bit <<= 1;
  }
}

void TextureBinding::Apply(Map& map, bool force) {
  const bool animated = map.m_fFramesPerSecond > 0.0f || map.m_nFixedFrame >= 0;
  // An animated map with textures skips this test, since its current frame can differ without a
  // change mark. Otherwise the mark is consumed here, even when the write is forced, and an
  // unchanged map is skipped.
  if (!animated || map.m_Textures.empty()) {
    const bool changed = map.m_bChanged != 0;
    map.m_bChanged = 0;
    if (!changed && !force) return;
  }
  // A flag is set only together with its pointer in Init, so testing the flag also guards against
  // a null pointer.
  if (flags & kTexture) texture->SetTexture(map.GetTexture());
  if (flags & kTexCoordIndex) texCoordIndex->SetDWORD(map.GetTexCoordIndex());
  if (flags & kTransformMatrix) transformMatrix->SetMatrix(map.m_TextureTransform);
  if (flags & kTransformFlags) transformFlags->SetDWORD(map.GetTextureTransformFlags());
  if (flags & kAddressU) addressU->SetDWORD(map.m_AddressU);
  if (flags & kAddressV) addressV->SetDWORD(map.m_AddressV);
}

const ObjectVariableKindTable& GetObjectVariableKinds() {
  static const ObjectVariableKindTable kinds = {
      {"WorldViewProjectionMatrix", OVWorldViewProjectionMatrix},
      {"ViewProjectionMatrix", OVViewProjectionMatrix},
      {"WorldViewMatrix", OVWorldViewMatrix},
      {"WorldMatrix", OVWorldMatrix},
      {"InverseWorldMatrix", OVInverseWorldMatrix},
      {"EyePosition", OVEyePosition},
      {"TextureFactor", OVTextureFactor},
      {"InverseTransposeWorldMatrix", OVInverseTransposeWorldMatrix},
      {"NormalizationCubeMap", OVNormalizationCubeMap},
      {"LightPosition", OVLightPosition},
      {"LightRangeValues", OVLightRangeValues},
      {"LightMaterialAmbient", OVLightMaterialAmbient},
      {"LightMaterialDiffuse", OVLightMaterialDiffuse},
      {"LightMaterialSpecular", OVLightMaterialSpecular},
      {"MaterialDiffuse", OVMaterialDiffuse},
      {"EnvironmentType", OVEnvironmentType},
      {"InverseTransposeWorldViewMatrix", OVInverseTransposeWorldViewMatrix},
      {"SpecularType", OVSpecularType},
      {"InverseTransposeViewMatrix", OVInverseTransposeViewMatrix},
      {"FogColor", OVFogColor},
      {"FogDensity", OVFogDensity},
      {"FogLinearParameters", OVFogLinearParameters},
      {"Ambient", OVAmbient},
      {"AmbientColor", OVAmbientColor},
      {"LightRange", OVLightRange},
      {"LightDirection", OVLightDirection},
      {"ShaderLightParameters", OVShaderLightParameters},
      {"Time", OVTime},
      {"ProjectionMatrix", OVProjectionMatrix},
      {"ViewMatrix", OVViewMatrix},
      {"DepthBias", OVDepthBias},
      {"ClipPlane", OVClipPlane},
      {"FogParams", OVFogParams},
  };
  return kinds;
}

// Walks the known names, not the technique's variables, so names outside the table are ignored.
// Entries are appended; the list is not cleared first.
void BindObjectVariables(Technique& technique, ObjectVariableList& list) {
  for (const auto& entry : GetObjectVariableKinds()) {
    if (technique.HasVariable(entry.first)) list.emplace_back(technique.GetVariable(entry.first).get(), entry.second);
  }
}

namespace {

float StateFloat(DWORD value) {
  float f;
  // Float render states travel as raw bits in a DWORD. 0x3F800000 must become 1.0, whereas a
  // numeric cast would give 1065353216.
  std::memcpy(&f, &value, sizeof f);
  return f;
}

D3DXVECTOR4 ColorVector(DWORD color) {
  // The packed colour has alpha in its top byte, while the vector wants it last: 0x80FF0000 gives
  // about (1, 0, 0, 0.5).
  return D3DXVECTOR4(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
                     ((color >> 24) & 0xFF) / 255.0f);
}

void SetTransposed(EffectVariable& variable, const D3DXMATRIX& matrix) {
  D3DXMATRIX transposed;
  D3DXMatrixTranspose(&transposed, &matrix);
  variable.SetMatrix(transposed);
}

void SetInverse(EffectVariable& variable, const D3DXMATRIX& matrix) {
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &matrix);
  variable.SetMatrix(inverse);
}

}  // namespace

// Returns false and leaves the variable untouched for kinds it does not handle, such as
// OVLightPosition or OVTime, so the caller can tell that the value must come from elsewhere.
bool SetDeviceObjectVariable(EffectVariable& variable, ObjectVariableKind kind) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  const D3DXMATRIX world(manager->GetTransform(D3DTS_WORLD));
  const D3DXMATRIX view(manager->GetTransform(D3DTS_VIEW));
  const D3DXMATRIX projection(manager->GetTransform(D3DTS_PROJECTION));
  const float fogStart = StateFloat(manager->GetRenderState(D3DRS_FOGSTART));
  const float fogEnd = StateFloat(manager->GetRenderState(D3DRS_FOGEND));
  const float fogDensity = StateFloat(manager->GetRenderState(D3DRS_FOGDENSITY));
  switch (kind) {
    case OVWorldViewProjectionMatrix: SetTransposed(variable, world * view * projection); return true;
    case OVViewProjectionMatrix: SetTransposed(variable, view * projection); return true;
    case OVWorldViewMatrix: SetTransposed(variable, world * view); return true;
    case OVWorldMatrix: SetTransposed(variable, world); return true;
    case OVInverseWorldMatrix: {
      D3DXMATRIX inverse;
      D3DXMatrixInverse(&inverse, nullptr, &world);
      SetTransposed(variable, inverse);
      return true;
    }
    // Matrices are passed on transposed, and transposing an inverse transpose gives back the plain
    // inverse. That is why the three inverse-transpose kinds use SetInverse without a further
    // transpose.
    case OVInverseTransposeWorldMatrix: SetInverse(variable, world); return true;
    case OVInverseTransposeWorldViewMatrix: SetInverse(variable, world * view); return true;
    case OVInverseTransposeViewMatrix: SetInverse(variable, view); return true;
    case OVProjectionMatrix: SetTransposed(variable, projection); return true;
    case OVViewMatrix: SetTransposed(variable, view); return true;
    case OVNormalizationCubeMap: {
      // Still counts as handled, but the variable keeps whatever texture it had.
      if (s_bNormalizationCubeMapUnusable) return true;
      variable.SetTexture(GetNormalizationCubeMap());
      return true;
    }
    case OVMaterialDiffuse: {
      // Without a device the zeroed material is used, so the colour is (0, 0, 0, 0).
      D3DMATERIAL9 material = {};
      if (manager->m_pDevice) manager->m_pDevice->GetMaterial(&material);
      variable.SetVector(D3DXVECTOR4(material.Diffuse.r, material.Diffuse.g, material.Diffuse.b, material.Diffuse.a));
      return true;
    }
    case OVFogColor: variable.SetVector(ColorVector(manager->GetRenderState(D3DRS_FOGCOLOR))); return true;
    case OVFogDensity: variable.SetVector(D3DXVECTOR4(fogDensity, fogDensity, fogDensity, fogDensity)); return true;
    case OVFogLinearParameters:
      // Lets a shader compute linear fog as (end - distance) * scale without dividing. With start
      // 10 and end 60 the scale is 0.02, and a distance of 35 gives 0.5.
      variable.SetVector(D3DXVECTOR4(1.0f / (fogEnd - fogStart), fogEnd, 0, 0));
      return true;
    case OVAmbient: variable.SetDWORD(manager->GetRenderState(D3DRS_AMBIENT)); return true;
    case OVAmbientColor: variable.SetVector(ColorVector(manager->GetRenderState(D3DRS_AMBIENT))); return true;
    case OVDepthBias:
      variable.SetVector(D3DXVECTOR4(StateFloat(manager->GetRenderState(D3DRS_DEPTHBIAS)), 0, 0, 0));
      return true;
    case OVClipPlane: {
      // With no plane enabled, the product with any point whose w is 1 is 1, so a shader that
      // clips negative values removes nothing. Bit 0 of the enable mask stands for plane 0, and
      // GetClipPlane fills all four floats starting at x.
      D3DXVECTOR4 plane(0, 0, 0, 1);
      if ((manager->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && manager->m_pDevice)
        manager->m_pDevice->GetClipPlane(0, &plane.x);
      variable.SetVector(plane);
      return true;
    }
    case OVFogParams:
      // The fog mode is an integer state, so it is converted by value, unlike the float states
      // decoded from their bits.
      variable.SetVector(D3DXVECTOR4(static_cast<float>(manager->GetRenderState(D3DRS_FOGVERTEXMODE)), fogDensity,
                                     1.0f / (fogEnd - fogStart), fogEnd));
      return true;
    default: return false;
  }
}

unsigned GetPerLightPassCount(unsigned techniquePasses, unsigned ambientPasses) {
  // Two technique passes, three enabled lights and one ambient pass make 7.
  return techniquePasses * DeviceStateManager::Instance()->m_nEnabledLights + ambientPasses;
}

int GetPassLight(int pass, unsigned ambientPasses, unsigned techniquePasses) {
  // Each enabled light owns techniquePasses consecutive passes after the ambient ones. With one
  // ambient pass and two technique passes, passes 1 and 2 give n = 0, and passes 3 and 4 give n =
  // 1.
  const int n = techniquePasses ? (pass - static_cast<int>(ambientPasses)) / static_cast<int>(techniquePasses) : 0;
  const DeviceStateManager* manager = DeviceStateManager::Instance();
  int found = 0;
  for (int slot = 0; slot < 8; ++slot) {
    if (!manager->m_Lights[slot].enabled) continue;
    // Counts enabled slots only: with slots 0 and 3 enabled, n = 1 returns 3. When fewer lights
    // are enabled than n requires, the result is -1.
    if (found++ == n) return slot;
  }
  return -1;
}

// SetLightPassVariables addresses variables by their position in this list, so reordering the
// names means changing its indexes too.
const char* const kLightVariableNames[kLightVariableCount] = {
    "LightPosition",     "LightMaterialDiffuse", "LightMaterialAmbient", "LightMaterialSpecular",
    "LightRangeValues",  "LightAttenuations",    "LightRange",           "ShaderLightParameters",
};

namespace {

D3DXVECTOR4 Product(const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
  return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

}  // namespace

// Entries 0 to 5 must be non-null, and slot must be a real light index, so a -1 from GetPassLight
// has to be filtered out before the call.
void SetLightPassVariables(EffectVariable* const variables[kLightVariableCount], int slot) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  const D3DLIGHT9& light = manager->m_Lights[slot].light;
  D3DMATERIAL9 material = {};
  if (manager->m_pDevice) manager->m_pDevice->GetMaterial(&material);
  variables[0]->SetVector(D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0));
  // Light and material colours are multiplied here, once per pass, so the shader receives the
  // finished product.
  variables[1]->SetVector(Product(material.Diffuse, light.Diffuse));
  variables[2]->SetVector(Product(material.Ambient, light.Ambient));
  variables[3]->SetVector(Product(material.Specular, light.Specular));
  variables[4]->SetVector(
      D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2, 0.04f / light.Attenuation1));
  variables[5]->SetVector(D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2, 0));
}

void SetLightPassDepthStates(int pass) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  // Pass 0 lays down depth and later passes leave it unchanged, drawing over the same geometry
  // with the bias applied. Pass 0 also sets the bias back to 0, which undoes what an earlier
  // multi-pass draw left behind.
  manager->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? TRUE : FALSE);
  DWORD bias = 0;
  if (pass != 0) std::memcpy(&bias, &s_LightPassDepthBias, sizeof bias);
  manager->SetRenderState(D3DRS_DEPTHBIAS, bias);
}
