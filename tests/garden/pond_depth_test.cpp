// The pond's depth passes: found in the journal by their event, drawn into their targets with the
// "WaterDepth" technique and the values the pond writes, and the messages when the document or
// one of its variables is missing.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pond_fixture.h"
#include "support/renderer.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;
using platform_testing::JournalCall;

// These tests render one frame of a pond and read back the journal the device kept of it, checking
// which draws went into the depth targets and with which shader constants. The fixture adds a
// stone to the scene; DepthPond builds a pond that draws it, and DepthFrame cuts the depth pass
// out of the frame's journal. The effect document has to be in the effect folder first, so tests
// that need it copy the built-in one there before they render. One test reads a pixel of the depth
// texture back and compares it with a ray worked out on the CPU. The last two cover a lost device
// and an incomplete document.
std::string BuiltInDepthDocument() {
  std::ifstream in(RESOURCE_DIR "/effects/WATERDEPTH.XML", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A 16-bit float as a float (no infinities or NaNs expected).
float HalfToFloat(WORD half) {
  // The format has 1 sign bit, 5 exponent bits and 10 mantissa bits. Exponent 0 means a subnormal,
  // mantissa x 2^-24, without the implied leading bit. Otherwise 0x400 puts that bit back: 0x3800
  // has exponent 14 and mantissa 0, so it gives 1024 x 2^-11 = 0.5.
  const int exponent = (half >> 10) & 0x1F, mantissa = half & 0x3FF;
  const float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                        : std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  return (half & 0x8000) ? -magnitude : magnitude;
}

// The registers hold the matrices with rows and columns exchanged from the D3DXMATRIX layout, so
// expected matrices go through here before they are compared.
D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

// Adds the stone to the pond fixture's scene. The base SetUp has to run first, because it makes
// the scene, the water and the camera used here.
class PondDepthTest : public PondFixture {
 protected:
  void SetUp() override {
    PondFixture::SetUp();
    stone = new GeomObject("Stone");
    scene->AddObject(stone);
    Mesh* mesh = new Mesh(Grid(1, 1), scene.get(), stone, 0, false);
    stone->AddMesh(mesh);
    // At z = -2 the stone lies 3.5 below the water, which the base fixture puts at 1.5.
    D3DXMatrixTranslation(&stone->m_mWorld, 0.5f, 0.25f, -2);
    // Alpha 0x80 is 128, above the alpha reference of 100 that the first test expects. The base
    // TearDown releases the texture.
    outline = Texture(0x80FFFFFF);
    Material* material = NewMaterial("Stone");
    material->GetDiffuseMap().AddTexture(outline);
    mesh->SetMaterial(material);
  }
  // A pond drawing the stone into its depth texture.
  void DepthPond() {
    // Replaces the base fixture's pond, which has refraction off and so draws no depth pass. Init
    // is not called, so the pond runs on its own starting values and not on tuning keys.
    pond.reset(new CWaterfallPond());
    pond->SetWaterObject(water);
    pond->SetCamera(camera);
    pond->SetRefractionEnabled(true);
    pond->SetDepthTextureSize(16, 16);
    pond->AddDepthObject(stone);
  }
  // The calls and draws of one frame between the named event and its end.
  struct Pass {
    std::vector<JournalCall> calls;
    std::vector<DrawRecord> draws;
    // Stays false when the event never began, which tells a skipped pass from one that drew
    // nothing.
    bool found = false;
  };
  // Renders a whole frame and keeps the part inside the pass's event. The records are copied, so
  // the result outlives the journal.
  Pass DepthFrame() {
    Journal journal(device);
    journal.Clear();
    device->BeginScene();
    pond->Render();
    device->EndScene();
    Pass pass;
    bool inside = false;
    for (const JournalCall& call : journal.Calls()) {
      // The event's own call is skipped, so the first entry of calls is the first thing the pass
      // does.
      if (call.name == "D3DPERF_BeginEvent" && call.text == "Render_water_depth_texture") {
        inside = pass.found = true;
        continue;
      }
      // Whichever event ends closes the pass, so an event nested in it would cut the collected
      // part short.
      if (call.name == "D3DPERF_EndEvent") inside = false;
      if (!inside) continue;
      pass.calls.push_back(call);
      // A call that is not a draw has a negative index here; for the others it is the position in
      // the journal's draw list.
      if (call.draw >= 0) pass.draws.push_back(journal.Draws()[call.draw]);
    }
    return pass;
  }
  // Counts in registers of four floats: a matrix is 4 registers, or 16 floats, and a vector is 1.
  static void ExpectRegisters(const float* actual, const float* expected, int count, const char* what) {
    for (int i = 0; i < count * 4; ++i)
      EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " [" << i << "]";
  }

  GeomObject* stone = nullptr;
  IDirect3DTexture9* outline = nullptr;
};

TEST_F(PondDepthTest, TheDepthPassDrawsTheListWithTheWaterDepthTechniqueIntoTheDepthTarget) {
  WriteEffect("WATERDEPTH.XML", BuiltInDepthDocument());
  DepthPond();
  pond->SetClipPlaneShift(3);
  pond->SetProjectionScale(0.5f, 0.5f, 1, 1);
  pond->SetProjectionShift(0.25f, 0.125f);
  const Pass pass = DepthFrame();
  ASSERT_TRUE(pass.found);
  ASSERT_TRUE(pond->IsDepthEnabled());
  ASSERT_EQ(pass.draws.size(), 1u);

  // Cleared white, depth 1, before the draw.
  ASSERT_FALSE(pass.calls.empty());
  EXPECT_EQ(pass.calls[0].name, "Clear");
  const DrawRecord& d = pass.draws[0];
  IDirect3DSurface9* target = nullptr;
  // GetSurfaceLevel adds a reference, so the surface is released once its address has been
  // compared.
  ASSERT_EQ(pond->GetDepthTexture()->GetSurfaceLevel(0, &target), S_OK);
  EXPECT_EQ(d.renderTargets[0], target);
  target->Release();
  EXPECT_EQ(d.textures[0], outline);
  EXPECT_EQ(d.renderStates[D3DRS_ALPHAREF], 100u);
  EXPECT_NE(d.vertexShader, nullptr);
  // One grid cell is two triangles.
  EXPECT_EQ(d.primitiveCount, 2u);

  D3DXMATRIX scale, shift, viewProjection;
  D3DXMatrixScaling(&scale, 0.5f, 0.5f, 1);
  // The y shift is negated: 0.125 given to the pond is -0.125 in the matrix. The shift is applied
  // before the scale, so a shift of 0.25 moves the picture by 0.25 x 0.5 = 0.125 after the divide.
  // Exchanging the two products would give 0.25.
  D3DXMatrixTranslation(&shift, 0.25f, -0.125f, 0);
  D3DXMatrixMultiply(&viewProjection, &camera->GetView(), &camera->GetProjection());
  D3DXMatrixMultiply(&viewProjection, &viewProjection, &shift);
  D3DXMatrixMultiply(&viewProjection, &viewProjection, &scale);
  ExpectRegisters(d.VertexConstant(0), Transposed(viewProjection), 4, "ViewProjectionMatrix");
  ExpectRegisters(d.VertexConstant(4), Transposed(stone->m_mWorld), 4, "WorldMatrix");
  // The eye is the camera position set by the base fixture and the water vector is the translation
  // of its water object. The factor 0.01 is what the pond holds when Init has bound no tuning key.
  const float eye[4] = {1, -20, 10, 0}, factor[4] = {0.01f, 0, 0, 0}, water[4] = {0, 0, 1.5f, 0},
              plane[4] = {0, 0, -1, 1.5f + 3};  // keeps what lies below the water + shift
  ExpectRegisters(d.PixelConstant(0), eye, 1, "EyePosition");
  ExpectRegisters(d.PixelConstant(1), factor, 1, "DepthFactor");
  ExpectRegisters(d.PixelConstant(2), water, 1, "WaterPosition");
  ExpectRegisters(d.PixelConstant(3), plane, 1, "ClipPlane");

  // The next frame draws the pass again, then the water.
  EXPECT_EQ(Frame().size(), 2u);
}

TEST_F(PondDepthTest, TheReflectionDepthPassDrawsItsListThroughTheMirroredCameraIntoItsTarget) {
  WriteEffect("WATERDEPTH.XML", BuiltInDepthDocument());
  DepthPond();
  pond->EnableReflectionDepth();
  pond->AddReflectionDepthObject(stone);
  pond->SetClipPlaneShift(3);
  pond->SetProjectionScale(0.5f, 0.5f, 1, 1);
  pond->SetProjectionShift(0.25f, 0.125f);
  // The plane z = 1.5, the water level, about which the camera is mirrored.
  const D3DXPLANE waterPlane(0, 0, 1, -1.5f);
  camera->SetReflectionPlane(waterPlane);

  // DepthFrame can't be used for this pass, which is not wrapped in an event; its draws are found
  // by their render target instead.
  Journal journal(device);
  journal.Clear();
  device->BeginScene();
  pond->Render();
  device->EndScene();
  EXPECT_FALSE(camera->GetMirror()) << "the camera leaves the pass as it entered it";

  IDirect3DTexture9* texture = pond->GetReflectionDepthTexture();
  ASSERT_NE(texture, nullptr);
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &target), S_OK);
  // Only the address is compared from here on; the texture keeps the surface alive.
  target->Release();
  // Its draws, and the clear before them; no event of its own.
  std::vector<DrawRecord> draws;
  bool cleared = false, eventAround = false, inEvent = false;
  for (const JournalCall& call : journal.Calls()) {
    if (call.name == "D3DPERF_BeginEvent") inEvent = true;
    if (call.name == "D3DPERF_EndEvent") inEvent = false;
    // The fourth argument of Clear is the colour, here opaque white. Requiring an empty draw list
    // makes sure the clear came before the pass's first draw.
    if (call.name == "Clear" && draws.empty() && call.args[3] == 0xFFFFFFFF) cleared = true;
    if (call.draw < 0 || journal.Draws()[call.draw].renderTargets[0] != target) continue;
    draws.push_back(journal.Draws()[call.draw]);
    eventAround |= inEvent;
  }
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_TRUE(cleared);
  EXPECT_FALSE(eventAround);
  const DrawRecord& d = draws[0];
  EXPECT_EQ(d.textures[0], outline);

  // Mirrored view x projection x scale; the shift is not used here.
  camera->SetMirror(true);
  // SetMirror alone is not enough: the view matrix has to be rebuilt before it is read, and again
  // after the mirror is switched off.
  camera->UpdateViewMatrix();
  D3DXMATRIX scale, viewProjection;
  D3DXMatrixScaling(&scale, 0.5f, 0.5f, 1);
  D3DXMatrixMultiply(&viewProjection, &camera->GetView(), &camera->GetProjection());
  D3DXMatrixMultiply(&viewProjection, &viewProjection, &scale);
  // Back to the plain view, both for the comparison below and for the frame drawn at the end of
  // the test.
  camera->SetMirror(false);
  camera->UpdateViewMatrix();
  D3DXMATRIX plain;
  D3DXMatrixMultiply(&plain, &camera->GetView(), &camera->GetProjection());
  D3DXMatrixMultiply(&plain, &plain, &scale);
  float difference = 0;
  // The largest difference of any element between the plain and the mirrored matrix. Were the two
  // nearly equal, the register check below would pass without any mirroring.
  for (int i = 0; i < 16; ++i) difference = std::max(difference, std::fabs(plain[i] - viewProjection[i]));
  EXPECT_GT(difference, 0.1f) << "the mirror changes the view";
  ExpectRegisters(d.VertexConstant(0), Transposed(viewProjection), 4, "ViewProjectionMatrix");
  ExpectRegisters(d.VertexConstant(4), Transposed(stone->m_mWorld), 4, "WorldMatrix");
  // Keeps what lies above the level 3 below the water.
  const float plane[4] = {0, 0, 1, -(1.5f - 3)};
  // With d = 1.5 the plane keeps z >= -1.5.
  ExpectRegisters(d.PixelConstant(3), plane, 1, "ClipPlane");

  // The depth pass of the same frame keeps what lies below the water + shift.
  const Pass pass = DepthFrame();
  ASSERT_EQ(pass.draws.size(), 1u);
  const float below[4] = {0, 0, -1, 1.5f + 3};
  ExpectRegisters(pass.draws[0].PixelConstant(3), below, 1, "depth ClipPlane");
}

