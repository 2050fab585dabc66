// What the screensaver module needs of the layer besides dialogs: COM security, string tables,
// the command line seam, faults of the adapter checks and window handles cut to 32 bits.
#include <d3d9.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

// The reset after each test drops the COM security state, the command line, the display setup and
// any fault not yet used.
class ModuleSupport : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }
};

TEST_F(ModuleSupport, ComSecurityIsSetOncePerProcess) {
  // Not read for its contents: its address is compared with the recorded one below.
  SOLE_AUTHENTICATION_SERVICE services[1] = {};
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
            S_OK);
  // The first call decides for the whole process, so other settings come too late.
  EXPECT_EQ(CoInitializeSecurity(nullptr, 1, services, nullptr, RPC_C_AUTHN_LEVEL_CONNECT,
                                 RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_DYNAMIC_CLOAKING, nullptr),
            RPC_E_TOO_LATE);
  // Refused calls are recorded too, with their arguments and result.
  auto calls = platform_testing::ComSecurityCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authServiceCount, -1);
  EXPECT_EQ(calls[0].authenticationLevel, static_cast<DWORD>(RPC_C_AUTHN_LEVEL_DEFAULT));
  EXPECT_EQ(calls[0].impersonationLevel, static_cast<DWORD>(RPC_C_IMP_LEVEL_IMPERSONATE));
  EXPECT_EQ(calls[0].capabilities, static_cast<DWORD>(EOAC_NONE));
  EXPECT_EQ(calls[1].authServices, static_cast<void*>(services));
  EXPECT_EQ(calls[1].capabilities, static_cast<DWORD>(EOAC_DYNAMIC_CLOAKING));
  EXPECT_EQ(calls[1].result, RPC_E_TOO_LATE);
  // A process starting afresh may set it again.
  platform_testing::ResetAll();
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr), S_OK);
}

TEST_F(ModuleSupport, LoadStringReadsTheStringTable) {
  // The returned length leaves out the terminator, while size includes it: a size of 7 leaves room
  // for the 6 letters of "Vellin".
  const struct {
    UINT id;
    int size;
    int length;
    const char* text;
  } cases[] = {
      {1, 64, 28, "Vellin Garden 3D Screensaver"},
      {1, 7, 6, "Vellin"},  // truncated to the buffer
      {7, 64, 17, "Tab\there \"quoted\""},
      {16, 64, 7, "Sixteen"},
      {8, 64, 0, ""},  // the malformed line holds nothing
      {2, 64, 0, ""},
  };
  // Throws away earlier output, so the trace read at the end comes from the calls of this test.
  platform_testing::TakeDebugOutput();
  for (const auto& c : cases) {
    // The starting text shows that an id without a string still empties the buffer.
    char buffer[64] = "unchanged";
    EXPECT_EQ(LoadStringA(nullptr, c.id, buffer, c.size), c.length) << c.id;
    EXPECT_STREQ(buffer, c.text) << c.id;
  }
  // Left by the last row of the table, whose id has no string; a row that succeeds should not be
  // put after it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // Room for the terminator alone: nothing is copied, but the buffer is still ended.
  char one[1] = {'x'};
  EXPECT_EQ(LoadStringA(nullptr, 1, one, 1), 0);
  EXPECT_EQ(one[0], 0);
  auto trace = platform_testing::TakeDebugOutput();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "String table #1: line 5: expected an id and a text in quotes\n");
}

TEST_F(ModuleSupport, CommandLineSeamHoldsUntilReset) {
  // Copied into a string, so the comparison after the reset does not depend on the old pointer.
  const std::string own = GetCommandLineA();
  platform_testing::SetCommandLine("\"C:\\Some Folder\\module.scr\" /c:3344");
  EXPECT_STREQ(GetCommandLineA(), "\"C:\\Some Folder\\module.scr\" /c:3344");
  platform_testing::ResetAll();
  EXPECT_EQ(GetCommandLineA(), own);
}

