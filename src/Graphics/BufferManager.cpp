/*
 * Packs system-memory ranges of vertex or index data into shared Direct3D 9 buffers and refreshes
 * them on demand. CreateBuffer makes a range and AddBuffer assigns it to a TBufferInfo, but device
 * memory is allocated only when a range's Update finds it not uploaded and calls
 * UpdateManagedBuffers. That call may place and upload neighbouring ranges too. The pool owns the
 * TBufferInfo objects, while ranges belong to their callers and are listed weakly, so a dropped
 * range leaves the list at a later upload. Callers write through Lock, call Update, and only then
 * read m_pBuffer and m_Offset.
 */
#include "BufferManager.h"

#include "DeviceStateManager.h"
#include "Log.h"

#include <d3dx9.h>
#include <dxerr.h>

#include <cstring>
#include <new>

namespace {

// What differs between the vertex and the index pool.
template <class TBuffer>
struct BufferKind;

template <>
struct BufferKind<IDirect3DVertexBuffer9*> {
  static constexpr const char* kUpdateName =
      "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
      "UpdateManagedBuffers";
  // The description of a vertex range is its FVF code: a transformed position (16 bytes) with one
  // pair of texture coordinates (8 bytes) gives 24.
  static DWORD ElementSize(DWORD fvf) { return D3DXGetFVFVertexSize(fvf); }
  static HRESULT Create(IDirect3DDevice9* device, UINT size, DWORD usage, DWORD fvf, D3DPOOL pool,
                        IDirect3DVertexBuffer9** buffer) {
    return device->CreateVertexBuffer(size, usage, fvf, pool, buffer, nullptr);
  }
  // Counts whole device buffers, not ranges. The same byte number must go to ReleaseMemory later,
  // so it is kept in m_AllocatedSize.
  static void AddMemory(DWORD bytes) {
    DeviceStateManager* manager = DeviceStateManager::Instance();
    manager->m_Counters[DeviceStateManager::kTotal] += bytes;
    manager->m_Counters[DeviceStateManager::kVertexBuffers] += bytes;
  }
  static void ReleaseMemory(DWORD bytes) { DeviceStateManager::ReleaseVertexBufferMemory(bytes); }
};

template <>
struct BufferKind<IDirect3DIndexBuffer9*> {
  static constexpr const char* kUpdateName =
      "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
      "UpdateManagedBuffers";
  static DWORD ElementSize(D3DFORMAT format) { return format == D3DFMT_INDEX16 ? 2 : 4; }
  static HRESULT Create(IDirect3DDevice9* device, UINT size, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DIndexBuffer9** buffer) {
    return device->CreateIndexBuffer(size, usage, format, pool, buffer, nullptr);
  }
  static void AddMemory(DWORD bytes) {
    DeviceStateManager* manager = DeviceStateManager::Instance();
    manager->m_Counters[DeviceStateManager::kTotal] += bytes;
    manager->m_Counters[DeviceStateManager::kIndexBuffers] += bytes;
  }
  static void ReleaseMemory(DWORD bytes) { DeviceStateManager::ReleaseIndexBufferMemory(bytes); }
};

// The aligned new and the operator delete[] of a range's data must be given the same alignment,
// hence one constant for both.
const std::align_val_t kDataAlignment{16};

}  // namespace

#define BUFFER_TEMPLATE template <class TBuffer, class TDesc, DWORD MaxElements, DWORD GrowthStep>
#define BUFFER_MANAGER CBufferManager<TBuffer, TDesc, MaxElements, GrowthStep>
#define MANAGED_BUFFER CManagedBuffer<TBuffer, TDesc, MaxElements, GrowthStep>

// One instance exists per set of template arguments, so the vertex and index pools live and die
// independently.
BUFFER_TEMPLATE
std::unique_ptr<BUFFER_MANAGER> BUFFER_MANAGER::s_pInstance;

BUFFER_TEMPLATE
BUFFER_MANAGER* BUFFER_MANAGER::Instance() {
  if (!s_pInstance) s_pInstance.reset(new CBufferManager);
  return s_pInstance.get();
}

// The TBufferInfo objects go with the pool, but ranges still held by callers survive with an
// expired m_pBufferInfo, which their Update checks.
BUFFER_TEMPLATE
void BUFFER_MANAGER::DestroyInstance() { s_pInstance.reset(); }

