// The module's entry run in this process: the command line comes from the seam, owner and parent
// windows are this thread's, named by the low 32 bits of their handles.
#include <commctrl.h>
#include <olectl.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Localization.h"
#include "Log.h"
#include "ScreensaverModule.h"

namespace {

// Calls the module's entry function in the test process and checks what each kind of command line
// leads to: the settings dialog, the password call into MPR.DLL, or a preview child inside a
// parent window. The entry does not return while its window is up, so a test arranges beforehand
// what ends it: a callback for the next dialog, or a message posted to the parent. The preview
// tests get their findings from the parent's window procedure through globals, and clear g_checked
// before each run.
std::string Number(HWND hwnd) {
  return std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)));
}

class Module : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::UseFreshRoot(); }
  void TearDown() override {
    ResetLocalization();
    platform_testing::ResetAll();
  }
  // The text goes in through SetCommandLine, so the entry's own command-line argument is null. A
  // quit message left in this thread's queue would end the next run's message loop at once; other
  // messages stay queued.
  int Run(const std::string& line) {
    platform_testing::SetCommandLine(line);
    const int code = ScreensaverModuleMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWNORMAL);
    // The settings dialog's destruction posts the quit message for a loop the module no longer has.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    return code;
  }
};

TEST_F(Module, SettingsDialogIsOwnedByTheCommandLinesWindow) {
  HWND owner = CreateWindowExA(0, "Static", "Display Properties", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                               nullptr, nullptr, nullptr);
  // The first path is quoted and holds a slash followed by a space, which must not be taken for a
  // switch. The number may follow "/c" after a colon or a space, and a line with no switch opens
  // the settings without an owner.
  const struct {
    std::string line;
    HWND owner;
  } cases[] = {
      {"\"C:\\Windows\\Vellin -Garden/ 3D.scr\" /c:" + Number(owner), owner},
      {"module.scr /c " + Number(owner), owner},
      {"", nullptr},
      {"module.scr", nullptr},
  };
  // Nothing is reset between the cases, so the platform's records pile up: after the third case
  // there are three dialogs and three security calls.
  size_t runs = 0;
  for (const auto& c : cases) {
    // 1 is neither null nor the real owner, so a callback that did not run cannot pass the
    // comparison below.
    HWND seenOwner = reinterpret_cast<HWND>(1);
    bool ownerDisabled = false;
    platform_testing::OnNextDialog([&](HWND dialog) {
      seenOwner = GetWindow(dialog, GW_OWNER);
      // A modal dialog disables its owner while it is up. This has to be read here, since the
      // owner is enabled again once the dialog ends.
      ownerDisabled = c.owner && !IsWindowEnabled(c.owner);
      EXPECT_EQ(platform_testing::ComInitializeBalance(), 1);
      platform_testing::PressDialogButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(Run(c.line), 0) << c.line;
    EXPECT_EQ(seenOwner, c.owner) << c.line;
    EXPECT_EQ(ownerDisabled, c.owner != nullptr) << c.line;
    ++runs;
    auto shown = platform_testing::DialogsShown();
    ASSERT_EQ(shown.size(), runs) << c.line;
    EXPECT_EQ(shown.back().templateName, "#2003");
    EXPECT_EQ(shown.back().result, 0);
    EXPECT_EQ(platform_testing::ComInitializeBalance(), 0) << c.line;
    // Each run stands for a process of its own: each sets the security and the controls once.
    auto security = platform_testing::ComSecurityCalls();
    ASSERT_EQ(security.size(), runs);
    EXPECT_EQ(security.back().authServiceCount, -1);
    EXPECT_EQ(security.back().authenticationLevel, static_cast<DWORD>(RPC_C_AUTHN_LEVEL_DEFAULT));
    EXPECT_EQ(security.back().impersonationLevel, static_cast<DWORD>(RPC_C_IMP_LEVEL_IMPERSONATE));
    EXPECT_EQ(security.back().capabilities, static_cast<DWORD>(EOAC_NONE));
    EXPECT_EQ(platform_testing::CommonControlsRequested(), std::vector<DWORD>(runs, ICC_BAR_CLASSES));
  }
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

// A number that names no window still shows the dialog, without an owner, and the log says why.
TEST_F(Module, SettingsDialogForAWindowThatIsNotThereHasNoOwner) {
  // The second number is the largest 32-bit value, which the log must show unchanged and not as
  // -1.
  for (const char* number : {"5", "4294967295"}) {
    SCOPED_TRACE(number);
    platform_testing::ResetAll();
    ResetMainLog();
    ASSERT_FALSE(IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(number)))));
    HWND seenOwner = reinterpret_cast<HWND>(1);
    platform_testing::OnNextDialog([&](HWND dialog) {
      seenOwner = GetWindow(dialog, GW_OWNER);
      platform_testing::PressDialogButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(Run(std::string("module.scr /c:") + number), 0);
    ASSERT_EQ(platform_testing::DialogsShown().size(), 1u);
    EXPECT_EQ(platform_testing::DialogsShown()[0].templateName, "#2003");
    EXPECT_EQ(seenOwner, nullptr);
    EXPECT_NE(GetMainLog()->GetText().find(
                  std::string("Warning: the owner window ") + number +
                  " of the command line does not exist; the settings dialog has no owner\n"),
              std::string::npos)
        << GetMainLog()->GetText();
  }
}

TEST_F(Module, ModesWithoutWindowsEndAtOnce) {
  std::vector<std::string> calls;
  const struct {
    const char* line;
    bool withLibrary;
    std::vector<std::string> calls;
  } cases[] = {
      {"module.scr /t", true, {}},
      {"module.scr /A", false, {}},  // no MPR.DLL: nothing happens
      {"module.scr /a 77", true, {"SCRSAVE owner=0 0 0"}},
      {"module.scr /p", true, {}},  // no parent: the preview cannot be made
  };
  // The double is a plain function pointer, so its lambda cannot capture and reaches the local
  // vector through this static. The assignment is separate because a static is initialised once,
  // while the vector is new on each run of the test.
  static std::vector<std::string>* s_calls = nullptr;
  s_calls = &calls;
  for (const auto& c : cases) {
    platform_testing::ResetAll();
    calls.clear();
    // The /t and /p cases register the library too, so an empty list there shows that the mode
    // made no call, not that the library was absent.
    if (c.withLibrary) {
      DWORD(WINAPI * change)(LPCSTR, HWND, DWORD, DWORD) = [](LPCSTR key, HWND owner, DWORD a, DWORD b) -> DWORD {
        s_calls->push_back(std::string(key) + " owner=" + std::to_string(reinterpret_cast<uintptr_t>(owner)) + " " +
                           std::to_string(a) + " " + std::to_string(b));
        return 0;
      };
      platform_testing::RegisterLibraryDouble("MPR.DLL", {{"PwdChangePasswordA", change}});
    }
    EXPECT_EQ(Run(c.line), 0) << c.line;
    EXPECT_EQ(calls, c.calls) << c.line;
    EXPECT_TRUE(platform_testing::DialogsShown().empty()) << c.line;
  }
}

// The picture's own pixel at (x, y), upright.
COLORREF PicturePixel(IPicture* picture, int x, int y) {
  OLE_HANDLE handle = 0;
  picture->get_Handle(&handle);
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(handle)));
  const COLORREF c = GetPixel(memory, x, y);
  // A bitmap can be selected into one device context at a time, so it is taken out again for the
  // next call to use.
  SelectObject(memory, old);
  DeleteDC(memory);
  return c;
}

