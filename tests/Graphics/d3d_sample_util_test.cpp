/*
 * Checks a set of Direct3D helpers against values worked out by hand. Material and light records,
 * cube face views, cursor pixels, the arc ball and the camera are tested as plain data and need no
 * device. Texture keying, file loading, shader assembly and the device cursor run on the fixture's
 * device, and the file tests first write their own input below the root directory and then load it
 * back. Degenerate input, such as an unknown face, a null texture, an absent file or an unsized
 * window, is tried along with the normal cases.
 */
#include "D3DSampleUtil.h"

#include <d3dx9tex.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "PixelConversion.h"
#include "ResourceManager.h"
#include "graphics_fixture.h"

namespace {

// Compares element by element with a small tolerance because the matrices come from floating-point
// trigonometry; the message gives the flat index, row x 4 + column.
void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i / 4][i % 4], b.m[i / 4][i % 4], 1e-6f) << "element " << i;
}

TEST(SampleRecords, MaterialAndLightRecords) {
  D3DMATERIAL9 m;
  // All bits set reads as NaN in a float, and NaN equals nothing, so a checked field that
  // FillMaterial left unwritten would fail. The light record below gets the same treatment.
  std::memset(&m, 0xFF, sizeof(m));
  FillMaterial(&m, 0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_EQ(m.Diffuse.g, 0.2f);
  EXPECT_EQ(m.Ambient.a, 0.4f);
  EXPECT_EQ(m.Specular.r, 0.f);
  EXPECT_EQ(m.Emissive.b, 0.f);
  EXPECT_EQ(m.Power, 0.f);

  D3DLIGHT9 l;
  std::memset(&l, 0xFF, sizeof(l));
  // The position also supplies the direction: (0, 3, 4) has length 5, which normalises to (0, 0.6,
  // 0.8).
  FillLight(&l, D3DLIGHT_POINT, 0.f, 3.f, 4.f);
  EXPECT_EQ(l.Type, D3DLIGHT_POINT);
  EXPECT_EQ(l.Diffuse.r, 1.f);
  EXPECT_EQ(l.Diffuse.a, 0.f);
  EXPECT_EQ(l.Ambient.r, 0.f);
  EXPECT_EQ(l.Position.z, 4.f);
  EXPECT_FLOAT_EQ(l.Direction.y, 0.6f);
  EXPECT_FLOAT_EQ(l.Direction.z, 0.8f);
  EXPECT_EQ(l.Range, 1000.f);
  EXPECT_EQ(l.Attenuation0, 0.f);
  EXPECT_EQ(l.Phi, 0.f);
}

TEST(SampleViews, EachCubeFaceLooksDownItsAxis) {
  // Each row holds a look axis and an up vector, in Direct3D's face order +x, -x, +y, -y, +z, -z.
  // The two y faces take their up vector from the z axis, because y would be parallel to the look
  // direction.
  const float faces[6][6] = {{1, 0, 0, 0, 1, 0},  {-1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, -1},
                             {0, -1, 0, 0, 0, 1}, {0, 0, 1, 0, 1, 0},  {0, 0, -1, 0, 1, 0}};
  for (DWORD face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    D3DXMATRIX view;
    // The output pointer is also the return value, so the call can be nested in another matrix
    // call.
    EXPECT_EQ(CubeFaceViewMatrix(&view, face), &view);
    const D3DXVECTOR3 look(faces[face][0], faces[face][1], faces[face][2]);
    const D3DXVECTOR3 up(faces[face][3], faces[face][4], faces[face][5]);
    D3DXVECTOR3 lookInView, upInView;
    // Transforming as a normal leaves out translation. In left-handed view space the look axis
    // must become +z and up must become +y; as both are unit vectors, one component near 1 settles
    // the direction.
    D3DXVec3TransformNormal(&lookInView, &look, &view);
    D3DXVec3TransformNormal(&upInView, &up, &view);
    EXPECT_NEAR(lookInView.z, 1.f, 1e-6f);
    EXPECT_NEAR(upInView.y, 1.f, 1e-6f);
  }
  D3DXMATRIX other;
  // An index past the last face gives the identity.
  CubeFaceViewMatrix(&other, 6);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  ExpectMatrixNear(other, identity);
}

TEST(SampleViews, CursorRotationTurnsTowardsThePoint) {
  D3DXQUATERNION q;
  CursorRotationAt(&q, 0.f, 0.f, 1.f);
  EXPECT_EQ(q, D3DXQUATERNION(0.f, 0.f, 0.f, 1.f));

  // Half way to the right on a unit ball: 30 degrees about -y.
  CursorRotationAt(&q, 0.5f, 0.f, 1.f);
  // The angle is asin(0.5) = 30 degrees, or pi / 6, and a quaternion stores the sine and cosine of
  // half the angle, hence pi / 12.
  const float half = D3DX_PI / 12.f;
  EXPECT_NEAR(q.x, 0.f, 1e-6f);
  EXPECT_NEAR(q.y, -std::sin(half), 1e-5f);
  EXPECT_NEAR(q.w, std::cos(half), 1e-5f);

  // Outside the ball's 45-degree cone the hyperbolic sheet takes over; no NaN at the edges.
  CursorRotationAt(&q, 1.f, 1.f, 1.f);
  EXPECT_FALSE(std::isnan(q.w));
  CursorRotationAt(&q, 1.f, 0.f, 0.f);
  EXPECT_FALSE(std::isnan(q.w));
}

LRESULT CALLBACK PlainWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hWnd, message, wParam, lParam);
}

