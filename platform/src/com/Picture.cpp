// Global memory blocks, streams on them, and pictures loaded from a stream
// (any image file D3DX reads) and drawn into device contexts.
#include <olectl.h>

#include "com/ComObject.h"
#include "d3dx9/Image.h"
#include "gdi/GdiObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace Platform {
namespace {

// A movable block's handle is a key of this table; a fixed block's handle is
// its address.
struct GlobalBlock {
  // The length of this vector is the block's size as GlobalSize and the streams see it.
  std::vector<BYTE> bytes;
  bool movable = false;
  UINT locks = 0;
};

// The lock guards the map and the handle counter, not the contents of the blocks. Shared ownership
// lets a block outlive its entry while a call is still using it.
struct GlobalTable {
  std::mutex lock;
  std::map<ULONG_PTR, std::shared_ptr<GlobalBlock>> blocks;
  ULONG_PTR next = 0x0C000010;
};

// Created once and not destroyed, so blocks can still be freed during program exit.
GlobalTable& Globals() {
  static GlobalTable* table = new GlobalTable;
  return *table;
}

// Returns a shared pointer rather than a reference, so the block stays alive after the lock is
// dropped even if another thread frees the handle.
std::shared_ptr<GlobalBlock> FindBlock(HGLOBAL handle) {
  GlobalTable& table = Globals();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.blocks.find(reinterpret_cast<ULONG_PTR>(handle));
  return found == table.blocks.end() ? nullptr : found->second;
}

// Keeps the handle, not the block, and looks it up on each access; once the block is freed
// elsewhere, reading, writing and seeking return STG_E_INVALIDFUNCTION. The position belongs to
// the stream, so two streams on one block move independently. The object starts with one
// reference, which belongs to its creator.
class HGlobalStream : public RefCounted<IStream> {
 public:
  HGlobalStream(HGLOBAL block, bool deleteOnRelease) : block_(block), deleteOnRelease_(deleteOnRelease) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    // Three interfaces are answered, one more than ComObject handles, hence the separate
    // QueryInterface.
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppvObject = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    std::shared_ptr<GlobalBlock> block = FindBlock(block_);
    if (!block || !pv) return STG_E_INVALIDFUNCTION;
    const ULONGLONG size = block->bytes.size();
    // Seek may leave the position past the end; testing that first keeps the unsigned subtraction
    // from wrapping. In a 10-byte block at position 8, a request for 4 bytes gets 2.
    const ULONG count = position_ >= size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(cb, size - position_));
    if (count) std::memcpy(pv, block->bytes.data() + position_, count);
    position_ += count;
    if (pcbRead) *pcbRead = count;
    // A short read is S_FALSE, which still passes SUCCEEDED; callers must look at the count to
    // find the end.
    return count == cb ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    std::shared_ptr<GlobalBlock> block = FindBlock(block_);
    if (!block || !pv) return STG_E_INVALIDFUNCTION;
    // Grows the block to hold the data. If the position was past the old end, resize fills the gap
    // with zeros.
    if (position_ + cb > block->bytes.size()) block->bytes.resize(position_ + cb);
    std::memcpy(block->bytes.data() + position_, pv, cb);
    position_ += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::shared_ptr<GlobalBlock> block = FindBlock(block_);
    if (!block) return STG_E_INVALIDFUNCTION;
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_CUR) base = static_cast<LONGLONG>(position_);
    else if (origin == STREAM_SEEK_END) base = static_cast<LONGLONG>(block->bytes.size());
    else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    // Positions before the start are refused and leave the old one in place. Positions past the
    // end are allowed and do not grow the block until something is written.
    if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(base + move.QuadPart);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }
  // The position does not move, so after shrinking it may lie past the end, where Read returns 0
  // bytes.
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    std::shared_ptr<GlobalBlock> block = FindBlock(block_);
    if (!block) return STG_E_INVALIDFUNCTION;
    block->bytes.resize(static_cast<size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    std::shared_ptr<GlobalBlock> block = FindBlock(block_);
    if (!stat) return E_POINTER;
    if (!block) return STG_E_INVALIDFUNCTION;
    *stat = STATSTG{};
    stat->type = 2;  // a stream
    stat->cbSize.QuadPart = block->bytes.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // Private, so the object is destroyed through Release and not directly. A block passed with the
  // delete flag ends with the stream's last reference.
  ~HGlobalStream() override {
    if (deleteOnRelease_) GlobalFree(block_);
  }

  HGLOBAL block_;
  bool deleteOnRelease_;
  ULONGLONG position_ = 0;
};

// Himetric units are hundredths of a millimetre, 2540 to the inch, at a fixed 96 pixels per inch:
// 96 pixels give 2540, 100 give 2646.
LONG PixelsToHimetric(LONG pixels) { return static_cast<LONG>(std::lround(pixels * 2540.0 / 96.0)); }

