/*
 * Draws a water surface with a D3DX effect and, before that, renders depth textures for the effect
 * to read. Tuning links, texture setters and the frame's camera matrices all write to members,
 * which are sent on to the effect when it exists and has the parameter. Changes that need another
 * shader variant just raise m_bNeedsCreation, and the next Render rebuilds the targets, depth
 * effect, tuning links and compiled effect in that order. The depth passes share
 * m_WorldViewProjection and m_ClipPlane with the surface pass, so Render has to fill them anew
 * before each use.
 */
#include "WaterfallPond.h"

#include <Camera.h>
#include <DeviceStateManager.h>
#include <GeomObject.h>
#include <Light.h>
#include <Log.h>
#include <Material.h>
#include <Mesh.h>
#include <Storage.h>
#include <TuningControl.h>
#include <dxerr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Indexed by Parameter: SetTextures looks up entry i to fill m_Handles[i]. The strings must
// therefore stay in the order of the enum, or values would go to the wrong effect parameter.
const char* const CWaterfallPond::kSemantics[ParameterCount] = {
    "TextureDiffuse",          "TextureBump",            "TextureBump1",         "TextureBump2",
    "TextureSpecular",         "TextureEnvironment",     "TextureReflection",    "TextureRefraction",
    "TextureDepth",            "TextureReflectionDepth", "MatrixWorld",          "MatrixWorldView",
    "MatrixWorldViewProjection", "BumpTexCoordDispl1",   "BumpTexCoordDispl2",   "BumpTexCoordDispl3",
    "BumpTexCoordTile",        "BumpCorrection",         "RefractExpansionVertex", "RefractDisplVertex",
    "RefractIntensityPixel",   "RefractDepth",           "RefractFogColor",      "RefractShadeColor",
    "RefractAttenuation",      "ReflectIntensityVertex", "ReflectIntensityPixel", "ReflectShadeColor",
    "ProjectionScale",         "ProjectionShift",        "FresnelPow",           "BumpAttenuationMin",
    "BumpAttenuationMax",      "EyePosition",            "FogDensity",           "FogDensity2",
    "FogColor",                "LightPosition",          "LightColor",           "SpecularPower",
    "SpecularLevel",           "SpecularIntensityPixel", "ReflectionContrast",   "ReflectionBrightness",
    "PlanarVsCubemapFactor"};

namespace {

// The effect parameter of each texture slot.
const CWaterfallPond::Parameter kSlotParameters[CWaterfallPond::TextureSlotCount] = {
    CWaterfallPond::PTextureRefraction, CWaterfallPond::PTextureDiffuse,  CWaterfallPond::PTextureBump,
    CWaterfallPond::PTextureBump1,      CWaterfallPond::PTextureBump2,    CWaterfallPond::PTextureSpecular,
    CWaterfallPond::PTextureEnvironment, CWaterfallPond::PTextureReflection};

// Null when the slot is absent, has no map, or the map has no textures yet, so the caller can go
// on to its next choice.
IDirect3DBaseTexture9* FirstTexture(Material* material, int slot) {
  const MapSlot& entry = material->m_Effect.m_Slots[slot];
  if (!entry.present || !entry.map || entry.map->m_Textures.empty()) return nullptr;
  return entry.map->m_Textures[0];
}

// The texture the depth shader reads for alpha-tested cut-outs.
IDirect3DBaseTexture9* DepthDiffuse(Mesh* mesh) {
  Material* material = mesh->GetMaterial();
  if (!material) return nullptr;
  // The first slot that has a texture wins: a combined diffuse and alpha map, then a separate
  // alpha map, then the plain diffuse. A mesh with none of them gets a null texture.
  for (int slot : {kSlotDiffuseAlpha, kSlotAlpha, kSlotDiffuse})
    if (IDirect3DBaseTexture9* texture = FirstTexture(material, slot)) return texture;
  return nullptr;
}

// The depth technique takes its matrices transposed, while the surface effect gets them as they
// are through SendMatrix. Mixing up the two routes would garble the positions.
D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

}  // namespace

// The device is fetched on first use, so an object that never went through Create still ends in
// the check below and draws nothing.
void WaterSurfaceObject::Draw() {
  if (!m_pDevice) {
    if (!m_pStateManager) m_pStateManager = DeviceStateManager::Instance();
    m_pDevice = m_pStateManager->m_pDevice;
  }
  if (!m_pVertices || !m_pIndices || !m_pDevice) return;
  m_pVertices->Update();
  m_pIndices->Update();
  m_pDevice->SetStreamSource(0, m_pVertices->m_pBuffer, m_pVertices->m_Offset, m_nStride);
  m_pDevice->SetIndices(m_pIndices->m_pBuffer);
  // The vertex offset goes to the stream in bytes, but the draw call counts in indices, so this
  // one is divided: a byte offset of 1200 with 2-byte indices starts at index 600. An element size
  // of 0 gives 0 instead of a division by zero.
  const UINT startIndex = m_pIndices->m_ElementSize ? m_pIndices->m_Offset / m_pIndices->m_ElementSize : 0;
  m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertices, startIndex, m_nTriangles);
}

