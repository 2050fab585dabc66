/*
 * Exercises a Direct3D 9 device from creation to release: default states, reset and loss,
 * reference counts, locking, creation limits, mip chains, vertex streams and state blocks. Tests
 * create the device through the fixture, drive it through the public interfaces, and use
 * platform_testing to inject failures, lose the device or inspect live objects. Texture contents
 * that cannot be locked are read through the layer's own objects. Reference counts matter
 * throughout, because a default-pool object or implicit surface still held makes Reset fail.
 */
#include "d3d9/objects.h"
#include "d3d9_fixture.h"

namespace {

// Pairs a state with the raw DWORD that its getter must return; float states are written as the
// bits of the float.
struct StateCase {
  D3DRENDERSTATETYPE state;
  DWORD value;
};

// Documented defaults of a device created with an automatic depth buffer.
const StateCase kRenderDefaults[] = {
    {D3DRS_ZENABLE, D3DZB_TRUE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, FALSE},
    {D3DRS_ALPHABLENDENABLE, FALSE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
    {D3DRS_FOGSTART, FloatDword(0.f)},
    {D3DRS_FOGEND, FloatDword(1.f)},
    {D3DRS_FOGDENSITY, FloatDword(1.f)},
    {D3DRS_RANGEFOGENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xFFFFFFFF},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_LIGHTING, TRUE},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
    {D3DRS_COLORVERTEX, TRUE},
    {D3DRS_LOCALVIEWER, TRUE},
    {D3DRS_NORMALIZENORMALS, FALSE},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_VERTEXBLEND, D3DVBF_DISABLE},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSIZE, FloatDword(1.f)},
    {D3DRS_POINTSIZE_MIN, FloatDword(1.f)},
    {D3DRS_POINTSPRITEENABLE, FALSE},
    {D3DRS_POINTSCALEENABLE, FALSE},
    {D3DRS_POINTSCALE_A, FloatDword(1.f)},
    {D3DRS_POINTSCALE_B, FloatDword(0.f)},
    {D3DRS_POINTSCALE_C, FloatDword(0.f)},
    {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_PATCHEDGESTYLE, D3DPATCHEDGE_DISCRETE},
    {D3DRS_POINTSIZE_MAX, FloatDword(64.f)},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_TWEENFACTOR, FloatDword(0.f)},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_SCISSORTESTENABLE, FALSE},
    {D3DRS_SLOPESCALEDEPTHBIAS, 0},
    {D3DRS_TWOSIDEDSTENCILMODE, FALSE},
    {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_BLENDFACTOR, 0xFFFFFFFF},
    {D3DRS_DEPTHBIAS, 0},
    {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
    {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO},
};

