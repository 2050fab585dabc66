/*
 * Checks how vertex and index allocations are packed into shared Direct3D buffers. Each handle
 * owns a range with a copy in system memory: GetData can mark that copy as changed, and Update or
 * GetBuffer later creates the device buffer if needed and uploads what is stale. The tests compare
 * offsets, pool lists, memory counters and the bytes read back from the device. The two managers
 * are single instances, which some tests destroy while handles are still held.
 */
#include <cstdint>
#include <memory>

#include "BufferManager.h"
#include "graphics_fixture.h"

namespace {

// 12 bytes of position, 12 of normal and 8 of texture coordinates. At this size 5000 vertices fill
// the 160000 bytes that the tests below expect as one step.
const DWORD kFVF32 = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;  // 32 bytes a vertex
typedef std::shared_ptr<CManagedVertexBuffer> VertexHandle;
typedef std::shared_ptr<CManagedIndexBuffer> IndexHandle;

class BufferManagerTest : public GraphicsFixture {
 protected:
  static CVertexBufferManager* Vertices() { return CVertexBufferManager::Instance(); }
  static CIndexBufferManager* Indices() { return CIndexBufferManager::Instance(); }

  static VertexHandle Vertex(UINT bytes, D3DPOOL pool = D3DPOOL_DEFAULT, bool dedicated = false,
                             DWORD usage = 0) {
    // The handle is null when the manager refuses the request, so tests of that case compare it
    // with nullptr.
    return Vertices()->Allocate(bytes, kFVF32, usage, pool, dedicated, "test");
  }

  // Fills a handle's copy with one byte value and marks it for upload when asked.
  static void Fill(const VertexHandle& h, BYTE value, bool write = true) {
    std::memset(h->GetData(write), value, h->GetSize());
  }

  // The bytes the Direct3D buffer holds at a handle's range.
  static std::vector<BYTE> DeviceBytes(IDirect3DVertexBuffer9* buffer, UINT offset, UINT size) {
    void* p = nullptr;
    EXPECT_EQ(buffer->Lock(offset, size, &p, D3DLOCK_READONLY), S_OK);
    // The bytes are copied before Unlock, because the locked pointer is not valid after it.
    std::vector<BYTE> bytes(static_cast<BYTE*>(p), static_cast<BYTE*>(p) + size);
    buffer->Unlock();
    return bytes;
  }