// The depth document run by the pond: a floor 3.5 below the water seen from high above; the pixel
// at the centre holds the length of its view ray beyond the water, times the depth factor.
TEST_F(PondDepthTest, TheDepthTextureHoldsTheRayLengthBelowTheWater) {
  SKIP_UNLESS_DEVICE_DRAWS(device);
  WriteEffect("WATERDEPTH.XML", BuiltInDepthDocument());
  // Faces up as the pass's culling keeps them, and wider than the view.
  D3DXMATRIX scale, move;
  // A unit square from 0 to 1 becomes 400 wide, and the move centres it: x runs from -200 to 200
  // and y from 200 to -200. The negative y scale reverses the winding of the triangles.
  D3DXMatrixScaling(&scale, 400, -400, 1);
  D3DXMatrixTranslation(&move, -200, 200, -2);
  D3DXMatrixMultiply(&stone->m_mWorld, &scale, &move);
  const D3DXVECTOR3 eye(1, 0.5f, 30);
  camera->SetPosition(eye);
  D3DXMATRIX root;
  D3DXMatrixIdentity(&root);
  // The new position reaches the view only through both updates, the world matrix first and then
  // the view made from it.
  camera->UpdateWorldMatrix(&root);
  camera->UpdateViewMatrix();
  DepthPond();
  const Pass pass = DepthFrame();
  ASSERT_TRUE(pass.found);
  ASSERT_EQ(pass.draws.size(), 1u);

  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(pond->GetDepthTexture()->GetSurfaceLevel(0, &target), S_OK);
  IDirect3DSurface9* copy = nullptr;
  // GetRenderTargetData needs a system memory surface of the same size and format as the target,
  // hence 16 x 16 and R16F.
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_R16F, D3DPOOL_SYSTEMMEM, &copy, nullptr), S_OK);
  ASSERT_EQ(device->GetRenderTargetData(target, copy), S_OK);
  target->Release();
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
  WORD half = 0;
  // Row 8, column 8. Rows are Pitch bytes apart, which may be more than 16 x 2, so the row offset
  // uses the pitch and only the column uses the texel size.
  std::memcpy(&half, static_cast<BYTE*>(locked.pBits) + 8 * locked.Pitch + 8 * sizeof(WORD), sizeof half);
  copy->UnlockRect();
  copy->Release();

  // The ray through the centre of pixel (8, 8) meets the floor z = -2.
  D3DXMATRIX viewProjection, inverse;
  // This test sets no projection scale or shift, so plain view x projection describes the pass.
  D3DXMatrixMultiply(&viewProjection, &camera->GetView(), &camera->GetProjection());
  D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
  // x is 0.0625 and y is -0.0625; y changes sign because pixel rows count downwards.
  const float x = (8.5f / 16) * 2 - 1, y = 1 - (8.5f / 16) * 2;
  D3DXVECTOR3 nearPoint, farPoint;
  const D3DXVECTOR3 nearNdc(x, y, 0), farNdc(x, y, 1);
  // TransformCoord also divides by w, which turns the unprojected points into world positions.
  D3DXVec3TransformCoord(&nearPoint, &nearNdc, &inverse);
  D3DXVec3TransformCoord(&farPoint, &farNdc, &inverse);
  D3DXVECTOR3 ray = farPoint - nearPoint;
  const D3DXVECTOR3 floor = nearPoint + ray * ((-2 - nearPoint.z) / ray.z);
  const D3DXVECTOR3 e = floor - eye;
  // The share of the way from the eye to the floor at which the ray crosses the water: (1.5 - 30)
  // / -32 = 0.890625. The remaining 0.109375 lies under water, so a vertical ray of length 32
  // would give 0.109375 x 32 x 0.01 = 0.035.
  const float t = (1.5f - eye.z) / e.z;
  const float expected = (1 - t) * 0.01f * D3DXVec3Length(&e);
  EXPECT_NEAR(HalfToFloat(half), expected, expected * 0.02f) << "raw 0x" << std::hex << half;
  EXPECT_LT(expected, 0.5f) << "not the white of the clear";
}