// Copies the object's first mesh into the surface's own buffers, with the positions already moved
// to world space. Other meshes of the object are ignored. It fails without an object, a device or
// a mesh.
HRESULT WaterSurfaceObject::Create(GeomObject* object) {
  WaterSurfaceObject& surface = *this;
  if (!object) return E_FAIL;
  surface.m_Position = *object->GetPosition();
  surface.m_pStateManager = DeviceStateManager::Instance();
  surface.m_pDevice = surface.m_pStateManager->m_pDevice;
  if (!surface.m_pDevice || object->GetNumMeshes() == 0) return E_FAIL;
  Mesh* mesh = object->GetMesh(0);
  // The count is held in 16 bits, in step with the 16-bit indices below, so the mesh must not have
  // more than 65535 vertices.
  surface.m_nVertices = static_cast<WORD>(mesh->GetNumVertices());
  surface.m_nStride = mesh->GetVertexSize();
  surface.m_nTriangles = mesh->GetNumFaces();
  surface.m_FVF = mesh->GetFVF();
  surface.m_pVertices = CVertexBufferManager::Instance()->CreateBuffer(
      surface.m_nStride * surface.m_nVertices, surface.m_FVF, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
      "WaterSurfaceObject_Vertices");
  // Six bytes per triangle: three indices of two bytes, so 100 triangles take 600 bytes.
  surface.m_pIndices = CIndexBufferManager::Instance()->CreateBuffer(surface.m_nTriangles * 6, D3DFMT_INDEX16,
                                                                     D3DUSAGE_WRITEONLY, false,
                                                                     "WaterSurfaceObject_Indices");
  BYTE* vertices = surface.m_pVertices->Lock(true);
  const std::vector<BYTE>& source = mesh->GetVertexBytes();
  // The copy is cut to the smaller of source and buffer, so neither is overrun when their sizes
  // differ.
  const size_t vertexBytes = std::min<size_t>(source.size(), surface.m_pVertices->m_Size);
  if (vertices && vertexBytes) std::memcpy(vertices, source.data(), vertexBytes);
  // Bakes the object's world matrix into the position, taken to be the first 12 bytes of each
  // vertex; the rest of the vertex stays as copied. The stride test also keeps a stride of 0 from
  // looping for ever. memcpy is used because the bytes need not be aligned for a D3DXVECTOR3.
  for (size_t offset = 0; vertices && surface.m_nStride >= 12 && offset + 12 <= vertexBytes;
       offset += surface.m_nStride) {
    D3DXVECTOR3 position;
    std::memcpy(&position, vertices + offset, sizeof(position));
    D3DXVec3TransformCoord(&position, &position, &object->m_World);
    std::memcpy(vertices + offset, &position, sizeof(position));
  }
  BYTE* indices = surface.m_pIndices->Lock(true);
  const std::vector<uint16_t>& sourceIndices = mesh->GetIndices();
  // Capped by the buffer and rounded down to whole 16-bit indices: 7 bytes of room would copy 6.
  const size_t indexBytes = std::min<size_t>(sourceIndices.size() * 2, surface.m_pIndices->m_Size) / 2 * 2;
  if (indices && indexBytes) std::memcpy(indices, sourceIndices.data(), indexBytes);
  return S_OK;
}

// Registers for effect updates, which OnEffectUpdated uses to reload the depth effect. Nothing is
// created on the device here; that waits for CreateEffect.
CWaterfallPond::CWaterfallPond() {
  EffectManager::Instance(Storage::GetMainStorage())->AddObserver(this);
  m_Timer.SetSpeed(1.0f);
  for (int i = 0; i < 3; ++i) {
    m_BumpDispl[i] = D3DXVECTOR2(0, 0);
    m_BumpSpeed[i] = D3DXVECTOR2(0, 0);
  }
  D3DXMatrixIdentity(&m_World);
  D3DXMatrixIdentity(&m_WorldView);
  D3DXMatrixIdentity(&m_WorldViewProjection);
}

// The observer has to go before the members do, or the effect manager would be left calling a
// destroyed pond.
CWaterfallPond::~CWaterfallPond() {
  EffectManager::Instance(Storage::GetMainStorage())->RemoveObserver(this);
  m_pEffect.Reset();
}

// Answers whether a group of keys still has to be linked, and marks it as linked in the same call.
// Init may thus run many times without linking a key twice; a group with value 2 sets bit 4 and is
// refused from then on. Another tuning control clears the marks, since it has none of the links.
// Callers test their own conditions before this one, because a group taken too early would never
// be bound.
bool CWaterfallPond::TakeGroup(KeyGroup group) {
  if (m_pBoundTuning != m_pTuning) {
    m_pBoundTuning = m_pTuning;
    m_BoundGroups = 0;
  }
  const unsigned bit = 1u << group;
  if (m_BoundGroups & bit) return false;
  m_BoundGroups |= bit;
  return true;
}