  // Sizes of the live vertex buffers of the device.
  std::vector<UINT> DeviceVertexBufferSizes() {
    std::vector<UINT> sizes;
    for (const auto& r : platform_testing::LiveResources(device))
      if (r.kind == "VertexBuffer") sizes.push_back(r.width);
    return sizes;
  }
};

TEST_F(BufferManagerTest, PoolBuffersGrowInWholeStepsBeyondTheUsedBytes) {
  struct Case {
    UINT bytes;
    UINT capacity;
  };
  // Capacity is the next whole step above the used bytes, never equal to them: 160000 bytes fill
  // one step exactly and so get two, while 159999 still fit in one.
  for (const Case c : {Case{160000, 320000}, Case{159999, 160000}, Case{1, 160000}}) {
    VertexHandle h = Vertex(c.bytes, D3DPOOL_DEFAULT, true);
    ASSERT_NE(h->GetBuffer(), nullptr);
    EXPECT_EQ(DeviceVertexBufferSizes(), std::vector<UINT>{c.capacity}) << c.bytes;
    // Destroys the pool so that the next case finds only its own buffer on the device.
    CVertexBufferManager::DestroyInstance();
  }
}

TEST_F(BufferManagerTest, WithoutStreamOffsetsEveryAllocationGetsItsOwnBuffer) {
  D3DCAPS9 caps = platform_testing::CapsForProfile(platform_testing::CapsProfile::ShaderModel3);
  // Without this capability a stream cannot start in the middle of a buffer, so ranges cannot
  // share one.
  caps.DevCaps2 &= ~D3DDEVCAPS2_STREAMOFFSET;
  platform_testing::SetDeviceCaps(caps);
  RecreateDevice();
  VertexHandle a = Vertex(64), b = Vertex(64);
  IndexHandle i = Indices()->Allocate(12, D3DFMT_INDEX16, 0, D3DPOOL_DEFAULT, false, "test");
  IndexHandle j = Indices()->Allocate(12, D3DFMT_INDEX16, 0, D3DPOOL_DEFAULT, false, "test");
  // Dedicated was passed as false; the manager turns it on by itself.
  EXPECT_TRUE(a->IsDedicated() && b->IsDedicated() && i->IsDedicated() && j->IsDedicated());
  EXPECT_NE(a->GetBuffer(), b->GetBuffer());
  EXPECT_NE(i->GetBuffer(), j->GetBuffer());
  EXPECT_EQ(DeviceVertexBufferSizes(), (std::vector<UINT>{160000, 160000}));
}

TEST_F(BufferManagerTest, IndexPoolBuffersHoldAtMostAMillionIndices) {
  IndexHandle big = Indices()->Allocate(999990 * 2, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, false, "big");
  IndexHandle fits = Indices()->Allocate(10 * 2, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, false, "fits");
  IndexHandle over = Indices()->Allocate(11 * 2, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, false, "over");
  IndexHandle huge = Indices()->Allocate(1000001 * 4, D3DFMT_INDEX32, 0, D3DPOOL_MANAGED, false, "huge");
  // 999990 + 10 reaches the limit of 1000000 exactly and still fits, while 11 more would pass it
  // and start a new buffer.
  EXPECT_EQ(big->GetBuffer(), fits->GetBuffer());
  EXPECT_EQ(fits->GetStartElement(), 999990u);
  EXPECT_NE(over->GetBuffer(), big->GetBuffer());
  // A request above the limit is not refused but gets a buffer of its own. That makes three pools:
  // the shared one, the one for 11 indices and this one.
  ASSERT_NE(huge->GetBuffer(), nullptr);
  EXPECT_EQ(Indices()->GetPools().size(), 3u);
}

TEST_F(BufferManagerTest, RangesShareABufferOnlyWithEqualKeyUsageAndPool) {
  VertexHandle a = Vertex(64, D3DPOOL_DEFAULT);
  VertexHandle otherPool = Vertex(64, D3DPOOL_MANAGED);
  VertexHandle otherUsage = Vertex(64, D3DPOOL_DEFAULT, false, D3DUSAGE_WRITEONLY);
  VertexHandle otherKey = Vertices()->Allocate(64, D3DFVF_XYZ, 0, D3DPOOL_DEFAULT, false, "test");
  VertexHandle dedicated = Vertex(64, D3DPOOL_SYSTEMMEM, true);
  VertexHandle alsoDedicated = Vertex(64, D3DPOOL_SYSTEMMEM, true);
  VertexHandle joins = Vertex(64, D3DPOOL_DEFAULT);
  EXPECT_EQ(a->GetBuffer(), joins->GetBuffer());
  // The ranges made in between went to other buffers, so this one follows directly after the first
  // 64 bytes.
  EXPECT_EQ(joins->GetOffset(), 64u);
  EXPECT_NE(otherPool->GetBuffer(), a->GetBuffer());
  EXPECT_NE(otherUsage->GetBuffer(), a->GetBuffer());
  EXPECT_NE(otherKey->GetBuffer(), a->GetBuffer());
  EXPECT_NE(dedicated->GetBuffer(), alsoDedicated->GetBuffer());
  // A later shared range may join the buffer made for a dedicated one.
  VertexHandle later = Vertex(64, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(later->GetBuffer(), dedicated->GetBuffer());
}

TEST_F(BufferManagerTest, WritingOneRangeUploadsOnlyTheStaleSpan) {
  VertexHandle a = Vertex(64), b = Vertex(64), c = Vertex(64);
  Fill(a, 1), Fill(b, 2), Fill(c, 3);
  // The first GetBuffer uploads all three ranges, which gives the known contents 1, 2, 3.
  IDirect3DVertexBuffer9* buffer = b->GetBuffer();
  // Copies changed without marking them stay unseen until a span covers them.
  Fill(a, 7, false), Fill(c, 9, false);
  Fill(b, 5);
  // Only B is marked, so bytes 64 to 127 go up and the unmarked 7 and 9 stay out of the device
  // buffer.
  b->Update();
  EXPECT_EQ(DeviceBytes(buffer, 0, 192), [] {
    std::vector<BYTE> v(64, 1);
    v.insert(v.end(), 64, 5);
    v.insert(v.end(), 64, 3);
    return v;
  }());
  // B, up to date but changed unmarked, lies inside the span from A to C: its copy goes up again.
  Fill(a, 8), Fill(b, 6, false), Fill(c, 4);
  a->Update();
  EXPECT_EQ(DeviceBytes(buffer, 0, 192), [] {
    std::vector<BYTE> v(64, 8);
    v.insert(v.end(), 64, 6);
    v.insert(v.end(), 64, 4);
    return v;
  }());
  // Updating A uploaded the whole stale span, so C needs no call of its own.
  EXPECT_TRUE(c->IsUpToDate());
}

TEST_F(BufferManagerTest, ReleasedRangeIsPackedAwayByTheNextUpload) {
  VertexHandle a = Vertex(64), b = Vertex(96), c = Vertex(32);
  Fill(a, 1), Fill(b, 2), Fill(c, 3);
  a->Update();
  EXPECT_EQ(c->GetOffset(), 160u);
  b.reset();
  // Releasing a range does not shrink the pool at once: the 64 + 96 + 32 bytes stay counted until
  // the next upload.
  EXPECT_EQ(Vertices()->GetPools()[0]->m_nUsedBytes, 192u);
  Fill(c, 6);
  // Asking for the offset is enough to trigger the pending upload, which closes the gap and moves
  // C from 160 to 64. Offsets must therefore be read afresh and not kept across a release.
  EXPECT_EQ(c->GetOffset(), 64u);
  EXPECT_EQ(Vertices()->GetPools()[0]->m_nUsedBytes, 96u);
  EXPECT_EQ(DeviceBytes(c->GetBuffer(), 0, 96), [] {
    std::vector<BYTE> v(64, 1);
    v.insert(v.end(), 32, 6);
    return v;
  }());
}

TEST_F(BufferManagerTest, LostDeviceReleasesEveryBufferAndTheNextUseRefillsIt) {
  VertexHandle a = Vertex(64), b = Vertex(64);
  VertexHandle managed = Vertex(64, D3DPOOL_MANAGED);
  IndexHandle i = Indices()->Allocate(12, D3DFMT_INDEX16, 0, D3DPOOL_DEFAULT, false, "test");
  Fill(a, 1), Fill(b, 2), Fill(managed, 3);
  a->Update(), managed->Update(), i->Update();
  // The default and managed ranges sit in two vertex pools of 160000 bytes each.
  EXPECT_EQ(manager->GetVertexBufferMemory(), 320000);
  EXPECT_EQ(manager->GetIndexBufferMemory(), 80000);

  ASSERT_TRUE(LoseAndReset());
  // The managed buffer goes as well, though Direct3D itself would keep it. The copies in system
  // memory remain, and the refill below depends on them.
  EXPECT_EQ(manager->GetTotalMemory(), 0);
  for (const VertexHandle& h : {a, b, managed}) EXPECT_FALSE(h->IsUpToDate());
  EXPECT_TRUE(platform_testing::LiveResources(device).empty());

  IDirect3DVertexBuffer9* buffer = b->GetBuffer();
  ASSERT_NE(buffer, nullptr);
  // A and B share a pool, so using B refilled both. The managed pool has not been used yet and
  // stays stale.
  EXPECT_TRUE(a->IsUpToDate());
  EXPECT_FALSE(managed->IsUpToDate());
  EXPECT_EQ(DeviceBytes(buffer, 0, 64), std::vector<BYTE>(64, 1));
  EXPECT_EQ(manager->GetVertexBufferMemory(), 160000);
}

TEST_F(BufferManagerTest, UpdateOfAnUpToDateRangeTouchesNothing) {
  VertexHandle a = Vertex(64);
  a->Update();
  platform_testing::Journal journal(device);
  // Drops anything already recorded, so the final check sees only the calls made after this point.
  journal.Clear();
  a->Update();
  EXPECT_NE(a->GetBuffer(), nullptr);
  EXPECT_TRUE(journal.Calls().empty());
}

TEST_F(BufferManagerTest, SystemMemoryCopiesStartOnSixteenByteBoundaries) {
  std::vector<VertexHandle> handles;
  // Sizes that are not multiples of 16 would push the later copies off the boundary if they were
  // simply laid end to end.
  for (UINT bytes : {1u, 17u, 32u, 70u, 4096u}) handles.push_back(Vertex(bytes));
  for (const VertexHandle& h : handles)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h->GetData(false)) % 16, 0u) << h->GetSize();
}