// Compares the whole visible device state with its defaults. It needs a device with an automatic
// depth buffer, since it expects ZENABLE on and reads the depth surface. The parameters supply the
// expected viewport and scissor size. A failed ASSERT leaves only this helper; the calling test
// goes on.
void ExpectPlatformDefaults(IDirect3DDevice9* device, const D3DPRESENT_PARAMETERS& pp) {
  for (const StateCase& c : kRenderDefaults) {
    // A filler that matches no expected value, so a getter that returns S_OK without writing is
    // caught.
    DWORD v = 0xDEADBEEF;
    ASSERT_EQ(device->GetRenderState(c.state, &v), S_OK);
    EXPECT_EQ(v, c.value) << "render state " << c.state;
  }
  for (DWORD stage = 0; stage < 8; ++stage) {
    // Only stage 0 starts active: it modulates colour and selects the first alpha argument, while
    // the others are disabled. Each stage reads the texture coordinate set of its own number, so
    // stage 3 expects 3.
    const struct {
      D3DTEXTURESTAGESTATETYPE type;
      DWORD value;
    } stageCases[] = {
        {D3DTSS_COLOROP, stage == 0 ? DWORD(D3DTOP_MODULATE) : DWORD(D3DTOP_DISABLE)},
        {D3DTSS_ALPHAOP, stage == 0 ? DWORD(D3DTOP_SELECTARG1) : DWORD(D3DTOP_DISABLE)},
        {D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {D3DTSS_COLORARG2, D3DTA_CURRENT},
        {D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
        {D3DTSS_ALPHAARG2, D3DTA_CURRENT},
        {D3DTSS_BUMPENVMAT00, 0},
        {D3DTSS_TEXCOORDINDEX, stage},
        {D3DTSS_BUMPENVLSCALE, 0},
        {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
        {D3DTSS_COLORARG0, D3DTA_CURRENT},
        {D3DTSS_ALPHAARG0, D3DTA_CURRENT},
        {D3DTSS_RESULTARG, D3DTA_CURRENT},
    };
    for (const auto& c : stageCases) {
      DWORD v = 0xDEADBEEF;
      ASSERT_EQ(device->GetTextureStageState(stage, c.type, &v), S_OK);
      EXPECT_EQ(v, c.value) << "stage " << stage << " type " << c.type;
    }
    const struct {
      D3DSAMPLERSTATETYPE type;
      DWORD value;
    } samplerCases[] = {
        {D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
        {D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
        {D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP},
        {D3DSAMP_BORDERCOLOR, 0},
        {D3DSAMP_MAGFILTER, D3DTEXF_POINT},
        {D3DSAMP_MINFILTER, D3DTEXF_POINT},
        {D3DSAMP_MIPFILTER, D3DTEXF_NONE},
        {D3DSAMP_MIPMAPLODBIAS, 0},
        {D3DSAMP_MAXMIPLEVEL, 0},
        {D3DSAMP_MAXANISOTROPY, 1},
        {D3DSAMP_SRGBTEXTURE, 0},
    };
    for (const auto& c : samplerCases) {
      DWORD v = 0xDEADBEEF;
      ASSERT_EQ(device->GetSamplerState(stage, c.type, &v), S_OK);
      EXPECT_EQ(v, c.value) << "sampler " << stage << " type " << c.type;
    }
    // A dummy non-null address, never dereferenced: reading back null proves the getter wrote the
    // pointer. The same trick is used for the shaders and the vertex buffer below.
    IDirect3DBaseTexture9* texture = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    EXPECT_EQ(device->GetTexture(stage, &texture), S_OK);
    EXPECT_EQ(texture, nullptr);
  }
  D3DVIEWPORT9 vp{};
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, pp.BackBufferWidth);
  EXPECT_EQ(vp.Height, pp.BackBufferHeight);
  EXPECT_EQ(vp.MinZ, 0.f);
  EXPECT_EQ(vp.MaxZ, 1.f);
  RECT scissor{};
  device->GetScissorRect(&scissor);
  EXPECT_EQ(scissor.right, static_cast<LONG>(pp.BackBufferWidth));
  EXPECT_EQ(scissor.bottom, static_cast<LONG>(pp.BackBufferHeight));
  for (D3DTRANSFORMSTATETYPE t : {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD, D3DTS_TEXTURE0}) {
    D3DMATRIX m{};
    device->GetTransform(t, &m);
    // The default is the identity matrix: its diagonal sums to 4 and it has no translation.
    // Starting from a zeroed matrix, a getter that writes nothing gives 0 and fails.
    EXPECT_EQ(m._11 + m._22 + m._33 + m._44, 4.f);
    EXPECT_EQ(m._41, 0.f);
  }
  D3DMATERIAL9 material{};
  // Set beforehand so that 0 afterwards must come from GetMaterial.
  material.Power = 5.f;
  device->GetMaterial(&material);
  EXPECT_EQ(material.Power, 0.f);
  D3DLIGHT9 light;
  EXPECT_EQ(device->GetLight(0, &light), D3DERR_INVALIDCALL);  // no light until one is set
  float plane[4] = {1, 1, 1, 1};
  device->GetClipPlane(0, plane);
  EXPECT_EQ(plane[0], 0.f);
  DWORD fvf = 1;
  device->GetFVF(&fvf);
  EXPECT_EQ(fvf, 0u);
  IDirect3DVertexShader9* vs = reinterpret_cast<IDirect3DVertexShader9*>(1);
  device->GetVertexShader(&vs);
  EXPECT_EQ(vs, nullptr);
  IDirect3DPixelShader9* ps = reinterpret_cast<IDirect3DPixelShader9*>(1);
  device->GetPixelShader(&ps);
  EXPECT_EQ(ps, nullptr);
  IDirect3DVertexBuffer9* vb = reinterpret_cast<IDirect3DVertexBuffer9*>(1);
  // The frequency starts at 0 because its expected default is 1.
  UINT offset = 1, stride = 1, freq = 0;
  device->GetStreamSource(0, &vb, &offset, &stride);
  EXPECT_EQ(vb, nullptr);
  device->GetStreamSourceFreq(0, &freq);
  EXPECT_EQ(freq, 1u);
  float c[4] = {1, 1, 1, 1};
  device->GetVertexShaderConstantF(0, c, 1);
  EXPECT_EQ(c[0], 0.f);
  D3DGAMMARAMP ramp{};
  device->GetGammaRamp(0, &ramp);
  // The default ramp is linear over 16 bits: entry i is i * 257, so entry 255 is 65535 and entry
  // 128 is 32896.
  EXPECT_EQ(ramp.red[255], 0xFFFF);
  EXPECT_EQ(ramp.green[128], 128 * 257);
  // The first render target is the back buffer, the depth surface the automatic one.
  IDirect3DSurface9 *rt = nullptr, *back = nullptr, *ds = nullptr;
  // Each of these getters hands out a reference. They are released at the end because a held back
  // buffer or depth surface would make the Reset that follows in the calling test fail.
  device->GetRenderTarget(0, &rt);
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  EXPECT_EQ(rt, back);
  EXPECT_EQ(device->GetDepthStencilSurface(&ds), S_OK);
  D3DSURFACE_DESC desc{};
  ds->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_D24S8);
  rt->Release();
  back->Release();
  ds->Release();
}

}  // namespace

// Changes at least one value in many state groups, then resets and compares everything with the
// defaults again, so a group that Reset forgets shows up.
TEST_F(D3D9Test, StatesArePlatformDefaultsAfterCreationAndAfterReset) {
  ASSERT_EQ(Create(), S_OK);
  ExpectPlatformDefaults(device, params);

  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  device->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  device->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 0);
  device->SetSamplerState(2, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  // Breaks both matrix checks of the helper: the diagonal sums to 2 + 2 + 2 + 1 = 7 instead of 4,
  // and the translation is 7 instead of 0.
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = 2.f;
  m._44 = 1.f;
  m._41 = 7.f;
  device->SetTransform(D3DTS_VIEW, &m);
  const float c[4] = {1, 2, 3, 4};
  device->SetVertexShaderConstantF(0, c, 1);
  device->SetFVF(D3DFVF_XYZ);
  D3DVIEWPORT9 vp = {1, 1, 8, 8, 0.2f, 0.5f};
  device->SetViewport(&vp);
  // Light 0 now exists, so the helper's expectation that GetLight fails shows that Reset drops
  // lights altogether.
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  device->SetLight(0, &light);

  // A new size makes sure that viewport and scissor follow the parameters of the reset, not those
  // of the creation.
  D3DPRESENT_PARAMETERS pp = Windowed(32, 16);
  ASSERT_EQ(device->Reset(&pp), S_OK);
  ExpectPlatformDefaults(device, pp);
}

TEST_F(D3D9Test, ZEnableDefaultFollowsAutomaticDepthBuffer) {
  // The third argument leaves out the automatic depth buffer, which turns the ZENABLE default to
  // off.
  ASSERT_EQ(Create(Windowed(16, 16, false)), S_OK);
  DWORD z = 7;
  device->GetRenderState(D3DRS_ZENABLE, &z);
  EXPECT_EQ(z, static_cast<DWORD>(D3DZB_FALSE));
  // The failing call must still overwrite this dummy pointer with null.
  IDirect3DSurface9* ds = reinterpret_cast<IDirect3DSurface9*>(1);
  EXPECT_EQ(device->GetDepthStencilSurface(&ds), D3DERR_NOTFOUND);
  EXPECT_EQ(ds, nullptr);
}

TEST_F(D3D9Test, ResetRefusedWhileDefaultPoolTextureLivesAndSucceedsOnceReleased) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                  &texture, nullptr),
            S_OK);
  D3DPRESENT_PARAMETERS pp = Windowed();
  EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
  // A refused Reset has a lasting effect: the device now reports that it needs a reset, and does
  // so until one succeeds.
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(texture->Release(), 0u);
  EXPECT_EQ(device->Reset(&pp), S_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), S_OK);
}

