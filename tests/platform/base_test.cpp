/*
 * Pins down the size, signedness, macro and last-error behaviour that other code takes for granted
 * from the Windows headers. The size checks run at compile time through static_assert, while the
 * rest compare macro results with fixed numbers.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <thread>
#include <type_traits>

TEST(PlatformTypes, IntegerTypesKeepThePlatformSizes) {
  static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(UINT) == 4);
  static_assert(sizeof(HRESULT) == 4 && sizeof(BOOL) == 4 && sizeof(WORD) == 2);
  static_assert(sizeof(WPARAM) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*));
  static_assert(sizeof(HWND) == sizeof(void*) && sizeof(HANDLE) == sizeof(void*));
  static_assert(sizeof(GUID) == 16 && sizeof(LARGE_INTEGER) == 8 && sizeof(RECT) == 16);
  static_assert(std::is_signed<LONG>::value && std::is_unsigned<DWORD>::value);
}

TEST(PlatformTypes, ResultMacrosTreatNegativeAsFailure) {
  struct Case {
    HRESULT hr;
    bool failed;
  } cases[] = {{S_OK, false},        {S_FALSE, false},      {E_FAIL, true},
               {E_OUTOFMEMORY, true}, {E_INVALIDARG, true}, {E_NOTIMPL, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(FAILED(c.hr), c.failed) << std::hex << c.hr;
    EXPECT_EQ(SUCCEEDED(c.hr), !c.failed) << std::hex << c.hr;
  }
  EXPECT_EQ(static_cast<uint32_t>(E_FAIL), 0x80004005u);
  EXPECT_EQ(static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
}

TEST(PlatformTypes, WordAndResourceMacros) {
  EXPECT_EQ(LOWORD(0x12345678), 0x5678);
  EXPECT_EQ(HIWORD(0x12345678), 0x1234);
  EXPECT_TRUE(IS_INTRESOURCE(MAKEINTRESOURCE(108)));
  // Only the low 16 bits survive the cast to WORD, so 0x10065 becomes 0x65.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(MAKEINTRESOURCE(0x10065)), 0x65u);
  EXPECT_FALSE(IS_INTRESOURCE("CONTROLFILE"));
  // The first character lands in the lowest byte: 'D' is 0x44 and '1' is 0x31, giving 0x31545844.
  EXPECT_EQ(MAKEFOURCC('D', 'X', 'T', '1'), 0x31545844u);
}

TEST(PlatformLastError, IsKeptPerThread) {
  SetLastError(ERROR_ALREADY_EXISTS);
  // Starts non-zero so that reading ERROR_SUCCESS proves the new thread wrote its own value.
  DWORD other = 1;
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(other, static_cast<DWORD>(ERROR_SUCCESS));
}
