// Lifetime, resources, declarations, shaders and queries of the software device.
#include <cstring>

#include "Device.h"

namespace d3d9sw {

// ---- Lifetime ----------------------------------------------------------------

ULONG Lifetime::AddExternal() {
  // A reference from outside is counted here and passed up to the owner as well, so the owner's
  // count includes those held on its parts. A texture whose level surface is still held outside
  // therefore stays alive.
  ULONG count = ++external_;
  if (owner_) owner_->AddExternal();
  return count;
}

// A release at zero returns 0 and changes nothing, so surplus calls can't wrap the count or take
// references from the owner. An owned object never deletes itself here; it passes the release up
// and the owner decides.
ULONG Lifetime::ReleaseExternal() {
  if (external_ == 0) return 0;
  ULONG count = --external_;
  if (owner_) {
    owner_->ReleaseExternal();
    return count;
  }
  if (count == 0) {
    // Held while the object lets go of what it binds, which may come back here.
    ++internal_;
    // The extra internal count keeps both counts from being zero during this call, so a nested
    // ReleaseInternal can't delete the object under its own feet.
    OnLastExternalRelease();
    // Drops the temporary hold and deletes the object if nothing else binds it. No member may be
    // read after this, which is why the result comes from the local count.
    ReleaseInternal();
  }
  return count;
}

// Internal references stand for uses inside the device, as opposed to those the application holds.
// An owned object keeps none of its own: they go straight to the owner, so binding one level keeps
// the whole texture.
void Lifetime::AddInternal() {
  if (owner_) {
    owner_->AddInternal();
    return;
  }
  ++internal_;
}

void Lifetime::ReleaseInternal() {
  if (owner_) {
    owner_->ReleaseInternal();
    return;
  }
  if (--internal_ == 0) DeleteIfUnused();
}

// Both counts must be zero, so an object the application has released survives while the device
// still uses it. Objects reaching this point must have been created with new.
void Lifetime::DeleteIfUnused() {
  if (external_ == 0 && internal_ == 0) delete this;
}

// Clears the external count without telling the owner, so call it during construction, before any
// outside reference exists. From then on the owner alone decides the lifetime and has to delete
// this object itself.
void Lifetime::SetOwner(Lifetime* owner) {
  owner_ = owner;
  external_ = 0;
}

// The first matching entry wins and its reference is added before the pointer is handed out. When
// nothing matches, *out becomes null. Callers cast each pointer to the listed interface
// themselves, because the conversion to void** can no longer adjust it.
HRESULT QueryFrom(REFIID riid, void** out, std::initializer_list<InterfaceEntry> entries) {
  if (!out) return E_POINTER;
  for (const InterfaceEntry& entry : entries) {
    if (*entry.iid == riid) {
      entry.object->AddRef();
      *out = entry.object;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// ---- DeviceChild ---------------------------------------------------------------

DeviceChild::DeviceChild(Device* device, D3DPOOL pool, bool blocksReset, bool holdsDevice)
    : device_(device), pool_(pool), blocksReset_(blocksReset), holdsDevice_(holdsDevice) {
  // The hold keeps the device alive as long as this child. A child the device itself owns must not
  // take one, or the two would keep each other alive for good.
  if (holdsDevice_) device_->AddInternal();
  device_->AddChild(this);
}

// The device's hold is released last because that may delete the device, and the two calls before
// it still need it.
DeviceChild::~DeviceChild() {
  if (bytes) device_->FreeMemory(bytes);
  device_->RemoveChild(this);
  if (holdsDevice_) device_->ReleaseInternal();
}

// The caller receives a counted reference and has to release it.
HRESULT DeviceChild::GetDeviceInterface(IDirect3DDevice9** ppDevice) {
  if (!ppDevice) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *ppDevice = device_;
  return D3D_OK;
}

template <class I>
HRESULT Resource<I>::SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) {
  // Null data with size 0 is accepted and stores an empty value.
  if (!data && size) return D3DERR_INVALIDCALL;
  // The raw bytes of the GUID serve as the key in all three private data methods, so they must
  // build it the same way.
  const BYTE* key = reinterpret_cast<const BYTE*>(&guid);
  std::vector<BYTE> value;
  if (flags & 1) {  // D3DSPD_IUNKNOWN: keeps the pointer
    // Here data is the interface pointer itself, so the bytes of the parameter are stored, not
    // what it points to. The value is sizeof(void*) bytes long and the size argument is ignored.
    value.assign(reinterpret_cast<const BYTE*>(&data), reinterpret_cast<const BYTE*>(&data) + sizeof(data));
  } else {
    value.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
  }
  // Setting a GUID again replaces its earlier value.
  privateData_[std::vector<BYTE>(key, key + sizeof(GUID))] = value;
  return D3D_OK;
}

template <class I>
HRESULT Resource<I>::GetPrivateData(REFGUID guid, void* data, DWORD* size) {
  if (!size) return D3DERR_INVALIDCALL;
  const BYTE* key = reinterpret_cast<const BYTE*>(&guid);
  auto found = privateData_.find(std::vector<BYTE>(key, key + sizeof(GUID)));
  if (found == privateData_.end()) return D3DERR_NOTFOUND;
  DWORD needed = static_cast<DWORD>(found->second.size());
  // Null data is a plain size query and succeeds; a buffer that is too small fails. Both report
  // the size needed: with 16 bytes stored and *size at 8, *size becomes 16 and D3DERR_MOREDATA is
  // returned.
  if (!data || *size < needed) {
    *size = needed;
    return data ? D3DERR_MOREDATA : D3D_OK;
  }
  std::memcpy(data, found->second.data(), needed);
  *size = needed;
  return D3D_OK;
}

template <class I>
HRESULT Resource<I>::FreePrivateData(REFGUID guid) {
  const BYTE* key = reinterpret_cast<const BYTE*>(&guid);
  return privateData_.erase(std::vector<BYTE>(key, key + sizeof(GUID))) ? D3D_OK : D3DERR_NOTFOUND;
}

// The member templates are defined in this source file, so other files can link only to the
// instantiations listed here. A new resource interface needs its own line.
template class Resource<IDirect3DSurface9>;
template class Resource<IDirect3DTexture9>;
template class Resource<IDirect3DCubeTexture9>;
template class Resource<IDirect3DVertexBuffer9>;
template class Resource<IDirect3DIndexBuffer9>;

// ---- Surface -------------------------------------------------------------------

Surface::Surface(Device* device, const D3DSURFACE_DESC& desc, bool lockable, IUnknown* container,
                 Lifetime* owner)
    : Resource(device, desc.Pool, D3DRTYPE_SURFACE, owner == nullptr && desc.Pool == D3DPOOL_DEFAULT,
               owner != static_cast<Lifetime*>(device)),
      desc_(desc),
      lockable_(lockable),
      container_(container),
      pitch_(RowPitch(desc.Format, desc.Width)),
      memory_(static_cast<size_t>(pitch_) * RowCount(desc.Format, desc.Height)) {
  // With an owner, references on the surface count for the owner. The base was told that only a
  // surface without an owner in the default pool blocks a reset, and that one owned by the device
  // takes no hold on it. memory_ is sized from pitch_, so pitch_ must be declared first in the
  // class.
  if (owner) SetOwner(owner);
}

HRESULT Surface::QueryInterface(REFIID riid, void** out) {
  return QueryFrom(riid, out,
                   {{&IID_IUnknown, static_cast<IDirect3DSurface9*>(this)},
                    {&IID_IDirect3DResource9, static_cast<IDirect3DResource9*>(this)},
                    {&IID_IDirect3DSurface9, static_cast<IDirect3DSurface9*>(this)}});
}

// A level or cube face answers with its texture; a surface without a container answers with the
// device. QueryInterface adds the reference the caller must release.
HRESULT Surface::GetContainer(REFIID riid, void** ppContainer) {
  if (!ppContainer) return D3DERR_INVALIDCALL;
  if (container_) return container_->QueryInterface(riid, ppContainer);
  return device()->QueryInterface(riid, ppContainer);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = desc_;
  return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  (void)Flags;
  // A surface takes one lock at a time, even for rectangles that don't overlap.
  if (!pLockedRect || !lockable_ || locked_) return D3DERR_INVALIDCALL;
  // An injected test fault comes after the argument check and before locked_ changes, so a failed
  // lock needs no unlock.
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::Lock);
  if (FAILED(fault)) return fault;
  size_t offset = 0;
  if (pRect) {
    // The rectangle must lie inside the surface and have at least one pixel; right and bottom are
    // exclusive.
    if (pRect->left < 0 || pRect->top < 0 || pRect->right > static_cast<LONG>(desc_.Width) ||
        pRect->bottom > static_cast<LONG>(desc_.Height) || pRect->left >= pRect->right ||
        pRect->top >= pRect->bottom) {
      return D3DERR_INVALIDCALL;
    }
    if (IsBlockFormat(desc_.Format)) {
      // Or-ing the two tests both at once: a block can't be entered in the middle, so left and top
      // must be multiples of 4.
      if ((pRect->left | pRect->top) & 3) return D3DERR_INVALIDCALL;
      // pitch_ spans one row of blocks and the pitch of a one-pixel row is the size of one block.
      // With 8-byte blocks and a pitch of 128, left 8 and top 4 give 1 * 128 + 2 * 8 = 144.
      offset = static_cast<size_t>(pRect->top / 4) * pitch_ + (pRect->left / 4) * RowPitch(desc_.Format, 1);
    } else {
      // The bits are multiplied before the division by 8. At 32 bits per pixel and a pitch of 256,
      // left 3 and top 2 give 2 * 256 + 3 * 32 / 8 = 524.
      offset = static_cast<size_t>(pRect->top) * pitch_ + static_cast<size_t>(pRect->left) * PixelBits(desc_.Format) / 8;
    }
  }
  locked_ = true;
  // The pitch is that of the whole surface even for a partial lock, since pBits points straight
  // into the surface's memory. Writes take effect at once and UnlockRect has nothing to copy.
  pLockedRect->Pitch = static_cast<INT>(pitch_);
  pLockedRect->pBits = memory_.data() + offset;
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

// No device context is ever handed out, so ReleaseDC has no valid argument to accept.
HRESULT Surface::GetDC(HDC*) { return D3DERR_NOTAVAILABLE; }
HRESULT Surface::ReleaseDC(HDC) { return D3DERR_INVALIDCALL; }

// The result is a view that borrows memory_, so it must not outlive the surface. It can be taken
// while the surface is locked.
RasterSurface Surface::AsRaster() {
  RasterSurface raster;
  raster.bits = memory_.data();
  raster.pitch = static_cast<INT>(pitch_);
  raster.format = desc_.Format;
  raster.width = desc_.Width;
  raster.height = desc_.Height;
  return raster;
}

// ---- Textures ------------------------------------------------------------------

static UINT FullChainLength(UINT width, UINT height) {
  // Counts the halvings, rounding down, until both sides are 1. A side that reaches 1 first stays
  // there: 8x2 runs through 4x1 and 2x1 to 1x1, which makes 4 levels.
  UINT levels = 1;
  while (width > 1 || height > 1) {
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
    ++levels;
  }
  return levels;
}

static D3DSURFACE_DESC LevelDesc(UINT width, UINT height, UINT level, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool) {
  D3DSURFACE_DESC desc{};
  desc.Format = format;
  desc.Type = D3DRTYPE_SURFACE;
  // Only the flags that mean something for a single surface are kept; others such as
  // D3DUSAGE_AUTOGENMIPMAP stay with the texture.
  desc.Usage = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC);
  desc.Pool = pool;
  desc.MultiSampleType = D3DMULTISAMPLE_NONE;
  // A side shifted down to 0 is raised to 1. Level 2 of an 8x2 texture is 2x1, because 2 >> 2 is
  // 0.
  desc.Width = width >> level ? width >> level : 1;
  desc.Height = height >> level ? height >> level : 1;
  return desc;
}

// Textures in the default pool are lockable only when dynamic.
static bool LevelsLockable(DWORD usage, D3DPOOL pool) {
  return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
}

// An automatically generated chain exposes just its top level, whatever was asked for. Otherwise 0
// means the full chain and larger requests are cut to it: 10 levels for 8x8 become 4.
UINT TextureLevelCount(UINT width, UINT height, UINT levels, DWORD usage) {
  UINT full = FullChainLength(width, height);
  if (usage & D3DUSAGE_AUTOGENMIPMAP) return 1;
  return levels == 0 || levels > full ? full : levels;
}

Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                 D3DPOOL pool)
    : Resource(device, pool, D3DRTYPE_TEXTURE, pool == D3DPOOL_DEFAULT), usage_(usage) {
  // Each level is a separate surface with this texture as both container and owner. The
  // constructors get this while it is still being built and must do no more than store it.
  UINT count = TextureLevelCount(width, height, levels, usage);
  for (UINT level = 0; level < count; ++level) {
    levels_.push_back(new Surface(device, LevelDesc(width, height, level, usage, format, pool),
                                  LevelsLockable(usage, pool), static_cast<IDirect3DTexture9*>(this), this));
  }
}

Texture::~Texture() {
  // Owned surfaces never delete themselves, so it has to happen here. The texture's own hold on
  // the device lasts until the base destructor, so the device outlives the levels.
  for (Surface* level : levels_) delete level;
}

HRESULT Texture::QueryInterface(REFIID riid, void** out) {
  return QueryFrom(riid, out,
                   {{&IID_IUnknown, static_cast<IDirect3DTexture9*>(this)},
                    {&IID_IDirect3DResource9, static_cast<IDirect3DResource9*>(this)},
                    {&IID_IDirect3DBaseTexture9, static_cast<IDirect3DBaseTexture9*>(this)},
                    {&IID_IDirect3DTexture9, static_cast<IDirect3DTexture9*>(this)}});
}

// Outside the managed pool the call changes nothing and just returns the current value. In it, a
// value past the end is cut to the smallest level.
DWORD Texture::SetLOD(DWORD lod) {
  DWORD old = lod_;
  if (pool() == D3DPOOL_MANAGED) lod_ = lod < levels_.size() ? lod : static_cast<DWORD>(levels_.size() - 1);
  return old;
}

HRESULT Texture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE type) {
  if (type != D3DTEXF_POINT && type != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  autoGenFilter_ = type;
  return D3D_OK;
}

HRESULT Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  if (Level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[Level]->GetDesc(pDesc);
}

// The reference taken on the level also counts on the texture, so the texture can't disappear
// while the caller has the level.
HRESULT Texture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
  if (!ppSurfaceLevel || Level >= levels_.size()) return D3DERR_INVALIDCALL;
  levels_[Level]->AddRef();
  *ppSurfaceLevel = levels_[Level];
  return D3D_OK;
}