// Holds one object of each kind that blocks Reset, next to managed and scratch objects that do
// not, and releases the blockers one at a time.
TEST_F(D3D9Test, ResetBlockersAreTheDefaultPoolAndHeldImplicitSurfaces) {
  ASSERT_EQ(Create(), S_OK);
  struct Case {
    const char* name;
    bool blocks;
    IUnknown* object;
  };
  IDirect3DTexture9 *managed = nullptr, *defaultTexture = nullptr;
  IDirect3DVertexBuffer9 *defaultVb = nullptr, *managedVb = nullptr;
  IDirect3DSurface9 *rt = nullptr, *depth = nullptr, *back = nullptr, *autoDepth = nullptr,
                    *scratch = nullptr;
  IDirect3DSwapChain9* chain = nullptr;
  D3DPRESENT_PARAMETERS extra = Windowed(8, 8, false);
  device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr);
  device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &defaultTexture,
                        nullptr);
  device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &defaultVb, nullptr);
  device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &managedVb, nullptr);
  device->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr);
  device->CreateDepthStencilSurface(8, 8, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr);
  // This surface and the automatic depth surface belong to the device, yet a reference held by the
  // program blocks Reset just as a created object does.
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  device->GetDepthStencilSurface(&autoDepth);
  device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &scratch, nullptr);
  device->CreateAdditionalSwapChain(&extra, &chain);
  const Case cases[] = {
      {"default texture", true, defaultTexture},
      {"default vertex buffer", true, defaultVb},
      {"render target", true, rt},
      {"depth surface", true, depth},
      {"back buffer", true, back},
      {"automatic depth surface", true, autoDepth},
      {"additional swap chain", true, chain},
  };
  // Release the blockers one by one: Reset stays refused until the last is gone.
  D3DPRESENT_PARAMETERS pp = Windowed();
  // Reset is tried before each release, so the current row and all later ones are still held. Only
  // the last row, the additional swap chain, is tested as the sole blocker. The null check also
  // stands in for the unchecked creation calls above.
  for (const Case& c : cases) {
    ASSERT_NE(c.object, nullptr) << c.name;
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL) << "while holding " << c.name;
    c.object->Release();
  }
  EXPECT_EQ(device->Reset(&pp), S_OK);  // managed, scratch and system-memory objects survive a reset
  D3DLOCKED_RECT lr;
  // Locking shows that the managed texture is still usable after the reset, not merely still
  // allocated.
  EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), S_OK);
  managed->UnlockRect(0);
  managed->Release();
  managedVb->Release();
  scratch->Release();
}

