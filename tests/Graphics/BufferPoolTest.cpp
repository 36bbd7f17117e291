/*
 * Checks how vertex and index ranges are pooled into shared device buffers and kept in step with
 * their system-memory copies. A test asks a pool for ranges, Fill writes bytes through a marking
 * Lock, and Update places the ranges and copies them to the device; ExpectUploaded then compares
 * the two copies. The fixture cases run on a device from GraphicsDeviceTest, while the last one
 * uses WindowDevice, whose buffers record what was locked and written. The pools are process-wide
 * singletons, so a case that needs an empty pool destroys it first.
 */
#include "BufferManager.h"
#include "DeviceStateManager.h"
#include "GraphicsDeviceFixture.h"
#include "StubD3D9.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

const DWORD kFVF24 = D3DFVF_XYZ | D3DFVF_NORMAL;  // 24-byte vertices

typedef std::shared_ptr<CManagedVertexBuffer> VertexRange;
typedef std::shared_ptr<CManagedIndexBuffer> IndexRange;

// Sizes are in bytes, and the callers pass multiples of 24 so that vertex counts come out whole:
// 2400 bytes are 100 vertices.
VertexRange NewVertexRange(DWORD size, bool separate = false, DWORD usage = 0) {
  return CVertexBufferManager::Instance()->CreateBuffer(size, kFVF24, usage, D3DPOOL_DEFAULT, separate, "test");
}

// Fills the range's data with bytes counting up from `seed`, marking it changed.
template <class Range>
void Fill(const Range& range, BYTE seed) {
  // The true argument clears the uploaded mark, which makes the next Update copy the data. Bytes
  // wrap at 256: with seed 100, byte 156 is 0 again.
  BYTE* data = range->Lock(true);
  for (DWORD i = 0; i < range->m_Size; ++i) data[i] = static_cast<BYTE>(seed + i);
}