// Each level has its own lock state, so different levels can be locked at the same time.
HRESULT Texture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  if (Level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[Level]->LockRect(pLockedRect, pRect, Flags);
}

HRESULT Texture::UnlockRect(UINT Level) {
  if (Level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[Level]->UnlockRect();
}

CubeTexture::CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource(device, pool, D3DRTYPE_CUBETEXTURE, pool == D3DPOOL_DEFAULT),
      levelCount_(TextureLevelCount(edge, edge, levels, usage)),
      usage_(usage) {
  // The surfaces are stored face by face, so level l of face f sits at f * levelCount_ + l. With 4
  // levels, level 2 of face 1 is entry 6. Lookups depend on this order.
  for (UINT face = 0; face < 6; ++face) {
    for (UINT level = 0; level < levelCount_; ++level) {
      faces_.push_back(new Surface(device, LevelDesc(edge, edge, level, usage, format, pool),
                                   LevelsLockable(usage, pool), static_cast<IDirect3DCubeTexture9*>(this), this));
    }
  }
}

CubeTexture::~CubeTexture() {
  for (Surface* face : faces_) delete face;
}

HRESULT CubeTexture::QueryInterface(REFIID riid, void** out) {
  return QueryFrom(riid, out,
                   {{&IID_IUnknown, static_cast<IDirect3DCubeTexture9*>(this)},
                    {&IID_IDirect3DResource9, static_cast<IDirect3DResource9*>(this)},
                    {&IID_IDirect3DBaseTexture9, static_cast<IDirect3DBaseTexture9*>(this)},
                    {&IID_IDirect3DCubeTexture9, static_cast<IDirect3DCubeTexture9*>(this)}});
}

DWORD CubeTexture::SetLOD(DWORD lod) {
  DWORD old = lod_;
  if (pool() == D3DPOOL_MANAGED) lod_ = lod < levelCount_ ? lod : levelCount_ - 1;
  return old;
}

HRESULT CubeTexture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE type) {
  if (type != D3DTEXF_POINT && type != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  autoGenFilter_ = type;
  return D3D_OK;
}

HRESULT CubeTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  // All six faces have the same sizes and format, so face 0 answers for each.
  Surface* surface = Face(0, Level);
  return surface ? surface->GetDesc(pDesc) : D3DERR_INVALIDCALL;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT Level, IDirect3DSurface9** ppCubeMapSurface) {
  // A null surface stands for a face or level that doesn't exist; the methods below test for it in
  // the same way.
  Surface* surface = Face(face, Level);
  if (!surface || !ppCubeMapSurface) return D3DERR_INVALIDCALL;
  surface->AddRef();
  *ppCubeMapSurface = surface;
  return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                              DWORD Flags) {
  Surface* surface = Face(face, Level);
  return surface ? surface->LockRect(pLockedRect, pRect, Flags) : D3DERR_INVALIDCALL;
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT Level) {
  Surface* surface = Face(face, Level);
  return surface ? surface->UnlockRect() : D3DERR_INVALIDCALL;
}