// Separates the references a program sees from the device's own binding: the texture's count
// reaches 0 while the device still keeps it alive.
TEST_F(D3D9Test, TextureReleasedWhileBoundStaysUsableAndDoesNotBlockReset) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr);
  device->SetTexture(0, texture);
  EXPECT_EQ(texture->Release(), 0u);  // the binding is not a reference the program sees
  IDirect3DBaseTexture9* bound = nullptr;
  device->GetTexture(0, &bound);
  // GetTexture gives the program a new reference to the same object, so the count goes from 0 to 1
  // and back.
  EXPECT_EQ(bound, texture);
  EXPECT_EQ(bound->Release(), 0u);
  D3DPRESENT_PARAMETERS pp = Windowed();
  // The texture is in the default pool, which would block Reset if the program held a reference. A
  // mere binding does not; Reset clears it instead.
  EXPECT_EQ(device->Reset(&pp), S_OK);
  device->GetTexture(0, &bound);
  EXPECT_EQ(bound, nullptr);
}

TEST_F(D3D9Test, ReferenceCountsFollowThePlatform) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  // A level count of 0 asks for the full chain: 8, 4, 2 and 1 make four levels.
  EXPECT_EQ(texture->GetLevelCount(), 4u);
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(2, &level), S_OK);
  // One reference from creation, one through the surface level, and this one make 3.
  EXPECT_EQ(texture->AddRef(), 3u);  // the level's reference counts on the texture
  EXPECT_EQ(texture->Release(), 2u);
  D3DSURFACE_DESC desc{};
  level->GetDesc(&desc);
  // Level 2 of an 8-wide texture is 8 >> 2 = 2 wide.
  EXPECT_EQ(desc.Width, 2u);
  IDirect3DTexture9* container = nullptr;
  ASSERT_EQ(level->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void**>(&container)), S_OK);
  EXPECT_EQ(container, texture);
  container->Release();
  // The program's own reference is gone, and the 1 that remains comes from the surface level.
  EXPECT_EQ(texture->Release(), 1u);
  auto live = platform_testing::LiveResources(device);
  // The surface level is not listed on its own; it appears only as the single reference on its
  // texture.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].kind, "Texture");
  EXPECT_EQ(live[0].pool, D3DPOOL_MANAGED);
  EXPECT_EQ(live[0].references, 1u);
  // Releasing the level drops the last reference, and the texture goes with it.
  EXPECT_EQ(level->Release(), 0u);
  EXPECT_TRUE(platform_testing::LiveResources(device).empty());
  // Objects hold their device: it outlives the program's own reference.
  IDirect3DVertexBuffer9* vb = nullptr;
  device->CreateVertexBuffer(32, 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
  // The count does not reach 0 because the vertex buffer holds the device; releasing that buffer
  // then destroys both.
  EXPECT_EQ(device->Release(), 1u);
  EXPECT_EQ(platform_testing::LiveDeviceCount(), 1);
  EXPECT_EQ(vb->Release(), 0u);
  EXPECT_EQ(platform_testing::LiveDeviceCount(), 0);
  // The device is already destroyed, so the fixture's pointer must not be used or released again.
  device = nullptr;
}

