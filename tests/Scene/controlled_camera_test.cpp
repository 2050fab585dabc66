/*
 * Drives the free camera and its orbiting variant through injected keys, mouse moves and cursor
 * positions, and checks the pose after a tick. One global camera is shared: Instance creates it
 * when there is none, and SetGlobal(nullptr) lets it go, which writes its ten saved states to a
 * file in the current folder. The next Instance reads that file and starts from record 1 if it is
 * valid. Most tests call HandleInput directly, one call being one tick; one test lets the timer do
 * it through the message queue. Positions are in the camera's frame, where Y is up, while world
 * coordinates have Z up.
 */
#include <dinput.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ControlledCamera.h"
#include "DirectInputMouse.h"
#include "GeomObject.h"
#include "Log.h"
#include "ObjectInfoOverlay.h"
#include "sparse_file.h"

namespace {

// The global camera, the shared mouse and the current folder outlive a single test, so the fixture
// puts them back on both sides.
class ControlledCameraTest : public ::testing::Test {
 protected:
  // A fresh folder holds no states file, so a camera starts from its source or the defaults unless
  // the test writes the file first.
  void SetUp() override {
    // The states file lives in the current folder.
    root = platform_testing::UseFreshRoot();
    SetCurrentDirectoryA(root.c_str());
    CControlledCamera::SetGlobal(nullptr);
  }
  // The camera goes first, because letting it go writes the states file and that should happen
  // while the test's folder and input are still in place.
  void TearDown() override {
    CControlledCamera::SetGlobal(nullptr);
    ResetDirectInput();
    platform_testing::ResetAll();
  }

  // A window under the cursor and an acquired shared mouse, as the application has them.
  HWND MakeWindow() {
    // The popup has no border, so it covers exactly (0, 0) to (800, 600). The cursor at (400, 300)
    // is in its middle, which matters because HandleInput ignores input while the cursor is
    // outside. DirectInput reports no movement until the mouse is acquired.
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "Direct3D Window";
    RegisterClassExA(&wc);
    HWND hWnd = CreateWindowExA(0, "Direct3D Window", "", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                                nullptr, nullptr, nullptr);
    SetCursorPos(400, 300);
    CreateDirectInput()->Acquire();
    return hWnd;
  }

  // The ten records with a saved start state (record 1).
  static std::string StartStates(const float position[3], float fov) {
    // Zeroed records count as not valid, so record 1 is the only one a camera can restore.
    ControlledCameraState states[10] = {};
    for (int i = 0; i < 3; ++i) states[1].position[i] = position[i];
    D3DXMATRIX turn;
    D3DXMatrixRotationY(&turn, 0.5f);
    // The orientation is stored as a whole 4×4 matrix; a turn of 0.5 about Y puts cos(0.5) =
    // 0.8776 in _11, which a test looks for later.
    std::memcpy(states[1].orientation, &turn, sizeof turn);
    states[1].valid = 1;
    states[1].fov = fov;
    // The length is passed because the records are full of zero bytes, at which a plain C string
    // would end.
    return std::string(reinterpret_cast<const char*>(states), sizeof states);
  }

  // Writes the first bytes of the ten records; bytes must not exceed their total size. It has to
  // run before Instance, since the file is read when the camera is created.
  static void WriteStartState(const float position[3], float fov, size_t bytes) {
    const std::string states = StartStates(position, fov);
    FILE* f = std::fopen(CControlledCamera::kStatesFile, "wb");
    std::fwrite(states.data(), 1, bytes, f);
    std::fclose(f);
  }