// ---- Buffers -------------------------------------------------------------------

HRESULT Buffer::Lock(Device*, UINT offset, UINT size, void** data, DWORD flags) {
  (void)flags;
  if (!data) return D3DERR_INVALIDCALL;
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::Lock);
  if (FAILED(fault)) {
    *data = nullptr;
    return fault;
  }
  // Size 0 means no particular length, so just the offset is checked, and it may equal the
  // buffer's size. In a 100-byte buffer, offset 90 with size 20 fails because 110 is past the end.
  if (offset > memory_.size() || (size && static_cast<size_t>(offset) + size > memory_.size())) {
    *data = nullptr;
    return D3DERR_INVALIDCALL;
  }
  // Unlike surfaces, buffers count their locks: several may be open together and each needs its
  // own Unlock.
  ++lockCount_;
  *data = memory_.data() + offset;
  return D3D_OK;
}

HRESULT Buffer::Unlock() {
  if (lockCount_ == 0) return D3DERR_INVALIDCALL;
  --lockCount_;
  return D3D_OK;
}

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : Resource(device, pool, D3DRTYPE_VERTEXBUFFER, pool == D3DPOOL_DEFAULT), Buffer(length) {
  // The values follow the field order of D3DVERTEXBUFFER_DESC, so they can't be rearranged freely.
  desc_ = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf};
}

