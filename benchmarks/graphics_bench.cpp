// Rendering device: filtered state sets, a push/pop frame, a pooled allocation with its upload.
// The state benchmarks run over a device that does nothing, so that the figures and the
// allocation counts are the manager's own.
#include <benchmark/benchmark.h>

#include <platform_testing.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BufferManager.h"
#include "DeviceStateManager.h"
#include "null_device.h"

namespace {
std::atomic<long> g_nAllocations{0};
}

// Counted global allocation; the compiler cannot see that malloc and free pair up here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  ++g_nAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// Allocations per iteration, as a counter of the benchmark.
struct AllocationCounter {
  explicit AllocationCounter(benchmark::State& state) : m_State(state), m_nStart(g_nAllocations) {}
  ~AllocationCounter() {
    m_State.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(g_nAllocations - m_nStart),
                                                         benchmark::Counter::kAvgIterations);
  }
  benchmark::State& m_State;
  long m_nStart;
};

CDeviceStateManager* ManagerOnNullDevice() {
  static NullDevice s_Device;
  CDeviceStateManager::DestroyInstance();
  CDeviceStateManager* manager = CDeviceStateManager::Instance();
  manager->SetDevice(&s_Device);
  return manager;
}

void BM_RedundantRenderState(benchmark::State& state) {
  CDeviceStateManager* manager = ManagerOnNullDevice();
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  AllocationCounter allocations(state);
  for (auto _ : state) {
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RedundantRenderState);

void BM_ChangingRenderState(benchmark::State& state) {
  CDeviceStateManager* manager = ManagerOnNullDevice();
  AllocationCounter allocations(state);
  DWORD value = 0;
  for (auto _ : state) {
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, value ^= 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ChangingRenderState);

void BM_PushPopFrameWithTenChanges(benchmark::State& state) {
  CDeviceStateManager* manager = ManagerOnNullDevice();
  AllocationCounter allocations(state);
  for (auto _ : state) {
    manager->PushStates();
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    manager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    manager->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    manager->PopStates();
  }
}
BENCHMARK(BM_PushPopFrameWithTenChanges);

// A 1 KiB static range allocated, written and uploaded into a pool buffer of the headless device,
// then released (the next upload drops it).
void BM_PooledAllocationAndUpload(benchmark::State& state) {
  platform_testing::UseFreshRoot();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(64, 32);
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
  CDeviceStateManager::DestroyInstance();
  CDeviceStateManager::Instance()->SetDevice(device);
  {
    AllocationCounter allocations(state);
    for (auto _ : state) {
      auto handle =
          CVertexBufferManager::Instance()->Allocate(1024, D3DFVF_XYZ, 0, D3DPOOL_MANAGED, false, "bench");
      std::memset(handle->GetData(true), 0x5A, handle->GetSize());
      benchmark::DoNotOptimize(handle->GetBuffer());
    }
  }
  CVertexBufferManager::DestroyInstance();
  device->Release();
  d3d->Release();
  CDeviceStateManager::DestroyInstance();
}
BENCHMARK(BM_PooledAllocationAndUpload);

}  // namespace