template <class Buffer>
std::vector<BYTE> DeviceBytes(Buffer* buffer, DWORD offset, DWORD size) {
  void* data = nullptr;
  EXPECT_EQ(D3D_OK, buffer->Lock(offset, size, &data, D3DLOCK_READONLY));
  std::vector<BYTE> bytes(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
  buffer->Unlock();
  return bytes;
}

template <class Range>
std::vector<BYTE> RangeBytes(const Range& range) {
  // Reads m_pData directly instead of through Lock, so that looking at the bytes cannot change the
  // uploaded mark.
  return std::vector<BYTE>(range->m_pData, range->m_pData + range->m_Size);
}

// The device memory of a range equals its system-memory copy.
template <class Range>
void ExpectUploaded(const Range& range) {
  ASSERT_NE(nullptr, range->m_pBuffer);
  EXPECT_TRUE(range->m_bUploaded);
  EXPECT_EQ(RangeBytes(range), DeviceBytes(range->m_pBuffer, range->m_Offset, range->m_Size));
}

UINT DeviceSize(IDirect3DVertexBuffer9* buffer) {
  D3DVERTEXBUFFER_DESC desc;
  buffer->GetDesc(&desc);
  return desc.Size;
}

class BufferPoolTest : public GraphicsDeviceTest {
 protected:
  void SetUp() override {
    GraphicsDeviceTest::SetUp();
    CreateDevice();
  }
};

TEST_F(BufferPoolTest, RangesOfOneLayoutShareOneDeviceBufferGrownInSteps) {
  VertexRange a = NewVertexRange(2400);
  VertexRange b = NewVertexRange(1200);
  Fill(a, 1);
  Fill(b, 100);
  // Updating a alone also uploads b, because the whole shared buffer is brought up to date. Ranges
  // lie in order of creation, so b starts where the 2400 bytes of a end.
  a->Update();

  ASSERT_NE(nullptr, a->m_pBuffer);
  EXPECT_EQ(a->m_pBuffer, b->m_pBuffer);
  EXPECT_EQ(0u, a->m_Offset);
  EXPECT_EQ(2400u, b->m_Offset);
  EXPECT_EQ(120000u, DeviceSize(a->m_pBuffer));
  EXPECT_EQ(100u, a->m_ElementCount);
  ExpectUploaded(a);
  ExpectUploaded(b);
  EXPECT_EQ(1u, CVertexBufferManager::Instance()->m_BufferInfos.size());
}

TEST_F(BufferPoolTest, GrowthAddsOneStepEvenAtAnExactMultiple) {
  // The device size is vertices / 5000 + 1 steps of 5000 vertices, or 120000 bytes a step. 119976
  // bytes are 4999 vertices and give 0 + 1 steps; 120000 bytes are 5000 vertices and give 1 + 1,
  // hence 240000.
  struct Case {
    DWORD bytes, deviceSize;
  } cases[] = {{24, 120000}, {119976, 120000}, {120000, 240000}, {120024, 240000}};
  for (const Case& c : cases) {
    // Separate ranges, so that sizes from earlier cases are not added to this one.
    VertexRange range = NewVertexRange(c.bytes, true);
    range->Update();
    ASSERT_NE(nullptr, range->m_pBuffer) << c.bytes;
    EXPECT_EQ(c.deviceSize, DeviceSize(range->m_pBuffer)) << c.bytes;
  }
}

TEST_F(BufferPoolTest, IndexRangesStartANewSharedBufferBeyondAMillionIndices) {
  // The limit itself still fits: 600000 + 400000 indices share a buffer, and one index more sends
  // the second range to a new one. The choice is made at creation, so no Update is needed.
  struct Case {
    DWORD first, second;  // indices (16-bit)
    bool shared;
  } cases[] = {{600000, 400000, true}, {600000, 400001, false}, {10, 10, true}};
  for (const Case& c : cases) {
    // Starts from an empty pool, or buffers of the previous case would be joined and counted as
    // well.
    CIndexBufferManager::DestroyInstance();
    CIndexBufferManager* pool = CIndexBufferManager::Instance();
    IndexRange a = pool->CreateBuffer(c.first * 2, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, false, "a");
    IndexRange b = pool->CreateBuffer(c.second * 2, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, false, "b");
    EXPECT_EQ(c.shared, a->m_pBufferInfo.lock() == b->m_pBufferInfo.lock()) << c.first << " + " << c.second;
    EXPECT_EQ(c.shared ? 1u : 2u, pool->m_BufferInfos.size());
  }
}

TEST_F(BufferPoolTest, IndexElementSizeAndStartIndex) {
  struct Case {
    D3DFORMAT format;
    DWORD elementSize;
  } cases[] = {{D3DFMT_INDEX16, 2}, {D3DFMT_INDEX32, 4}, {D3DFMT_UNKNOWN, 4}};
  for (const Case& c : cases) {
    CIndexBufferManager* pool = CIndexBufferManager::Instance();
    IndexRange first = pool->CreateBuffer(3 * c.elementSize, c.format, 0, false, "first");
    IndexRange second = pool->CreateBuffer(5 * c.elementSize, c.format, 0, false, "second");
    EXPECT_EQ(c.elementSize, second->m_ElementSize);
    EXPECT_EQ(5u, second->m_ElementCount);
    if (c.format == D3DFMT_UNKNOWN) continue;  // the device makes no buffer of that format
    Fill(first, 1);
    Fill(second, 50);
    second->Update();
    ExpectUploaded(second);
    // Dividing the byte offset by the element size gives the start index: three 16-bit indices put
    // the second range at byte 6, and 6 / 2 = 3.
    EXPECT_EQ(3u, second->m_Offset / second->m_ElementSize) << D3DFormatName(c.format);
  }
}

TEST_F(BufferPoolTest, SeparateRangeStartsItsOwnBufferThatLaterRangesMayJoin) {
  VertexRange shared = NewVertexRange(240);
  VertexRange separate = NewVertexRange(240, true);
  VertexRange joining = NewVertexRange(240);
  EXPECT_NE(shared->m_pBufferInfo.lock(), separate->m_pBufferInfo.lock());
  // With two matching buffers to choose from, a plain range goes to the one made first.
  EXPECT_EQ(shared->m_pBufferInfo.lock(), joining->m_pBufferInfo.lock());

  // Another layout or usage never joins.
  VertexRange dynamic = NewVertexRange(240, false, D3DUSAGE_DYNAMIC);
  EXPECT_NE(shared->m_pBufferInfo.lock(), dynamic->m_pBufferInfo.lock());
  EXPECT_EQ(3u, CVertexBufferManager::Instance()->m_BufferInfos.size());

  // In an empty pool the separate range's buffer is the sole candidate, so the plain range joins
  // it.
  CVertexBufferManager::DestroyInstance();
  VertexRange first = NewVertexRange(240, true);
  VertexRange second = NewVertexRange(240);
  EXPECT_EQ(first->m_pBufferInfo.lock(), second->m_pBufferInfo.lock());
}

TEST_F(BufferPoolTest, ReleasedRangesAreDroppedAndTheRestMovesDown) {
  VertexRange a = NewVertexRange(2400);
  VertexRange b = NewVertexRange(1200);
  Fill(a, 1);
  Fill(b, 7);
  b->Update();
  IDirect3DVertexBuffer9* buffer = b->m_pBuffer;
  // Read after the first Update, so it already includes the 120000 bytes that the reset at the end
  // gives back.
  DWORD counter = Counter(DeviceStateManager::kVertexBuffers);

  a.reset();
  // Still counted until the next update of the shared buffer.
  std::shared_ptr<CVertexBufferManager::TBufferInfo> info = b->m_pBufferInfo.lock();
  EXPECT_EQ(3600u, info->m_TotalSize);
  Fill(b, 9);
  b->Update();
  // b moves from byte 2400 to 0 within the same device buffer, and the total falls from 3600 to
  // 1200 bytes, which is 50 vertices.
  EXPECT_EQ(0u, b->m_Offset);
  EXPECT_EQ(buffer, b->m_pBuffer);
  ExpectUploaded(b);
  EXPECT_EQ(1200u, info->m_TotalSize);
  EXPECT_EQ(50u, info->m_ElementCount);
  EXPECT_EQ(1u, info->m_Buffers.size());

  // With every range gone the device buffer stays until the device is lost.
  b.reset();
  EXPECT_NE(nullptr, info->m_pBuffer);
  EXPECT_EQ(counter, Counter(DeviceStateManager::kVertexBuffers));
  ASSERT_TRUE(ResetDevice());
  EXPECT_EQ(counter - 120000, Counter(DeviceStateManager::kVertexBuffers));
}

TEST_F(BufferPoolTest, OnlyAWritingLockUploadsAgain) {
  VertexRange range = NewVertexRange(240);
  Fill(range, 1);
  range->Update();
  // Copied before the write below, because Lock(false) hands out the same memory and changes it
  // without marking the range.
  std::vector<BYTE> uploaded = RangeBytes(range);

  range->Lock(false)[0] = 0xEE;
  range->Update();
  EXPECT_EQ(uploaded, DeviceBytes(range->m_pBuffer, range->m_Offset, range->m_Size));

  // Asking for a writing lock is enough to mark the range, even with nothing written. The upload
  // then carries the 0xEE left from before.
  range->Lock(true);
  EXPECT_FALSE(range->m_bUploaded);
  range->Update();
  ExpectUploaded(range);
  EXPECT_EQ(0xEE, DeviceBytes(range->m_pBuffer, range->m_Offset, 1)[0]);
}

TEST_F(BufferPoolTest, DeviceLossReleasesBuffersAndTheFirstUpdateRestoresTheWholeSharedBuffer) {
  // Baselines, so that memory the fixture's device already uses does not affect the checks, which
  // look at differences.
  DWORD total = Counter(DeviceStateManager::kTotal);
  DWORD vertexBytes = Counter(DeviceStateManager::kVertexBuffers);
  DWORD indexBytes = Counter(DeviceStateManager::kIndexBuffers);
  VertexRange a = NewVertexRange(2400);
  VertexRange b = NewVertexRange(1200);
  IndexRange indices = CIndexBufferManager::Instance()->CreateBuffer(60, D3DFMT_INDEX16, 0, false, "i");
  Fill(a, 1);
  Fill(b, 2);
  Fill(indices, 3);
  a->Update();
  indices->Update();
  EXPECT_EQ(vertexBytes + 120000, Counter(DeviceStateManager::kVertexBuffers));
  // An index buffer grows by 40000 indices, here 2 bytes each, so the smallest one takes 80000
  // bytes.
  EXPECT_EQ(indexBytes + 80000, Counter(DeviceStateManager::kIndexBuffers));
  EXPECT_EQ(total + 200000, Counter(DeviceStateManager::kTotal));

  ASSERT_TRUE(ResetDevice());
  EXPECT_EQ(total, Counter(DeviceStateManager::kTotal));
  EXPECT_EQ(vertexBytes, Counter(DeviceStateManager::kVertexBuffers));
  EXPECT_EQ(indexBytes, Counter(DeviceStateManager::kIndexBuffers));
  for (const VertexRange& range : {a, b}) {
    EXPECT_EQ(nullptr, range->m_pBuffer);
    EXPECT_FALSE(range->m_bUploaded);
  }

  // Updating b restores a as well, at the old offsets, from the system-memory copies that outlast
  // the device's.
  b->Update();
  ExpectUploaded(a);
  ExpectUploaded(b);
  EXPECT_EQ(a->m_pBuffer, b->m_pBuffer);
  EXPECT_EQ(2400u, b->m_Offset);
  indices->Update();
  ExpectUploaded(indices);
  EXPECT_EQ(total + 200000, Counter(DeviceStateManager::kTotal));
}

TEST_F(BufferPoolTest, WithoutStreamOffsetsEveryRangeHasItsOwnBuffer) {
  // The adapter is configured before a device is made, so the one from SetUp goes first. The base
  // SetUp is called by name because this class's own would create a device at once.
  TearDown();
  GraphicsDeviceTest::SetUp();
  ConfigureAdapter(false, false);
  CreateDevice();
  VertexRange a = NewVertexRange(2400);
  VertexRange b = NewVertexRange(1200);
  a->Update();
  b->Update();
  // Without stream offsets a range cannot start inside a buffer, so the pool sets the flag
  // although both ranges were requested as shared.
  EXPECT_TRUE(a->m_bSeparate);
  EXPECT_NE(a->m_pBuffer, b->m_pBuffer);
  EXPECT_EQ(0u, a->m_Offset);
  EXPECT_EQ(0u, b->m_Offset);
}

TEST_F(BufferPoolTest, FailedCreationIsLoggedAndRetriedAtTheNextUpdate) {
  VertexRange range = NewVertexRange(240);
  IndexRange indices = CIndexBufferManager::Instance()->CreateBuffer(12, D3DFMT_INDEX16, 0, false, "i");
  // Two failures: one for the vertex buffer and one for the index buffer. The third creation, in
  // the later Update of range, succeeds.
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY, 2);
  range->Update();
  indices->Update();
  EXPECT_EQ(nullptr, range->m_pBuffer);
  EXPECT_FALSE(range->m_bUploaded);
  // The logged class name includes the template arguments: 5000 and 40000 are the growth steps,
  // and 1000000 is the index limit tested above.
  EXPECT_NE(std::string::npos,
            LogText().find("FAILED to create buffer: CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,"
                           "4294967295,5000>::TBufferInfo::UpdateManagedBuffers (E_OUTOFMEMORY)\n"));
  EXPECT_NE(std::string::npos,
            LogText().find("FAILED to create buffer: CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,"
                           "1000000,40000>::TBufferInfo::UpdateManagedBuffers (E_OUTOFMEMORY)\n"));
  range->Update();
  ExpectUploaded(range);
}

