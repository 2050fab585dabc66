// Texture loading as the garden does it at start-up: a 1024 x 1024 picture with a full mip chain
// (mip levels made by the box filter), and the maths of a frame's transforms.
#include <benchmark/benchmark.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <platform_testing.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Times two things: loading a texture from a PNG held in memory, and building and inverting a
// world-view-projection matrix. The struct opens a fresh root, then Direct3D, then a 64 x 64
// windowed device, and releases the device before the Direct3D object it came from. PngFile draws
// a pattern on that device, saves it under the root and reads the bytes back, so the loading loop
// itself touches no file.
struct Device {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  std::string root;
  Device() {
    root = platform_testing::UseFreshRoot();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(64, 64);
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
  }
  ~Device() {
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
};

// A PNG file of a w x h picture, made through the texture functions themselves.
std::vector<BYTE> PngFile(const Device& d, UINT w, UINT h) {
  IDirect3DDevice9* device = d.device;
  IDirect3DTexture9* tex = nullptr;
  D3DXCreateTexture(device, w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  // Rows are stepped by Pitch, which is in bytes and may exceed w * 4. Pixel (1, 1) is 0x1000 ^
  // 0x4D, stored as 0xFF00104D.
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] =
          0xFF000000u | ((x << 12) ^ (y * 77));
  tex->UnlockRect(0);
  std::string path = d.root + "/bench.png";
  D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_PNG, tex, nullptr);
  tex->Release();
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_TextureFromPngWithMipChain(benchmark::State& state) {
  Device d;
  UINT edge = static_cast<UINT>(state.range(0));
  std::vector<BYTE> png = PngFile(d, edge, edge);
  for (auto _ : state) {
    IDirect3DTexture9* tex = nullptr;
    // The default mip count asks for the full chain: 9 levels for an edge of 256, 11 for 1024.
    D3DXCreateTextureFromFileInMemoryEx(d.device, png.data(), static_cast<UINT>(png.size()), D3DX_DEFAULT,
                                        D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                        D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &tex);
    if (!tex) {
      state.SkipWithError("texture not created");
      break;
    }
    // Released inside the timed loop so that textures do not pile up; the figure includes it.
    tex->Release();
  }
  // Counts top-level texels only: 1,048,576 per pass at an edge of 1024.
  state.SetItemsProcessed(state.iterations() * edge * edge);
}
BENCHMARK(BM_TextureFromPngWithMipChain)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_WorldViewProjection(benchmark::State& state) {
  D3DXMATRIX world, view, proj, wvp;
  D3DXVECTOR3 eye(0, 5, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 4, 16.0f / 9.0f, 0.1f, 1000.0f);
  float angle = 0;
  for (auto _ : state) {
    // The yaw grows by 0.01 a pass, so no two neighbouring passes work on the same matrix.
    D3DXMatrixRotationYawPitchRoll(&world, angle, 0.1f, 0.2f);
    wvp = world * view * proj;
    D3DXMatrixInverse(&wvp, nullptr, &wvp);
    benchmark::DoNotOptimize(wvp);
    angle += 0.01f;
  }
}
BENCHMARK(BM_WorldViewProjection);

}  // namespace
