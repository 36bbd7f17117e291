/*
 * Keeps a copy of the device's render, texture-stage and sampler states, so that setting a value
 * already held costs no device call. A changed value goes through CachedSet, which notes the old
 * value once per push level before it calls the device; PopStates plays these notes back.
 * ResetStateCache has to run before the setters, as it stores the device and fills the caches, and
 * ResetDevice runs it again after a successful reset. The object also holds the transforms from
 * which ApplyClipPlane derives its clip-space plane, and the byte counters fed by the texture
 * loaders.
 */
#include "DeviceStateManager.h"

#include "DeviceObject.h"

#include "ComHolder.h"
#include "Log.h"
#include "StartupGlobals.h"
#include "Storage.h"

#include <dxerr.h>

#include <cassert>
#include <cstring>
#include <string>

IDirect3DTexture9* g_pLogoTexture = nullptr;

DeviceStateManager* DeviceStateManager::s_pInstance = nullptr;

namespace {

const DWORD kOneFloatBits = 0x3F800000;  // the bits of 1.0f

struct RenderStateDefault {
  D3DRENDERSTATETYPE state;
  DWORD value;
};

// Float-valued states such as D3DRS_FOGSTART are stored as the bits of the float, because
// SetRenderState takes a DWORD. ResetStateCache forces a state listed here to its value; an
// unlisted one keeps what the device reports.
const RenderStateDefault kRenderStateDefaults[] = {
    {D3DRS_ZENABLE, 1}, {D3DRS_ZWRITEENABLE, 1}, {D3DRS_LASTPIXEL, 1}, {D3DRS_CLIPPING, 1},
    {D3DRS_LIGHTING, 1}, {D3DRS_COLORVERTEX, 1}, {D3DRS_LOCALVIEWER, 1}, {D3DRS_MULTISAMPLEANTIALIAS, 1},
    {D3DRS_FILLMODE, D3DFILL_SOLID}, {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP}, {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILMASK, 0xFFFFFFFF}, {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF}, {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1}, {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_COLORWRITEENABLE, 0xF}, {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE},
    {D3DRS_FOGSTART, kOneFloatBits}, {D3DRS_FOGEND, kOneFloatBits}, {D3DRS_FOGDENSITY, kOneFloatBits},
    {D3DRS_POINTSIZE, kOneFloatBits}, {D3DRS_POINTSIZE_MIN, kOneFloatBits},
    {D3DRS_POINTSCALE_A, kOneFloatBits}, {D3DRS_POINTSCALE_B, kOneFloatBits},
    {D3DRS_POINTSCALE_C, kOneFloatBits},
    {D3DRS_ALPHATESTENABLE, 0}, {D3DRS_ALPHAREF, 0}, {D3DRS_DITHERENABLE, 0}, {D3DRS_ALPHABLENDENABLE, 0},
    {D3DRS_FOGENABLE, 0}, {D3DRS_SPECULARENABLE, 0}, {D3DRS_FOGCOLOR, 0}, {D3DRS_FOGTABLEMODE, 0},
    {D3DRS_RANGEFOGENABLE, 0}, {D3DRS_STENCILENABLE, 0}, {D3DRS_STENCILREF, 0},
    {D3DRS_WRAP0, 0}, {D3DRS_WRAP1, 0}, {D3DRS_WRAP2, 0}, {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0}, {D3DRS_WRAP5, 0}, {D3DRS_WRAP6, 0}, {D3DRS_WRAP7, 0},
    {D3DRS_AMBIENT, 0}, {D3DRS_FOGVERTEXMODE, 0}, {D3DRS_NORMALIZENORMALS, 0},
    {D3DRS_AMBIENTMATERIALSOURCE, 0}, {D3DRS_EMISSIVEMATERIALSOURCE, 0}, {D3DRS_VERTEXBLEND, 0},
    {D3DRS_CLIPPLANEENABLE, 0}, {D3DRS_POINTSPRITEENABLE, 0}, {D3DRS_POINTSCALEENABLE, 0},
    {D3DRS_PATCHEDGESTYLE, 0}, {D3DRS_POINTSIZE_MAX, 0}, {D3DRS_INDEXEDVERTEXBLENDENABLE, 0},
    {D3DRS_TWEENFACTOR, 0}, {D3DRS_DEPTHBIAS, 0},
};

// Records the cache entry at the current level once, then sets and caches.
template <class Record, class Call>
void CachedSet(DWORD* cache, BYTE* marks, std::vector<Record>& undo, size_t& top, size_t index,
               const Record& record, DWORD value, Call call) {
  // An equal value ends here, so the cache has to match the device, or a call the device needs
  // would be dropped.
  if (cache[index] == value) return;
  // The mark allows one record per entry and level, holding the value from before the first change
  // at that level. The records of a level can therefore not outnumber the entries, and top stays
  // inside the undo vector. Setting D3DRS_ZENABLE from 1 to 0 and then to 2 at one level leaves
  // the single record {D3DRS_ZENABLE, 1}.
  if (!marks[index]) {
    marks[index] = 1;
    undo[top++] = record;
  }
  call();
  cache[index] = value;
}

}  // namespace

