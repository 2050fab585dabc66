// Pools of vertex and index buffers. Users hold handles to ranges with a system-memory copy; the
// pool packs the ranges of equal kind into few Direct3D buffers, uploads what changed and rebuilds
// the buffers from the copies after a lost device.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <boost/align/aligned_allocator.hpp>

#include "DeviceObject.h"

// Creation and byte accounting of pool buffers, through the device-state manager's counters.
HRESULT CreatePoolVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** ppBuffer);
HRESULT CreatePoolIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** ppBuffer);
void ForgetVertexBufferBytes(UINT bytes);
void ForgetIndexBufferBytes(UINT bytes);
UINT GetIndexSize(D3DFORMAT format);
// Whether the manager's device can bind streams at an offset; false without a device.
bool QueryStreamOffsetCaps(bool* pCanOffset);

// What differs between the vertex and the index pools.
template <class BufferPtr>
struct TBufferTraits;

template <>
struct TBufferTraits<IDirect3DVertexBuffer9*> {
  typedef DWORD Key;
  static const UINT kMaxElements = 4294967295u;
  static const UINT kGrowStep = 5000;
  static const char* UpdateName() {
    return "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
           "UpdateManagedBuffers";
  }
  static UINT ElementSize(DWORD fvf);
  static HRESULT Create(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** pp) {
    return CreatePoolVertexBuffer(length, usage, fvf, pool, pp);
  }
  static void Forget(UINT bytes) { ForgetVertexBufferBytes(bytes); }
};

template <>
struct TBufferTraits<IDirect3DIndexBuffer9*> {
  typedef D3DFORMAT Key;
  static const UINT kMaxElements = 1000000;
  static const UINT kGrowStep = 40000;
  static const char* UpdateName() {
    return "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
           "UpdateManagedBuffers";
  }
  static UINT ElementSize(D3DFORMAT format) { return GetIndexSize(format); }
  static HRESULT Create(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DIndexBuffer9** pp) {
    return CreatePoolIndexBuffer(length, usage, format, pool, pp);
  }
  static void Forget(UINT bytes) { ForgetIndexBufferBytes(bytes); }
};

// Writes "FAILED to create buffer: %s (%s)\n" with the pass name and the error name.
void LogBufferCreationFailure(const char* pass, HRESULT hr);

// Storage whose first byte is 16-byte aligned.
template <class T>
using TAligned16Allocator = boost::alignment::aligned_allocator<T, 16>;

template <class BufferPtr, class KeyType, UINT MaxElements, UINT GrowStep>
class CBufferManager;

// True for a handle that still belongs to a live pool; one kept past the pools' end (after the
// device objects were deleted and made again) must be allocated anew.
template <class Handle>
bool IsLivePoolHandle(const std::shared_ptr<Handle>& pHandle) {
  return pHandle && pHandle->IsPooled();
}

// One user's range of a pool buffer, with its system-memory copy.
template <class BufferPtr, class KeyType = typename TBufferTraits<BufferPtr>::Key,
          UINT MaxElements = TBufferTraits<BufferPtr>::kMaxElements,
          UINT GrowStep = TBufferTraits<BufferPtr>::kGrowStep>
class CManagedBuffer {
 public:
  typedef CBufferManager<BufferPtr, KeyType, MaxElements, GrowStep> Manager;
  typedef typename Manager::TBufferInfo TBufferInfo;

  CManagedBuffer(UINT size, KeyType key, DWORD usage, D3DPOOL pool, bool dedicated, const char* name)
      : m_Data(size, 0),
        m_bDedicated(dedicated),
        m_Key(key),
        m_nUsage(usage),
        m_Pool(pool),
        m_nElementSize(TBufferTraits<BufferPtr>::ElementSize(key)),
        m_nElementCount(m_nElementSize ? size / m_nElementSize : 0),
        m_strName(name ? name : "") {}

  // The system-memory copy; with bWrite the range is uploaded again by the next Update.
  void* GetData(bool bWrite) {
    if (bWrite) m_bUpToDate = false;
    return m_Data.data();
  }
  // Uploads the pool buffer unless this range is up to date. A handle whose pool is gone does nothing.
  void Update() {
    if (m_bUpToDate) return;
    if (std::shared_ptr<TBufferInfo> info = m_Info.lock()) info->UpdateManagedBuffers();
  }
  BufferPtr GetBuffer() {
    Update();
    return m_pBuffer;
  }
  UINT GetOffset() {
    Update();
    return m_nOffset;
  }
  UINT GetStartElement() {
    Update();
    return m_nElementSize ? m_nOffset / m_nElementSize : 0;
  }