// Can be repeated: CreateEffect calls it again so that groups whose conditions have come true
// since, such as the light source or froth, get their links then. The links capture this, so the
// pond must neither move nor die while the control can still call them.
void CWaterfallPond::Init(const std::string& prefix, TuningControl* tuning, bool bindWater) {
  m_TuningPrefix = prefix;
  m_pTuning = tuning;
  if (!tuning) return;
  const std::string& p = prefix;
  // Asks for the key with its default before handing back the full name, so the default is given
  // ahead of the link. With the prefix "Water", ".ColorR" becomes "Water.ColorR".
  auto key = [&](const char* name, float defaultValue) {
    tuning->Get(p + name, defaultValue);
    return p + name;
  };

  // Speeds are only stored, as UpdateFrameVariables turns them into offsets every frame. The other
  // values are stored and also sent: the member lets SetTextures restore them after a compile, the
  // send shows a change at once.
  if (TakeGroup(Bump)) {
    const char* const speedKeys[3][2] = {{".Bump.TexCoord.Displ_X", ".Bump.TexCoord.Displ_Y"},
                                         {".Bump.TexCoord.Displ_2X", ".Bump.TexCoord.Displ_2Y"},
                                         {".Bump.TexCoord.Displ_3X", ".Bump.TexCoord.Displ_3Y"}};
    for (int layer = 0; layer < 3; ++layer) {
      tuning->AddParameterLink(key(speedKeys[layer][0], 0.1f), [this, layer](float v) { m_BumpSpeed[layer].x = v; });
      tuning->AddParameterLink(key(speedKeys[layer][1], 0.1f), [this, layer](float v) { m_BumpSpeed[layer].y = v; });
    }
    tuning->AddParameterLink(key(".Bump.TexCoord.Tile", 5), [this](float v) {
      m_fBumpTile = v;
      SendFloat(PBumpTexCoordTile, v);
    });
    tuning->AddParameterLink(key(".Bump.TexCoord.Correction_X", 0.5f), key(".Bump.TexCoord.Correction_Y", 0.5f),
                             [this](float x, float y) {
                               m_BumpCorrection = D3DXVECTOR2(x, y);
                               SendVector(PBumpCorrection, D3DXVECTOR4(x, y, 0.5f, 0));
                             });
    // The key set is picked when the group is bound, so m_LowQuality has to be set before that;
    // changing it later does not relink the attenuation.
    const char* quality = m_LowQuality ? ".Bump.Attenuation_LowQuality." : ".Bump.Attenuation_HiQuality.";
    tuning->AddParameterLink(key((std::string(quality) + "Min").c_str(), 0), [this](float v) {
      m_fBumpAttenuationMin = v;
      SendFloat(PBumpAttenuationMin, v);
    });
    tuning->AddParameterLink(key((std::string(quality) + "Max").c_str(), 100000), [this](float v) {
      m_fBumpAttenuationMax = v;
      SendFloat(PBumpAttenuationMax, v);
    });
  }

  // Remembered so that CreateEffect can repeat this call with the same choice.
  m_bBindWater = bindWater;
  if (bindWater && TakeGroup(WaterFog)) {
    tuning->AddParameterLink(key(".WaterDensity", 0.00001f), [this](float v) {
      m_fFogDensity = v;
      SendFloat(PFogDensity, v);
      // The square is sent along with the density, so both must change together: 0.5 goes out as
      // 0.5 and 0.25. SetTextures does the same.
      SendFloat(PFogDensity2, v * v);
    });
    tuning->AddParameterLink(key(".ColorR", 1), key(".ColorG", 0), key(".ColorB", 0), [this](float r, float g, float b) {
      m_FogColor = D3DXVECTOR4(r, g, b, 1);
      SendVector(PFogColor, m_FogColor);
    });
  }

  // Needs both the texture and the target, the same condition under which CreateFrothMaterial
  // builds its material.
  if (m_pFrothTexture && m_pFrothTarget && TakeGroup(Froth)) {
    tuning->AddParameterLink(key(".Froth.Camera.Width", 512), key(".Froth.Camera.Height", 512),
                             [this](float w, float h) {
                               m_FrothCamera[0] = w;
                               m_FrothCamera[1] = h;
                             });
    tuning->AddParameterLink(key(".Froth.Camera.ShiftX", 0), key(".Froth.Camera.ShiftY", 0),
                             [this](float x, float y) {
                               m_FrothCamera[2] = x;
                               m_FrothCamera[3] = y;
                             });
  }

  if (TakeGroup(Wireframe))
    tuning->AddParameterLink(p + ".WireframeMode", [this](float v) { m_bWireframe = v > 0.5f; });

  // A simple diffuse surface links its texture keys and skips those for refraction, reflection and
  // projection scale. As groups are marked only when reached, the skipped ones can still be bound
  // if the mode is off in a later call.
  if (m_bSimpleDiffuse) {
    if (TakeGroup(Diffuse)) {
      tuning->AddParameterLink(key(".Diffuse.Texture.Tiling_X", 1), key(".Diffuse.Texture.Tiling_Y", 1),
                               [this](float x, float y) {
                                 m_DiffuseTiling[0] = x;
                                 m_DiffuseTiling[1] = y;
                               });
      tuning->AddParameterLink(key(".Diffuse.Texture.Speed_X", 0), key(".Diffuse.Texture.Speed_Y", 0),
                               [this](float x, float y) {
                                 m_DiffuseSpeed[0] = x;
                                 m_DiffuseSpeed[1] = y;
                               });
      tuning->AddParameterLink(key(".Diffuse.Texture.Alpha", 0.7f), [this](float v) { m_fDiffuseAlpha = v; });
    }
  } else {
    if (m_bRefraction && TakeGroup(Refraction)) {
      tuning->AddParameterLink(key(".Refraction.Intensity", 0.2f), [this](float v) {
        m_fRefractIntensityPixel = v;
        SendFloat(PRefractIntensityPixel, v);
      });
      // Not sent to the surface effect: the depth technique's "DepthFactor" binding reads the
      // member on each depth pass.
      tuning->AddParameterLink(key(".Refraction.DepthFactor", 0.0002f), [this](float v) { m_fDepthFactor = v; });
      tuning->AddParameterLink(key(".Refraction.FogColor.R", 0), key(".Refraction.FogColor.G", 1),
                               key(".Refraction.FogColor.B", 0), [this](float r, float g, float b) {
                                 m_RefractFogColor = D3DXVECTOR4(r, g, b, 1);
                                 SendVector(PRefractFogColor, m_RefractFogColor);
                               });
      // The alpha key gets a default but no link; the colour is sent with an alpha of 1.
      tuning->Get(p + ".Refraction.FogColor.A", 1);
      tuning->AddParameterLink(p + ".Refraction.Attenuation", [this](float v) {
        m_fRefractAttenuation = v;
        SendFloat(PRefractAttenuation, v);
      });
      // Just the defaults. The link is made in the reflection group below, which also runs when
      // refraction is off, so this block has to stay ahead of it.
      tuning->Get(p + ".Refraction.ShadeColor.R", 0);
      tuning->Get(p + ".Refraction.ShadeColor.G", 1);
      tuning->Get(p + ".Refraction.ShadeColor.B", 0);
    }
    if (TakeGroup(Reflection)) {
      tuning->AddParameterLink(p + ".Refraction.ShadeColor.R", p + ".Refraction.ShadeColor.G",
                               p + ".Refraction.ShadeColor.B", [this](float r, float g, float b) {
                                 m_RefractShadeColor = D3DXVECTOR4(r, g, b, 1);
                                 SendVector(PRefractShadeColor, m_RefractShadeColor);
                               });
      tuning->AddParameterLink(key(".Reflection.Intensity", 0.1f), [this](float v) {
        m_fReflectIntensityPixel = v;
        SendFloat(PReflectIntensityPixel, v);
      });
      tuning->AddParameterLink(key(".Reflection.FresnelPow", 3), [this](float v) {
        m_fFresnelPow = v;
        SendFloat(PFresnelPow, v);
      });
      tuning->AddParameterLink(key(".Reflection.Color.R", 1), key(".Reflection.Color.G", 0),
                               key(".Reflection.Color.B", 0), [this](float r, float g, float b) {
                                 m_ReflectShadeColor = D3DXVECTOR4(r, g, b, 1);
                                 SendVector(PReflectShadeColor, m_ReflectShadeColor);
                               });
      tuning->Get(p + ".Reflection.Color.A", 1);
      tuning->AddParameterLink(key(".Reflection.Contrast", 1), [this](float v) {
        m_fReflectionContrast = v;
        SendFloat(PReflectionContrast, v);
      });
      tuning->AddParameterLink(key(".Reflection.Brightness", 1), [this](float v) {
        m_fReflectionBrightness = v;
        SendFloat(PReflectionBrightness, v);
      });
      tuning->AddParameterLink(key(".Reflection.PlanarVsCubemapFactor", 2), [this](float v) {
        m_fPlanarVsCubemapFactor = v;
        SendFloat(PPlanarVsCubemapFactor, v);
      });
    }
    // Goes through SetProjectionScale, so that the member used by Render's matrices and the halved
    // value in the effect stay in step.
    if (TakeGroup(Projection))
      tuning->AddParameterLink(key(".ProjectionScale.X", 1), key(".ProjectionScale.Y", 1),
                               key(".ProjectionScale.Z", 1), key(".ProjectionScale.W", 1),
                               [this](float x, float y, float z, float w) {
                                 SetProjectionScale(D3DXVECTOR4(x, y, z, w));
                               });
  }

  if (m_bLightSource && TakeGroup(Specular)) {
    tuning->AddParameterLink(key(".Specular.Power", 40), [this](float v) {
      m_fSpecularPower = v;
      SendFloat(PSpecularPower, v);
    });
    tuning->AddParameterLink(key(".Specular.Level", 2), [this](float v) {
      m_fSpecularLevel = v;
      SendFloat(PSpecularLevel, v);
    });
    tuning->AddParameterLink(key(".Specular.Intensity", 1), [this](float v) {
      m_fSpecularIntensity = v;
      SendFloat(PSpecularIntensityPixel, v);
    });
  }

  // The plane is recomputed at once from the new shift, for whichever side m_bDepthSide names at
  // the time; the depth passes set the side and compute it again.
  if (TakeGroup(Clip))
    tuning->AddParameterLink(p + ".ClipPlaneShift", [this](float v) {
      m_fClipPlaneShift = v;
      UpdateClipPlane();
    });
}