TEST_F(BufferManagerTest, SizeThatIsNotAWholeNumberOfElementsIsPlacedWhole) {
  VertexHandle a = Vertex(70), b = Vertex(32);
  // 70 / 32 is cut to 2 elements, yet the next range starts at byte 70 and not at 64, so no bytes
  // are lost. The pool total adds up the whole elements: 2 + 1 = 3.
  EXPECT_EQ(a->GetElementCount(), 2u);
  EXPECT_EQ(b->GetOffset(), 70u);
  EXPECT_EQ(Vertices()->GetPools()[0]->m_nElementTotal, 3u);
}

TEST_F(BufferManagerTest, FailedCreationIsLoggedAndTriedAgainOnTheNextUpdate) {
  VertexHandle a = Vertex(64);
  platform_testing::FailNext("IDirect3DDevice9::CreateVertexBuffer", 1, D3DERR_OUTOFVIDEOMEMORY);
  // The failed creation leaves the range stale and the memory counters untouched, which is why the
  // second GetBuffer below tries again and succeeds.
  EXPECT_EQ(a->GetBuffer(), nullptr);
  EXPECT_TRUE(
      Logged("FAILED to create buffer: CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,"
             "4294967295,5000>::TBufferInfo::UpdateManagedBuffers (D3DERR_OUTOFVIDEOMEMORY)\n"));
  EXPECT_EQ(manager->GetTotalMemory(), 0);
  EXPECT_NE(a->GetBuffer(), nullptr);
  EXPECT_TRUE(a->IsUpToDate());
}