  std::string root;
};

TEST_F(ControlledCameraTest, ControlKeysAreMouseButtonsModifiersDigitsAndMovementKeys) {
  CControlledCamera camera;
  std::vector<unsigned> yes = {255,        '0',      '5',        '9',        VK_LBUTTON, VK_RBUTTON,
                               VK_MBUTTON, VK_SHIFT, VK_CONTROL, VK_CAPITAL, VK_END,     VK_LEFT,
                               VK_UP,      VK_RIGHT, VK_DOWN,    VK_INSERT};
  // '/' and ':' are the codes just before '0' and just after '9', so they pin both ends of the
  // digit range. VK_DELETE likewise follows VK_INSERT, which is a control key.
  std::vector<unsigned> no = {'A',     'D',      'F',       'R',       'S',         'W',
                              'M',     'P',      VK_F1,     VK_ESCAPE, VK_SNAPSHOT, VK_DELETE,
                              VK_NEXT, VK_SPACE, VK_RETURN, '/',       ':'};
  for (unsigned key : yes) EXPECT_TRUE(camera.IsControlKey(key)) << key;
  for (unsigned key : no) EXPECT_FALSE(camera.IsControlKey(key)) << key;
}

TEST_F(ControlledCameraTest, FirstInstanceStartsFromTheSourceCameraAndLaterCallsKeepIt) {
  Camera source("Camera01");
  source.SetNearPlane(5.0f);
  source.SetFarPlane(2000.0f);
  // The world position (10, 20, 30) comes out as (10, 30, 20) in the camera's frame: Y and Z
  // change places. The camera's own object keeps world coordinates, so its _42 is still 20.
  source.m_mWorld._41 = 10.0f, source.m_mWorld._42 = 20.0f, source.m_mWorld._43 = 30.0f;
  CControlledCamera* camera = CControlledCamera::Instance(&source);
  EXPECT_EQ(camera->GetName(), "ControlledCamera");
  EXPECT_EQ(CControlledCamera::GetGlobal(), camera);
  const float* p = camera->GetWorldPosition();
  EXPECT_EQ(std::vector<float>(p, p + 3), (std::vector<float>{10.0f, 30.0f, 20.0f}));
  EXPECT_NEAR(camera->GetNearPlane(), 5.0f, 1e-4);
  EXPECT_NEAR(camera->GetFarPlane(), 2000.0f, 0.1);
  EXPECT_NEAR(camera->GetMoveSpeed(), 10.0f, 1e-3);
  // Looks along world +Y with +Z up; its object follows it in world coordinates.
  D3DXVECTOR3 look = camera->GetLookDirection();
  EXPECT_NEAR(look.y, 1.0f, 1e-6);
  EXPECT_NEAR(camera->GetUpVector().z, 1.0f, 1e-6);
  EXPECT_FLOAT_EQ(camera->m_mWorld._42, 20.0f);

  Camera other("Camera02");
  // The source counts only while there is no global camera; afterwards another source, or none,
  // gives the same pointer.
  EXPECT_EQ(CControlledCamera::Instance(&other), camera);
  EXPECT_EQ(CControlledCamera::Instance(nullptr), camera);
}

// These defaults carry the later tests: a camera made without file or source moves 40 per tick,
// and a far plane of 260000 is the sign that no saved state was used.
TEST_F(ControlledCameraTest, WithoutFileOrSourceTheCameraUsesWidePlanes) {
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  EXPECT_FLOAT_EQ(camera->GetNearPlane(), 100.0f);
  EXPECT_FLOAT_EQ(camera->GetFarPlane(), 260000.0f);
  EXPECT_FLOAT_EQ(camera->GetMoveSpeed(), 40.0f);
}

TEST_F(ControlledCameraTest, SavedStateOneWinsOverTheSourceCamera) {
  const float position[3] = {1.0f, 2.0f, 3.0f};
  WriteStartState(position, 0.8f, sizeof(ControlledCameraState) * 10);
  Camera source("Camera01");
  // The source stands at 99, so an X of 1 can come only from the file. Saved positions are already
  // in the camera's frame and are not swapped.
  source.m_mWorld._41 = 99.0f;
  CControlledCamera* camera = CControlledCamera::Instance(&source);
  EXPECT_FLOAT_EQ(camera->GetPosition().x, 1.0f);
  EXPECT_FLOAT_EQ(camera->GetPosition().z, 3.0f);
  EXPECT_FLOAT_EQ(camera->GetMoveSpeed(), 175.0f);
  EXPECT_FLOAT_EQ(camera->GetFov(), 0.8f);
  EXPECT_NEAR(camera->GetProjection()._22, 1.0f / std::tan(0.4f), 1e-5);  // the restored view is in force
  EXPECT_NEAR(camera->GetOrientation()._11, std::cos(0.5f), 1e-6);
}

TEST_F(ControlledCameraTest, ShortStatesFileFillsOnlyWhatItHolds) {
  const float position[3] = {4.0f, 5.0f, 6.0f};
  WriteStartState(position, 0.8f, 200);  // record 1's valid byte (236) lies past the end
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  // The part that was read stays in the record, while the bytes past the end remain zero. That
  // leaves the record not valid, and its position is not used.
  EXPECT_FLOAT_EQ(camera->GetState(1).position[1], 5.0f);
  EXPECT_EQ(camera->GetState(1).valid, 0);
  EXPECT_FLOAT_EQ(camera->GetFarPlane(), 260000.0f);  // so it starts as a camera without a file
}

TEST_F(ControlledCameraTest, StatesSurviveTheCameraThroughTheFile) {
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  camera->SetPosition(D3DXVECTOR3(7.0f, 8.0f, 9.0f));
  camera->SetFov(0.9f);
  camera->SaveState(3);
  // Record 1 is saved as well because it is the one the next camera starts from; record 3 needs an
  // explicit RestoreState.
  camera->SaveState(1);
  CControlledCamera::SetGlobal(nullptr);  // writes the file

  camera = CControlledCamera::Instance(nullptr);
  EXPECT_FLOAT_EQ(camera->GetPosition().y, 8.0f);
  // The camera is moved away first, so that the restored position shows.
  camera->SetPosition(D3DXVECTOR3(0.0f, 0.0f, 0.0f));
  camera->SetNearPlane(42.0f);
  camera->RestoreState(3);
  EXPECT_FLOAT_EQ(camera->GetPosition().z, 9.0f);
  EXPECT_FLOAT_EQ(camera->GetFov(), 0.9f);
  EXPECT_FLOAT_EQ(camera->GetNearPlane(), 42.0f);  // planes are not restored
}

// A states file is a few hundred bytes: one past the 1 MiB bound is not read, as if there were none,
// and the log says why; one at the bound still is.
TEST_F(ControlledCameraTest, AStatesFilePastTheBoundIsNotRead) {
  const uint64_t kBound = 1u << 20;
  for (const uint64_t size : {kBound, kBound + 1}) {
    SCOPED_TRACE(size);
    // The order matters from the second round on: letting the old camera go writes the states
    // file, so this must come before the big file is made, and before the log is cleared so that
    // older lines do not count.
    CControlledCamera::SetGlobal(nullptr);
    ResetMainLog();
    const float position[3] = {1.0f, 2.0f, 3.0f};
    // The valid records stand at the front and the rest is filler up to the size. The size alone
    // therefore decides whether record 1 is used.
    ASSERT_TRUE(MakeSparseFile(CControlledCamera::kStatesFile, size, StartStates(position, 0.8f)));
    CControlledCamera* camera = CControlledCamera::Instance(nullptr);
    const std::string line = "ERROR: '" + std::string(CControlledCamera::kStatesFile) + "' is " +
                             std::to_string(size) + " bytes, more than the 1048576 it may have; not used\n";
    const bool read = size <= kBound;
    EXPECT_EQ(camera->GetState(1).valid, read ? 1 : 0);
    EXPECT_FLOAT_EQ(camera->GetPosition().x, read ? 1.0f : 0.0f);
    // 70000 is the far plane of a camera that started from a saved record, 260000 that of one that
    // found none.
    EXPECT_FLOAT_EQ(camera->GetFarPlane(), read ? 70000.0f : 260000.0f);
    // The line must be there exactly when the file was not read, so its absence is checked at the
    // bound too.
    EXPECT_EQ(GetMainLog()->GetText().find(line) != std::string::npos, !read) << GetMainLog()->GetText();
  }
}

// A FIFO named like the states file would hold a blocking open for ever: it is neither read nor
// written, and the camera starts as one without a file.
TEST_F(ControlledCameraTest, AStatesFileThatIsAFifoIsLeftAlone) {
  ASSERT_EQ(mkfifo(CControlledCamera::kStatesFile, 0644), 0);
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  EXPECT_FLOAT_EQ(camera->GetFarPlane(), 260000.0f);
  // A valid record gives the camera something to save when it goes. Opening a FIFO for writing
  // blocks as long as nobody reads from it, so a plain open would hang the test here.
  camera->SaveState(1);
  CControlledCamera::SetGlobal(nullptr);  // the write finds the FIFO
  struct stat st {};
  ASSERT_EQ(stat(CControlledCamera::kStatesFile, &st), 0);
  // The FIFO must also not be replaced by a regular file.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ControlledCameraTest, KeysMoveByTheSpeedAndCapsLockByAFifth) {
  HWND hWnd = MakeWindow();
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  camera->SetWindow(hWnd);
  // An injected key stays down until it is released, so it counts in each tick between the two
  // calls.
  platform_testing::InjectKey(VK_UP, true);
  camera->HandleInput();
  EXPECT_FLOAT_EQ(camera->GetPosition().z, 40.0f);  // forward is +Z of the camera frame
  platform_testing::InjectKey(VK_UP, false);
  // Pressed and released: what counts is the toggled state of Caps Lock, not the key being held.
  // It slows the End key's move from 40 to 40 / 5 = 8.
  platform_testing::InjectKey(VK_CAPITAL, true);
  platform_testing::InjectKey(VK_CAPITAL, false);
  platform_testing::InjectKey(VK_END, true);
  camera->HandleInput();
  EXPECT_FLOAT_EQ(camera->GetPosition().y, 8.0f);
  platform_testing::InjectKey(VK_END, false);

  // Outside the window nothing applies, and mouse movement made there is dropped.
  SetCursorPos(1000, 900);
  // The cursor is now outside the 800 × 600 window, so neither the key nor the drag may act.
  platform_testing::InjectKey(VK_UP, true);
  platform_testing::InjectMouseButton(0, true);
  platform_testing::InjectMouseMove(50, 0);
  camera->HandleInput();
  EXPECT_FLOAT_EQ(camera->GetPosition().z, 40.0f);
  platform_testing::InjectKey(VK_UP, false);
  SetCursorPos(400, 300);
  // Back inside with the left button still down. Had the 50 pixels been kept, they would turn the
  // view by 50 × 0.002 = 0.1 and _11 would fall to 0.995.
  camera->HandleInput();
  EXPECT_FLOAT_EQ(camera->GetOrientation()._11, 1.0f);
}

TEST_F(ControlledCameraTest, DraggingTurnsTheViewAndPinsTheCursor) {
  HWND hWnd = MakeWindow();
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  camera->SetWindow(hWnd);
  platform_testing::InjectMouseButton(0, true);
  // The injected move also takes the cursor from 400 to 500 before the first tick sees the button
  // down, so 500 is the point it is held at.
  platform_testing::InjectMouseMove(100, 0);
  camera->HandleInput();
  EXPECT_NEAR(camera->GetOrientation()._11, std::cos(0.2f), 1e-5);  // yaw 100 × 0.002
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 500);  // held where the drag's first tick found it
  // This takes the cursor to 530; the tick must use the movement and put the cursor back to 500.
  platform_testing::InjectMouseMove(30, 0);
  camera->HandleInput();
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 500);
  // Ending the drag must not make the cursor jump either.
  platform_testing::InjectMouseButton(0, false);
  camera->HandleInput();
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 500);
}