// A failed creation also clears m_bDepthTexture, which makes the depth passes return early and
// keeps later calls from trying again.
HRESULT CWaterfallPond::CreateDepthTarget() {
  if (!m_bDepthTexture) return E_FAIL;
  if (!m_pStateManager) m_pStateManager = DeviceStateManager::Instance();
  HRESULT hr = m_DepthTarget.Create(m_pStateManager->m_pDevice, true, m_DepthTextureWidth, m_DepthTextureHeight,
                                    D3DFMT_R16F, nullptr);
  m_bDepthTargetCreated = SUCCEEDED(hr);
  if (FAILED(hr)) m_bDepthTexture = false;
  return hr;
}

// Order matters. The targets come first because the depth effect is loaded only if one of them
// exists, and their failure flags switch off what depends on them. The tuning links come before
// the compile, so that SetTextures sends values from bound keys.
HRESULT CWaterfallPond::CreateEffect() {
  if (!m_pStateManager) m_pStateManager = DeviceStateManager::Instance();
  if (!m_bDepthTargetCreated) CreateDepthTarget();
  if (m_bUseReflectionDepth && !m_bReflectionDepthTargetCreated) {
    HRESULT hr = m_ReflectionDepthTarget.Create(m_pStateManager->m_pDevice, true, m_DepthTextureWidth,
                                                m_DepthTextureHeight, D3DFMT_R16F, nullptr);
    m_bReflectionDepthTargetCreated = SUCCEEDED(hr);
    if (FAILED(hr)) m_bUseReflectionDepth = false;
  }
  if (m_bDepthTargetCreated || m_bReflectionDepthTargetCreated) LoadDepthEffect();
  CreateFrothMaterial();
  if (!m_TuningPrefix.empty() && m_pTuning) Init(m_TuningPrefix, m_pTuning, m_bBindWater);
  // Cleared before the compile and whatever its result, so a broken effect file is compiled and
  // logged once, not on every frame. Another attempt needs the flag to be raised again.
  m_bNeedsCreation = false;
  return CompileEffect();
}