// Tries each pool and usage with the same texture size. Default-pool textures lock only when
// dynamic, and a level that is already locked refuses a second lock.
TEST_F(D3D9Test, LockFollowsPoolAndUsageRules) {
  ASSERT_EQ(Create(), S_OK);
  struct Case {
    const char* name;
    DWORD usage;
    D3DPOOL pool;
    HRESULT lock;
  } cases[] = {
      {"default", 0, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
      {"default dynamic", D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, S_OK},
      {"render target", D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
      {"managed", 0, D3DPOOL_MANAGED, S_OK},
      {"system memory", 0, D3DPOOL_SYSTEMMEM, S_OK},
      {"scratch", 0, D3DPOOL_SCRATCH, S_OK},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, c.usage, D3DFMT_A8R8G8B8, c.pool, &t, nullptr), S_OK)
        << c.name;
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), c.lock) << c.name;
    if (c.lock == S_OK) {
      // 16 texels of 4 bytes each make a row of 64 bytes.
      EXPECT_EQ(lr.Pitch, 64);
      EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL) << "second lock of " << c.name;
      EXPECT_EQ(t->UnlockRect(0), S_OK);
    }
    t->Release();
  }
  // Render targets lock only when created lockable; the back buffer only with the flag.
  IDirect3DSurface9 *plain = nullptr, *lockable = LockableTarget(4, 4), *back = nullptr;
  device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &plain, nullptr);
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DLOCKED_RECT lr{};
  EXPECT_EQ(plain->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(back->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(lockable->LockRect(&lr, nullptr, 0), S_OK);
  lockable->UnlockRect();
  // The right edge of 5 lies outside the 4-wide surface, and the lock is refused rather than
  // clipped.
  RECT outside = {2, 2, 5, 3};
  EXPECT_EQ(lockable->LockRect(&lr, &outside, 0), D3DERR_INVALIDCALL);
  plain->Release();
  lockable->Release();
  back->Release();
}

// Losing a device is a state with two steps. While it is lost even Reset fails, and only after
// MakeDeviceRestorable does the device ask for a reset and accept one.
TEST_F(D3D9Test, LostDeviceStaysLostUntilTheSeamRestoresIt) {
  ASSERT_EQ(Create(), S_OK);
  platform_testing::LoseDevice(device);
  D3DPRESENT_PARAMETERS pp = Windowed();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
  }
  platform_testing::MakeDeviceRestorable(device);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // Present still reports the device as lost at this stage; only TestCooperativeLevel tells the
  // two states apart.
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Reset(&pp), S_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), S_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(D3D9Test, InjectedResetFailureLeavesTheDeviceWaitingForAnotherReset) {
  ASSERT_EQ(Create(), S_OK);
  platform_testing::FailNext("IDirect3DDevice9::Reset", 1, D3DERR_DRIVERINTERNALERROR);
  D3DPRESENT_PARAMETERS pp = Windowed();
  EXPECT_EQ(device->Reset(&pp), D3DERR_DRIVERINTERNALERROR);
  // An injected failure leaves the same state as a genuine refusal, so the caller can simply try
  // Reset again.
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->Reset(&pp), S_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), S_OK);
}

// Failures are counted by method name: the two set for CreateTexture and the one for
// CreateVertexBuffer are used up independently, after which creation works again.
TEST_F(D3D9Test, CreationCallsFailForTheNextNCalls) {
  ASSERT_EQ(Create(), S_OK);
  platform_testing::FailNext("IDirect3DDevice9::CreateTexture", 2, D3DERR_OUTOFVIDEOMEMORY);
  platform_testing::FailNext("IDirect3DDevice9::CreateVertexBuffer", 1, E_OUTOFMEMORY);
  // Must come back null from the failed call, so a caller that ignores the result does not keep a
  // stale pointer.
  IDirect3DTexture9* t = reinterpret_cast<IDirect3DTexture9*>(1);
  EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
  t->Release();
  IDirect3DVertexBuffer9* vb = nullptr;
  EXPECT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), E_OUTOFMEMORY);
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), S_OK);
  vb->Release();
  platform_testing::FailNext("IDirect3D9::CreateDevice", 1, D3DERR_DEVICELOST);
  // A separate pointer keeps the fixture's working device out of the failing call.
  IDirect3DDevice9* second = nullptr;
  D3DPRESENT_PARAMETERS pp = Windowed();
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                              &second),
            D3DERR_DEVICELOST);
  EXPECT_EQ(second, nullptr);
}

// A failed light call must leave the stored state as it was. Range 10 is stored first and 20 is
// then refused, so reading back 10 shows that nothing was half applied.
TEST_F(D3D9Test, InjectedLightFailuresChangeNoLight) {
  ASSERT_EQ(Create(), S_OK);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  light.Range = 10.0f;
  ASSERT_EQ(device->SetLight(0, &light), S_OK);
  light.Range = 20.0f;
  platform_testing::FailNext("IDirect3DDevice9::SetLight", 1, D3DERR_INVALIDCALL);
  // Lets the first LightEnable through and fails the second: the light is switched on, the attempt
  // to switch it off fails, and it stays on.
  platform_testing::FailAfter("IDirect3DDevice9::LightEnable", 1, 1, E_FAIL);
  EXPECT_EQ(device->SetLight(0, &light), D3DERR_INVALIDCALL);
  D3DLIGHT9 read{};
  ASSERT_EQ(device->GetLight(0, &read), S_OK);
  EXPECT_EQ(read.Range, 10.0f);
  EXPECT_EQ(device->LightEnable(0, TRUE), S_OK);
  EXPECT_EQ(device->LightEnable(0, FALSE), E_FAIL);
  BOOL enabled = FALSE;
  ASSERT_EQ(device->GetLightEnable(0, &enabled), S_OK);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(device->SetLight(0, &light), S_OK);
}

