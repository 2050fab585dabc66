// regchild: a second process for the registry tests. The root folder comes from VELLIN_ROOT.
//   regchild set <HKLM|HKCU> <subkey> <name> <text>    REG_SZ with its terminating zero
//   regchild get <HKLM|HKCU> <subkey> <name>           prints the REG_SZ text
//   regchild fill <HKLM|HKCU> <subkey> <prefix> <n>    REG_DWORD values <prefix>0..<prefix>n-1 = index
// Exits 0 on success, otherwise prints "error <code>" and exits 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Fail(LONG code) {
  std::printf("error %ld\n", static_cast<long>(code));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Fail(ERROR_INVALID_PARAMETER);
  const std::string command = argv[1];
  HKEY root = std::strcmp(argv[2], "HKLM") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  LONG r;
  if (command == "get") {
    r = RegOpenKeyExA(root, argv[3], 0, KEY_READ, &key);
    if (r != ERROR_SUCCESS) return Fail(r);
    char text[2048] = {};
    DWORD type = 0, size = sizeof text - 1;
    r = RegQueryValueExA(key, argv[4], nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return Fail(r);
    std::printf("%s", std::string(text, size).c_str());
    return 0;
  }
  if (argc < 6) return Fail(ERROR_INVALID_PARAMETER);
  r = RegCreateKeyExA(root, argv[3], 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                      nullptr);
  if (r != ERROR_SUCCESS) return Fail(r);
  if (command == "set") {
    r = RegSetValueExA(key, argv[4], 0, REG_SZ, reinterpret_cast<const BYTE*>(argv[5]),
                       static_cast<DWORD>(std::strlen(argv[5]) + 1));
  } else if (command == "fill") {
    const int count = std::atoi(argv[5]);
    r = ERROR_SUCCESS;
    for (DWORD i = 0; i < static_cast<DWORD>(count) && r == ERROR_SUCCESS; ++i) {
      const std::string name = argv[4] + std::to_string(i);
      r = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i);
    }
  } else {
    r = ERROR_INVALID_PARAMETER;
  }
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? 0 : Fail(r);
}