// Builds the shader variant for the current feature flags. A flag changed later has no effect on
// the compiled code until this runs again, which is why the setters raise m_bNeedsCreation.
HRESULT CWaterfallPond::CompileEffect() {
  m_Handles[PTextureReflection] = nullptr;
  m_Handles[PMatrixWorldViewProjection] = nullptr;
  std::vector<D3DXMACRO> defines;
  if (m_bPlanarSpecular) defines.push_back({"USE_SPECULAR_PLANAR_TEXTURE", ""});
  if (m_bLightSource) defines.push_back({"USE_SPECULAR_LIGHTSOURCE", ""});
  if (m_bRefraction) defines.push_back({"USE_REFRACTION_TEXTURE", ""});
  if (m_bUseReflectionDepth) defines.push_back({"USE_REFLECTION_DEPTH_TEXTURE", ""});
  // D3DX reads the macro list up to a null entry, so this one must stay last, even when no feature
  // is on.
  defines.push_back({nullptr, nullptr});

  // The old effect is dropped before the new one is made, so after a failure there is none at all
  // rather than one built for other flags.
  m_pEffect.Reset();
  std::string text;
  Storage::IStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open(m_EffectFile.c_str());
  HRESULT hr = D3DERR_NOTFOUND;
  ComHolder<ID3DXBuffer> errors;
  if (file) {
    text.resize(file->GetSize());
    if (!text.empty()) file->Read(&text[0], static_cast<unsigned>(text.size()));
    storage->Close(file);
    if (!m_pStateManager) m_pStateManager = DeviceStateManager::Instance();
    hr = D3DXCreateEffect(m_pStateManager->m_pDevice, text.data(), static_cast<UINT>(text.size()), defines.data(),
                          nullptr, 0, nullptr, m_pEffect.Out(), errors.Out());
  }
  if (SUCCEEDED(hr)) {
    errors.Reset();
    m_CompileError.clear();
    // Parameter handles belong to one effect object and a new effect starts with its own defaults,
    // so handles and values must both be set again here.
    SetTextures();
    return hr;
  }
  // With no effect the Send methods do nothing, and Render still draws the depth passes but leaves
  // out the surface.
  m_pEffect.Reset();
  if (errors) {
    m_CompileError = static_cast<const char*>(errors->GetBufferPointer());
    errors.Reset();
  } else if (!file) {
    m_CompileError = "effect file not found";
  }
  LogPrintf(MainLog, "FAILED to compile effect %s (%s): %s\n", m_EffectFile.c_str(), DXGetErrorString(hr),
            m_CompileError.c_str());
  return hr;
}

// Brings a fresh effect up to date: looks up all handles, then sends every stored value. A
// parameter that the effect doesn't declare gets a null handle, which the Send methods skip. A new
// tunable value has to be added here as well as in its link, or it would be lost at the next
// compile.
void CWaterfallPond::SetTextures() {
  if (!m_pEffect) return;
  for (int i = 0; i < ParameterCount; ++i)
    m_Handles[i] = (i == PTextureSpecular && !m_bPlanarSpecular)
                       ? nullptr
                       : m_pEffect->GetParameterBySemantic(nullptr, kSemantics[i]);
  for (TextureSlot slot : {TextureDiffuse, TextureBump, TextureBump1, TextureBump2, TextureEnvironment})
    SendTexture(kSlotParameters[slot], m_Textures[slot]);
  if (m_bPlanarSpecular) SendTexture(PTextureSpecular, m_Textures[TextureSpecular]);
  SendTexture(PTextureReflection, m_Textures[TextureReflection]);
  SendTexture(PTextureRefraction, m_Textures[TextureRefraction]);
  // Asked only when the effect declares the parameter, because DepthTexture may create the render
  // target.
  if (m_Handles[PTextureDepth]) SendTexture(PTextureDepth, DepthTexture(m_DepthTarget));
  SendFloat(PBumpTexCoordTile, m_fBumpTile);
  SendVector(PBumpCorrection, D3DXVECTOR4(m_BumpCorrection.x, m_BumpCorrection.y, 0.5f, 0));
  SendFloat(PRefractExpansionVertex, 0);
  SendFloat(PRefractDisplVertex, 0);
  SendFloat(PRefractIntensityPixel, m_fRefractIntensityPixel);
  SendFloat(PRefractDepth, 0);
  SendVector(PRefractFogColor, m_RefractFogColor);
  SendVector(PRefractShadeColor, m_RefractShadeColor);
  SendFloat(PRefractAttenuation, m_fRefractAttenuation);
  SendFloat(PReflectIntensityVertex, 0);
  SendFloat(PReflectIntensityPixel, m_fReflectIntensityPixel);
  SendVector(PReflectShadeColor, m_ReflectShadeColor);
  // Must match SetProjectionScale and SetProjectionShift: half the scale, and y of the shift
  // negated.
  SendVector(PProjectionScale, D3DXVECTOR4(m_ProjectionScale.x / 2, m_ProjectionScale.y / 2, 1, 1));
  SendVector(PProjectionShift, D3DXVECTOR4(m_ProjectionShift.x, -m_ProjectionShift.y, 0, 0));
  SendFloat(PFresnelPow, m_fFresnelPow);
  SendFloat(PBumpAttenuationMin, m_fBumpAttenuationMin);
  SendFloat(PBumpAttenuationMax, m_fBumpAttenuationMax);
  SendFloat(PFogDensity, m_fFogDensity);
  SendFloat(PFogDensity2, m_fFogDensity * m_fFogDensity);
  SendVector(PFogColor, m_FogColor);
  SendFloat(PSpecularPower, m_fSpecularPower);
  SendFloat(PSpecularLevel, m_fSpecularLevel);
  SendFloat(PSpecularIntensityPixel, m_fSpecularIntensity);
  SendFloat(PReflectionBrightness, m_fReflectionBrightness);
  SendFloat(PReflectionContrast, m_fReflectionContrast);
  SendFloat(PPlanarVsCubemapFactor, m_fPlanarVsCubemapFactor);
  if (m_bUseReflectionDepth && m_Handles[PTextureReflectionDepth])
    SendTexture(PTextureReflectionDepth, DepthTexture(m_ReflectionDepthTarget));
}

// Makes a new material on every call, white in diffuse and ambient, with the froth texture in the
// projection slot. Without both texture and target the current material, if there is one, stays.
void CWaterfallPond::CreateFrothMaterial() {
  if (!m_pFrothTexture || !m_pFrothTarget) return;
  m_pFrothMaterial = std::make_shared<Material>();
  Material& material = *m_pFrothMaterial;
  material.m_Name = "FrothProjectionMaterial";
  material.m_Material.Diffuse = {1, 1, 1, 1};
  material.m_Material.Ambient = {1, 1, 1, 1};
  material.m_Material.Specular = {0, 0, 0, 0};
  material.m_Material.Emissive = {0, 0, 0, 0};
  material.m_Material.Power = 0;
  MapSlot& projection = material.m_Effect.m_Slots[kSlotProjection];
  if (projection.map) projection.map->AddTexture(m_pFrothTexture);
  // The material is marked dirty only when the slot goes from absent to present.
  if (!projection.present) {
    projection.present = true;
    material.m_bDirty = true;
  }
}