TEST(SampleViews, CursorInTheMiddleOfTheClientAreaGivesNoRotation) {
  // This test runs without the fixture, so it prepares the platform state itself and resets it at
  // the end.
  platform_testing::UseFreshRoot();
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainWindowProc;
  wc.lpszClassName = "SampleViewWindow";
  ASSERT_NE(RegisterClassA(&wc), 0);
  // A popup window without border or caption has a client area as large as the window. Its middle
  // is therefore (100 + 40, 200 + 20) = (140, 220), and a cursor at x = 160 is 20 of 40 pixels to
  // the right, the 0.5 of the previous test.
  HWND hWnd = CreateWindowExA(0, "SampleViewWindow", "", WS_POPUP, 100, 200, 80, 40, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(hWnd, nullptr);
  ASSERT_TRUE(SetCursorPos(140, 220));
  D3DXQUATERNION q;
  CursorRotation(&q, hWnd, 1.f);
  EXPECT_EQ(q, D3DXQUATERNION(0.f, 0.f, 0.f, 1.f));
  ASSERT_TRUE(SetCursorPos(160, 220));  // half way to the right edge
  CursorRotation(&q, hWnd, 1.f);
  EXPECT_NEAR(q.y, -std::sin(D3DX_PI / 12.f), 1e-5f);
  DestroyWindow(hWnd);
  platform_testing::ResetAll();
}

TEST(SampleCursor, MonochromeMaskHoldsTheAndMaskOverThePicture) {
  std::vector<DWORD> mask(32 * 64, 0);
  for (UINT x = 0; x < 32; ++x) mask[x] = 0xFFFFFF;  // top row transparent
  // 32 x 32 skips the upper half, the next 32 skips row 0 of the picture, and 5 is the column.
  mask[32 * 32 + 32 + 5] = 0xFFFFFF;                 // picture: one white pixel at (5, 1)
  std::vector<DWORD> cursor;
  // The returned height is 32, half of the bitmap's 64 rows, because the two halves are merged
  // into one picture.
  EXPECT_EQ(BuildCursorPixels(32, 64, mask.data(), nullptr, &cursor), 32u);
  ASSERT_EQ(cursor.size(), 32u * 32u);
  EXPECT_EQ(cursor[7], 0u);
  // Where the upper half is clear the pixel becomes opaque: white from the set picture bit, black
  // beside it. Pixel 7 above has its mask bit set and comes out as 0.
  EXPECT_EQ(cursor[32 + 5], 0xFFFFFFFFu);
  EXPECT_EQ(cursor[32 + 6], 0xFF000000u);

  // With a colour bitmap: the colour with full alpha wherever the mask is clear.
  const DWORD colour[4] = {0x00123456, 0x00ABCDEF, 0x00FFFFFF, 0x00000001};
  const DWORD colourMask[4] = {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF};
  // With a colour bitmap the mask is not stacked, so the height stays 2.
  EXPECT_EQ(BuildCursorPixels(2, 2, colourMask, colour, &cursor), 2u);
  EXPECT_EQ(cursor, (std::vector<DWORD>{0xFF123456, 0, 0xFFFFFFFF, 0}));
}

class SampleDevice : public GraphicsFixture {
 protected:
  // Makes a texture with a single level in the managed pool, which can be locked directly. The
  // caller owns the reference and has to release it.
  IDirect3DTexture9* Texture(UINT w, UINT h, D3DFORMAT format) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    return t;
  }
  // The pixel type must be as wide as one texel of the format, and the vector must hold width x
  // height entries.
  template <class T>
  static void Fill(IDirect3DTexture9* t, const std::vector<T>& pixels) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), S_OK);
    D3DSURFACE_DESC d;
    t->GetLevelDesc(0, &d);
    // Rows are copied one at a time because the pitch may be larger than the row's own bytes.
    for (UINT y = 0; y < d.Height; ++y)
      std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, &pixels[y * d.Width], d.Width * sizeof(T));
    t->UnlockRect(0);
  }
  // The counterpart of Fill: it drops the padding between rows and returns the texels tightly
  // packed, top row first.
  template <class T>
  static std::vector<T> Read(IDirect3DTexture9* t) {
    D3DLOCKED_RECT lr;
    D3DSURFACE_DESC d;
    t->GetLevelDesc(0, &d);
    std::vector<T> pixels(d.Width * d.Height);
    t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
    for (UINT y = 0; y < d.Height; ++y)
      std::memcpy(&pixels[y * d.Width], static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, d.Width * sizeof(T));
    t->UnlockRect(0);
    return pixels;
  }
  // VELLIN_ROOT has to be set before this is called, as a string cannot be built from a null
  // pointer.
  static std::string Root() { return getenv("VELLIN_ROOT"); }
};

