// Rendering device: filtered state sets, a push/pop frame, a pooled allocation with its upload,
// and a material's pass with its bindings.
// The state benchmarks run over a device that does nothing, so that the figures and the
// allocation counts are the manager's own.
#include <benchmark/benchmark.h>

#include <platform_testing.h>

#include <cstring>

#include "allocation_counter.h"
#include "BufferManager.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Engine/Effect.h"
#include "Light.h"
#include "LuaEnvironment.h"
#include "Material.h"
#include "Scene.pb.h"
#include "Storage.h"
#include "null_device.h"

namespace {

// Times the layers of state setting from the bottom up: single render states, a pushed frame, a
// pooled vertex range, an effect pass, the compile of an effect's text and a material's pass. The
// state manager is one shared instance, so each benchmark destroys the old one and gives the new
// one its device before use. This helper does so with the null device, while HeadlessDevice makes
// a device for the work that needs real buffers or shaders. Set-up comes before the timed loop,
// and a first call there often puts the values in place that the loop then repeats.
CDeviceStateManager* ManagerOnNullDevice() {
  // Static, so the device outlives the manager that is left holding its address when a benchmark
  // ends without destroying it.
  static NullDevice s_Device;
  CDeviceStateManager::DestroyInstance();
  CDeviceStateManager* manager = CDeviceStateManager::Instance();
  manager->SetDevice(&s_Device);
  return manager;
}

// A windowed device of the headless layer in a fresh root.
IDirect3DDevice9* HeadlessDevice(IDirect3D9** ppD3D) {
  platform_testing::UseFreshRoot();
  *ppD3D = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(64, 32);
  IDirect3DDevice9* device = nullptr;
  (*ppD3D)->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
  // Both references pass to the caller, which releases the device and then the Direct3D object
  // stored in *ppD3D.
  return device;
}

// Writes a file of the text into the folder through the layer.
void WriteFileText(const std::string& folder, const char* name, const std::string& text) {
  // CREATE_ALWAYS empties a file of the same name, so no tail of a longer earlier text remains.
  HANDLE file = CreateFileA((folder + "/" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

void BM_RedundantRenderState(benchmark::State& state) {
  CDeviceStateManager* manager = ManagerOnNullDevice();
  // Puts the value in place before counting starts, so that every call in the loop, the first
  // included, repeats what the manager was last given.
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
    // The value runs 1, 0, 1, 0, so each call differs from the one before it and cannot be dropped
    // as a repeat.
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, value ^= 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ChangingRenderState);

void BM_PushPopFrameWithTenChanges(benchmark::State& state) {
  CDeviceStateManager* manager = ManagerOnNullDevice();
  AllocationCounter allocations(state);
  for (auto _ : state) {
    // Six render states, two stage states and two sampler states change inside the frame. The pop
    // at the end of the pass must match this push, or frames would pile up and later passes would
    // set values already in place.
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
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = HeadlessDevice(&d3d);
  // A new manager, so that it works on the headless device and keeps nothing of an earlier
  // benchmark's null device.
  CDeviceStateManager::DestroyInstance();
  CDeviceStateManager::Instance()->SetDevice(device);
  {
    // The block ends the counter before the managers and the device are taken down.
    AllocationCounter allocations(state);
    for (auto _ : state) {
      // The handle lives for one pass only, so each pass allocates anew after the last range was
      // given up.
      auto handle =
          CVertexBufferManager::Instance()->Allocate(1024, D3DFVF_XYZ, 0, D3DPOOL_MANAGED, false, "bench");
      std::memset(handle->GetData(true), 0x5A, handle->GetSize());
      benchmark::DoNotOptimize(handle->GetBuffer());
    }
  }
  // The pool's buffers were made on this device, so their manager goes before the device's
  // reference is given back.
  CVertexBufferManager::DestroyInstance();
  device->Release();
  d3d->Release();
  CDeviceStateManager::DestroyInstance();
}
BENCHMARK(BM_PooledAllocationAndUpload);

// A typical pass applied again unchanged: eight render and stage states, two textures, three
// constants, a vertex and a pixel shader. The shaders come from the headless device; the pass is
// applied on the device that does nothing.
void BM_EffectPassApplyUnchanged(benchmark::State& state) {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = HeadlessDevice(&d3d);
  static const DWORD kVertexShader[] = {0xFFFE0101, 0x0000FFFF};
  static const DWORD kPixelShader[] = {0xFFFF0101, 0x0000FFFF};
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  device->CreateVertexShader(kVertexShader, &vs);
  device->CreatePixelShader(kPixelShader, &ps);
  device->CreateVertexDeclaration(elements, &decl);
  // Called for its effect on the shared instance: the pass below is handed no manager, so the
  // returned pointer is not needed.
  ManagerOnNullDevice();
  {
    // Declared before the pass and so destroyed after it, because the pass is given pointers to
    // the technique's variables. The block ends both before the shaders are released.
    Technique technique;
    EffectPass pass;
    pass.AddRenderState(D3DRS_ZENABLE, TRUE, nullptr);
    pass.AddRenderState(D3DRS_ALPHABLENDENABLE, TRUE, nullptr);
    pass.AddRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA, nullptr);
    pass.AddRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA, nullptr);
    pass.AddTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE, nullptr);
    pass.AddTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD, nullptr);
    pass.AddSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR, nullptr);
    pass.AddSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR, technique.GetVariable("Filter"));
    pass.AddTexture(0, technique.GetVariable("Diffuse"));
    pass.AddTexture(1, nullptr);
    // The same variable feeds a pixel and a vertex constant below, so one value set here serves
    // both.
    technique.GetVariable("Colour")->SetVector(D3DXVECTOR4(1, 1, 1, 1));
    technique.GetVariable("World")->SetMatrix(D3DXMATRIX());
    pass.AddPixelShaderConstant(0, SCFloat4, 1, technique.GetVariable("Colour"));
    pass.AddVertexShaderConstant(0, SCMatrix, 1, technique.GetVariable("World"));
    // The matrix at register 0 takes four registers, 0 to 3, so the colour starts at 4.
    pass.AddVertexShaderConstant(4, SCFloat4, 1, technique.GetVariable("Colour"));
    pass.AddPixelShader(ps, 0, nullptr);
    pass.AddVertexShader(vs, decl, 0, nullptr);
    // The first apply meets a new manager and has everything to set; done here, it leaves only
    // unchanged applies to be counted.
    pass.Apply();
    AllocationCounter allocations(state);
    for (auto _ : state) {
      pass.Apply();
      benchmark::ClobberMemory();
    }
  }
  // The manager goes before the shaders and the declaration it was last given are released.
  CDeviceStateManager::DestroyInstance();
  vs->Release();
  ps->Release();
  decl->Release();
  device->Release();
  d3d->Release();
}
BENCHMARK(BM_EffectPassApplyUnchanged);