TEST_F(D3D9Test, CreationRefusesWhatThePlatformRefuses) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DTexture9* t = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  EXPECT_EQ(device->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(
      device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
      D3DERR_INVALIDCALL);
  // Dynamic usage and the managed pool exclude each other.
  EXPECT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  // A 4x4 texture has only three levels, 4, 2 and 1, so asking for 4 is too many.
  EXPECT_EQ(device->CreateTexture(4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  // Position takes 12 bytes and diffuse colour 4, so one vertex needs 16 bytes and the buffer
  // offers 8.
  EXPECT_EQ(device->CreateVertexBuffer(8, 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_MANAGED, &vb, nullptr),
            D3DERR_INVALIDCALL);  // smaller than one vertex
  // A8R8G8B8 is a colour format, while an index buffer takes only the 16-bit and 32-bit index
  // formats.
  EXPECT_EQ(device->CreateIndexBuffer(8, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(t, nullptr);
}

TEST_F(D3D9Test, CubeFacesAndMipLevelsHoldTheirOwnMemory) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
  EXPECT_EQ(cube->GetType(), D3DRTYPE_CUBETEXTURE);
  EXPECT_EQ(cube->GetLevelCount(), 4u);
  for (int face = 0; face < 6; ++face) {
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 1, &lr, nullptr, 0), S_OK);
    // Writes the face number into level 1 of each face, so faces that shared memory would
    // overwrite one another.
    const DWORD c = 0xFF000000u | face;
    std::memcpy(lr.pBits, &c, 4);
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 1);
  }
  IDirect3DSurface9* negY = nullptr;
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 1, &negY), S_OK);
  // Negative Y is face number 3, so its first texel must hold 3.
  EXPECT_EQ(Pixel32(negY, 0, 0), 0xFF000003u);
  D3DSURFACE_DESC desc{};
  negY->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 4u);
  // Faces end at 5. The refused call must leave negY untouched, because the pointer is still
  // released below.
  EXPECT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(6), 0, &negY), D3DERR_INVALIDCALL);
  EXPECT_EQ(cube->Release(), 1u);  // the face keeps the cube alive
  EXPECT_EQ(negY->Release(), 0u);
}

TEST_F(D3D9Test, AutomaticMipmapsFollowTheTopLevel) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 0, D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8,
                                  D3DPOOL_DEFAULT, &t, nullptr),
            S_OK);
  EXPECT_EQ(t->GetLevelCount(), 1u);  // the generated levels are hidden
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), S_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Eight white and eight black texels, so a correct average is 0.5.
      const DWORD c = (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
      std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
    }
  t->UnlockRect(0);
  t->GenerateMipSubLevels();
  IDirect3DSurface9* hidden = nullptr;
  EXPECT_EQ(t->GetSurfaceLevel(1, &hidden), D3DERR_INVALIDCALL);
  float grey[4];
  // The public interface shows one level only, so the hidden chain is read through the layer's own
  // texture. Level 2 of 4x4 is the single texel.
  ASSERT_TRUE(layer::d3d::AsTexture(t)->surface(0, 2)->ReadPixel(0, 0, grey));
  EXPECT_NEAR(grey[0], 0.5f, 0.01f);  // the 1x1 level averages the checkerboard
  t->Release();
}