TEST_F(BufferPoolTest, FailedLockLeavesRangesNotUploaded) {
  VertexRange range = NewVertexRange(240);
  Fill(range, 5);
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::Lock, D3DERR_INVALIDCALL);
  range->Update();
  EXPECT_FALSE(range->m_bUploaded);
  range->Update();
  ExpectUploaded(range);
}

// A buffer whose Lock hands out a copy with poison outside the locked window:
// Unlock records any byte written outside it and keeps only the window.
struct WindowBuffer : IDirect3DVertexBuffer9 {
  explicit WindowBuffer(UINT size) : memory(size, 0), staging(size) {}
  std::vector<BYTE> memory, staging;
  UINT lockOffset = 0, lockSize = 0;
  int locks = 0;
  bool wroteOutside = false;
  // Release counts down without deleting, since WindowDevice owns the object.
  ULONG refs = 1;

  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD) override {
    ++locks;
    lockOffset = offset;
    lockSize = size ? size : UINT(memory.size()) - offset;
    // Poison goes in first and the window's old contents on top, so bytes that the caller leaves
    // alone inside the window survive Unlock.
    std::fill(staging.begin(), staging.end(), BYTE(0xCD));
    std::copy(memory.begin() + offset, memory.begin() + offset + lockSize, staging.begin() + offset);
    *data = staging.data() + offset;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    for (UINT i = 0; i < staging.size(); ++i)
      if ((i < lockOffset || i >= lockOffset + lockSize) && staging[i] != 0xCD) wroteOutside = true;
    std::copy(staging.begin() + lockOffset, staging.begin() + lockOffset + lockSize, memory.begin() + lockOffset);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* desc) override {
    std::memset(desc, 0, sizeof(*desc));
    desc->Size = UINT(memory.size());
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return E_NOTIMPL; }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD) override { return 0; }
  DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
};

