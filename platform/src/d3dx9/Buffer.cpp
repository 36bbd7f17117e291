// ID3DXBuffer: a reference-counted block of bytes.
#include <d3dx9core.h>

#include <atomic>
#include <new>
#include <vector>

namespace {

class D3DXBuffer : public ID3DXBuffer {
 public:
  // The bytes start as zero, and the reference count starts at 1 for the creator.
  explicit D3DXBuffer(DWORD size) : m_Bytes(size, 0) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ID3DXBuffer) {
      AddRef();
      *ppvObject = this;
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because m_nRefs no longer exists after the delete.
    ULONG refs = --m_nRefs;
    if (refs == 0) delete this;
    return refs;
  }
  // A buffer of size 0 gives a null pointer.
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return m_Bytes.empty() ? nullptr : m_Bytes.data(); }
  DWORD STDMETHODCALLTYPE GetBufferSize() override { return (DWORD)m_Bytes.size(); }

 private:
  // Private, so that outside code has to go through Release.
  virtual ~D3DXBuffer() = default;

  std::atomic<ULONG> m_nRefs{1};
  std::vector<BYTE> m_Bytes;
};

}  // namespace

// The caller owns the one reference; on E_OUTOFMEMORY the output is null.
HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer) {
  if (!ppBuffer) return D3DERR_INVALIDCALL;
  *ppBuffer = new (std::nothrow) D3DXBuffer(NumBytes);
  return *ppBuffer ? D3D_OK : E_OUTOFMEMORY;
}