// The caches start at zero and not at the device's values, so a set to 0 before ResetStateCache
// would be taken as already done.
DeviceStateManager::DeviceStateManager() {
  std::memset(m_TextureStageStates, 0, sizeof(m_TextureStageStates));
  std::memset(m_TextureStageMarks, 0, sizeof(m_TextureStageMarks));
  std::memset(m_SamplerStates, 0, sizeof(m_SamplerStates));
  std::memset(m_SamplerMarks, 0, sizeof(m_SamplerMarks));
  std::memset(m_RenderStates, 0, sizeof(m_RenderStates));
  std::memset(m_RenderStateMarks, 0, sizeof(m_RenderStateMarks));
  for (int level = 0; level < kLevels; ++level) {
    // Sized up front, because CachedSet writes records by index and does not grow the vectors.
    m_TextureStageUndo[level].resize(kTextureStageStates + 1);
    m_SamplerUndo[level].resize(kSamplerStates + 1);
    m_RenderStateUndo[level].resize(kRenderStates + 1);
    m_TextureStageTop[level] = m_SamplerTop[level] = m_RenderStateTop[level] = 0;
  }
  std::memset(m_Transforms, 0, sizeof(m_Transforms));
  std::memset(m_Counters, 0, sizeof(m_Counters));
  std::memset(m_Lights, 0, sizeof(m_Lights));
  // Zero is not a valid D3DLIGHTTYPE, so the cleared lights need a real type.
  for (LightSlot& slot : m_Lights) slot.light.Type = D3DLIGHT_POINT;
  m_ClipSpacePlane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
  m_WorldClipPlane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
}

void DeviceStateManager::Create() { s_pInstance = new DeviceStateManager(); }

void DeviceStateManager::Destroy() {
  delete s_pInstance;
  s_pInstance = nullptr;
}

void AddDeviceStateManagerRow() {
  // The pointer starts empty; the manager is made on first use and deleted
  // with the other process-wide objects at exit.
  Startup::AddRow(Startup::DeviceStateManagerPointer, nullptr, DeviceStateManager::Destroy);
}