HRESULT VertexBuffer::QueryInterface(REFIID riid, void** out) {
  return QueryFrom(riid, out,
                   {{&IID_IUnknown, static_cast<IDirect3DVertexBuffer9*>(this)},
                    {&IID_IDirect3DResource9, static_cast<IDirect3DResource9*>(this)},
                    {&IID_IDirect3DVertexBuffer9, static_cast<IDirect3DVertexBuffer9*>(this)}});
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = desc_;
  return D3D_OK;
}

IndexBuffer::IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource(device, pool, D3DRTYPE_INDEXBUFFER, pool == D3DPOOL_DEFAULT), Buffer(length) {
  desc_ = {format, D3DRTYPE_INDEXBUFFER, usage, pool, length};
}

HRESULT IndexBuffer::QueryInterface(REFIID riid, void** out) {
  return QueryFrom(riid, out,
                   {{&IID_IUnknown, static_cast<IDirect3DIndexBuffer9*>(this)},
                    {&IID_IDirect3DResource9, static_cast<IDirect3DResource9*>(this)},
                    {&IID_IDirect3DIndexBuffer9, static_cast<IDirect3DIndexBuffer9*>(this)}});
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = desc_;
  return D3D_OK;
}

// ---- Declarations and shaders ----------------------------------------------------

