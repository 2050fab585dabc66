/*
 * Maps three pages, makes the last unreadable and checks what ReadProcessMemory returns, counts
 * and reports for whole, partial and refused reads.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ReadProcessMemory, ReadsOwnMemoryUpToTheFirstUnreadablePage) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char* map =
      static_cast<char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map + 2 * page, page, PROT_NONE), 0);
  // Only the two readable pages are filled, as a write to the third would fault.
  std::memset(map, 'x', 2 * page);
  std::vector<char> out(page + 64, 0);

  // Starts nonzero so that the later 0 for a null address must come from the call.
  SIZE_T read = 7;
  // Across a page border: whole.
  EXPECT_TRUE(ReadProcessMemory(GetCurrentProcess(), map + page - 32, out.data(), 64, &read));
  EXPECT_EQ(read, 64u);
  // Into the guard page: what lies before it.
  EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), map + 2 * page - 100, out.data(), 200, &read));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PARTIAL_COPY));
  // 200 bytes are asked for from 100 below the border, so 100 arrive although the call returns
  // FALSE.
  EXPECT_EQ(read, 100u);
  EXPECT_EQ(std::string(out.data(), 100), std::string(100, 'x'));
  EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), nullptr, out.data(), 8, &read));
  EXPECT_EQ(read, 0u);
  // Only this process.
  EXPECT_FALSE(ReadProcessMemory(reinterpret_cast<HANDLE>(0x1234), map, out.data(), 8, &read));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  munmap(map, 3 * page);
}

}  // namespace