// One compile of a meta-effect for a material: a fresh Lua state, three blocks (one requires a
// library), and the evaluated text with its shaders loaded on the headless device.
void BM_MetaEffectCompile(benchmark::State& state) {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = HeadlessDevice(&d3d);
  // HeadlessDevice does not hand back its root, so another is opened here for the path; the
  // library file and the disk storage both use this one.
  const std::string root = platform_testing::UseFreshRoot();
  CDeviceStateManager::DestroyInstance();
  CDeviceStateManager::Instance()->SetDevice(device);
  Storage::CDiskStorage disk;
  disk.SetRoot(root.c_str());
  // ShadePS writes one mov and then power - 1 multiplications. For a power of 4 the loop runs for
  // i = 2, 3 and 4, giving three mul lines and so c0 to the fourth power.
  const std::string library =
      "function ShadePS(power)\n"
      "  local code = 'ps.1.1\\nmov r0, c0\\n'\n"
      "  for i = 2, power do code = code .. 'mul r0, r0, c0\\n' end\n"
      "  return '<PixelShader><Code><![CDATA[' .. code .. ']]></Code></PixelShader>'\n"
      "end\n";
  // The text's require('Shade') is run during the compile, so the library has to be on the disk
  // before the loop.
  WriteFileText(root, "SHADE.LUA", library);
  ResetLuaTextState();
  EffectManager::DestroyInstance();
  // The manager is given the address of the local disk storage, so it is destroyed below before
  // the function returns.
  EffectManager* manager = EffectManager::GetInstance(&disk);
  // What a Lua block prints takes its place in the text. With the values below, TexCoordIndex
  // becomes 0, AlphaBlendEnable becomes True and ShadePS is called with 4.
  const std::string text =
      "<Effect><Name>BasicDiffuseShaded</Name><Condition><Texture>Diffuse</Texture></Condition>"
      "<Technique><Name>T</Name><Pass>"
      "<Stage><Texture Value=\"Variable:Diffuse\"/>"
      "<TextureStageState State=\"TexCoordIndex\" Value=\"<lua>print(Variable.DiffuseTexCoordIndex)</lua>\"/></Stage>"
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProj\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Colour\"/>"
      "<VertexShader><Declaration><Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
      "<Register Number=\"1\" Type=\"Float2\" Semantics=\"TexCoord\"/></Stream></Declaration>"
      "<Code><![CDATA[vs.1.1\ndcl_position v0\ndcl_texcoord0 v1\nm4x4 oPos, v0, c0\nmov oT0.xy, v1\n]]></Code>"
      "</VertexShader>"
      "<lua>require('Shade') print(ShadePS(Variable.SpecularPow))</lua>"
      "<RenderState State=\"AlphaBlendEnable\" Value=\"<lua>print(Variable.Alpha == 1 and 'True' or 'False')</lua>\"/>"
      "</Pass></Technique></Effect>";
  Effect source;
  source.GetMetaText().SetEnvironment(manager->GetLuaEnvironment());
  source.Load(text.data(), text.size());
  // The map holds the addresses of these three numbers, not copies, so they must live as long as
  // it is used.
  const int32_t index = 0, power = 4, alpha = 1;
  const LuaVariableMap values{{"DiffuseTexCoordIndex", &index}, {"SpecularPow", &power}, {"Alpha", &alpha}};
  for (auto _ : state) {
    // Each pass compiles a copy, so the loaded source stays uncompiled and every pass starts from
    // the same point.
    Effect effect = source;
    effect.GetMetaText().Update(values);
    effect.Compile();
    // The text holds one technique, so another count means that the compile failed. The break
    // leads to the clean-up below, which a return would skip.
    if (effect.GetTechniqueCount() != 1) {
      state.SkipWithError("the effect did not compile");
      break;
    }
    benchmark::DoNotOptimize(effect.GetTechniqueCount());
  }
  EffectManager::DestroyInstance();
  ResetLuaTextState();
  CDeviceStateManager::DestroyInstance();
  device->Release();
  d3d->Release();
}
BENCHMARK(BM_MetaEffectCompile)->Unit(benchmark::kMicrosecond);