VertexDeclaration::VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements)
    : DeviceChild(device, D3DPOOL_DEFAULT, false), elements_(std::move(elements)) {}

// Declarations offer no IDirect3DResource9, because Direct3D 9 doesn't treat them as resources.
HRESULT VertexDeclaration::QueryInterface(REFIID riid, void** out) {
  return QueryFrom(riid, out,
                   {{&IID_IUnknown, static_cast<IDirect3DVertexDeclaration9*>(this)},
                    {&IID_IDirect3DVertexDeclaration9, static_cast<IDirect3DVertexDeclaration9*>(this)}});
}

// *pNumElements is written but never read as a capacity, so the array must have room for every
// element. Callers can pass a null pElement first to learn the count.
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
  if (!pNumElements) return D3DERR_INVALIDCALL;
  UINT count = static_cast<UINT>(elements_.size());
  if (pElement) std::memcpy(pElement, elements_.data(), count * sizeof(D3DVERTEXELEMENT9));
  *pNumElements = count;
  return D3D_OK;
}

template <class I>
HRESULT Shader<I>::QueryInterface(REFIID riid, void** out) {
  // One template serves both shader kinds; the interface type picks the matching IID.
  const IID& own = std::is_same<I, IDirect3DVertexShader9>::value ? IID_IDirect3DVertexShader9
                                                                   : IID_IDirect3DPixelShader9;
  return QueryFrom(riid, out, {{&IID_IUnknown, static_cast<I*>(this)}, {&own, static_cast<I*>(this)}});
}