TEST_F(SampleDevice, KeyingMagentaClearsExactlyThePixelsOfThatValue) {
  IDirect3DTexture9* t = Texture(2, 2, D3DFMT_A1R5G5B5);
  // In 1-5-5-5 the opaque magenta is 0xFC1F. The second texel lacks the alpha bit and the third
  // has one step less blue, so both must survive.
  Fill<WORD>(t, {0xFC1F, 0x7C1F, 0xFC1E, 0xFC1F});
  EXPECT_EQ(KeyOutTextureColor(t, 0xFFFF00FF), S_OK);
  EXPECT_EQ(Read<WORD>(t), (std::vector<WORD>{0, 0x7C1F, 0xFC1E, 0}));
  t->Release();

  t = Texture(2, 1, D3DFMT_A4R4G4B4);
  Fill<WORD>(t, {0xF3A5, 0x73A5});
  // Red 0x33, green 0xAA and blue 0x55 shrink to 3, A and 5. The key's alpha is 0, yet the texel
  // with alpha F is cleared and the one with alpha 7 stays, so this format is matched as fully
  // opaque.
  EXPECT_EQ(KeyOutTextureColor(t, 0x0033AA55), S_OK);  // top four bits of each channel
  EXPECT_EQ(Read<WORD>(t), (std::vector<WORD>{0, 0x73A5}));
  t->Release();

  t = Texture(2, 1, D3DFMT_A8R8G8B8);
  Fill<DWORD>(t, {0x80FF00FF, 0xFFFF00FF});
  EXPECT_EQ(KeyOutTextureColor(t, 0x80FF00FF), S_OK);  // alpha takes part
  EXPECT_EQ(Read<DWORD>(t), (std::vector<DWORD>{0, 0xFFFF00FF}));
  t->Release();
}

TEST_F(SampleDevice, KeyingAFormatWithoutKeyFailsAndChangesNothing) {
  IDirect3DTexture9* t = Texture(2, 1, D3DFMT_R5G6B5);
  // 0xF81F is magenta in 5-6-5, so the texels would match if this format were keyed at all; it has
  // no alpha bits to clear.
  Fill<WORD>(t, {0xF81F, 0xF81F});
  EXPECT_EQ(KeyOutTextureColor(t, 0xFFFF00FF), E_FAIL);
  EXPECT_EQ(Read<WORD>(t), (std::vector<WORD>{0xF81F, 0xF81F}));
  t->Release();
  EXPECT_EQ(KeyOutTextureColor(nullptr, 0), E_FAIL);
}

