// Registry costs: a write replaces the hive file (fsync included); reads use the process's copy
// after a check of the file's first line.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <platform_testing.h>

#include <string>

namespace {

// Times writing, reading and enumerating values in a settings key that is built before each timed
// loop. SettingsKey moves to a fresh root, so no earlier values are there, then stores Value0 to
// Value99 when asked for 100. The caller owns the returned key and closes it after its loop.
HKEY SettingsKey(int values) {
  platform_testing::UseFreshRoot();
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quorvantix\\Garden", 0, nullptr, REG_OPTION_NON_VOLATILE,
                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
  for (int i = 0; i < values; ++i) {
    const std::string name = "Value" + std::to_string(i), text = "2: " + std::to_string(i);
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size()));
  }
  return key;
}

void BM_SetValueInKeyOf100(benchmark::State& state) {
  HKEY key = SettingsKey(100);
  DWORD i = 0;
  for (auto _ : state) {
    // The data changes on each pass, so a write never repeats the value just stored.
    ++i;
    RegSetValueExA(key, "SessionCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i);
  }
  RegCloseKey(key);
}
BENCHMARK(BM_SetValueInKeyOf100)->Unit(benchmark::kMicrosecond);

void BM_QueryValue(benchmark::State& state) {
  HKEY key = SettingsKey(100);
  char buffer[2048];
  for (auto _ : state) {
    // The call overwrites size with the data's length, so it is reset to the buffer's capacity
    // each time.
    DWORD type = 0, size = sizeof buffer;
    benchmark::DoNotOptimize(
        RegQueryValueExA(key, "Value50", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size));
  }
  RegCloseKey(key);
}
BENCHMARK(BM_QueryValue)->Unit(benchmark::kMicrosecond);

void BM_EnumerateKeyOf100Values(benchmark::State& state) {
  HKEY key = SettingsKey(100);
  char name[2048], data[2048];
  for (auto _ : state) {
    // Indices 0 to 99 succeed and index 100 ends the loop.
    for (DWORD i = 0;; ++i) {
      DWORD nameChars = sizeof name, size = sizeof data, type = 0;
      if (RegEnumValueA(key, i, name, &nameChars, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size) !=
          ERROR_SUCCESS)
        break;
    }
  }
  RegCloseKey(key);
}
BENCHMARK(BM_EnumerateKeyOf100Values)->Unit(benchmark::kMicrosecond);

}  // namespace