// An immutable picture held as plain pixels. Sizes are reported in himetric units, while Render
// works back to pixel positions.
class Picture : public ComObject<IPicture> {
 public:
  Picture(LONG width, LONG height, std::vector<DWORD> pixels)
      : ComObject<IPicture>(IID_IPicture), width_(width), height_(height), pixels_(std::move(pixels)) {}

  // There is no GDI bitmap or palette behind the picture, so both handles read as 0.
  HRESULT STDMETHODCALLTYPE get_Handle(OLE_HANDLE* handle) override { return Zero(handle); }
  HRESULT STDMETHODCALLTYPE get_hPal(OLE_HANDLE* palette) override { return Zero(palette); }
  HRESULT STDMETHODCALLTYPE get_Type(SHORT* type) override {
    if (!type) return E_POINTER;
    *type = PICTYPE_BITMAP;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* width) override {
    if (!width) return E_POINTER;
    *width = PixelsToHimetric(width_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* height) override {
    if (!height) return E_POINTER;
    *height = PixelsToHimetric(height_);
    return S_OK;
  }
  // Each destination pixel takes the picture pixel under its centre.
  HRESULT STDMETHODCALLTYPE Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                                   OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc,
                                   LPCRECT) override {
    std::shared_ptr<GdiBitmap> target = DrawingTarget(hdc);
    if (!target) return E_INVALIDARG;
    // The extents serve as divisors or scales below. Negative ones are valid and mirror the
    // picture.
    if (cx == 0 || cy == 0 || cxSrc == 0 || cySrc == 0) return E_INVALIDARG;
    const double himetricWidth = PixelsToHimetric(width_), himetricHeight = PixelsToHimetric(height_);
    const LONG columns = std::abs(cx), rows = std::abs(cy);
    for (LONG row = 0; row < rows; ++row) {
      // With a negative height the rows run upwards from y: for y = 10 the first is row 9. Columns
      // do the same with a negative width.
      const LONG destY = cy > 0 ? y + row : y - row - 1;
      // Pixels outside the target are skipped one by one, so a partly visible picture keeps its
      // scale.
      if (destY < 0 || destY >= target->height) continue;
      // Because source heights count upwards, an upright picture needs ySrc = height and cySrc =
      // -height. For 100 rows (2646 himetric) drawn at full size, row 0 gives 2632.77, which lies
      // 13.23 below the top and so maps to picture row 0.
      const double sourceY = ySrc + (row + 0.5) * cySrc / rows;  // upwards from the bottom edge
      // Clamping repeats the edge pixels when the source rectangle reaches beyond the picture, and
      // absorbs rounding at the borders.
      const LONG pictureRow = std::clamp<LONG>(
          static_cast<LONG>(std::floor((himetricHeight - sourceY) * height_ / himetricHeight)), 0, height_ - 1);
      for (LONG column = 0; column < columns; ++column) {
        const LONG destX = cx > 0 ? x + column : x - column - 1;
        if (destX < 0 || destX >= target->width) continue;
        const double sourceX = xSrc + (column + 0.5) * cxSrc / columns;
        const LONG pictureColumn = std::clamp<LONG>(
            static_cast<LONG>(std::floor(sourceX * width_ / himetricWidth)), 0, width_ - 1);
        // Copies the whole pixel, alpha byte included, with no blending.
        target->pixels[static_cast<size_t>(destY) * static_cast<size_t>(target->width) + static_cast<size_t>(destX)] =
            pixels_[static_cast<size_t>(pictureRow) * static_cast<size_t>(width_) + static_cast<size_t>(pictureColumn)];
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE set_hPal(OLE_HANDLE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CurDC(HDC* hdc) override {
    if (!hdc) return E_POINTER;
    *hdc = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SelectPicture(HDC, HDC*, OLE_HANDLE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_KeepOriginalFormat(BOOL* keep) override {
    if (!keep) return E_POINTER;
    *keep = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_KeepOriginalFormat(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PictureChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SaveAsFile(LPSTREAM, BOOL, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Attributes(DWORD* attributes) override {
    if (!attributes) return E_POINTER;
    *attributes = 0;
    return S_OK;
  }

 private:
  template <class T>
  static HRESULT Zero(T* out) {
    if (!out) return E_POINTER;
    *out = 0;
    return S_OK;
  }

  LONG width_, height_;
  std::vector<DWORD> pixels_;  // BGRA, top row first
};

// Clamps first, so values outside 0 to 1 cannot wrap in a byte; 0.5 becomes 128.
BYTE ToByte(float value) { return static_cast<BYTE>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

}  // namespace
}  // namespace Platform

using namespace Platform;

extern "C" {

// The contents start as zeros whatever the flags say. The GMEM_MOVEABLE bit decides whether the
// handle is a table number or the address of the bytes.
HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  auto block = std::make_shared<GlobalBlock>();
  // Reserving at least one byte gives even an empty block a real address, and the assign below
  // stays within that capacity, so it does not reallocate.
  block->bytes.reserve(std::max<SIZE_T>(dwBytes, 1));  // a fixed block's address never moves
  block->bytes.assign(dwBytes, 0);
  block->movable = (uFlags & GMEM_MOVEABLE) != 0;
  GlobalTable& table = Globals();
  std::lock_guard<std::mutex> guard(table.lock);
  ULONG_PTR handle = 0;
  if (block->movable) {
    // Movable handles are numbers, not addresses; callers must go through GlobalLock to reach the
    // bytes.
    handle = table.next;
    table.next += 8;
  } else {
    handle = reinterpret_cast<ULONG_PTR>(block->bytes.data());
  }
  table.blocks[handle] = block;
  return reinterpret_cast<HGLOBAL>(handle);
}

// Works for fixed and movable blocks alike. The pointer holds until the block is resized or freed,
// so a movable block must be locked again after a stream has grown it.
LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
  std::shared_ptr<GlobalBlock> block = FindBlock(hMem);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++block->locks;
  return block->bytes.data();
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
  std::shared_ptr<GlobalBlock> block = FindBlock(hMem);
  if (!block || !block->locks) return FALSE;
  // TRUE means that locks remain. After two locks the first unlock returns TRUE and the second
  // FALSE, the same value as for an unknown handle or an unlocked block.
  return --block->locks != 0;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
  std::shared_ptr<GlobalBlock> block = FindBlock(hMem);
  return block ? block->bytes.size() : 0;
}

// Success is null; an unknown handle is returned as it came. Erasing drops the table's share, and
// the bytes go once no running call holds the block.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
  GlobalTable& table = Globals();
  std::lock_guard<std::mutex> guard(table.lock);
  if (!table.blocks.erase(reinterpret_cast<ULONG_PTR>(hMem))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return hMem;
  }
  return nullptr;
}

HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  if (!hGlobal) {
    // Starts with an empty block that Write enlarges. It is movable, so its handle stays the same
    // when the bytes move.
    hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
  } else if (!FindBlock(hGlobal)) {
    return E_INVALIDARG;
  }
  *ppstm = new HGlobalStream(hGlobal, fDeleteOnRelease != FALSE);
  return S_OK;
}

// Reads the stream from its current position, decodes the image, converts it to opaque BGRA pixels
// and returns a Picture through the requested interface. The output is cleared first, so it is
// null on the failures that follow.
HRESULT WINAPI OleLoadPicture(LPSTREAM lpstream, LONG lSize, BOOL, REFIID riid, LPVOID* lplpvObj) {
  if (!lplpvObj) return E_POINTER;
  *lplpvObj = nullptr;
  if (!lpstream) return E_POINTER;
  std::vector<BYTE> data;
  if (lSize > 0) {
    data.resize(static_cast<size_t>(lSize));
    ULONG read = 0;
    lpstream->Read(data.data(), static_cast<ULONG>(lSize), &read);
    // The stream may hold fewer bytes than lSize, so the buffer is cut to what was read.
    data.resize(read);
  } else {
    BYTE chunk[4096];
    // Without a size, chunks are read until one fails or comes back empty. A short last chunk
    // still counts as success and is kept.
    ULONG read = 0;
    while (SUCCEEDED(lpstream->Read(chunk, sizeof chunk, &read)) && read) data.insert(data.end(), chunk, chunk + read);
  }
  D3DXImage::File file;
  if (data.empty() || FAILED(D3DXImage::ReadFile(data.data(), static_cast<UINT>(data.size()), file)) ||
      file.surfaces.empty()) {
    return CTL_E_INVALIDPICTURE;
  }
  D3DXImage::Pixels decoded;
  D3DXImage::Decode(file.At(0, 0), decoded);
  // Widened to size_t before multiplying, so that the pixel count is not limited to 32 bits.
  std::vector<DWORD> pixels(static_cast<size_t>(decoded.width) * decoded.height);
  for (UINT y = 0; y < decoded.height; ++y) {
    for (UINT x = 0; x < decoded.width; ++x) {
      const float* rgba = decoded.At(x, y);
      // Red goes to bits 16-23, green to 8-15 and blue to 0-7, so pure red is 0xFFFF0000. The
      // file's alpha is dropped and each pixel made opaque.
      pixels[static_cast<size_t>(y) * decoded.width + x] = 0xFF000000u | (DWORD(ToByte(rgba[0])) << 16) |
                                                            (DWORD(ToByte(rgba[1])) << 8) | ToByte(rgba[2]);
    }
  }
  Picture* picture = new Picture(static_cast<LONG>(decoded.width), static_cast<LONG>(decoded.height), std::move(pixels));
  // On success QueryInterface adds the caller's reference, and Release then gives up the one from
  // construction. If the interface is not supported, that Release destroys the picture.
  const HRESULT result = picture->QueryInterface(riid, lplpvObj);
  picture->Release();
  return result;
}

}  // extern "C"