// A COLORREF keeps red in its low byte, while a surface pixel keeps blue there. RGB(0x12, 0x34,
// 0x56) is 0x563412 as a COLORREF and becomes 0x123456.
uint32_t AsSurfacePixel(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

std::vector<uint32_t> g_painted[2];
bool g_checked = false, g_validated = false;

// The parent looks at its preview child when told to, then goes away like the control panel.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The message is posted before the module starts, so the module's own loop dispatches it, when
  // the preview child should already exist.
  if (msg == WM_APP) {
    HWND preview = GetWindow(hwnd, GW_CHILD);
    for (auto& painted : g_painted) {
      InvalidateRect(preview, nullptr, TRUE);
      // UpdateWindow has the paint message handled before it returns, so the surface read next
      // holds the finished painting.
      UpdateWindow(preview);
      painted = platform_testing::GetWindowSurface(preview).pixels;
    }
    RECT pending = {};
    // GetUpdateRect returns zero when nothing is left to paint, which means that the child
    // validated its area.
    g_validated = !GetUpdateRect(preview, &pending, FALSE);
    g_checked = preview != nullptr;
    // Takes the child down with the parent, which lets the module's entry return.
    DestroyWindow(hwnd);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Module, PreviewStretchesThePictureUprightUntilTheParentGoes) {
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &ParentProc;
  wc.lpszClassName = "PreviewParent";
  ASSERT_NE(RegisterClassExA(&wc), 0);
  // The module's picture, decoded as the module decodes it.
  HRSRC info = FindResourceA(nullptr, MAKEINTRESOURCEA(150), "JPEGFILE");
  ASSERT_NE(info, nullptr);
  const DWORD size = SizeofResource(nullptr, info);
  // CreateStreamOnHGlobal needs a movable block. The TRUE passed below hands the block to the
  // stream, so releasing the stream frees it and no GlobalFree follows.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(block), LockResource(LoadResource(nullptr, info)), size);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  IPicture* picture = nullptr;
  ASSERT_EQ(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture, reinterpret_cast<void**>(&picture)),
            S_OK);
  stream->Release();
  BITMAP bitmap = {};
  OLE_HANDLE handle = 0;
  picture->get_Handle(&handle);
  GetObjectA(reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(handle)), sizeof(bitmap), &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 152);
  EXPECT_EQ(bitmap.bmHeight, 112);

  // Parents of the picture's shape and of others: each axis is stretched on its own.
  const struct {
    int sx, sy;
  } shapes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 2}};
  for (const auto& shape : shapes) {
    const std::string what = std::to_string(shape.sx) + " x " + std::to_string(shape.sy);
    g_checked = false;
    // A popup without a border has a client area of the full window size, so {3, 1} gives a
    // preview of 456 x 112.
    const int width = 152 * shape.sx, height = 112 * shape.sy;
    HWND parent = CreateWindowExA(0, "PreviewParent", "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                                  nullptr, nullptr, nullptr);
    PostMessageA(parent, WM_APP, 0, 0);
    platform_testing::SetCommandLine("module.scr /p " + Number(parent));
    EXPECT_EQ(ScreensaverModuleMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWNORMAL), 0);
    ASSERT_TRUE(g_checked) << what;
    EXPECT_TRUE(g_validated);
    EXPECT_FALSE(IsWindow(parent));
    ASSERT_EQ(g_painted[0].size(), static_cast<size_t>(width * height)) << what;
    EXPECT_EQ(g_painted[0], g_painted[1]) << "a repaint draws the same pixels";
    // Whole-number factors repeat each source pixel, so (x, y) reappears at (x * sx, y * sy). For
    // {3, 1}, the point (40, 37) is index 37 * 456 + 120 = 16992. The samples include the
    // outermost rows and columns.
    for (int y : {0, 1, 37, 56, 90, 111})
      for (int x : {0, 1, 40, 76, 120, 151})
        EXPECT_EQ(g_painted[0][static_cast<size_t>(y * shape.sy * width + x * shape.sx)],
                  AsSurfacePixel(PicturePixel(picture, x, y)))
            << what << ": " << x << "," << y;
    EXPECT_EQ(platform_testing::ComInitializeBalance(), 0);
  }
  picture->Release();
}

// Without a picture the preview still validates what it has to paint.
TEST_F(Module, PreviewWithoutAPictureStillPaints) {
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &ParentProc;
  wc.lpszClassName = "PreviewParent";
  // The result is ignored because the test above may have registered the class already in this
  // process; the existing class serves as well.
  RegisterClassExA(&wc);
  platform_testing::FailNext("OleLoadPicture", 1, CTL_E_INVALIDPICTURE);
  g_checked = false;
  HWND parent = CreateWindowExA(0, "PreviewParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 60, 40, nullptr, nullptr,
                                nullptr, nullptr);
  PostMessageA(parent, WM_APP, 0, 0);
  platform_testing::SetCommandLine("module.scr /p " + Number(parent));
  EXPECT_EQ(ScreensaverModuleMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWNORMAL), 0);
  EXPECT_TRUE(g_checked);
  // An area left invalid would bring paint messages again and again, so the child must validate it
  // even with nothing to draw.
  EXPECT_TRUE(g_validated);
  EXPECT_FALSE(IsWindow(parent));
}

}  // namespace