  UINT GetSize() const { return static_cast<UINT>(m_Data.size()); }
  UINT GetElementCount() const { return m_nElementCount; }
  UINT GetElementSize() const { return m_nElementSize; }
  KeyType GetKey() const { return m_Key; }
  DWORD GetUsage() const { return m_nUsage; }
  D3DPOOL GetPool() const { return m_Pool; }
  bool IsDedicated() const { return m_bDedicated; }
  bool IsUpToDate() const { return m_bUpToDate; }
  // False once the pool that placed the handle has been destroyed; such a handle is of no more use.
  bool IsPooled() const { return !m_Info.expired(); }
  const std::string& GetName() const { return m_strName; }
  void Invalidate() { m_bUpToDate = false; }
  void SetBuffer(BufferPtr pBuffer) { m_pBuffer = pBuffer; }

 private:
  friend Manager;
  friend typename Manager::TBufferInfo;

  std::vector<BYTE, TAligned16Allocator<BYTE>> m_Data;
  std::weak_ptr<TBufferInfo> m_Info;
  BufferPtr m_pBuffer = nullptr;  // the pool buffer's pointer, no reference of its own
  UINT m_nOffset = 0;
  bool m_bUpToDate = false;
  bool m_bDedicated;
  KeyType m_Key;
  DWORD m_nUsage;
  D3DPOOL m_Pool;
  UINT m_nElementSize;
  UINT m_nElementCount;
  std::string m_strName;
};

template <class BufferPtr, class KeyType = typename TBufferTraits<BufferPtr>::Key,
          UINT MaxElements = TBufferTraits<BufferPtr>::kMaxElements,
          UINT GrowStep = TBufferTraits<BufferPtr>::kGrowStep>
class CBufferManager : public CDeviceObject {
 public:
  typedef CManagedBuffer<BufferPtr, KeyType, MaxElements, GrowStep> Handle;
  typedef TBufferTraits<BufferPtr> Traits;

  // One pooled Direct3D buffer and the ranges placed in it, in order.
  struct TBufferInfo {
    UINT m_nUsedBytes = 0;
    UINT m_nCapacity = 0;
    DWORD m_nUsage = 0;
    D3DPOOL m_Pool = D3DPOOL_DEFAULT;
    KeyType m_Key{};
    bool m_bDedicated = false;
    BufferPtr m_pBuffer = nullptr;
    UINT m_nElementSize = 0;
    UINT m_nElementTotal = 0;
    std::vector<std::weak_ptr<Handle>> m_Entries;

    ~TBufferInfo() { ReleaseBuffer(); }

    // Lets the Direct3D buffer go and takes its bytes off the counters.
    void ReleaseBuffer() {
      if (m_pBuffer) m_pBuffer->Release();
      m_pBuffer = nullptr;
      if (m_nCapacity) Traits::Forget(m_nCapacity);
      m_nCapacity = 0;
    }

    // Marks every live range stale and without a buffer.
    void DetachEntries() {
      for (const std::weak_ptr<Handle>& entry : m_Entries)
        if (std::shared_ptr<Handle> h = entry.lock()) {
          h->m_bUpToDate = false;
          h->m_pBuffer = nullptr;
        }
    }

    // The span to upload: [start, end) from the entry `first` on. False when nothing is stale.
    bool GetDirtyRange(bool bWhole, UINT* pStart, UINT* pEnd, size_t* pFirst) const {
      *pStart = 0;
      *pEnd = m_nUsedBytes;
      *pFirst = 0;
      if (bWhole) return true;
      bool bChosen = false;
      UINT offset = 0;
      for (size_t i = 0; i < m_Entries.size(); ++i) {
        std::shared_ptr<Handle> h = m_Entries[i].lock();
        if (!h) {  // a released range: pack everything anew
          *pStart = 0;
          *pEnd = m_nUsedBytes;
          *pFirst = 0;
          return true;
        }
        if (!h->m_pBuffer) {  // never uploaded: everything from here to the end
          if (!bChosen) {
            *pFirst = i;
            *pStart = offset;
          }
          *pEnd = m_nUsedBytes;
          return true;
        }
        if (!h->m_bUpToDate) {
          if (!bChosen) {
            bChosen = true;
            *pFirst = i;
            *pStart = offset;
          }
          *pEnd = offset + h->GetSize();
        }
        offset += h->GetSize();
      }
      return bChosen;
    }