// Covers volume textures end to end: level sizes, box locks, lifetime of levels, UpdateTexture,
// refused parameters and restricted caps.
TEST_F(D3D9Test, VolumeTexturesHoldSlicesPerLevelAndAreRefusedAsThePlatformRefusesThem) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DVolumeTexture9* t = nullptr;
  ASSERT_EQ(device->CreateVolumeTexture(8, 4, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
  EXPECT_EQ(t->GetType(), D3DRTYPE_VOLUMETEXTURE);
  ASSERT_EQ(t->GetLevelCount(), 4u);  // the chain ends when every side is 1
  // Each side halves on its own and stops at 1, so depth reaches 1 at level 1 while width needs
  // three steps.
  const UINT sizes[4][3] = {{8, 4, 2}, {4, 2, 1}, {2, 1, 1}, {1, 1, 1}};
  for (UINT level = 0; level < 4; ++level) {
    D3DVOLUME_DESC d{};
    ASSERT_EQ(t->GetLevelDesc(level, &d), S_OK);
    EXPECT_EQ(d.Type, D3DRTYPE_VOLUME);
    EXPECT_EQ(d.Width, sizes[level][0]);
    EXPECT_EQ(d.Height, sizes[level][1]);
    EXPECT_EQ(d.Depth, sizes[level][2]);
  }
  // A box lock starts at its front slice, top row and left column of the whole level.
  D3DLOCKED_BOX whole{}, part{};
  ASSERT_EQ(t->LockBox(0, &whole, nullptr, 0), S_OK);
  // 8 texels of 4 bytes give a row of 32, and 4 rows give a slice of 128.
  EXPECT_EQ(whole.RowPitch, 32);
  EXPECT_EQ(whole.SlicePitch, 128);
  EXPECT_EQ(t->LockBox(0, &part, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
  t->UnlockBox(0);
  // The order is left, top, right, bottom, front, back. Starting at column 2, row 1, slice 1, the
  // pointer moves by 2 * 4 = 8, 32 and 128 bytes from the start of the level. The earlier lock's
  // pointer is used only as an address, which requires the level's memory to stay in place between
  // locks.
  const D3DBOX box = {2, 1, 6, 3, 1, 2};
  ASSERT_EQ(t->LockBox(0, &part, &box, 0), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(part.pBits) - static_cast<BYTE*>(whole.pBits), 128 + 32 + 8);
  t->UnlockBox(0);
  // The back of 3 goes past the depth of 2.
  const D3DBOX outside = {0, 0, 8, 4, 1, 3};
  EXPECT_EQ(t->LockBox(0, &part, &outside, 0), D3DERR_INVALIDCALL);
  // A level keeps its texture alive and names it as its container.
  IDirect3DVolume9* level1 = nullptr;
  ASSERT_EQ(t->GetVolumeLevel(1, &level1), S_OK);
  IDirect3DVolumeTexture9* container = nullptr;
  ASSERT_EQ(level1->GetContainer(IID_IDirect3DVolumeTexture9, reinterpret_cast<void**>(&container)), S_OK);
  EXPECT_EQ(container, t);
  container->Release();
  IDirect3DVolume9* none = nullptr;
  EXPECT_EQ(t->GetVolumeLevel(4, &none), D3DERR_INVALIDCALL);
  // The program's reference is gone, but level1 keeps the texture; releasing level1 then destroys
  // it.
  EXPECT_EQ(t->Release(), 1u);
  EXPECT_EQ(level1->Release(), 0u);

  // UpdateTexture starts from the system level of the destination's size.
  IDirect3DVolumeTexture9 *sys = nullptr, *dst = nullptr;
  ASSERT_EQ(device->CreateVolumeTexture(8, 4, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), S_OK);
  // The destination starts at 4x2x1, which is level 1 of the source, and has three levels.
  ASSERT_EQ(device->CreateVolumeTexture(4, 2, 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dst, nullptr), S_OK);
  EXPECT_EQ(dst->LockBox(0, &part, nullptr, 0), D3DERR_INVALIDCALL);  // default pool, not dynamic
  for (UINT level = 0; level < 4; ++level) {
    sys->LockBox(level, &part, nullptr, 0);
    // Marks the first texel of each source level with its number, so the copy shows which level it
    // came from.
    const DWORD c = 0xFF000000u | level;
    std::memcpy(part.pBits, &c, 4);
    sys->UnlockBox(level);
  }
  ASSERT_EQ(device->UpdateTexture(sys, dst), S_OK);
  for (UINT level = 0; level < 3; ++level) {
    // A default-pool texture that is not dynamic cannot be locked, so its memory is read through
    // the layer's objects. Destination level 0 comes from source level 1, hence the expected value
    // starts at 0xFF000001.
    const auto* v = layer::d3d::AsVolumeTexture(layer::d3d::AsTexture(dst))->level(level);
    DWORD c;
    std::memcpy(&c, v->raw(), 4);
    EXPECT_EQ(c, 0xFF000001u + level) << level;
  }
  IDirect3DTexture9* flat = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &flat, nullptr), S_OK);
  // The size and format fit source level 1, but a flat texture cannot receive a volume.
  EXPECT_EQ(device->UpdateTexture(sys, flat), D3DERR_INVALIDCALL);
  flat->Release();
  sys->Release();
  dst->Release();

  // One row per refused combination. In the row with 5 levels, the largest side of 8 gives a chain
  // of only 8, 4, 2 and 1.
  struct Refused {
    UINT w, h, d, levels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
  } refused[] = {
      {4, 4, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},                         // no depth
      {4096, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},                      // past MaxVolumeExtent
      {4, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT},      // never a target
      {4, 4, 4, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},    // no generated levels
      {4, 4, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},                         // longer than the chain
      {4, 4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
      {4, 4, 4, 1, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED},
      {4, 4, 4, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(device->CreateVolumeTexture(r.w, r.h, r.d, r.levels, r.usage, r.format, r.pool, &t, nullptr),
              D3DERR_INVALIDCALL)
        << r.w << "x" << r.h << "x" << r.d << " levels " << r.levels << " usage " << r.usage;
    // Before the first row, t still holds the address of the texture released earlier, so null
    // shows that the refused call cleared it.
    EXPECT_EQ(t, nullptr);
  }
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_DXT1), S_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_VOLUMETEXTURE,
                                   D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE);
  // D3DOK_NOAUTOGEN is a success code: the format is usable, but no mip levels will be generated.
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_VOLUMETEXTURE,
                                   D3DFMT_A8R8G8B8),
            D3DOK_NOAUTOGEN);

  // Cards without volume maps, or with power-of-two volumes and no mipmapped ones.
  D3DCAPS9 caps = platform_testing::CapsForProfile(platform_testing::CapsProfile::ShaderModel3);
  caps.TextureCaps = (caps.TextureCaps & ~D3DPTEXTURECAPS_MIPVOLUMEMAP) | D3DPTEXTURECAPS_VOLUMEMAP_POW2;
  platform_testing::SetDeviceCaps(caps);
  // Each caps change is tested on a device created after it, so the fixture's device is left
  // alone.
  IDirect3DDevice9* other = nullptr;
  D3DPRESENT_PARAMETERS pp = Windowed();
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &other),
            S_OK);
  // A level count of 0 asks for a mip chain, which this card cannot do for volumes.
  EXPECT_EQ(other->CreateVolumeTexture(4, 4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  // With a single level the mipmap rule is met, so the depth of 3 is the only reason for refusal.
  EXPECT_EQ(other->CreateVolumeTexture(4, 4, 3, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  ASSERT_EQ(other->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
  t->Release();
  other->Release();
  // Without the volume flag, the very call that has just succeeded must fail, and the format query
  // must agree.
  caps.TextureCaps &= ~D3DPTEXTURECAPS_VOLUMEMAP;
  platform_testing::SetDeviceCaps(caps);
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &other),
            S_OK);
  EXPECT_EQ(other->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE);
  other->Release();
}

// Each stream named by the declaration is checked on its own at draw time, both for being bound
// and for holding enough vertices.
TEST_F(D3D9Test, DeclarationStreamsAreEachValidated) {
  ASSERT_EQ(Create(), S_OK);
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {1, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
      D3DDECL_END(),
  };
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), S_OK);
  UINT count = 0;
  decl->GetDeclaration(nullptr, &count);
  // The end marker counts as an element: two real ones and the marker make 3.
  EXPECT_EQ(count, 3u);
  IDirect3DVertexBuffer9 *positions = nullptr, *tangents = nullptr;
  device->CreateVertexBuffer(3 * 12, 0, 0, D3DPOOL_MANAGED, &positions, nullptr);
  // Holds two tangents of 16 bytes, one short of the three vertices that a triangle needs, while
  // the position buffer holds exactly three.
  device->CreateVertexBuffer(2 * 16, 0, 0, D3DPOOL_MANAGED, &tangents, nullptr);
  device->SetVertexDeclaration(decl);
  device->SetStreamSource(0, positions, 0, 12);
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // stream 1 unbound
  device->SetStreamSource(1, tangents, 0, 16);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1),
            D3DERR_INVALIDCALL);               // stream 1 holds 2 vertices
  device->SetStreamSource(1, tangents, 0, 0);  // stride 0: every vertex reads the same element
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
  device->EndScene();
  // The journal must record the refused and accepted draws in a way that leaves the accepted one
  // last, with the declaration in use.
  EXPECT_EQ(platform_testing::Journal(device).Draws().back().declaration, decl);
  // Unbinds everything before the releases, so the device keeps none of these objects.
  device->SetVertexDeclaration(nullptr);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetStreamSource(1, nullptr, 0, 0);
  decl->Release();
  positions->Release();
  tangents->Release();
}

