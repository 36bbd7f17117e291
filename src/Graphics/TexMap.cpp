/*
 * Loads the textures of material maps, keeps them in caches and works out each frame's texture
 * matrix and animation frame. Map::Load walks the images of a pack entry, reuses a cached texture
 * or finds the bytes in the pack or in storage, and hands them to the CreateTexture of the map's
 * class, which picks a format and may derive alpha from colour. Environment maps also assemble a
 * cube texture, face by face or from one DDS file, and share it through a cache keyed by name.
 * Loaded bytes are added to the device state counters and to the resource manager. At draw time
 * Update comes first, then GetTexture gives the picture to bind.
 */
#include "TexMap.h"

#include <dxerr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ComHolder.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "PixelTools.h"
#include "ResourceManager.h"
#include "Storage.h"
#include "TextureMipLevels.h"

// Asked about each image in Map::Load when set; it may change the load size, which in turn decides
// how many mip levels are dropped.
Map::CTextureSizeModifier* ActiveTextureSizeModifier = nullptr;
// Supplies the view matrix for cube environment maps; while it is null their matrix is not
// computed from a view.
CameraView* g_pEnvironmentCamera = nullptr;
CameraView* g_pProjectionCamera = nullptr;

namespace {

// Text from the last '.' to the end; empty without a '.'.
std::string Extension(const std::string& name) {
  // Case is kept, so comparisons with the result are case-sensitive.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool EndsWithDdsIgnoringCase(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".dds";
}

bool HasOwnAlpha(const std::string& extension) {
  return extension == ".png" || extension == ".tga" || extension == ".dds";
}

// Just R5G6B5 counts as sixteen-bit, and a failed query counts as not sixteen-bit.
bool IsSixteenBitDisplay(IDirect3DDevice9* device) {
  D3DDISPLAYMODE mode = {};
  return SUCCEEDED(device->GetDisplayMode(0, &mode)) && mode.Format == D3DFMT_R5G6B5;
}

// Returns the first format the device accepts, so the list order is the order of preference. At
// most the first check rereads the display mode; the rest can rely on what it read. D3DFMT_UNKNOWN
// means that none passed.
D3DFORMAT FirstPassing(IDirect3DDevice9* device, std::initializer_list<D3DFORMAT> formats, bool refreshFirst) {
  bool refresh = refreshFirst;
  for (D3DFORMAT format : formats) {
    if (CheckTextureFormat(device, format, refresh)) return format;
    refresh = false;
  }
  return D3DFMT_UNKNOWN;
}

// Counts a created texture in the byte totals.
void CountTexture(IDirect3DTexture9* texture) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  const UINT bytes = GetTextureByteSize(texture);
  manager->m_Counters[DeviceStateManager::kTotal] += bytes;
  manager->m_Counters[DeviceStateManager::kLoadedTextures] += bytes;
  CResourceManager::Instance()->AddTexture(texture);
}