TEST_F(ControlledCameraTest, DigitsRestoreControlDigitsSaveShiftDigitsForget) {
  HWND hWnd = MakeWindow();
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  camera->SetWindow(hWnd);
  camera->SetPosition(D3DXVECTOR3(1.0f, 1.0f, 1.0f));
  // The modifier picks the action for the same digit: with Ctrl the tick saves, alone it restores,
  // with Shift it clears the valid flag. The digit is released after each tick so that the next
  // press is a new one.
  platform_testing::InjectKey(VK_CONTROL, true);
  platform_testing::InjectKey('3', true);
  camera->HandleInput();
  platform_testing::InjectKey('3', false);
  platform_testing::InjectKey(VK_CONTROL, false);
  EXPECT_EQ(camera->GetState(3).valid, 1);

  // Away from the saved (1, 1, 1), so that a restore can be seen.
  camera->SetPosition(D3DXVECTOR3(5.0f, 5.0f, 5.0f));
  platform_testing::InjectKey('3', true);
  camera->HandleInput();
  platform_testing::InjectKey('3', false);
  EXPECT_FLOAT_EQ(camera->GetPosition().x, 1.0f);

  platform_testing::InjectKey(VK_SHIFT, true);
  platform_testing::InjectKey('3', true);
  camera->HandleInput();
  platform_testing::InjectKey('3', false);
  platform_testing::InjectKey(VK_SHIFT, false);
  EXPECT_EQ(camera->GetState(3).valid, 0);
}

}  // namespace