BUFFER_TEMPLATE
std::shared_ptr<typename BUFFER_MANAGER::ManagedBuffer> BUFFER_MANAGER::CreateBuffer(DWORD size, TDesc desc,
                                                                                   DWORD usage, D3DPOOL pool,
                                                                                   bool separate,
                                                                                   const char* name) {
  D3DCAPS9 caps;
  // Zeroed so that a failed caps query reads as no stream offset support and falls back to
  // separate ranges.
  std::memset(&caps, 0, sizeof(caps));
  DeviceStateManager::Instance()->m_pDevice->GetDeviceCaps(&caps);
  if (!(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) separate = true;

  std::shared_ptr<ManagedBuffer> buffer = std::make_shared<ManagedBuffer>(size, desc, usage, pool, separate, name);
  buffer->m_pManager = this;
  AddBuffer(buffer);
  return buffer;
}

BUFFER_TEMPLATE
std::shared_ptr<typename BUFFER_MANAGER::ManagedBuffer> BUFFER_MANAGER::CreateBuffer(DWORD size, TDesc desc,
                                                                                   DWORD usage, bool separate,
                                                                                   const char* name) {
  return CreateBuffer(size, desc, usage, D3DPOOL_DEFAULT, separate, name);
}

BUFFER_TEMPLATE
void BUFFER_MANAGER::AddBuffer(const std::shared_ptr<ManagedBuffer>& buffer) {
  // A separate range skips the search, yet the buffer it starts can still be joined by later
  // ranges that are not separate.
  if (!buffer->m_bSeparate) {
    for (const std::shared_ptr<TBufferInfo>& info : m_BufferInfos) {
      if (info->m_Desc != buffer->m_Desc || info->m_Usage != buffer->m_Usage || info->m_Pool != buffer->m_Pool)
        continue;
      // Summed in 64 bits because the vertex limit is the largest DWORD, so a 32-bit sum could
      // wrap and pass the test.
      if (static_cast<unsigned long long>(info->m_ElementCount) + buffer->m_ElementCount > MaxElements) continue;
      // Only the bookkeeping grows here. The next upload sees m_TotalSize above m_AllocatedSize if
      // the device buffer has become too small.
      info->m_TotalSize += buffer->m_Size;
      info->m_ElementCount += buffer->m_ElementCount;
      info->m_Buffers.push_back(buffer);
      buffer->m_pBufferInfo = info;
      return;
    }
  }
  std::shared_ptr<TBufferInfo> info = std::make_shared<TBufferInfo>();
  info->m_TotalSize = buffer->m_Size;
  info->m_Usage = buffer->m_Usage;
  info->m_Pool = buffer->m_Pool;
  info->m_Desc = buffer->m_Desc;
  info->m_ElementSize = buffer->m_ElementSize;
  info->m_ElementCount = buffer->m_ElementCount;
  info->m_Buffers.push_back(buffer);
  m_BufferInfos.push_back(info);
  buffer->m_pBufferInfo = info;
}

BUFFER_TEMPLATE
void BUFFER_MANAGER::OnLostDevice() {
  for (const std::shared_ptr<TBufferInfo>& info : m_BufferInfos) {
    // Must run before the size is cleared. The zero then makes the next Update allocate again, and
    // the ranges refill the buffer from their system-memory copies.
    BufferKind<TBuffer>::ReleaseMemory(info->m_AllocatedSize);
    info->m_AllocatedSize = 0;
    info->m_pBuffer.Reset();
    info->ForgetDeviceBuffer();
  }
}

BUFFER_TEMPLATE
BUFFER_MANAGER::TBufferInfo::~TBufferInfo() = default;

BUFFER_TEMPLATE
void BUFFER_MANAGER::TBufferInfo::ForgetDeviceBuffer() {
  for (const std::weak_ptr<ManagedBuffer>& entry : m_Buffers) {
    if (std::shared_ptr<ManagedBuffer> buffer = entry.lock()) {
      buffer->m_pBuffer = nullptr;
      buffer->m_bUploaded = false;
    }
  }
}

BUFFER_TEMPLATE
void BUFFER_MANAGER::TBufferInfo::UpdateManagedBuffers() {
  typedef BufferKind<TBuffer> Kind;
  bool fresh = false;
  if (m_TotalSize > m_AllocatedSize) {
    // Growing discards the old device buffer with its contents, so every live range has to forget
    // its pointer before a new one is made.
    if (m_pBuffer) {
      Kind::ReleaseMemory(m_AllocatedSize);
      m_pBuffer.Reset();
      m_AllocatedSize = 0;
      ForgetDeviceBuffer();
    }
    // Rounds up to the next multiple of GrowthStep elements, always leaving spare room. With
    // 24-byte vertices the step is 120000 bytes: 96 bytes of data allocate 120000, and exactly
    // 120000 allocate 240000. An element size of 0 counts as 1, which avoids dividing by zero.
    DWORD step = (m_ElementSize ? m_ElementSize : 1) * GrowthStep;
    DWORD size = (m_TotalSize / step + 1) * step;
    HRESULT hr =
        Kind::Create(DeviceStateManager::Instance()->m_pDevice, size, m_Usage, m_Desc, m_Pool, m_pBuffer.Out());
    if (SUCCEEDED(hr) && m_pBuffer) {
      m_AllocatedSize = size;
      Kind::AddMemory(size);
    } else {
      m_pBuffer.Reset();
      LogPrintf(MainLog, "FAILED to create buffer: %s (%s)\n", Kind::kUpdateName, DXGetErrorStringA(hr));
    }
    fresh = true;
  }
  if (!m_pBuffer) return;

  // The window runs from the first range to write to the end of the data:
  // every range behind the first changed one is written again.
  bool dynamic = (m_Usage & D3DUSAGE_DYNAMIC) != 0;
  // Discarding throws away the old contents, so a dynamic buffer is always rewritten from its
  // start and skips the search below.
  DWORD flags = dynamic ? D3DLOCK_DISCARD : 0;
  auto first = m_Buffers.begin();
  DWORD windowStart = 0;
  if (!fresh && !dynamic) {
    bool taken = false;
    DWORD offset = 0;
    for (auto it = m_Buffers.begin(); it != m_Buffers.end(); ++it) {
      std::shared_ptr<ManagedBuffer> buffer = it->lock();
      if (!buffer) {  // removals move the ranges behind: rewrite everything
        first = m_Buffers.begin();
        windowStart = 0;
        break;
      }
      // New ranges are appended, so those behind this one are unplaced as well and the search can
      // stop.
      if (!buffer->m_pBuffer) {  // never placed in this device buffer
        if (!taken) {
          first = it;
          windowStart = offset;
        }
        break;
      }
      // The search goes on after the first changed range, because a released one further back
      // still forces a full rewrite.
      if (!buffer->m_bUploaded && !taken) {
        taken = true;
        first = it;
        windowStart = offset;
      }
      offset += buffer->m_Size;
    }
  }

  void* locked = nullptr;
  // On failure the changed ranges stay marked as not uploaded, so a later Update tries again.
  if (FAILED(m_pBuffer->Lock(windowStart, m_TotalSize - windowStart, &locked, flags)) || !locked) return;
  BYTE* window = static_cast<BYTE*>(locked);
  DWORD position = 0;
  bool removed = false;
  for (auto it = first; it != m_Buffers.end();) {
    std::shared_ptr<ManagedBuffer> buffer = it->lock();
    if (!buffer) {
      it = m_Buffers.erase(it);
      removed = true;
      continue;
    }
    // For ranges of 96, 48 and 96 bytes with the second changed, the window starts at 96 and spans
    // 144 bytes; the second lands at offset 96 and the third at 144.
    buffer->m_Offset = windowStart + position;
    buffer->m_pBuffer = m_pBuffer.Get();
    std::memcpy(window + position, buffer->m_pData, buffer->m_Size);
    buffer->m_bUploaded = true;
    position += buffer->m_Size;
    ++it;
  }
  m_pBuffer->Unlock();

  // The totals included the released ranges up to here, which kept the locked window large enough.
  // The device buffer itself does not shrink.
  if (removed) {
    m_TotalSize = 0;
    m_ElementCount = 0;
    for (const std::weak_ptr<ManagedBuffer>& entry : m_Buffers) {
      std::shared_ptr<ManagedBuffer> buffer = entry.lock();
      if (!buffer) continue;
      m_TotalSize += buffer->m_Size;
      m_ElementCount += buffer->m_ElementCount;
    }
  }
}

// The data starts zeroed, and a size of 0 still allocates one byte so that m_pData is a real
// pointer.
BUFFER_TEMPLATE
MANAGED_BUFFER::CManagedBuffer(DWORD size, TDesc desc, DWORD usage, D3DPOOL pool, bool separate, const char* name)
    : m_pData(new (kDataAlignment) BYTE[size ? size : 1]()),
      m_Size(size),
      m_bSeparate(separate),
      m_Desc(desc),
      m_Usage(usage),
      m_Pool(pool),
      m_ElementSize(BufferKind<TBuffer>::ElementSize(desc)),
      m_ElementCount(m_ElementSize ? size / m_ElementSize : 0),
      m_Name(name ? name : "") {}

BUFFER_TEMPLATE
MANAGED_BUFFER::~CManagedBuffer() { operator delete[](m_pData, kDataAlignment); }

BUFFER_TEMPLATE
void MANAGED_BUFFER::Update() {
  std::shared_ptr<BufferInfo> info = m_pBufferInfo.lock();
  if (!info) {  // the pool is gone, and its device buffers with it
    m_pBuffer = nullptr;
    m_bUploaded = false;
    return;
  }
  // Uploading another range of the same buffer may already have set the flag, in which case
  // nothing is left to do.
  if (!m_bUploaded) info->UpdateManagedBuffers();
}

// The member definitions are visible only here, so a new combination of arguments needs its
// instantiation here and its extern declaration in the header.
template class CBufferManager<IDirect3DVertexBuffer9*, DWORD, 4294967295u, 5000>;
template class CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
template class CManagedBuffer<IDirect3DVertexBuffer9*, DWORD, 4294967295u, 5000>;
template class CManagedBuffer<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