// Works before the effect exists: the pointer is kept in its slot and sent by SetTextures after
// the compile. A slot out of range is ignored.
void CWaterfallPond::SetTexture(TextureSlot slot, IDirect3DBaseTexture9* texture) {
  if (slot < 0 || slot >= TextureSlotCount) return;
  m_Textures[slot] = texture;
  SendTexture(kSlotParameters[slot], texture);
}

// Light support is compiled in by a macro, so the effect must be rebuilt; the same rebuild lets
// Init bind the specular keys. The lights are read on each frame and must outlive their use here.
void CWaterfallPond::EnableLightSource(SceneLights* lights) {
  m_pLights = lights;
  m_bLightSource = true;
  m_bNeedsCreation = true;
}

// The member keeps the full scale for the matrix that Render builds, while the effect gets half of
// x and y: a scale of 1 is sent as 0.5.
void CWaterfallPond::SetProjectionScale(const D3DXVECTOR4& scale) {
  m_ProjectionScale = scale;
  SendVector(PProjectionScale, D3DXVECTOR4(scale.x / 2, scale.y / 2, 1, 1));
}

// The effect gets y negated, and Render negates it too in its translation, so the depth texture
// and the lookup into it shift the same way.
void CWaterfallPond::SetProjectionShift(const D3DXVECTOR2& shift) {
  m_ProjectionShift = D3DXVECTOR3(shift.x, shift.y, 0);
  SendVector(PProjectionShift, D3DXVECTOR4(shift.x, -shift.y, 0, 0));
}

// Handles die with the effect, so they are cleared together. Stored values and textures stay, and
// the next Render compiles the effect and sends them again.
void CWaterfallPond::OnLostDevice() {
  m_pEffect.Reset();
  for (D3DXHANDLE& handle : m_Handles) handle = nullptr;
  m_bNeedsCreation = true;
}

// The pond works on its own copy of the depth effect, so an updated one has to be copied again.
void CWaterfallPond::OnEffectUpdated(const EffectPtr& effect) {
  if (effect && effect->GetName() == "WaterDepth") LoadDepthEffect();
}

// This and the three methods below do nothing without an effect or a handle. Tuning links may
// therefore fire before the first compile, and an effect may leave out parameters it has no use
// for.
void CWaterfallPond::SendFloat(Parameter parameter, float value) {
  if (m_pEffect && m_Handles[parameter]) m_pEffect->SetFloat(m_Handles[parameter], value);
}

void CWaterfallPond::SendVector(Parameter parameter, const D3DXVECTOR4& value) {
  if (m_pEffect && m_Handles[parameter]) m_pEffect->SetVector(m_Handles[parameter], &value);
}

void CWaterfallPond::SendMatrix(Parameter parameter, const D3DXMATRIX& value) {
  if (m_pEffect && m_Handles[parameter]) m_pEffect->SetMatrix(m_Handles[parameter], &value);
}

void CWaterfallPond::SendTexture(Parameter parameter, IDirect3DBaseTexture9* texture) {
  if (m_pEffect && m_Handles[parameter]) m_pEffect->SetTexture(m_Handles[parameter], texture);
}

// Makes the target's texture again if it is gone but its device is known. The result can be null,
// when the target was never set up or the creation fails.
IDirect3DTexture9* CWaterfallPond::DepthTexture(CRenderToTexture& target) {
  if (!target.m_pTexture && target.m_pDevice) target.CreateRenderTarget();
  return target.m_pTexture;
}

// Rendering.

void CWaterfallPond::UpdateClipPlane() {
  // The plane's positive side is below the water for the depth pass and above it for the
  // reflection, and the shift moves it past the surface in both cases. With the water at z 10 and
  // a shift of 0.5, the first is (0, 0, -1, 10.5), positive below 10.5, and the second is (0, 0,
  // 1, -9.5), positive above 9.5.
  const D3DXVECTOR3& p = m_WaterPosition;
  const float s = m_fClipPlaneShift;
  const D3DXVECTOR3 point(p.x, p.y, m_bDepthSide ? p.z + s : p.z - s);
  const D3DXVECTOR3 normal(0, 0, m_bDepthSide ? -1.0f : 1.0f);
  D3DXPlaneFromPointNormal(&m_ClipPlane, &point, &normal);
  D3DXPlaneNormalize(&m_ClipPlane, &m_ClipPlane);
}

// Copies the effect and its first technique, then binds the variables to the copy. A missing
// effect turns the depth texture off; an effect with no technique leaves an empty one, which has
// no passes to draw.
void CWaterfallPond::LoadDepthEffect() {
  EffectPtr effect = EffectManager::Instance(Storage::GetMainStorage())->GetEffect("WaterDepth");
  if (!effect) {
    LogPrintf(MainLog, "ERROR: Can't find WaterDepth effect\n");
    m_bDepthTexture = false;
    return;
  }
  m_DepthEffect = *effect;
  m_DepthTechnique = m_DepthEffect.m_Techniques.empty() ? Technique() : m_DepthEffect.m_Techniques[0];
  SetDepthVariables();
}