namespace {

TEST_F(ControlledCameraTest, InputTicksComeFromOneTwentyMillisecondTimer) {
  // The clock is taken over before a camera exists, so the timer counts in manual time from its
  // start.
  platform_testing::UseManualClock();
  HWND hWnd = MakeWindow();
  CControlledCamera::Instance(nullptr);
  // The first camera is replaced by a second. If each had its own timer, the step at 21 ms would
  // be 80 and not 40.
  CControlledCamera::SetGlobal(nullptr);
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);  // a second camera: still one timer
  camera->SetWindow(hWnd);
  platform_testing::InjectKey(VK_UP, true);
  // Empties the message queue; the timer's ticks come through it, so no tick happens between two
  // pumps.
  auto pump = [] {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  };
  // No time has passed, so the held key must not have moved the camera yet.
  pump();
  EXPECT_FLOAT_EQ(camera->GetPosition().z, 0.0f);
  platform_testing::AdvanceClockMs(21);
  pump();
  EXPECT_FLOAT_EQ(camera->GetPosition().z, 40.0f);
  // The clock stands at 41 ms, just past the second period at 40, so exactly one more tick is due.
  platform_testing::AdvanceClockMs(20);
  pump();
  EXPECT_FLOAT_EQ(camera->GetPosition().z, 80.0f);
  platform_testing::InjectKey(VK_UP, false);
}

}  // namespace