// DDS fields are little-endian. The top byte is widened to DWORD before the shift, because
// shifting it as an int could run into the sign bit.
DWORD ReadDword(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

void WriteDword(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
}

// Computes alpha from the mean of the three colour fields, taken as raw field values. In A8R8G8B8,
// red 30, green 60 and blue 90 give alpha 60; with `threshold` the mean is at least 5, so alpha
// becomes the full 255. The colour bits stay unchanged.
DWORD AlphaFor(DWORD pixel, const PixelFormatInfo& f, bool threshold) {
  const DWORD red = (pixel & f.redMask) >> f.redShift;
  const DWORD green = (pixel & f.greenMask) >> f.greenShift;
  const DWORD blue = (pixel & f.blueMask) >> f.blueShift;
  const DWORD average = (blue + green + red) / 3;
  const DWORD value = threshold ? (average >= 5 ? f.alphaMask >> f.alphaShift : 0) : average;
  return (pixel & ~f.alphaMask) | ((value << f.alphaShift) & f.alphaMask);
}

// floor(log2(q)) of the pack width over the requested width; 0 for a
// requested width of 0 or one above the pack width.
unsigned int DropCount(unsigned int packWidth, unsigned int requestedWidth) {
  if (requestedWidth == 0 || requestedWidth > packWidth) return 0;
  // 1024 over 256 gives 4 and two levels; 1024 over 300 gives 3 and one level, so the kept level
  // is never smaller than the request.
  unsigned int q = packWidth / requestedWidth, count = 0;
  while (q > 1) {
    q >>= 1;
    ++count;
  }
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Format checks

bool CheckTextureFormat(IDirect3DDevice9* device, D3DFORMAT format, bool refresh) {
  static IDirect3DDevice9* s_pDevice = nullptr;
  static D3DDISPLAYMODE s_Mode;
  // The Direct3D object is asked of the device every time: a new device may
  // reuse a released one's address. The display mode is read once per device;
  // a refresh reads it again.
  ComHolder<IDirect3D9> d3d;
  if (FAILED(device->GetDirect3D(d3d.Out())) || !d3d) return false;
  // The cached mode belongs to one device pointer; a different pointer forces a new read even
  // without `refresh`.
  if (refresh || s_pDevice != device) {
    s_pDevice = device;
    d3d->GetAdapterDisplayMode(0, &s_Mode);
  }
  return SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, s_Mode.Format, 0, D3DRTYPE_TEXTURE, format));
}

D3DFORMAT ChooseAlphaFormat(IDirect3DDevice9* device) {
  if (IsSixteenBitDisplay(device))
    return FirstPassing(device, {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8}, false);
  return FirstPassing(device, {D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4}, false);
}

D3DFORMAT ChooseOpaqueFormat(IDirect3DDevice9* device) {
  if (IsSixteenBitDisplay(device))
    return FirstPassing(device, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2}, true);
  return FirstPassing(device, {D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2},
                      false);
}

// ---------------------------------------------------------------------------
// Texture loading

bool DropTopMipLevels(const BYTE* data, unsigned int size, unsigned int dropLevels, std::vector<BYTE>& out) {
  // The magic word and the DDS header take 128 bytes together; the pixel data starts right behind
  // them.
  const unsigned int kHeader = 128;
  if (dropLevels == 0 || size < kHeader || std::memcmp(data, "DDS ", 4) != 0 ||
      std::memcmp(data + 84, "DXT", 3) != 0)
    return false;
  DWORD height = ReadDword(data + 12), width = ReadDword(data + 16), mipCount = ReadDword(data + 28);
  const bool dxt1 = std::memcmp(data + 84, "DXT1", 4) == 0;
  // Adds up the bytes of the dropped levels. DXT1 stores half a byte per pixel, the other DXT
  // formats one byte. Dropping one level of a 256 by 256 DXT1 image skips 32768 bytes and leaves a
  // header for 128 by 128. The last remaining level is never dropped.
  unsigned long long skip = 0;
  for (unsigned int n = 0; n < dropLevels && mipCount > 1; ++n) {
    const unsigned long long bytes = static_cast<unsigned long long>(width) * height;
    skip += dxt1 ? bytes / 2 : bytes;
    width /= 2;
    height /= 2;
    --mipCount;
  }
  // Refuses when nothing would be dropped or no pixel data would remain; the caller then goes on
  // with the original bytes.
  if (skip == 0 || skip >= size - kHeader) return false;
  out.assign(data, data + kHeader);
  WriteDword(out.data() + 12, height);
  WriteDword(out.data() + 16, width);
  WriteDword(out.data() + 28, mipCount);
  out.insert(out.end(), data + kHeader + skip, data + size);
  return true;
}