// Sets up three kinds of values: bindings refreshed before each depth pass, the world matrix and
// diffuse texture set while drawing, and the water's position set once here. The list is cleared
// first, since its entries point to variables of the technique that was just replaced.
void CWaterfallPond::SetDepthVariables() {
  if (!m_bDepthTexture) return;
  Technique* technique = &m_DepthTechnique;
  m_DepthBindings.clear();
  auto bind = [&](const char* name, std::function<void(EffectVariable&)> setter) {
    DepthVariableBinding binding;
    binding.name = name;
    binding.technique = technique;
    binding.setter = std::move(setter);
    m_DepthBindings.push_back(std::move(binding));
  };
  // Reads the shared matrix when the pass starts, so Render must store the pass's view and
  // projection there first. The object's world matrix is a separate variable.
  bind("ViewProjectionMatrix", [this](EffectVariable& v) { v.SetMatrix(Transposed(m_WorldViewProjection)); });
  bind("EyePosition", [](EffectVariable& v) {
    D3DXVECTOR4 eye(0, 0, 0, 0);
    if (Camera* camera = Camera::ActiveCamera) {
      const D3DXVECTOR3& p = *camera->GetPosition();
      eye = D3DXVECTOR4(p.x, p.y, p.z, 0);
    }
    v.SetVector(eye);
  });
  bind("DepthFactor", [this](EffectVariable& v) { v.SetVector(D3DXVECTOR4(m_fDepthFactor, 0, 0, 0)); });
  bind("ClipPlane", [this](EffectVariable& v) {
    v.SetVector(D3DXVECTOR4(m_ClipPlane.a, m_ClipPlane.b, m_ClipPlane.c, m_ClipPlane.d));
  });
  if (technique->HasVariable("WorldMatrix")) m_pWorldMatrixVariable = technique->GetVariable("WorldMatrix");
  if (technique->HasVariable("Diffuse")) m_pDiffuseVariable = technique->GetVariable("Diffuse");
  // Taken from the surface mesh only when the effect is loaded, so the mesh must have its position
  // by then.
  const D3DXVECTOR3& p = m_SurfaceMesh.m_Position;
  technique->SetVector("WaterPosition", D3DXVECTOR4(p.x, p.y, p.z, 0));
}

// Looks up each variable by name once and remembers the result. A name the technique lacks stays
// null and is skipped from then on without another search.
void CWaterfallPond::ApplyDepthBindings() {
  if (!m_bDepthTexture) return;
  for (DepthVariableBinding& binding : m_DepthBindings) {
    if (!binding.resolved) {
      if (binding.technique->HasVariable(binding.name)) binding.variable = binding.technique->GetVariable(binding.name);
      binding.resolved = true;
    }
    if (binding.variable) binding.setter(*binding.variable);
  }
}

// Draws the objects with the depth technique in place of their own materials. perMesh sends the
// world matrix before every mesh instead of once per object. The state manager must already be
// set, which Render sees to.
void CWaterfallPond::DrawDepthObjects(const std::vector<GeomObject*>& objects, bool perMesh) {
  IDirect3DDevice9* device = m_pStateManager->m_pDevice;
  for (GeomObject* object : objects) {
    if (!perMesh && m_pWorldMatrixVariable) m_pWorldMatrixVariable->SetMatrix(Transposed(object->m_World));
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
      Mesh* mesh = object->GetMesh(i);
      if (perMesh && m_pWorldMatrixVariable) m_pWorldMatrixVariable->SetMatrix(Transposed(object->m_World));
      if (m_pDiffuseVariable) m_pDiffuseVariable->SetTexture(DepthDiffuse(mesh));
      // Keeps RenderMesh from putting the mesh's own vertex format and material effect over the
      // depth pass. Both are turned on again after the last pass, or the mesh would lose its
      // material in the normal scene.
      mesh->m_bSetFVF = false;
      mesh->m_bUseMaterialEffect = false;
      for (int pass = 0; pass < static_cast<int>(m_DepthTechnique.m_Passes.size()); ++pass) {
        // The world matrix and texture are set above this call, so that the pass is applied with
        // the values of this mesh.
        m_DepthTechnique.ApplyPass(pass);
        object->RenderMesh(device, i);
      }
      mesh->m_bSetFVF = true;
      mesh->m_bUseMaterialEffect = true;
    }
  }
}

// Returns before any state is pushed if the target can't begin, so PushStates and PopStates stay
// paired.
void CWaterfallPond::RenderDepth() {
  if (!m_bDepthTexture) return;
  if (FAILED(m_DepthTarget.BeginRender(false))) return;
  m_pStateManager->PushStates();
  D3DPERF_BeginEvent(0xFFFFFFFF, u"Render_water_depth_texture");
  // White clears the target's red channel to 1, which is what the texture holds wherever no object
  // is drawn.
  m_pStateManager->m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
  // The side decides the plane, and the bindings copy the plane into the technique, so these three
  // steps must keep their order.
  m_bDepthSide = true;
  UpdateClipPlane();
  ApplyDepthBindings();
  DrawDepthObjects(m_DepthObjects, true);
  D3DPERF_EndEvent();
  m_pStateManager->PopStates();
  m_DepthTarget.EndRender();
}

// Like RenderDepth, but for the other side of the water and its own object list. Render calls it
// while the camera is mirrored.
void CWaterfallPond::RenderReflectionDepth() {
  if (!m_bUseReflectionDepth) return;
  if (FAILED(m_ReflectionDepthTarget.BeginRender(false))) return;
  m_pStateManager->PushStates();
  m_pStateManager->m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
  m_bDepthSide = false;
  UpdateClipPlane();
  ApplyDepthBindings();
  DrawDepthObjects(m_ReflectionDepthObjects, false);
  m_pStateManager->PopStates();
  m_ReflectionDepthTarget.EndRender();
}