void DeviceStateManager::ResetStateCache(IDirect3DDevice9* device) {
  // Stored without AddRef: the manager does not own the device.
  m_pDevice = device;
  // The cache holds what the device holds: the table's values are written to
  // the device, every other state is read from it.
  if (device) {
    // Walks the numbers 0 to 209, including the gaps between real states. Where the read fails,
    // the cached value stays as it was.
    for (DWORD state = 0; state < kRenderStates; ++state) {
      DWORD value = 0;
      if (SUCCEEDED(device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value)))
        m_RenderStates[state] = value;
    }
  }
  // Runs after the read loop so that the table's values win. Without a device they still go into
  // the cache.
  for (const RenderStateDefault& d : kRenderStateDefaults) {
    m_RenderStates[d.state] = d.value;
    if (device) device->SetRenderState(d.state, d.value);
  }
  // These are cache writes without a device call: stage 0 modulates and the later stages are
  // disabled, as on a freshly reset device.
  for (DWORD stage = 0; stage < 8; ++stage) {
    // A stage owns 33 entries, indexed by the state type: stage 2 with D3DTSS_COLORARG1 (2) is
    // entry 2 * 33 + 2 = 68.
    DWORD* s = &m_TextureStageStates[stage * 33];
    s[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    s[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    s[D3DTSS_COLORARG1] = s[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    s[D3DTSS_COLORARG2] = s[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    s[D3DTSS_COLORARG0] = s[D3DTSS_ALPHAARG0] = s[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    s[D3DTSS_BUMPENVMAT00] = s[D3DTSS_BUMPENVMAT01] = s[D3DTSS_BUMPENVMAT10] = s[D3DTSS_BUMPENVMAT11] = 0;
    s[D3DTSS_BUMPENVLSCALE] = s[D3DTSS_BUMPENVLOFFSET] = s[D3DTSS_TEXTURETRANSFORMFLAGS] = 0;
    s[D3DTSS_TEXCOORDINDEX] = stage;
  }
  for (DWORD sampler = 0; sampler < 8; ++sampler) {
    DWORD* s = &m_SamplerStates[sampler * 14];
    s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    s[D3DSAMP_BORDERCOLOR] = s[D3DSAMP_MIPMAPLODBIAS] = s[D3DSAMP_MAXMIPLEVEL] = 0;
    s[D3DSAMP_SRGBTEXTURE] = s[D3DSAMP_ELEMENTINDEX] = s[D3DSAMP_DMAPOFFSET] = 0;
    s[D3DSAMP_MAXANISOTROPY] = kOneFloatBits;
  }
}

// States outside the cache's tables go to the device uncached.
void DeviceStateManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // An uncached state leaves no undo record either, so PopStates does not bring its old value
  // back.
  if ((DWORD)state >= kRenderStates) {
    m_pDevice->SetRenderState(state, value);
    return;
  }
  // The record is built from the old cached value before CachedSet overwrites it.
  CachedSet(m_RenderStates, m_RenderStateMarks[m_nLevel], m_RenderStateUndo[m_nLevel], m_RenderStateTop[m_nLevel],
            state, RenderStateRecord{(DWORD)state, m_RenderStates[state]}, value,
            [&] { m_pDevice->SetRenderState(state, value); });
}

void DeviceStateManager::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  // Without this check stage 0, type 33 would hit entry 33, which belongs to stage 1.
  if (stage >= 8 || (DWORD)type >= 33) {
    m_pDevice->SetTextureStageState(stage, type, value);
    return;
  }
  size_t index = stage * 33 + type;
  CachedSet(m_TextureStageStates, m_TextureStageMarks[m_nLevel], m_TextureStageUndo[m_nLevel],
            m_TextureStageTop[m_nLevel], index, StageRecord{stage, (DWORD)type, m_TextureStageStates[index]}, value,
            [&] { m_pDevice->SetTextureStageState(stage, type, value); });
}

void DeviceStateManager::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (sampler >= 8 || (DWORD)type >= 14) {
    m_pDevice->SetSamplerState(sampler, type, value);
    return;
  }
  // Sampler 1 with D3DSAMP_MAGFILTER (5) is entry 1 * 14 + 5 = 19. The undo record carries the
  // sampler number in its stage field.
  size_t index = sampler * 14 + type;
  CachedSet(m_SamplerStates, m_SamplerMarks[m_nLevel], m_SamplerUndo[m_nLevel], m_SamplerTop[m_nLevel], index,
            StageRecord{sampler, (DWORD)type, m_SamplerStates[index]}, value,
            [&] { m_pDevice->SetSamplerState(sampler, type, value); });
}

// Opens a level by emptying its marks and record counts. The cached values are not touched, so the
// new level starts from the states in force, and records left from an earlier use of the level are
// written over.
void DeviceStateManager::PushStates() {
  assert(m_nLevel + 1 < kLevels && "PushStates nested beyond 10 levels");
  // m_nLevel indexes arrays of 11 entries, so level 10 is the last. The assert vanishes in builds
  // with NDEBUG; this check then keeps the index in range.
  if (m_nLevel + 1 >= kLevels) {
    LogPrintf(MainLog, "Error: PushStates beyond %d levels ignored\n", kLevels - 1);
    return;
  }
  ++m_nLevel;
  std::memset(m_RenderStateMarks[m_nLevel], 0, sizeof(m_RenderStateMarks[m_nLevel]));
  m_RenderStateTop[m_nLevel] = 0;
  std::memset(m_TextureStageMarks[m_nLevel], 0, sizeof(m_TextureStageMarks[m_nLevel]));
  m_TextureStageTop[m_nLevel] = 0;
  std::memset(m_SamplerMarks[m_nLevel], 0, sizeof(m_SamplerMarks[m_nLevel]));
  m_SamplerTop[m_nLevel] = 0;
}

// Puts back the values recorded at the current level. An entry has at most one record there, so
// the order of playback does not matter. The cache is written directly and not through CachedSet,
// so the restore itself leaves no marks or records.
void DeviceStateManager::PopStates() {
  assert(m_nLevel > 0 && "PopStates at the base level");
  if (m_nLevel <= 0) {
    LogPrintf(MainLog, "Error: PopStates at the base level ignored\n");
    return;
  }
  for (size_t i = 0; i < m_RenderStateTop[m_nLevel]; ++i) {
    const RenderStateRecord& r = m_RenderStateUndo[m_nLevel][i];
    // A state that was changed and set back within the level needs no device call.
    if (m_RenderStates[r.state] != r.value) {
      m_pDevice->SetRenderState((D3DRENDERSTATETYPE)r.state, r.value);
      m_RenderStates[r.state] = r.value;
    }
  }
  for (size_t i = 0; i < m_TextureStageTop[m_nLevel]; ++i) {
    const StageRecord& r = m_TextureStageUndo[m_nLevel][i];
    DWORD& cached = m_TextureStageStates[r.stage * 33 + r.type];
    if (cached != r.value) {
      m_pDevice->SetTextureStageState(r.stage, (D3DTEXTURESTAGESTATETYPE)r.type, r.value);
      cached = r.value;
    }
  }
  for (size_t i = 0; i < m_SamplerTop[m_nLevel]; ++i) {
    const StageRecord& r = m_SamplerUndo[m_nLevel][i];
    DWORD& cached = m_SamplerStates[r.stage * 14 + r.type];
    if (cached != r.value) {
      m_pDevice->SetSamplerState(r.stage, (D3DSAMPLERSTATETYPE)r.type, r.value);
      cached = r.value;
    }
  }
  // Comes last, because the loops above reach their records through m_nLevel.
  --m_nLevel;
}

// Maps a transform type to its cache slot: D3DTS_TEXTURE3 gives 7 + 3 = 10, and D3DTS_TEXTURE7 the
// last slot, 14. Types without a slot of their own share kScratch, so GetTransform on one of them
// returns whichever of these was set last.
int DeviceStateManager::TransformIndex(D3DTRANSFORMSTATETYPE type) {
  switch ((DWORD)type) {
    case D3DTS_VIEW: return kView;
    case D3DTS_PROJECTION: return kProjection;
    case D3DTS_WORLD: return kWorld;
    case D3DTS_WORLD1: return kWorld1;
    case D3DTS_WORLD2: return kWorld2;
    case D3DTS_WORLD3: return kWorld3;
    default:
      if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7) return kTexture0 + (type - D3DTS_TEXTURE0);
      return kScratch;
  }
}