template <class I>
HRESULT Shader<I>::GetFunction(void* pData, UINT* pSizeOfData) {
  if (!pSizeOfData) return D3DERR_INVALIDCALL;
  // Sizes are in bytes, not tokens. A buffer that is too small fails without reporting the size,
  // which a null pData does.
  UINT bytes = static_cast<UINT>(code_.size() * sizeof(DWORD));
  if (pData) {
    if (*pSizeOfData < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(pData, code_.data(), bytes);
  }
  *pSizeOfData = bytes;
  return D3D_OK;
}

template class Shader<IDirect3DVertexShader9>;
template class Shader<IDirect3DPixelShader9>;

// ---- Queries -------------------------------------------------------------------

Query::Query(Device* device, D3DQUERYTYPE type) : DeviceChild(device, D3DPOOL_DEFAULT, false), type_(type) {}

Query::~Query() {
  // The device holds plain pointers to the open query and its counter. They are cleared here, or
  // the next draw would count into freed memory.
  if (device()->openOcclusionQuery == this) {
    device()->openOcclusionQuery = nullptr;
    device()->occlusionCounter = nullptr;
  }
}

HRESULT Query::QueryInterface(REFIID riid, void** out) {
  return QueryFrom(riid, out,
                   {{&IID_IUnknown, static_cast<IDirect3DQuery9*>(this)},
                    {&IID_IDirect3DQuery9, static_cast<IDirect3DQuery9*>(this)}});
}

DWORD Query::GetDataSize() { return type_ == D3DQUERYTYPE_OCCLUSION ? sizeof(DWORD) : sizeof(BOOL); }

HRESULT Query::Issue(DWORD flags) {
  if (type_ == D3DQUERYTYPE_OCCLUSION) {
    // BEGIN wins when both flags are given. It also restarts a running query from zero and takes
    // over the device's counter from any other open query.
    if (flags & D3DISSUE_BEGIN) {
      counter_ = 0;
      state_ = State::Building;
      device()->openOcclusionQuery = this;
      device()->occlusionCounter = &counter_;
      return D3D_OK;
    }
    if (flags & D3DISSUE_END) {
      // If another query has begun since, the device's pointers belong to that one and must be
      // left alone.
      if (device()->openOcclusionQuery == this) {
        device()->openOcclusionQuery = nullptr;
        device()->occlusionCounter = nullptr;
      }
      // An END without a BEGIN ends an empty query.
      if (state_ != State::Building) counter_ = 0;
      state_ = State::Issued;
      return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
  }
  // Other query types mark a single point in time, so they accept END and refuse BEGIN.
  if (!(flags & D3DISSUE_END) || (flags & D3DISSUE_BEGIN)) return D3DERR_INVALIDCALL;
  state_ = State::Issued;
  return D3D_OK;
}

HRESULT Query::GetData(void* pData, DWORD dwSize, DWORD flags) {
  (void)flags;
  if (FAILED(device()->LossResult())) return D3DERR_DEVICELOST;
  // A query still counting is an error, while one never issued gives S_FALSE. An ended query is
  // ready at once, so no waiting or flushing is needed.
  if (state_ == State::Building) return D3DERR_INVALIDCALL;
  if (state_ != State::Issued) return S_FALSE;
  // Null pData just asks whether the result is ready.
  if (pData) {
    if (dwSize < GetDataSize()) return D3DERR_INVALIDCALL;
    if (type_ == D3DQUERYTYPE_OCCLUSION) {
      std::memcpy(pData, &counter_, sizeof(DWORD));
    } else {
      BOOL done = TRUE;
      std::memcpy(pData, &done, sizeof(BOOL));
    }
  }
  return S_OK;
}

}  // namespace d3d9sw