TEST_F(BufferManagerTest, DynamicBuffersAreRefilledWholeWithDiscard) {
  VertexHandle a = Vertex(64, D3DPOOL_DEFAULT, false, D3DUSAGE_DYNAMIC);
  VertexHandle b = Vertex(64, D3DPOOL_DEFAULT, false, D3DUSAGE_DYNAMIC);
  VertexHandle plain = Vertex(64);
  Fill(a, 1), Fill(b, 2), Fill(plain, 5);
  b->Update();
  plain->Update();
  // Changed without a mark. It still reaches the device below, because discarding the old contents
  // means that every range in the buffer has to be written again.
  Fill(a, 3, false);
  Fill(b, 4);
  platform_testing::Journal journal(device);
  journal.Clear();
  b->Update();
  Fill(plain, 6);
  plain->Update();
  const std::vector<platform_testing::JournalCall> locks = journal.CallsNamed("IDirect3DVertexBuffer9::Lock");
  ASSERT_EQ(locks.size(), 2u);
  // The dynamic buffer from its start over both ranges, its old contents thrown away.
  EXPECT_EQ(locks[0].args, (std::vector<uint64_t>{reinterpret_cast<uint64_t>(b->GetBuffer()), 0, 128,
                                                  static_cast<uint64_t>(D3DLOCK_DISCARD)}));
  // A static buffer keeps what it has beside the written span.
  EXPECT_EQ(locks[1].args, (std::vector<uint64_t>{reinterpret_cast<uint64_t>(plain->GetBuffer()), 0, 64, 0}));
  EXPECT_EQ(DeviceBytes(a->GetBuffer(), 0, 64), std::vector<BYTE>(64, 3));
}

TEST_F(BufferManagerTest, CountersReturnToZeroWhenThePoolsGo) {
  VertexHandle a = Vertex(64);
  IndexHandle i = Indices()->Allocate(12, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, false, "test");
  a->Update(), i->Update();
  // One vertex step of 160000 plus 80000 for the index buffer.
  EXPECT_EQ(manager->GetTotalMemory(), 240000);
  // Both handles are still held here, so the counters have to fall with the pools and not with the
  // handles.
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  EXPECT_EQ(manager->GetTotalMemory(), 0);
  EXPECT_EQ(manager->GetVertexBufferMemory(), 0);
  EXPECT_EQ(manager->GetIndexBufferMemory(), 0);
}

// Handles held past the pools' end (process-wide holders at exit) never reach the deleted pool.
TEST_F(BufferManagerTest, HandlesOutlivingThePoolStayHarmless) {
  VertexHandle a = Vertex(64);
  Fill(a, 1);
  ASSERT_NE(a->GetBuffer(), nullptr);
  CVertexBufferManager::DestroyInstance();
  EXPECT_FALSE(a->IsPooled());
  // The copy in system memory can still be written after the pool is gone, but no device buffer is
  // made for it any more.
  Fill(a, 2);
  EXPECT_EQ(a->GetBuffer(), nullptr);
  EXPECT_TRUE(platform_testing::LiveResources(device).empty());
}

TEST_F(BufferManagerTest, AllocationWithoutADeviceOrWithAnUnknownFormatGivesNoHandle) {
  // A vertex format of 0 gives no vertex size, so nothing can be placed.
  EXPECT_EQ(Vertices()->Allocate(64, 0, 0, D3DPOOL_DEFAULT, false, "no format"), nullptr);
  manager->SetDevice(nullptr);
  EXPECT_EQ(Vertex(64), nullptr);
  // Puts the device back, so that the fixture ends with the manager in the state it started from.
  manager->SetDevice(device);
}

}  // namespace