void DeviceStateManager::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
  m_Transforms[TransformIndex(type)] = *matrix;
  m_pDevice->SetTransform(type, matrix);
  // The clip-space plane depends on view and projection and has to be worked out again at its next
  // use. Code that writes a matrix through GetTransform, or changes m_WorldClipPlane directly, has
  // to raise this flag itself.
  if (type == D3DTS_VIEW || type == D3DTS_PROJECTION) m_bClipPlaneStale = true;
}

// Works on plane 0 and leaves the device alone while bit 0 of D3DRS_CLIPPLANEENABLE is clear in
// the cache. Direct3D takes clip planes in world space for the fixed function and in clip space
// for a vertex shader, hence the two branches; m_bWorldPlaneSet remembers which form was sent
// last.
bool DeviceStateManager::ApplyClipPlane() {
  if (!(m_RenderStates[D3DRS_CLIPPLANEENABLE] & 1)) return false;
  ComHolder<IDirect3DVertexShader9> shader;  // only whether one is set matters
  m_pDevice->GetVertexShader(shader.Out());
  if (!shader) {
    m_pDevice->SetClipPlane(0, m_WorldClipPlane);
    m_bWorldPlaneSet = true;
    return false;
  }
  shader.Reset();
  // Read before the flag is cleared below. The flag starts out true, so the first call with a
  // vertex shader also returns true.
  bool result = m_bWorldPlaneSet;
  if (m_bClipPlaneStale) {
    m_ClipSpacePlane = m_WorldClipPlane;
    D3DXMATRIX viewProjection, inverse;
    // A plane is moved by the inverse transpose of the matrix that moves points. Points go through
    // view * projection here, so D3DXPlaneTransform gets the transposed inverse of that product.
    D3DXMatrixMultiply(&viewProjection, reinterpret_cast<const D3DXMATRIX*>(&m_Transforms[kView]),
                       reinterpret_cast<const D3DXMATRIX*>(&m_Transforms[kProjection]));
    D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
    D3DXMatrixTranspose(&inverse, &inverse);
    D3DXPlaneTransform(&m_ClipSpacePlane, &m_ClipSpacePlane, &inverse);
    m_bClipPlaneStale = false;
  }
  m_pDevice->SetClipPlane(0, m_ClipSpacePlane);
  m_bWorldPlaneSet = false;
  return result;
}