TEST_F(ControlledCameraTest, PitchStopsJustBeforeTheVerticalAndCapsLockLeavesTurnsAlone) {
  HWND hWnd = MakeWindow();
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  camera->SetWindow(hWnd);
  platform_testing::InjectMouseButton(0, true);
  // Level view: 1.5707964 to the vertical. -790 × 0.002 would end 0.0108 rad past the 0.01 limit.
  platform_testing::InjectMouseMove(0, -790);
  camera->HandleInput();
  D3DXVECTOR3 f, z(0, 0, 1);
  // Turns the frame's forward axis by the orientation, which gives the look direction; the Y of
  // the result is the sine of the pitch.
  D3DXVec3TransformCoord(&f, &z, &camera->GetOrientation());
  // A turn past the limit is refused as a whole and not cut down to it: the view is still exactly
  // level.
  EXPECT_NEAR(f.y, 0.0f, 1e-7);
  EXPECT_NEAR(f.z, 1.0f, 1e-7);
  SetCursorPos(400, 300);
  platform_testing::InjectMouseMove(0, -780);  // ends 0.0108 rad from the vertical: allowed
  camera->HandleInput();
  D3DXVec3TransformCoord(&f, &z, &camera->GetOrientation());
  // acos(|f.y|) is the angle left to the vertical: 1.5707964 - 780 × 0.002 = 0.0107964. The
  // tolerance is wide because acos is steep near 1, where one float step is already some 0.000005
  // rad.
  EXPECT_NEAR(std::acos(std::fabs(f.y)), 0.0107964f, 1e-4);
  platform_testing::InjectMouseButton(0, false);
  camera->HandleInput();

  // Caps Lock: the same drag turns by the same angle.
  CControlledCamera::SetGlobal(nullptr);
  // No state was saved, so the file the old camera left has no valid record 1 and the new one
  // starts level.
  camera = CControlledCamera::Instance(nullptr);
  camera->SetWindow(hWnd);
  SetCursorPos(400, 300);
  camera->HandleInput();  // takes the mouse totals so far
  platform_testing::InjectKey(VK_CAPITAL, true);
  platform_testing::InjectKey(VK_CAPITAL, false);
  platform_testing::InjectMouseButton(0, true);
  platform_testing::InjectMouseMove(100, 0);
  camera->HandleInput();
  // The full 100 × 0.002 = 0.2; slowed to a fifth like the moves, the turn would be 0.04.
  EXPECT_NEAR(camera->GetOrientation()._11, std::cos(0.2f), 1e-5);
  platform_testing::InjectMouseButton(0, false);
}