// Returns a new texture that the caller owns, or null after logging. Sizes and format go to D3DX,
// where D3DFMT_UNKNOWN means the format of the file.
IDirect3DTexture9* LoadTextureFromMemory(IDirect3DDevice9* device, const void* data, unsigned int size,
                                         const TextureLoadRequest& request, UINT mipLevels, D3DFORMAT format) {
  // Must live until the last load call, since `data` may point into it.
  std::vector<BYTE> dropped;
  if (DropTopMipLevels(static_cast<const BYTE*>(data), size, request.dropLevels, dropped)) {
    data = dropped.data();
    size = static_cast<unsigned int>(dropped.size());
  }
  // Captures by reference, so it reads the shortened data when levels were dropped, and it serves
  // both the first try and the retry.
  auto load = [&](UINT width, UINT height, IDirect3DTexture9** texture) {
    D3DXIMAGE_INFO info;
    return D3DXCreateTextureFromFileInMemoryEx(device, data, size, width, height, mipLevels, 0, format,
                                               D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0, &info,
                                               nullptr, texture);
  };
  IDirect3DTexture9* texture = nullptr;
  HRESULT hr = load(request.width, request.height, &texture);
  if (SUCCEEDED(hr)) {
    CountTexture(texture);
    return texture;
  }
  LogPrintf(MainLog, "Error loading texture %s: %s\n", request.name.c_str(), DXGetErrorString(hr));
  // A second try is made just for large requests, where one side is at least 2048: 4096 by 1024 is
  // retried as 2048 by 512. There is no third try.
  if (request.width < 2048 && request.height < 2048) return nullptr;
  hr = load(request.width >> 1, request.height >> 1, &texture);
  LogPrintf(MainLog, "Trying to load half sized texture: %s\n", SUCCEEDED(hr) ? "SUCCEEDED" : "FAILED");
  if (FAILED(hr)) {
    LogPrintf(MainLog, "Error: %s\n", DXGetErrorString(hr));
    return nullptr;
  }
  CountTexture(texture);
  return texture;
}

// Rewrites the alpha of each mip level in place, because distant surfaces sample the smaller
// levels. Only 32-bit and 16-bit pixels are changed.
void MakeAlphaFromColour(IDirect3DTexture9* texture, bool threshold) {
  const DWORD levels = texture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(level, &desc);
    const PixelFormatInfo info = GetPixelFormatInfo(desc.Format);
    // Leaves before the level is locked, so there is nothing to unlock. A failed lock further down
    // skips just that level.
    if (info.bits == 0) {
      LogPrintf(MainLog, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
      return;
    }
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) {
      LogPrintf(MainLog, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
      continue;
    }
    for (UINT y = 0; y < desc.Height; ++y) {
      // Rows are Pitch bytes apart, which can be more than the width times the pixel size.
      BYTE* row = static_cast<BYTE*>(locked.pBits) + y * locked.Pitch;
      for (UINT x = 0; x < desc.Width; ++x) {
        if (info.bits == 32) {
          DWORD* pixel = reinterpret_cast<DWORD*>(row) + x;
          *pixel = AlphaFor(*pixel, info, threshold);
        } else if (info.bits == 16) {
          WORD* pixel = reinterpret_cast<WORD*>(row) + x;
          *pixel = static_cast<WORD>(AlphaFor(*pixel, info, threshold));
        }
      }
    }
    texture->UnlockRect(level);
  }
}

// ---------------------------------------------------------------------------
// Map

Map::Map() {
  for (int i = 0; i < 4; ++i) m_ParameterBlock[i] = 0.0f;
  // Slots 4 to 9 start with random numbers, so maps differ from one another until
  // SetParameterBlock replaces the whole block.
  for (int i = 4; i < 10; ++i) m_ParameterBlock[i] = std::rand() * 1000.0f / 32767.0f;
  m_ParameterBlock[10] = 0.0f;
  D3DXMatrixIdentity(&m_TextureTransform);
}