// The bindings are counted after a first frame and again after two losses; records added at each
// rebind would make the count grow past 4.
TEST_F(PondDepthTest, ADeviceLossBindsTheDepthEffectAgainWithoutPilingUpRecords) {
  WriteEffect("WATERDEPTH.XML", BuiltInDepthDocument());
  DepthPond();
  DepthFrame();
  ASSERT_EQ(pond->GetDepthBindings().size(), 4u);
  for (int loss = 0; loss < 2; ++loss) {
    ASSERT_TRUE(LoseAndReset());
    const Pass pass = DepthFrame();
    ASSERT_EQ(pass.draws.size(), 1u);
    // The count alone would not show a dead binding, so the matrix must also arrive in the draw
    // after each reset.
    ExpectRegisters(pass.draws[0].VertexConstant(4), Transposed(stone->m_mWorld), 4, "WorldMatrix");
  }
  EXPECT_EQ(pond->GetDepthBindings().size(), 4u);
}

TEST_F(PondDepthTest, AMissingDocumentOrWaterPositionIsLogged) {
  // Without the document the pond gives up its depth pass. With one variable missing it logs the
  // name and still draws the pass.
  struct Case {
    const char* name;
    bool document;
    const char* message;
    bool depthKept;
  } const cases[] = {
      {"no document", false, "ERROR: Can't find WaterDepth effect\n", false},
      {"no WaterPosition", true, "Error: Can't find variable \"WaterPosition\" in effect \"WaterDepth\"\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log and a fresh effect manager per case, so that neither a message nor an effect of
    // the previous case counts in this one.
    ResetMainLog();
    EffectManager::DestroyInstance();
    std::string document = BuiltInDepthDocument();
    // Each search starts at the beginning again and still ends, because the new name does not
    // contain the old one. Both names have 13 characters.
    for (size_t at = document.find("WaterPosition"); at != std::string::npos;
         at = document.find("WaterPosition"))
      document.replace(at, 13, "WaterLevelXYZ");
    if (c.document) WriteEffect("WATERDEPTH.XML", document);
    DepthPond();
    const Pass pass = DepthFrame();
    EXPECT_EQ(CountLines(c.message), 1);
    EXPECT_EQ(pond->IsDepthEnabled(), c.depthKept);
    EXPECT_EQ(pass.found, c.depthKept);
    // Leaves no document behind for a later case; in the first case there is nothing to remove.
    std::remove((effectFolder + "/WATERDEPTH.XML").c_str());
  }
}

}  // namespace