// Chosen checks fail: the second adapter's only, and CreateDevice's own checks use no fault.
TEST_F(ModuleSupport, AdapterCheckFaultsFailExactlyTheChosenCalls) {
  platform_testing::DisplayConfiguration config;
  platform_testing::VirtualAdapter second;
  second.monitors[0].deviceName = "\\\\.\\DISPLAY2";
  // Placed to the right of a 1920-wide desktop and not primary.
  second.monitors[0].primary = false;
  second.monitors[0].left = 1920;
  config.adapters.push_back(second);
  platform_testing::SetDisplayConfiguration(config);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  const struct {
    const char* name;
    std::function<HRESULT(UINT adapter)> check;
  } cases[] = {
      {"IDirect3D9::CheckDeviceType",
       [d3d](UINT a) { return d3d->CheckDeviceType(a, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE); }},
      {"IDirect3D9::CheckDeviceFormat",
       [d3d](UINT a) {
         return d3d->CheckDeviceFormat(a, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                       D3DFMT_D24S8);
       }},
      {"IDirect3D9::CheckDepthStencilMatch",
       [d3d](UINT a) {
         return d3d->CheckDepthStencilMatch(a, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8);
       }},
  };
  for (const auto& c : cases) {
    // Lets one call through and then fails one. The count goes by calls, not by adapter, so the
    // order below matters: adapter 0 passes, adapter 1 fails, and the repeated check of adapter 1
    // passes again.
    platform_testing::FailAfter(c.name, 1, 1, D3DERR_NOTAVAILABLE);
    EXPECT_EQ(c.check(0), S_OK) << c.name;
    EXPECT_EQ(c.check(1), D3DERR_NOTAVAILABLE) << c.name;
    EXPECT_EQ(c.check(1), S_OK) << c.name;
  }
  // Both faults are armed before the device is created and must still be waiting afterwards; the
  // two checks at the end use them up.
  platform_testing::FailNext("IDirect3D9::CheckDeviceType", 1, D3DERR_NOTAVAILABLE);
  platform_testing::FailNext("IDirect3D9::CheckDepthStencilMatch", 1, D3DERR_NOTAVAILABLE);
  D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(64, 32);
  // Asks for a depth buffer, so that creating the device involves the depth formats as well.
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
            S_OK);
  device->Release();
  EXPECT_EQ(cases[0].check(0), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(cases[2].check(0), D3DERR_NOTAVAILABLE);
  // Released last because the lambdas in the table hold the plain pointer without a reference of
  // their own.
  d3d->Release();
}

// Keeps the low 32 bits and clears the rest, as storing a handle in a 32-bit number does:
// 0x123400010020 becomes 0x00010020.
HWND Cut(HWND hwnd) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)))); }

// Closes the dialog with 5 as soon as it starts, so a result of 5 would show that the dialog did
// open.
INT_PTR CALLBACK EndAtOnce(HWND dialog, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_INITDIALOG) EndDialog(dialog, 5);
  return msg == WM_INITDIALOG;
}

TEST_F(ModuleSupport, WindowsAreFoundByTheLow32BitsOfTheirHandles) {
  HWND owner = CreateWindowExA(0, "Static", "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  // If the upper bits were zero, cutting would change nothing and the rest of the test would prove
  // nothing.
  ASSERT_NE(Cut(owner), owner) << "handles carry the process in their upper bits";
  EXPECT_TRUE(IsWindow(Cut(owner)));
  HWND child = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, Cut(owner), nullptr, nullptr,
                               nullptr);
  ASSERT_NE(child, nullptr);
  // The child was created with the cut handle, yet its parent is reported by the full one.
  EXPECT_EQ(GetParent(child), owner);
  EXPECT_TRUE(IsChild(owner, child));

  HWND dialogOwner = nullptr;
  bool ownerDisabled = false;
  // Runs while the dialog is open, which is the time when the owner is disabled. Pressing OK sends
  // WM_COMMAND, the dialog procedure ends with IDOK, and DialogBoxParamA can return.
  platform_testing::OnNextDialog([&](HWND dialog) {
    dialogOwner = GetWindow(dialog, GW_OWNER);
    ownerDisabled = !IsWindowEnabled(owner);
    platform_testing::PressDialogButton(dialog, IDOK);
  });
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(300), Cut(owner),
                            [](HWND d, UINT msg, WPARAM wParam, LPARAM) -> INT_PTR {
                              if (msg == WM_COMMAND) EndDialog(d, LOWORD(wParam));
                              return msg == WM_INITDIALOG || msg == WM_COMMAND;
                            },
                            0),
            IDOK);
  EXPECT_EQ(dialogOwner, owner);
  EXPECT_TRUE(ownerDisabled);
  // The owner must be enabled again once the dialog has closed.
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_TRUE(PostMessageA(Cut(owner), WM_USER + 5, 1, 2));
  MSG msg{};
  // The filter takes this one message, so others waiting in the queue do not disturb the check
  // that it carries the full handle.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, owner);

  // A number that names no window.
  HWND none = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0000u));
  EXPECT_FALSE(IsWindow(none));
  SetLastError(0);
  // An owner that names no window gives 0 and the dialog does not run, or EndAtOnce would have
  // made it 5.
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(300), none, &EndAtOnce, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 1, 1, none, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // Destroying the owner takes its child window with it.
  DestroyWindow(owner);
}

}  // namespace