TEST_F(ControlledCameraTest, PanStrafeAndTheWheelWinningOverTheKeys) {
  HWND hWnd = MakeWindow();
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  camera->SetWindow(hWnd);
  // Right button: along the camera's right (+X) and down its up axis, 0.3 × speed per pixel.
  platform_testing::InjectMouseButton(1, true);
  platform_testing::InjectMouseMove(10, 5);
  camera->HandleInput();
  platform_testing::InjectMouseButton(1, false);
  // 10 pixels × 40 × 0.3 = 120 to the right. The 5 pixels downwards give -60 on Y, since screen Y
  // grows downwards and the frame's Y upwards.
  EXPECT_NEAR(camera->GetPosition().x, 10 * 40 * 0.3f, 1e-3);
  EXPECT_NEAR(camera->GetPosition().y, -5 * 40 * 0.3f, 1e-3);
  EXPECT_EQ(camera->GetOrientation()._11, 1.0f);  // no turn

  camera->SetPosition(D3DXVECTOR3(0, 0, 0));
  platform_testing::InjectKey(VK_LEFT, true);
  camera->HandleInput();
  EXPECT_FLOAT_EQ(camera->GetPosition().x, -40.0f);
  platform_testing::InjectKey(VK_LEFT, false);
  // Two ticks to the right from -40: -40 + 40 + 40 = 40.
  platform_testing::InjectKey(VK_RIGHT, true);
  camera->HandleInput();
  camera->HandleInput();
  EXPECT_FLOAT_EQ(camera->GetPosition().x, 40.0f);
  platform_testing::InjectKey(VK_RIGHT, false);

  // A wheel notch with the forward key held: the wheel's step only.
  platform_testing::InjectKey(VK_UP, true);
  platform_testing::InjectMouseWheel(120);
  camera->HandleInput();
  // 40 × 120 × 0.05 = 240; with the key added it would be 280, which is reached only by the next
  // tick.
  EXPECT_FLOAT_EQ(camera->GetPosition().z, 40 * 120 * 0.05f);
  camera->HandleInput();  // the wheel is still: the key moves
  EXPECT_FLOAT_EQ(camera->GetPosition().z, 40 * 120 * 0.05f + 40.0f);
  platform_testing::InjectKey(VK_UP, false);
}

