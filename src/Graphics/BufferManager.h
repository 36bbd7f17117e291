// Shared pools of vertex and index data. A user asks a pool for a range and
// writes its system-memory copy; the pool packs ranges of one layout, usage
// and memory pool into shared device buffers, uploads changed ranges when
// they are about to be drawn and rebuilds everything after a device loss.
#pragma once

#include <d3d9.h>

#include <list>
#include <memory>
#include <string>
#include <type_traits>

#include "ComHolder.h"
#include "DeviceObject.h"

template <class T>
class singleton {};

template <class TBuffer, class TDesc, DWORD MaxElements, DWORD GrowthStep>
class CManagedBuffer;

template <class TBuffer, class TDesc, DWORD MaxElements, DWORD GrowthStep>
class CBufferManager : public singleton<CBufferManager<TBuffer, TDesc, MaxElements, GrowthStep>>,
                       public CDeviceObject {
 public:
  typedef CManagedBuffer<TBuffer, TDesc, MaxElements, GrowthStep> ManagedBuffer;

  // One shared device buffer and the ranges that lie in it, in order.
  struct TBufferInfo {
    TBufferInfo() = default;
    TBufferInfo(const TBufferInfo&) = delete;
    TBufferInfo& operator=(const TBufferInfo&) = delete;
    // Releases the device buffer without touching the video-memory counters.
    ~TBufferInfo();

    // Makes the device buffer hold the current data of the changed ranges:
    // grows the buffer, rewrites from the first changed range and drops the
    // ranges whose owners let go.
    void UpdateManagedBuffers();
    // Every live range forgets the device buffer and must be uploaded again.
    void ForgetDeviceBuffer();

    DWORD m_TotalSize = 0;      // bytes of the listed ranges
    DWORD m_AllocatedSize = 0;  // bytes of the device buffer, 0 when none
    DWORD m_Usage = 0;
    D3DPOOL m_Pool = D3DPOOL_DEFAULT;
    TDesc m_Desc = TDesc();
    ComHolder<std::remove_pointer_t<TBuffer>> m_pBuffer;
    DWORD m_ElementSize = 0;
    DWORD m_ElementCount = 0;
    std::list<std::weak_ptr<ManagedBuffer>> m_Buffers;
  };

  // The pool, created on first use.
  static CBufferManager* Instance();
  // Deletes the pool; a later Instance makes a new one.
  static void DestroyInstance();

  // A new range of `size` bytes. Without stream offsets on the device every
  // range is separate: it starts a shared buffer of its own.
  std::shared_ptr<ManagedBuffer> CreateBuffer(DWORD size, TDesc desc, DWORD usage, D3DPOOL pool, bool separate,
                                              const char* name);
  // Index ranges: always in the default pool.
  std::shared_ptr<ManagedBuffer> CreateBuffer(DWORD size, TDesc desc, DWORD usage, bool separate, const char* name);

  // Places a new range: joins the first fitting shared buffer unless it is
  // separate, else starts a new one.
  void AddBuffer(const std::shared_ptr<ManagedBuffer>& buffer);

  void OnLostDevice() override;

  std::list<std::shared_ptr<TBufferInfo>> m_BufferInfos;

 private:
  static std::unique_ptr<CBufferManager> s_pInstance;
};

// One range of a pool: the system-memory copy and where it lies on the device.
template <class TBuffer, class TDesc, DWORD MaxElements, DWORD GrowthStep>
class CManagedBuffer {
 public:
  typedef CBufferManager<TBuffer, TDesc, MaxElements, GrowthStep> Manager;
  typedef typename Manager::TBufferInfo BufferInfo;

  CManagedBuffer(DWORD size, TDesc desc, DWORD usage, D3DPOOL pool, bool separate, const char* name);
  ~CManagedBuffer();
  CManagedBuffer(const CManagedBuffer&) = delete;
  CManagedBuffer& operator=(const CManagedBuffer&) = delete;

  // The data to write. With write true the range is uploaded again at the
  // next Update.
  BYTE* Lock(bool write) {
    if (write) m_bUploaded = false;
    return m_pData;
  }
  // Puts the range's current data on the device; afterwards m_pBuffer and
  // m_Offset are valid unless the device buffer could not be created.
  void Update();

  BYTE* m_pData;
  DWORD m_Size;
  Manager* m_pManager = nullptr;
  std::weak_ptr<BufferInfo> m_pBufferInfo;
  TBuffer m_pBuffer = nullptr;  // not owned
  DWORD m_Offset = 0;
  bool m_bUploaded = false;
  bool m_bSeparate;
  TDesc m_Desc;
  DWORD m_Usage;
  D3DPOOL m_Pool;
  DWORD m_ElementSize;
  DWORD m_ElementCount;
  std::string m_Name;
};

typedef CBufferManager<IDirect3DVertexBuffer9*, DWORD, 4294967295u, 5000> CVertexBufferManager;
typedef CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000> CIndexBufferManager;
typedef CVertexBufferManager::ManagedBuffer CManagedVertexBuffer;
typedef CIndexBufferManager::ManagedBuffer CManagedIndexBuffer;

extern template class CBufferManager<IDirect3DVertexBuffer9*, DWORD, 4294967295u, 5000>;
extern template class CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
extern template class CManagedBuffer<IDirect3DVertexBuffer9*, DWORD, 4294967295u, 5000>;
extern template class CManagedBuffer<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