TEST_F(SampleDevice, LoadedTexturesAreManagedWithMipsAndCounted) {
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &s, nullptr), S_OK);
  FillSurfaceWithColor(s, D3DXCOLOR(0xFF204080));
  const std::string file = Root() + "/picture.bmp";
  ASSERT_EQ(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_BMP, s, nullptr, nullptr), S_OK);
  s->Release();

  // A new manager is installed before the load, so the memory total read below comes from this
  // instance.
  CResourceManager::SetInstance(new CResourceManager());
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(LoadTextureFromFile(device, file.c_str(), &t, D3DFMT_A8R8G8B8), S_OK);
  D3DSURFACE_DESC d;
  t->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);
  EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
  // The levels are 8 x 4, 4 x 2, 2 x 1 and 1 x 1.
  EXPECT_EQ(t->GetLevelCount(), 4u);
  EXPECT_EQ(Read<DWORD>(t)[0] & 0xFFFFFF, 0x204080u);
  EXPECT_GT(CResourceManager::Instance()->GetTotalTextureMemory(), 0u);
  t->Release();

  IDirect3DTexture9* missing = nullptr;
  // A failed load must leave the output pointer null.
  EXPECT_NE(LoadTextureFromFile(device, (Root() + "/none.bmp").c_str(), &missing, D3DFMT_A8R8G8B8), S_OK);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(SampleDevice, VertexShaderFilesAreAssembledIntoShaders) {
  const std::string good = Root() + "/transform.vsh";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the assembler reads it.
  std::ofstream(good) << "vs.1.1\n"
                         "dcl_position v0\n"
                         "dcl_color v1\n"
                         "m4x4 oPos, v0, c0 ; to clip space\n"
                         "mov oD0, v1\n";
  IDirect3DVertexShader9* shader = nullptr;
  ASSERT_EQ(CompileVertexShaderFile(device, good.c_str(), &shader), S_OK);
  ASSERT_NE(shader, nullptr);
  shader->Release();

  const std::string bad = Root() + "/broken.vsh";
  std::ofstream(bad) << "vs.1.1\nfrobnicate r0, v0\n";
  // Cleared again so that the null check after the failed assembly says something about that call.
  shader = nullptr;
  EXPECT_TRUE(FAILED(CompileVertexShaderFile(device, bad.c_str(), &shader)));
  EXPECT_EQ(shader, nullptr);
  EXPECT_TRUE(FAILED(CompileVertexShaderFile(device, (Root() + "/none.vsh").c_str(), &shader)));
}

TEST_F(SampleDevice, WindowIconBecomesTheDeviceCursor) {
  HICON icon = LoadIconA(nullptr, IDI_APPLICATION);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  // GetIconInfo hands over two new bitmaps that the caller must delete. Only the hotspot is needed
  // later, so they go at once.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  platform_testing::Journal journal(device);
  EXPECT_EQ(SetDeviceCursorFromIcon(device, icon), S_OK);
  const std::vector<platform_testing::JournalCall> calls = journal.CallsNamed("SetCursorProperties");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], info.xHotspot);
  EXPECT_EQ(calls[0].args[1], info.yHotspot);
  // A value that is no icon handle has to be reported as a failure.
  EXPECT_EQ(SetDeviceCursorFromIcon(device, reinterpret_cast<HICON>(0x7777)), E_FAIL);
}

// Packs a client position the way mouse messages carry it, x in the low word and y in the high
// word.
LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