    void UpdateManagedBuffers() {
      if (m_Entries.empty()) {
        ReleaseBuffer();
        m_nUsedBytes = m_nElementTotal = 0;
        return;
      }
      bool bRecreated = false;
      if (m_nUsedBytes > m_nCapacity) {
        ReleaseBuffer();
        DetachEntries();
        const UINT step = m_nElementSize * GrowStep;
        const UINT capacity = (m_nUsedBytes / step + 1) * step;
        const HRESULT hr = Traits::Create(capacity, m_nUsage, m_Key, m_Pool, &m_pBuffer);
        if (SUCCEEDED(hr) && m_pBuffer) {
          m_nCapacity = capacity;
        } else {
          m_pBuffer = nullptr;
          LogBufferCreationFailure(Traits::UpdateName(), hr);
        }
        bRecreated = true;
      }
      if (!m_pBuffer) return;

      UINT start = 0, end = 0;
      size_t first = 0;
      const bool bDynamic = (m_nUsage & D3DUSAGE_DYNAMIC) != 0;
      if (!GetDirtyRange(bRecreated || bDynamic, &start, &end, &first) || end <= start) return;
      void* pLocked = nullptr;
      if (FAILED(m_pBuffer->Lock(start, end - start, &pLocked, bDynamic ? D3DLOCK_DISCARD : 0)) || !pLocked)
        return;

      BYTE* pBytes = static_cast<BYTE*>(pLocked);
      bool bDropped = false;
      UINT position = start;
      for (size_t i = first; i < m_Entries.size();) {
        std::shared_ptr<Handle> h = m_Entries[i].lock();
        if (!h) {
          m_Entries.erase(m_Entries.begin() + i);
          bDropped = true;
          continue;
        }
        if (position >= end || position + h->GetSize() > end) break;
        h->m_nOffset = position;
        h->m_pBuffer = m_pBuffer;
        std::memcpy(pBytes + (position - start), h->m_Data.data(), h->GetSize());
        h->m_bUpToDate = true;
        position += h->GetSize();
        ++i;
      }
      m_pBuffer->Unlock();

      if (bDropped) {
        m_nUsedBytes = m_nElementTotal = 0;
        for (const std::weak_ptr<Handle>& entry : m_Entries)
          if (std::shared_ptr<Handle> h = entry.lock()) {
            m_nUsedBytes += h->GetSize();
            m_nElementTotal += h->GetElementCount();
          }
      }
    }
  };

  // Creates the pool on first use.
  static CBufferManager* Instance() {
    if (!Holder()) Holder().reset(new CBufferManager());
    return Holder().get();
  }
  static CBufferManager* PeekInstance() { return Holder().get(); }
  // Deletes the pool (shutdown of the 3D environment, tests). Handles that outlive it stay harmless.
  static void DestroyInstance() { Holder().reset(); }

  // Handles that outlive the pool keep no pointer to its released buffers.
  ~CBufferManager() override {
    for (const std::shared_ptr<TBufferInfo>& info : m_Pools) {
      info->ReleaseBuffer();
      info->DetachEntries();
    }
  }

  // A handle of `size` bytes; empty when there is no device or the key has no element size.
  std::shared_ptr<Handle> Allocate(UINT size, KeyType key, DWORD usage, D3DPOOL pool, bool dedicated,
                                   const char* name) {
    bool bCanOffset = true;
    if (!QueryStreamOffsetCaps(&bCanOffset)) return nullptr;
    if (!bCanOffset) dedicated = true;
    if (!Traits::ElementSize(key)) return nullptr;
    std::shared_ptr<Handle> handle = std::make_shared<Handle>(size, key, usage, pool, dedicated, name);
    AddToPool(handle);
    return handle;
  }

  void AddToPool(const std::shared_ptr<Handle>& handle) {
    if (!handle->IsDedicated()) {
      for (const std::shared_ptr<TBufferInfo>& info : m_Pools) {
        if (info->m_Key != handle->GetKey() || info->m_nUsage != handle->GetUsage() ||
            info->m_Pool != handle->GetPool())
          continue;
        if (static_cast<uint64_t>(info->m_nElementTotal) + handle->GetElementCount() > MaxElements) continue;
        info->m_nUsedBytes += handle->GetSize();
        info->m_nElementTotal += handle->GetElementCount();
        info->m_Entries.push_back(handle);
        handle->m_Info = info;
        return;
      }
    }
    std::shared_ptr<TBufferInfo> info = std::make_shared<TBufferInfo>();
    info->m_nUsedBytes = handle->GetSize();
    info->m_nUsage = handle->GetUsage();
    info->m_Pool = handle->GetPool();
    info->m_Key = handle->GetKey();
    info->m_bDedicated = handle->IsDedicated();
    info->m_nElementSize = handle->GetElementSize();
    info->m_nElementTotal = handle->GetElementCount();
    info->m_Entries.push_back(handle);
    handle->m_Info = info;
    m_Pools.push_back(info);
  }

  // Every pool buffer lets its Direct3D buffer go; the next Update of any of its ranges rebuilds it.
  void OnLostDevice() override {
    for (const std::shared_ptr<TBufferInfo>& info : m_Pools) {
      info->ReleaseBuffer();
      info->DetachEntries();
    }
  }

  const std::vector<std::shared_ptr<TBufferInfo>>& GetPools() const { return m_Pools; }

 private:
  CBufferManager() = default;

  static std::unique_ptr<CBufferManager>& Holder() {
    static std::unique_ptr<CBufferManager> s_pInstance;
    return s_pInstance;
  }

  std::vector<std::shared_ptr<TBufferInfo>> m_Pools;
};

typedef CBufferManager<IDirect3DVertexBuffer9*> CVertexBufferManager;
typedef CBufferManager<IDirect3DIndexBuffer9*> CIndexBufferManager;
typedef CManagedBuffer<IDirect3DVertexBuffer9*> CManagedVertexBuffer;
typedef CManagedBuffer<IDirect3DIndexBuffer9*> CManagedIndexBuffer;