// One pass of a bump material lit by one light, its maps unchanged since the last pass: only the
// prepared binding lists are walked (the maps' variables are not written again, the standard
// values are).
void BM_MaterialEffectApplyPass(benchmark::State& state) {
  const std::string root = platform_testing::UseFreshRoot();
  CDeviceStateManager* manager = ManagerOnNullDevice();
  Storage::CDiskStorage disk;
  disk.SetRoot(root.c_str());
  // The condition names a diffuse and a bump map, the two maps that are marked present on the
  // material below; the bindings cover maps, matrices, the eye, the light and the ambient colour.
  const std::string text =
      "<Effect><Name>BasicDiffuseBump</Name><Condition><Texture>Diffuse</Texture><Texture>Bump</Texture>"
      "</Condition><Technique><Name>T</Name><Pass>"
      "<Stage><Texture Value=\"Variable:Diffuse\"/>"
      "<TextureStageState State=\"TexCoordIndex\" Value=\"Variable:DiffuseTexCoordIndex\"/></Stage>"
      "<Stage><Texture Value=\"Variable:Bump\"/>"
      "<Transform State=\"Texture1\" Value=\"Variable:BumpTransformMatrix\"/></Stage>"
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>"
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:InverseWorldMatrix\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:EyePosition\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightPosition\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialDiffuse\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialSpecular\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:AmbientColor\"/>"
      "</Pass></Technique></Effect>";
  // Written before the effect manager is dropped and the storage is added, so that the effect is
  // there to be found when one is selected.
  WriteFileText(root, "BUMP.XML", text);
  ResetLuaTextState();
  EffectManager::DestroyInstance();
  ResetMainStorage();
  // The storage is added by address and is a local, so it is removed again below before it goes
  // out of scope.
  GetMainStorage()->AddStorage(&disk, true);
  {
    // The block destroys the material, the light list and the light while the managers they work
    // with still exist.
    ScenePack::Light message;
    message.mutable_object()->set_name("Sun");
    message.set_type(ScenePack::Light::POINT);
    for (ScenePack::Color* c : {message.mutable_diffuse(), message.mutable_specular(), message.mutable_ambient()}) {
      c->set_r(1.f);
      c->set_g(1.f);
      c->set_b(1.f);
      c->set_a(1.f);
    }
    message.set_attenlinear(0.5f);
    // Declared before the list, which is given its address, and so destroyed after it.
    Light light(message);
    light.Enable();
    LightList lights;
    lights.Add(&light, true);
    // The lights are applied before any pass, since the effect's text binds the light's position
    // and colours.
    lights.Apply();
    Material material;
    MaterialEffect& effect = material.GetMaterialEffect();
    effect.SetMapPresent(MapDiffuse, true);
    effect.SetMapPresent(MapBump, true);
    // The maps' textures are never dereferenced by the null device.
    effect.GetDiffuseMap().AddTexture(reinterpret_cast<IDirect3DTexture9*>(0x1000));
    effect.GetBumpMap().AddTexture(reinterpret_cast<IDirect3DTexture9*>(0x2000));
    // The order matters: the maps are marked present first because the effect's condition depends
    // on them, and a technique can be chosen only once there is an effect.
    effect.SelectEffect();
    effect.SelectTechnique();
    if (!effect.IsTechniqueValid()) {
      // No return here, so the shared managers and the storage are still taken down below.
      state.SkipWithError("no technique");
    } else {
      // The first pass finds the maps new and writes their variables; done outside the count, it
      // leaves the loop with unchanged maps.
      effect.ApplyPass(0);
      AllocationCounter allocations(state);
      for (auto _ : state) {
        effect.ApplyPass(0);
        benchmark::ClobberMemory();
      }
    }
  }
  EffectManager::DestroyInstance();
  // Taken out after the effect manager is gone and before the local disk storage is destroyed.
  GetMainStorage()->RemoveStorage(&disk);
  ResetMainStorage();
  ResetLuaTextState();
  CDeviceStateManager::DestroyInstance();
  (void)manager;
}
BENCHMARK(BM_MaterialEffectApplyPass);

}  // namespace
