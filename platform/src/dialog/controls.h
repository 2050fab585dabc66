// Window procedures of the layer's built-in control classes.
#pragma once

#include <string>

#include <windows.h>

namespace dialogs {

// The procedure a window of a built-in class ("Button", "ComboBox", "msctls_trackbar32",
// "SysListView32", ...) starts with; DefWindowProcA for the classes that keep no state.
WNDPROC BuiltInClassProc(const std::string& className);

}  // namespace dialogs