TEST_F(ControlledCameraTest, MiddleButtonOrbitsTheOriginWithNothingSelected) {
  HWND hWnd = MakeWindow();
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  camera->SetWindow(hWnd);
  // 100 in front of the origin along the frame's forward axis, so the distance to the pivot is 100
  // and the view already faces it.
  camera->SetPosition(D3DXVECTOR3(0, 0, -100));
  platform_testing::InjectMouseButton(2, true);
  platform_testing::InjectMouseMove(100, 0);
  camera->HandleInput();
  platform_testing::InjectMouseButton(2, false);
  const D3DXVECTOR3& p = camera->GetPosition();
  EXPECT_NEAR(D3DXVec3Length(&p), 100.0f, 1e-3);
  // The drag turns by 100 × 0.002 = 0.2, so the camera moves 100 × sin(0.2) = 19.87 sideways. fabs
  // leaves the side open.
  EXPECT_NEAR(std::fabs(p.x), 100.0f * std::sin(0.2f), 1e-3);
  EXPECT_NEAR(camera->GetOrientation()._11, std::cos(0.2f), 1e-5);
  // The camera still faces the pivot: its forward axis and the way to the origin agree.
  D3DXVECTOR3 f, z(0, 0, 1);
  D3DXVec3TransformNormal(&f, &z, &camera->GetOrientation());
  // The forward axis has length 1 and the position length 100, so -100 is reached only when the
  // two point in opposite directions.
  EXPECT_NEAR(D3DXVec3Dot(&f, &p), -100.0f, 1e-2);
}

TEST_F(ControlledCameraTest, MiddleButtonOrbitsTheSelectedObject) {
  HWND hWnd = MakeWindow();
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  camera->SetWindow(hWnd);
  // World (10, 50, 0) is (10, 0, 50) in the camera's frame; the camera stands 100 before it.
  GeomObject* pPivot = new GeomObject("Pivot");
  D3DXMatrixTranslation(&pPivot->m_mWorld, 10, 50, 0);
  // The pivot is taken from the overlay's selection, whose world position has to be swapped into
  // the camera's frame before it can be used.
  ObjectInfoOverlay::Instance()->SetSelected(pPivot);
  camera->SetPosition(D3DXVECTOR3(10, 0, -50));
  platform_testing::InjectMouseButton(2, true);
  platform_testing::InjectMouseMove(100, 0);
  camera->HandleInput();
  platform_testing::InjectMouseButton(2, false);
  delete pPivot;
  // The overlay is shared by the whole process; without this the selection would still be there
  // for the next test.
  ObjectInfoOverlay::DestroyInstance();

  // Everything is measured from the pivot: a mix-up of the two frames would orbit (10, 50, 0) and
  // change this distance from 100.
  const D3DXVECTOR3 offset = camera->GetPosition() - D3DXVECTOR3(10, 0, 50);
  EXPECT_NEAR(D3DXVec3Length(&offset), 100.0f, 1e-3);
  EXPECT_NEAR(std::fabs(offset.x), 100.0f * std::sin(0.2f), 1e-3);
  // A sideways drag turns about the vertical axis, so the height over the pivot stays.
  EXPECT_NEAR(offset.y, 0.0f, 1e-4);
  D3DXVECTOR3 f, z(0, 0, 1);
  D3DXVec3TransformNormal(&f, &z, &camera->GetOrientation());
  EXPECT_NEAR(D3DXVec3Dot(&f, &offset), -100.0f, 1e-2);
}