void Map::Update() {
  if (m_Textures.empty() || !m_bAnimated) return;
  const float t = static_cast<float>(m_AnimationClock.GetTime());
  // Speeds are multiplied by the total time instead of being summed per frame, so the result does
  // not depend on the frame rate. With t = 2 and a scroll speed of 0.25 the offset is 0.5.
  m_AnimationState = {t * m_Animation.rotationSpeed, m_Animation.rotationCentreU, m_Animation.rotationCentreV,
                      t * m_Animation.scrollSpeedU,  t * m_Animation.scrollSpeedV,  m_Animation.scaleU,
                      m_Animation.scaleV};
  const TextureAnimationState& a = m_AnimationState;
  const D3DXVECTOR3 scaling(m_fBaseScaleU * a.scaleU, m_fBaseScaleV * a.scaleV, 0);
  const D3DXVECTOR3 centre(a.centreU, a.centreV, 0);
  // A quaternion for a turn about the z axis, which is why it uses half the angle; the angle is in
  // radians.
  const D3DXQUATERNION rotation(0, 0, std::sin(a.angle / 2), std::cos(a.angle / 2));
  const D3DXVECTOR3 translation(m_fBaseOffsetU + a.offsetU, m_fBaseOffsetV + a.offsetV, 0);
  D3DXMatrixTransformation(&m_TextureTransform, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
  // Two-component texture coordinates are extended with a 1 in third place, so the translation has
  // to be in the third row. D3DX writes it to the fourth.
  m_TextureTransform._31 = m_TextureTransform._41;
  m_TextureTransform._32 = m_TextureTransform._42;
  m_bChanged = 1;
}

// A fixed frame of 0 or more wins and is returned without a range check, which GetTexture does.
// Otherwise the time picks the frame and wraps around: 10 frames per second after 0.75 seconds
// give 7.5, cut to 7, and with 4 textures 7 % 4 is frame 3. The test for an empty list also
// prevents a division by zero.
int Map::GetFrameIndex() {
  if (m_nFixedFrame >= 0) return m_nFixedFrame;
  if (m_fFramesPerSecond <= 0.0f || m_Textures.empty()) return 0;
  const float frame = m_fFramePhase + static_cast<float>(m_FrameClock.GetTime()) * m_fFramesPerSecond;
  return static_cast<int>(std::trunc(frame)) % static_cast<int>(m_Textures.size());
}

void Map::SetFrameRate(float framesPerSecond) {
  m_fFramePhase = 0.0f;
  m_FrameClock.SetTime(0.0f);
  m_fFramesPerSecond = framesPerSecond;
}

void Map::SetFrameTime(float seconds) { m_FrameClock.SetTime(-seconds); }

void Map::SetTextureAnimation(const TextureAnimation& animation, float startTime) {
  m_bAnimated = 1;
  m_AnimationClock.SetTime(startTime);
  m_Animation = animation;
  // The neutral state: no turn, no offset, scale 1. It holds until the next Update.
  m_AnimationState = {0, 0, 0, 0, 0, 1, 1};
  D3DXMatrixIdentity(&m_TextureTransform);
  m_bChanged = 1;
}

void Map::SetParameterBlock(const float block[11]) {
  m_bParameterBlockSet = 1;
  // The size is taken from the member, because `block` is a plain pointer here despite its
  // declared length.
  std::memcpy(m_ParameterBlock, block, sizeof(m_ParameterBlock));
}

// Stores the pointer without an AddRef of its own.
void Map::AddTexture(IDirect3DBaseTexture9* texture) {
  m_Textures.push_back(texture);
  m_bChanged = 1;
}

int Map::GetTextureTransformFlags() { return m_bAnimated && !m_Textures.empty() ? D3DTTFF_COUNT2 : 0; }

IDirect3DBaseTexture9* Map::GetTexture() {
  const int index = GetFrameIndex();
  // Covers an empty list, a fixed frame past the end and a negative frame number; each gives null.
  return index >= 0 && index < static_cast<int>(m_Textures.size()) ? m_Textures[index] : nullptr;
}

// Fills the map from its pack entry. The prefix goes into the map's name and the cache keys, while
// the images themselves are looked up under the plain name. An image that cannot be found or
// created is left out of the list, so the list may be shorter than the pack entry.
void Map::Load(Map* map, const ScenePack::TextureMap& packMap, const PackImages& packImages, TextureLoadTarget* scene,
               const std::string& prefix) {
  map->m_bChanged = 1;
  map->m_Name = packMap.texture_size() > 0 ? prefix + packMap.texture(0) : "Unloaded";
  const int kind = map->GetKind();
  map->m_Flags = static_cast<unsigned short>(packMap.addressmodes());
  // Two bits per direction, shifted from 0..3 to 1..4, the range from D3DTADDRESS_WRAP to
  // D3DTADDRESS_BORDER. Flags of 0x24 give U = 2 and V = 3.
  map->m_AddressU = ((map->m_Flags >> 2) & 3) + 1;
  map->m_AddressV = ((map->m_Flags >> 4) & 3) + 1;
  map->m_TexCoordIndex = static_cast<unsigned short>(packMap.texcoordchannel());

  TextureCache& cache = scene->GetTextureCache();
  const unsigned int packWidth = static_cast<unsigned int>(packMap.width());
  for (int i = 0; i < packMap.texture_size(); ++i) {
    const std::string& name = packMap.texture(i);
    unsigned int width = packWidth, height = static_cast<unsigned int>(packMap.height());
    if (ActiveTextureSizeModifier) ActiveTextureSizeModifier->GetTextureLoadSize(name, width, height);

    // The kind is part of the key because each class turns the same image into a different
    // texture, for instance with alpha made from colour.
    const TextureCacheKey key(prefix + name, kind);
    IDirect3DBaseTexture9* texture = nullptr;
    auto cached = cache.find(key);
    if (cached != cache.end()) {
      texture = cached->second.Get();
      map->m_bFreshlyLoaded = 0;
    } else {
      const TextureLoadRequest request{width, height, name, packMap.texture_size(), i, DropCount(packWidth, width)};
      auto image = packImages.find(name);
      // Images inside the pack come first; storage is asked just for names the pack does not have.
      if (image != packImages.end()) {
        const std::string& bytes = image->second->data();
        texture = map->CreateTexture(scene->GetDevice(), bytes.data(), static_cast<unsigned int>(bytes.size()),
                                     request);
      } else if (Storage::IStorageFile* file = Storage::GetMainStorage()->Open(name.c_str())) {
        const unsigned int size = file->GetSize();
        const void* bytes = file->Map(size);
        // The mapped bytes must stay valid until the texture is created, so unmapping and closing
        // come afterwards.
        texture = map->CreateTexture(scene->GetDevice(), bytes, size, request);
        file->Unmap();
        Storage::GetMainStorage()->Close(file);
      } else {
        LogPrintf(MainLog, "FAILED to find and load texture: %s\n", name.c_str());
      }
      // Null is not cached, so a failed image is tried again at the next load. The map's list
      // takes no reference here and relies on the cache entry staying alive.
      if (texture) cache[key].Reset(texture);
      map->m_bFreshlyLoaded = 1;
    }
    if (texture) map->m_Textures.push_back(texture);

    if (i == 0 && kind == 4) {
      // The cast relies on kind 4 being returned by environment maps alone.
      EnvironmentMap* environment = static_cast<EnvironmentMap*>(map);
      IDirect3DCubeTexture9* cube = nullptr;
      // One hit on the first image provides the whole cube, so the rest are skipped. If
      // CreateTexture has just stored a DDS cube, Find returns the pointer the map already holds,
      // and the comparison avoids sharing it again.
      if (CubeTextureCache::Instance().Find(prefix + name, &cube)) {
        if (cube != environment->m_pCube) environment->m_pCube.Share(cube);
        environment->m_bCubeComplete = true;
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Texture creation per class

IDirect3DBaseTexture9* DiffuseMap::CreateTexture(IDirect3DDevice9* device, const void* data, unsigned int size,
                                                 const TextureLoadRequest& request) {
  const std::string extension = Extension(request.name);
  D3DFORMAT format = D3DFMT_UNKNOWN;
  // A DDS file keeps its own format; PNG and TGA can carry alpha and need a format with an alpha
  // channel.
  if (extension == ".dds")
    format = D3DFMT_UNKNOWN;
  else if (extension == ".png" || extension == ".tga")
    format = ChooseAlphaFormat(device);
  else
    format = ChooseOpaqueFormat(device);
  return LoadTextureFromMemory(device, data, size, request, g_TextureMipLevels.diffuse, format);
}

IDirect3DBaseTexture9* DiffuseAlphaMap::CreateTexture(IDirect3DDevice9* device, const void* data,
                                                      unsigned int size, const TextureLoadRequest& request) {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  if (!EndsWithDdsIgnoringCase(request.name)) {
    format = IsSixteenBitDisplay(device)
                 ? FirstPassing(device, {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2}, false)
                 : FirstPassing(device, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2}, false);
  }
  IDirect3DTexture9* texture =
      LoadTextureFromMemory(device, data, size, request, g_TextureMipLevels.diffuseAlpha, format);
  // Files that bring no alpha get it from their colours. Bit 0 of the flags chooses between on-off
  // alpha and a smooth one, so Map::Load must set the flags before it creates textures.
  if (texture && !HasOwnAlpha(Extension(request.name))) MakeAlphaFromColour(texture, (m_Flags & 1) != 0);
  return texture;
}

IDirect3DBaseTexture9* AlphaMap::CreateTexture(IDirect3DDevice9* device, const void* data, unsigned int size,
                                               const TextureLoadRequest& request) {
  const D3DFORMAT format = EndsWithDdsIgnoringCase(request.name) ? D3DFMT_UNKNOWN : ChooseAlphaFormat(device);
  IDirect3DTexture9* texture = LoadTextureFromMemory(device, data, size, request, g_TextureMipLevels.alpha, format);
  if (texture && !HasOwnAlpha(Extension(request.name))) MakeAlphaFromColour(texture, false);
  return texture;
}

IDirect3DBaseTexture9* LightMap::CreateTexture(IDirect3DDevice9* device, const void* data, unsigned int size,
                                               const TextureLoadRequest& request) {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  if (Extension(request.name) != ".dds") {
    format = IsSixteenBitDisplay(device)
                 ? FirstPassing(device,
                                {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2},
                                true)
                 : FirstPassing(device, {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}, false);
  }
  return LoadTextureFromMemory(device, data, size, request, g_TextureMipLevels.light, format);
}

// ---------------------------------------------------------------------------
// Alpha merging

void DiffuseAlphaMap::LoadWithDiffuse(DiffuseAlphaMap* map, const ScenePack::TextureMap& packMap,
                                      const PackImages& packImages, TextureLoadTarget* scene, DiffuseMap* diffuse) {
  if (!diffuse) {
    Map::Load(map, packMap, packImages, scene, std::string());
    return;
  }
  // The diffuse map's name serves as prefix, so the merged texture has a cache entry of its own
  // for each diffuse partner. A texture from the cache was already merged when it was first
  // loaded, so merging runs only after a fresh load.
  Map::Load(map, packMap, packImages, scene, diffuse->m_Name);
  if (map->m_bFreshlyLoaded) map->CombineTextures(diffuse);
}

void DiffuseAlphaMap::CombineTextures(DiffuseMap* diffuse) {
  // Images are paired by index, so both maps need the same number of them.
  if (!diffuse || m_Textures.size() != diffuse->m_Textures.size() || m_Textures.empty()) return;
  for (size_t i = 0; i < m_Textures.size(); ++i) {
    IDirect3DTexture9* own = static_cast<IDirect3DTexture9*>(m_Textures[i]);
    IDirect3DTexture9* source = static_cast<IDirect3DTexture9*>(diffuse->m_Textures[i]);
    if (CopyTextureLevels(own, source)) continue;
    // A failed pair is logged with the likely causes, mip counts and sizes, and the loop goes on
    // with the next pair.
    LogPrintf(MainLog, "Can't combine two textures: '%s' and '%s'. ", m_Name.c_str(), diffuse->m_Name.c_str());
    const DWORD ownLevels = own->GetLevelCount(), sourceLevels = source->GetLevelCount();
    if (ownLevels != sourceLevels)
      LogPrintf(MainLog, "There are have different mipmap levels: %u and %u. ", static_cast<unsigned>(ownLevels),
                static_cast<unsigned>(sourceLevels));
    D3DSURFACE_DESC a, b;
    own->GetLevelDesc(0, &a);
    source->GetLevelDesc(0, &b);
    if (a.Width != b.Width || a.Height != b.Height)
      LogPrintf(MainLog, "There are have different sizes: (%u, %u) and (%u, %u).", a.Width, a.Height, b.Width,
                b.Height);
    LogPrintf(MainLog, "\n");
  }
}

// ---------------------------------------------------------------------------
// Projection and environment maps

void ProjectionMap::Update() { Map::Update(); }

EnvironmentMap::~EnvironmentMap() = default;

IDirect3DBaseTexture9* EnvironmentMap::GetTexture() {
  // The cube has priority; the flat picture is used just when there is no cube.
  if (m_pCube) return m_pCube.Get();
  return m_Textures.empty() ? nullptr : m_Textures[0];
}

void EnvironmentMap::Update() {
  Map::Update();
  if (m_pCube) {
    // Without a camera the matrix stays as Map::Update left it, and the change flag is not raised
    // here.
    if (!g_pEnvironmentCamera) return;
    // Built once. The turn about x and the mirrored z together swap two axes: (x, y, z) becomes
    // (x, z, y).
    static const D3DXMATRIX s_RotateScale = [] {
      D3DXMATRIX rotation, scaling;
      D3DXMatrixRotationX(&rotation, -D3DX_PI / 2);
      D3DXMatrixScaling(&scaling, 1.0f, 1.0f, -1.0f);
      return rotation * scaling;
    }();
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &g_pEnvironmentCamera->GetViewMatrix());
    // Clearing the translation leaves the camera's rotation alone, since a direction into the cube
    // must not depend on where the camera stands.
    inverse._41 = inverse._42 = inverse._43 = 0.0f;
    m_TextureTransform = inverse * s_RotateScale;
  } else {
    // Maps -1..1 to 0..1 and flips v: (1, 1) becomes (1, 0) and (-1, -1) becomes (0, 1). It
    // replaces any matrix Map::Update has just made.
    m_TextureTransform = D3DXMATRIX(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
  }
  m_bChanged = 1;
}

// Returns at most a flat picture; the cube goes to m_pCube and the cube cache. It is called once
// per image and builds on the earlier calls, so the images must arrive in order of their index.
IDirect3DBaseTexture9* EnvironmentMap::CreateTexture(IDirect3DDevice9* device, const void* data, unsigned int size,
                                                     const TextureLoadRequest& request) {
  const size_t dot = request.name.rfind('.');
  std::string extension = dot == std::string::npos ? request.name : request.name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (extension == "DDS") {
    IDirect3DCubeTexture9* cube = nullptr;
    if (SUCCEEDED(D3DXCreateCubeTextureFromFileInMemory(device, data, size, &cube))) {
      DeviceStateManager* manager = DeviceStateManager::Instance();
      const UINT bytes = GetCubeTextureByteSize(cube);
      manager->m_Counters[DeviceStateManager::kTotal] += bytes;
      manager->m_Counters[DeviceStateManager::kLoadedTextures] += bytes;
      CResourceManager::Instance()->AddTexture(cube);
    }
    m_pCube.Reset(cube);
    CubeTextureCache::Instance().Add(m_Name, cube);
    // Null keeps the cube out of the flat list and the texture cache; Map::Load picks it up
    // through the cube cache.
    return nullptr;
  }
  if (m_bCubeComplete) return nullptr;

  // With more than six images, image 0 is just the flat picture and images 1 to 6 are the faces.
  // With six or fewer, image 0 serves as flat picture and as face 0.
  const int flat = request.imageCount > 6 ? 1 : 0;
  const D3DFORMAT format = ChooseOpaqueFormat(device);
  IDirect3DTexture9* texture = nullptr;
  if (request.index == 0) {
    D3DXIMAGE_INFO info;
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device, data, size, request.width, request.height, 1, 0, format,
                                                     D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0, &info,
                                                     nullptr, &texture);
    if (FAILED(hr)) {
      LogPrintf(MainLog, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
      LogPrintf(MainLog, "Error creating EnvironmentMap %s: %s\n", request.name.c_str(), DXGetErrorString(hr));
      texture = nullptr;
    } else {
      CountTexture(texture);
    }
    if (flat) return texture;
  }

  if (!m_pCube) {
    // The first face that arrives creates the cube, with one mip level and the requested width as
    // edge length.
    if (FAILED(D3DXCreateCubeTexture(device, request.width, 1, 0, format, D3DPOOL_MANAGED, m_pCube.Out()))) {
      m_pCube.Reset();
      LogPrintf(MainLog, "Warning: Can't create cube environment map!\n");
      // Marks the cube as finished so that the following images return at once instead of failing
      // again.
      m_bCubeComplete = true;
      return texture;
    }
    DeviceStateManager::Instance()->m_Counters[DeviceStateManager::kTotal] += GetCubeTextureByteSize(m_pCube.Get());
    CResourceManager::Instance()->AddTexture(m_pCube.Get());
  }

  // With seven images, index 6 becomes face 5, the last one. Images beyond that are ignored.
  const int face = request.index - flat;
  if (face >= 0 && face < 6) {
    ComHolder<IDirect3DSurface9> surface;
    HRESULT hr = m_pCube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, surface.Out());
    if (SUCCEEDED(hr))
      hr = D3DXLoadSurfaceFromFileInMemory(surface.Get(), nullptr, nullptr, data, size, nullptr, D3DX_DEFAULT, 0,
                                           nullptr);
    if (FAILED(hr)) {
      LogPrintf(MainLog, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
      LogPrintf(MainLog, "Error: %s\n", DXGetErrorString(hr));
    }
    surface.Reset();
    // The cube enters the cache only with its last face, so other maps do not find one that is
    // still being filled.
    if (face == 5) {
      m_bCubeComplete = true;
      CubeTextureCache::Instance().Add(m_Name, m_pCube.Get());
    }
  }
  return texture;
}

// ---------------------------------------------------------------------------
// Cube cache

size_t Fnv1aHash::operator()(const std::string& name) const {
  // Start value and multiplier of 32-bit FNV-1a. The unsigned 32-bit type gives the wrap-around
  // the hash needs, and `unsigned char` keeps bytes above 127 from being sign-extended.
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

CubeTextureCache& CubeTextureCache::Instance() {
  static CubeTextureCache cache;
  return cache;
}

void CubeTextureCache::Add(const std::string& name, IDirect3DCubeTexture9* cube) {
  // Creates the entry if it is missing, even for a null cube; Find then reports the name as known
  // and returns null.
  IDirect3DCubeTexture9*& entry = m_Cubes[name];
  if (entry == cube) return;
  // The cache holds a reference of its own, separate from the map's, so the cube outlives the map
  // that loaded it.
  if (cube) cube->AddRef();
  if (entry) entry->Release();
  entry = cube;
}

// No reference is added for the caller, who must take one to keep the cube beyond the life of its
// entry.
bool CubeTextureCache::Find(const std::string& name, IDirect3DCubeTexture9** cube) const {
  auto it = m_Cubes.find(name);
  if (it == m_Cubes.end()) return false;
  *cube = it->second;
  return true;
}

// Gives back the cache's references only; a cube that a map still holds a reference to stays
// alive.
void CubeTextureCache::Clear() {
  for (auto& entry : m_Cubes)
    if (entry.second) entry.second->Release();
  m_Cubes.clear();
}