struct WindowDevice : StubDevice9 {
  std::vector<std::unique_ptr<WindowBuffer>> buffers;
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* caps) override {
    std::memset(caps, 0, sizeof(*caps));
    // This capability lets ranges share a buffer. With all caps zero each range would get its own,
    // and there would be no partial rewrite to observe.
    caps->DevCaps2 = D3DDEVCAPS2_STREAMOFFSET;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9** buffer,
                                               HANDLE*) override {
    buffers.emplace_back(new WindowBuffer(length));
    *buffer = buffers.back().get();
    return D3D_OK;
  }
};

TEST(BufferPoolWindowTest, PartialRewriteWritesOnlyInsideTheLockedWindow) {
  // Drops any manager left by an earlier test. The device is declared outside the inner block so
  // that the ranges, the pool and the manager are all gone before it is.
  DeviceStateManager::Destroy();
  WindowDevice device;
  DeviceStateManager::Instance()->ResetStateCache(&device);
  {
    VertexRange a = NewVertexRange(240);
    VertexRange b = NewVertexRange(480);
    VertexRange c = NewVertexRange(240);
    Fill(a, 1);
    Fill(b, 2);
    Fill(c, 3);
    a->Update();
    ASSERT_EQ(1u, device.buffers.size());
    WindowBuffer& buffer = *device.buffers[0];
    EXPECT_EQ(0u, buffer.lockOffset);

    // b changes; c changes behind the pool's back and is written with it.
    Fill(b, 40);
    c->Lock(false)[0] = 0x77;
    // Rewriting starts at the first changed range, b at byte 240, and runs to the end. So a is
    // left alone, while c at byte 720 is copied although it was never marked.
    b->Update();
    EXPECT_EQ(2, buffer.locks);
    EXPECT_EQ(240u, buffer.lockOffset);
    EXPECT_FALSE(buffer.wroteOutside);
    EXPECT_EQ(240u, b->m_Offset);
    EXPECT_EQ(720u, c->m_Offset);
    std::vector<BYTE> expected = RangeBytes(a);
    for (const VertexRange& r : {b, c}) {
      std::vector<BYTE> bytes = RangeBytes(r);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(expected, std::vector<BYTE>(buffer.memory.begin(), buffer.memory.begin() + 960));
    CVertexBufferManager::DestroyInstance();
  }
  DeviceStateManager::Destroy();
}

}  // namespace