TEST_F(ControlledCameraTest, OrbitCameraKeysPolarLimitsAndSavedRecords) {
  HWND hWnd = MakeWindow();
  // Both camera classes share the one global, which is why this returns the base type. The cast
  // below holds because the orbiting class created the camera here.
  CControlledCamera* global = CRoundControlledCamera::Instance(true);
  EXPECT_EQ(CRoundControlledCamera::Instance(false), global);
  auto* camera = static_cast<CRoundControlledCamera*>(global);
  camera->SetWindow(hWnd);
  auto length = [](const D3DXVECTOR3& v) { return D3DXVec3Length(&v); };
  EXPECT_EQ(camera->GetPosition(), D3DXVECTOR3(0, 0, 20000));
  EXPECT_EQ(camera->GetDirection(), D3DXVECTOR3(0, 1, 0));
  // Delete and Shift are the other way round from the free camera, so the check must go to the
  // overriding method.
  EXPECT_TRUE(camera->IsControlKey(VK_DELETE));
  EXPECT_FALSE(camera->IsControlKey(VK_SHIFT));

  // Re-aimed at the middle of the limits, measured from the way to the centre.
  camera->SetPolarLimits(0.5f, 1.5f);
  const D3DXVECTOR3 toCentre(0, 0, -1);
  EXPECT_NEAR(std::acos(D3DXVec3Dot(&toCentre, &camera->GetDirection())), 1.0f, 1e-5);

  // Left turns the position about an axis through the origin: the distance stays.
  platform_testing::InjectKey(VK_LEFT, true);
  camera->HandleInput();
  platform_testing::InjectKey(VK_LEFT, false);
  EXPECT_NEAR(length(camera->GetPosition()), 20000.0f, 0.5f);
  // The chord of the 0.01 turn is 2 × 20000 × sin(0.005) = 200.
  EXPECT_NEAR(length(camera->GetPosition() - D3DXVECTOR3(0, 0, 20000)), 200.0f, 1.0f);  // 0.01 rad
  EXPECT_NEAR(length(camera->GetDirection()), 1.0f, 1e-5);

  // End moves 100 away from the centre.
  const float before = length(camera->GetPosition());
  platform_testing::InjectKey(VK_END, true);
  camera->HandleInput();
  platform_testing::InjectKey(VK_END, false);
  EXPECT_NEAR(length(camera->GetPosition()), before + 100.0f, 0.01f);

  // Ctrl+1 saves; the file written when the camera goes gives the next one its pose.
  const D3DXVECTOR3 saved = camera->GetPosition(), savedDirection = camera->GetDirection();
  platform_testing::InjectKey(VK_CONTROL, true);
  platform_testing::InjectKey('1', true);
  camera->HandleInput();
  platform_testing::InjectKey('1', false);
  platform_testing::InjectKey(VK_CONTROL, false);
  // Moving to distance 500 after the save shows that the file holds the saved record and not the
  // last pose.
  camera->SetDistance(500.0f);
  EXPECT_NEAR(length(camera->GetPosition()), 500.0f, 1e-3);
  CControlledCamera::SetGlobal(nullptr);
  camera = static_cast<CRoundControlledCamera*>(CRoundControlledCamera::Instance(true));
  // The floats go through the file unchanged, so the pose must match exactly.
  EXPECT_EQ(camera->GetPosition(), saved);
  EXPECT_EQ(camera->GetDirection(), savedDirection);
  // The view looks along the direction with the camera at its position.
  D3DXVECTOR3 look(camera->GetView()._13, camera->GetView()._23, camera->GetView()._33);
  // The third column of the view is its forward axis; two unit vectors with a dot product of 1
  // point the same way.
  EXPECT_NEAR(D3DXVec3Dot(&look, &savedDirection), 1.0f, 1e-5);
}

// Row four is minus the dot product of the eye (2, 3, 4) with each axis: (1, 0, 0) gives -2, (0,
// 0, 1) gives -4 and (0, 1, 0) gives -3. The axes come in column order, and the swapped Y and Z
// show that row four follows them and is not just the negated eye.
TEST(MakeViewMatrix, ColumnsAreTheAxesAndRowFourTheEye) {
  D3DXMATRIX view;
  MakeViewMatrix(&view, D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(2, 3, 4));
  EXPECT_EQ(view, D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, -2, -4, -3, 1));
}