// Sends what changes from frame to frame; values that change by tuning are sent by their links.
void CWaterfallPond::UpdateFrameVariables() {
  if (!m_pEffect) return;
  SendMatrix(PMatrixWorld, m_World);
  SendMatrix(PMatrixWorldView, m_WorldView);
  SendMatrix(PMatrixWorldViewProjection, m_WorldViewProjection);
  if (m_Handles[PTextureDepth]) SendTexture(PTextureDepth, DepthTexture(m_DepthTarget));
  // Read once for all three layers, so they advance by the same time step.
  const float dt = m_Timer.GetElapsedTime();
  for (int layer = 0; layer < 3; ++layer) {
    // Relies on the three displacement parameters standing next to each other in the enum.
    const Parameter parameter = static_cast<Parameter>(PBumpTexCoordDispl1 + layer);
    if (!m_Handles[parameter]) continue;
    D3DXVECTOR2& displ = m_BumpDispl[layer];
    // With a speed of 0.1 and a step of 0.5 s, an offset of 0.98 goes to 1.03 and is wrapped to
    // 0.03. Negative speeds wrap too, since floor rounds down: -0.02 becomes 0.98.
    displ += dt * m_BumpSpeed[layer];
    // The effect reads the layers wrap-addressed at whole multiples, so the
    // offsets stay in [0, 1) without changing the picture.
    displ.x -= std::floor(displ.x);
    displ.y -= std::floor(displ.y);
    SendVector(parameter, D3DXVECTOR4(displ.x, displ.y, 0, 0));
  }
  if (m_pCamera) {
    const D3DXVECTOR3& p = *m_pCamera->GetPosition();
    SendVector(PEyePosition, D3DXVECTOR4(p.x, p.y, p.z, 0));
  }
  if (m_bLightSource) CheckLight();
  if (m_bUseReflectionDepth && m_Handles[PTextureReflectionDepth])
    SendTexture(PTextureReflectionDepth, DepthTexture(m_ReflectionDepthTarget));
}

// Sends the position and specular colour of the first light in the list. It returns early only if
// there is a light and the effect declares one of the two parameters. In all other cases light
// support is switched off and a rebuild without it is requested, so an error is logged once and
// not on every frame.
void CWaterfallPond::CheckLight() {
  const bool declared = m_Handles[PLightPosition] || m_Handles[PLightColor];
  if (m_pLights && !m_pLights->m_Lights.empty()) {
    const D3DLIGHT9& light = m_pLights->m_Lights[0]->m_Light;
    SendVector(PLightPosition, D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0));
    SendVector(PLightColor, D3DXVECTOR4(light.Specular.r, light.Specular.g, light.Specular.b, light.Specular.a));
    if (declared) return;
  } else if (m_pLights && declared) {
    LogPrintf(MainLog,
              "Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) hasn't light "
              "sources.\n");
  } else if (!m_pLights) {
    LogPrintf(MainLog, "Error: WaterfallPond need to set light system.\n");
  }
  m_bLightSource = false;
  m_bNeedsCreation = true;
}

// Runs the depth passes first, because the surface effect reads their textures, then sends the
// frame's values and draws the surface. Without a camera the depth passes are skipped and the last
// matrices are used.
void CWaterfallPond::Render() {
  if (!m_pStateManager) m_pStateManager = DeviceStateManager::Instance();
  if (m_bNeedsCreation) CreateEffect();
  IDirect3DDevice9* device = m_pStateManager->m_pDevice;
  m_pStateManager->SetTransform(D3DTS_WORLD, &m_World);
  D3DXMATRIX S, T;
  D3DXMatrixScaling(&S, m_ProjectionScale.x, m_ProjectionScale.y, m_ProjectionScale.z);
  D3DXMatrixTranslation(&T, m_ProjectionShift.x, -m_ProjectionShift.y, m_ProjectionShift.z);
  if (m_pCamera) {
    if (m_bUseReflectionDepth) {
      // The camera is activated after each change of the mirror flag and before its matrices are
      // read. The flag must be back to false before the passes below, which need the normal view.
      m_pCamera->m_bMirrored = true;
      m_pCamera->Activate();
      m_WorldViewProjection = m_pCamera->m_View * m_pCamera->m_Projection * S;
      RenderReflectionDepth();
      m_pCamera->m_bMirrored = false;
      m_pCamera->Activate();
    }
    // The surface vertices are in world space since Create, so the surface is drawn with the
    // identity matrix.
    D3DXMatrixIdentity(&m_World);
    m_WorldView = m_World * m_pCamera->m_View;
    m_pCamera->Activate();
    // The shift is applied before the scale: a screen x of 0.2 with a shift of 0.1 and a scale of
    // 2 lands at 0.6.
    m_WorldViewProjection = m_pCamera->m_View * m_pCamera->m_Projection * T * S;
    RenderDepth();
    // Back to the plain projection, since UpdateFrameVariables sends this matrix for the surface
    // itself.
    m_WorldViewProjection = m_pCamera->m_View * m_pCamera->m_Projection;
  }
  UpdateFrameVariables();
  if (!m_pEffect) return;
  // If the scene has the stencil test on, the water is drawn only where the stencil is 0: the test
  // passes when 1 is greater than the stored value. KEEP leaves the stencil of drawn pixels
  // unchanged.
  if (m_pStateManager->GetRenderState(D3DRS_STENCILENABLE)) {
    m_pStateManager->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_GREATER);
    m_pStateManager->SetRenderState(D3DRS_STENCILREF, 1);
    m_pStateManager->SetRenderState(D3DRS_STENCILMASK, 0xFF);
    m_pStateManager->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  }
  UINT passes = 0;
  // With flags of 0, D3DX saves the device state here and restores it in End, so Begin and End
  // must stay paired.
  if (FAILED(m_pEffect->Begin(&passes, 0))) return;
  for (UINT pass = 0; pass < passes; ++pass) {
    // Set before BeginPass, so that a vertex shader chosen by the pass is not cleared again.
    device->SetFVF(m_SurfaceMesh.m_FVF);
    device->SetVertexShader(nullptr);
    m_pEffect->BeginPass(pass);
    m_SurfaceMesh.Draw();
    m_pEffect->EndPass();
  }
  m_pEffect->End();
}