// Makes a single level in D3DPOOL_DEFAULT, so the owner has to release the texture before a device
// reset.
HRESULT DeviceStateManager::CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format,
                                                      IDirect3DTexture9** texture) {
  HRESULT hr = D3DXCreateTexture(m_pDevice, width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT,
                                 texture);
  if (SUCCEEDED(hr) && *texture) {
    UINT bytes = GetTextureByteSize(*texture);
    m_Counters[kTotal] += bytes;
    m_Counters[kCreatedTextures] += bytes;
  }
  return hr;
}

HRESULT DeviceStateManager::LoadLogoTexture(D3DXIMAGE_INFO* imageInfo) {
  // The program's own folder, never the working folder.
  const std::string path = GetProgramFolder() + "logo.jpg";

  // The managed pool lets the texture survive a device reset, and the NONPOW2 sizes keep the
  // picture's own width and height.
  HRESULT hr = D3DXCreateTextureFromFileExA(m_pDevice, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                                            1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                            imageInfo, nullptr, &g_pLogoTexture);
  if (SUCCEEDED(hr) && g_pLogoTexture) {
    UINT bytes = GetTextureByteSize(g_pLogoTexture);
    m_Counters[kTotal] += bytes;
    m_Counters[kLoadedTextures] += bytes;
  }
  return hr;
}

bool DeviceStateManager::ResetDevice(D3DPRESENT_PARAMETERS* presentationParameters) {
  // Direct3D refuses a reset while default-pool resources are alive, so the objects drop theirs
  // first.
  for (CDeviceObject* object : m_DeviceObjects) object->OnLostDevice();
  HRESULT hr = m_pDevice->Reset(presentationParameters);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "FAILED to reset device: %s\n", DXGetErrorStringA(hr));
    // Slows a caller that tries again in a loop to about two attempts a second.
    Sleep(500);
    return false;
  }
  // The reset has put the device's states back to their defaults. With the old cache, CachedSet
  // would skip sets the device now needs.
  ResetStateCache(m_pDevice);
  return true;
}

// The amount should be the one counted at creation: the counters are unsigned and would wrap below
// zero.
void DeviceStateManager::ReleaseVertexBufferMemory(DWORD bytes) {
  DeviceStateManager* manager = Instance();
  manager->m_Counters[kVertexBuffers] -= bytes;
  manager->m_Counters[kTotal] -= bytes;
}

void DeviceStateManager::ReleaseIndexBufferMemory(DWORD bytes) {
  DeviceStateManager* manager = Instance();
  manager->m_Counters[kIndexBuffers] -= bytes;
  manager->m_Counters[kTotal] -= bytes;
}

UINT BytesPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_G16R16F:
      return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_R16F:
      return 2;
    default:
      return 0;
  }
}

namespace {

// A 256 x 256 level has 65536 pixels: 262144 bytes in A8R8G8B8, 65536 in DXT5 and 65536 / 16 * 8 =
// 32768 in DXT1.
UINT LevelByteSize(const D3DSURFACE_DESC& desc) {
  UINT pixels = desc.Width * desc.Height;
  switch (desc.Format) {
    case D3DFMT_DXT1:
      return pixels / 16 * 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      return pixels;
    default:
      return pixels * BytesPerPixel(desc.Format);
  }
}

// Serves both 2D and cube textures, which share the names GetLevelCount and GetLevelDesc. A 4 x 4
// A8R8G8B8 texture with three levels gives (16 + 4 + 1) * 4 = 84 bytes; a level whose description
// cannot be read adds nothing.
template <class Texture>
UINT SumLevels(Texture* texture) {
  UINT total = 0;
  for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(texture->GetLevelDesc(level, &desc))) total += LevelByteSize(desc);
  }
  return total;
}

}  // namespace

UINT GetTextureByteSize(IDirect3DTexture9* texture) { return texture ? SumLevels(texture) : 0; }

// SumLevels sees one face, and the six faces are of equal size.
UINT GetCubeTextureByteSize(IDirect3DCubeTexture9* texture) { return texture ? SumLevels(texture) * 6 : 0; }

UINT GetSurfaceDescByteSize(const D3DSURFACE_DESC& desc) { return LevelByteSize(desc); }