TEST(SampleArcBall, DraggingRotatesPanningAndZoomingTranslate) {
  ArcBall ball;
  ball.SetWindowSize(200, 100, 1.f);
  ball.SetTranslationScale(10.f);
  // The drag starts in the middle of the 200 x 100 window, the point of the ball that faces the
  // viewer, and ends half way to the right edge.
  EXPECT_TRUE(ball.HandleMouse(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, At(100, 50)));
  EXPECT_TRUE(ball.IsDragging());
  EXPECT_TRUE(ball.HandleMouse(nullptr, WM_MOUSEMOVE, MK_LBUTTON, At(150, 50)));
  // A drag to the right turns about the y axis: +z moves towards +x.
  D3DXVECTOR3 front(0.f, 0.f, 1.f), turned;
  D3DXVec3TransformNormal(&turned, &front, &ball.GetRotationMatrix());
  EXPECT_GT(turned.x, 0.1f);
  EXPECT_NEAR(turned.y, 0.f, 1e-5f);
  EXPECT_TRUE(ball.HandleMouse(nullptr, WM_LBUTTONUP, 0, At(150, 50)));
  EXPECT_FALSE(ball.IsDragging());

  EXPECT_TRUE(ball.HandleMouse(nullptr, WM_RBUTTONDOWN, MK_RBUTTON, At(100, 50)));
  EXPECT_TRUE(ball.HandleMouse(nullptr, WM_MOUSEMOVE, MK_RBUTTON, At(120, 40)));
  EXPECT_FLOAT_EQ(ball.GetTranslationMatrix()._41, 2.f);  // (100 - 120) x 10 / 200 x -2
  EXPECT_FLOAT_EQ(ball.GetTranslationMatrix()._42, 2.f);  // 2 x (50 - 40) x 10 / 100
  EXPECT_TRUE(ball.HandleMouse(nullptr, WM_MBUTTONDOWN, MK_MBUTTON, At(0, 50)));
  EXPECT_TRUE(ball.HandleMouse(nullptr, WM_MOUSEMOVE, MK_MBUTTON, At(0, 60)));
  EXPECT_FLOAT_EQ(ball.GetTranslationMatrix()._43, -5.f);  // 5 x (50 - 60) x 10 / 100

  // False means the message was not used: a move with no button held, and then a keyboard message.
  EXPECT_FALSE(ball.HandleMouse(nullptr, WM_MOUSEMOVE, 0, At(10, 10)));
  EXPECT_FALSE(ball.HandleMouse(nullptr, WM_KEYDOWN, 0, 0));

  const D3DXVECTOR3 centre = ball.ScreenToSphere(100, 50);
  EXPECT_EQ(centre, D3DXVECTOR3(0.f, 0.f, 1.f));
  // (400 - 100) / 100 = 3 lies far outside the unit ball, so the point is pulled back to the rim,
  // where x is 1 and no depth is left.
  const D3DXVECTOR3 outside = ball.ScreenToSphere(400, 50);
  EXPECT_FLOAT_EQ(outside.x, 1.f);
  EXPECT_EQ(outside.z, 0.f);

  ArcBall unsized;  // no window size yet: no NaN
  EXPECT_TRUE(unsized.HandleMouse(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, At(3, 4)));
  EXPECT_TRUE(unsized.HandleMouse(nullptr, WM_MOUSEMOVE, MK_LBUTTON, At(30, 4)));
  EXPECT_FALSE(std::isnan(unsized.GetRotationMatrix()._11));
}

TEST(SampleViewCamera, ViewBillboardAndProjection) {
  ViewCamera camera;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  ExpectMatrixNear(camera.GetViewMatrix(), identity);
  D3DXMATRIX projection;
  // A new camera has a 45-degree field of view (pi / 4), aspect 1 and depth range 1 to 1000.
  D3DXMatrixPerspectiveFovLH(&projection, 0.7853982f, 1.f, 1.f, 1000.f);
  ExpectMatrixNear(camera.GetProjectionMatrix(), projection);

  // The second argument is a point to look at, not a direction: from (0, 0, -10) to (10, 0, -10)
  // gives +x after normalising.
  camera.SetView(D3DXVECTOR3(0.f, 0.f, -10.f), D3DXVECTOR3(10.f, 0.f, -10.f), D3DXVECTOR3(0.f, 1.f, 0.f));
  EXPECT_EQ(camera.GetViewDirection(), D3DXVECTOR3(1.f, 0.f, 0.f));
  // The view direction crossed with up, (1, 0, 0) x (0, 1, 0), is +z; swapping the operands would
  // flip the sign.
  EXPECT_EQ(camera.GetCrossVector(), D3DXVECTOR3(0.f, 0.f, 1.f));
  const D3DXMATRIX& billboard = camera.GetBillboardMatrix();
  // The billboard matrix carries orientation without the camera's position, so these translation
  // elements must be zero even though the eye stands at z = -10.
  EXPECT_EQ(billboard._41, 0.f);
  EXPECT_EQ(billboard._43, 0.f);
  // The billboard turns a quad facing -z to face the camera: its +z goes along the view direction.
  D3DXVECTOR3 z(0.f, 0.f, 1.f), out;
  D3DXVec3TransformNormal(&out, &z, &billboard);
  EXPECT_NEAR(out.x, 1.f, 1e-6f);
}

}  // namespace