// Captures the state, changes it in three ways, and expects Apply to bring each value back.
TEST_F(D3D9Test, StateBlockRestoresEveryStateItCaptured) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  device->SetTexture(0, texture);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  IDirect3DStateBlock9 *block = nullptr, *pixels = nullptr;
  // Pixel-state blocks are not supported here: the call answers E_NOTIMPL and clears the pointer.
  EXPECT_EQ(device->CreateStateBlock(D3DSBT_PIXELSTATE, &pixels), E_NOTIMPL);
  EXPECT_EQ(pixels, nullptr);
  ASSERT_EQ(device->CreateStateBlock(D3DSBT_ALL, &block), S_OK);

  device->SetTexture(0, nullptr);
  EXPECT_EQ(texture->Release(), 0u);  // the block's binding keeps it
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // The address mode was not set before the capture, so getting WRAP back shows that the block
  // also stores values still at their default.
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  ASSERT_EQ(block->Apply(), S_OK);
  DWORD v = 0;
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, static_cast<DWORD>(TRUE));
  device->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
  IDirect3DBaseTexture9* bound = nullptr;
  device->GetTexture(0, &bound);
  EXPECT_EQ(bound, texture);
  // Returns the reference that GetTexture added.
  bound->Release();
  // Clears the binding that Apply restored before the block itself is released.
  device->SetTexture(0, nullptr);
  EXPECT_EQ(block->Release(), 0u);
}
