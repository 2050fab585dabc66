/*
 * Checks the text FormatExceptionReport puts in the main log for a made-up access violation, and
 * that the crash callback runs. The fixture fills one exception record and one context with fixed
 * values; each test points context.Rsp at memory it controls, makes the report and compares the
 * whole log with the expected lines. The log and the callback pointer are global, so SetUp and
 * TearDown reset both, and a test making several reports resets the log between them.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "CrashHandler.h"
#include "Log.h"

namespace {

int g_callbacks = 0;
void CountCallback() { ++g_callbacks; }

// The main log's lines without their time stamps ("hh:mm:ss:mmmm - ").
std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  std::istringstream text(GetMainLog()->GetText());
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The stamp takes 13 characters and the separator 3, so the text starts at 16. The size check
    // comes first because compare throws when its start lies past the end; lines without a stamp
    // stay whole.
    lines.push_back(line.size() >= 16 && line.compare(13, 3, " - ") == 0 ? line.substr(16) : line);
  }
  return lines;
}

// Each word takes 11 characters, the last one too with its trailing space: 0xB0 gives "0x000000b0
// ". The comparison is exact, so that space matters.
std::string Row(const DWORD* words, int count) {
  std::string row;
  for (int i = 0; i < count; ++i) {
    char word[16];
    std::snprintf(word, sizeof(word), "0x%08x ", static_cast<unsigned>(words[i]));
    row += word;
  }
  return row;
}

class ExceptionReport : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    ResetMainLog();
    g_callbacks = 0;
    g_pCrashCallback = &CountCallback;
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionAddress = reinterpret_cast<PVOID>(0x7f12345678a0);
    context.Eax = 0x1, context.Ebx = 0x2, context.Ecx = 0x3, context.Edx = 0x4;
    // Eip repeats the low 32 bits of the exception address.
    context.Edi = 0x5, context.Esi = 0x6, context.Ebp = 0x7, context.Eip = 0x345678a0, context.Esp = 0x9;
    context.SegCs = 0x33, context.SegDs = 0x2b, context.EFlags = 0x10246;
  }
  void TearDown() override {
    g_pCrashCallback = nullptr;
    ResetMainLog();
    platform_testing::ResetAll();
  }
  // The lines after the stack rows.
  const std::vector<std::string> kRegisterLines = {
      "", "Registers: ", "EAX: 0x1\tEBX: 0x2\tECX: 0x3\tEDX: 0x4",
      "EDI: 0x5\tESI: 0x6\tEBP: 0x7\tEIP: 0x345678a0\tESP: 0x9", "SegCS: 0x33\tSegDS: 0x2b\tFlags: 0x10246"};
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
};

TEST_F(ExceptionReport, LogHoldsExceptionFortyStackRowsAndRegistersThenTheCrashCallbackRuns) {
  // 420 words are 20 more than the 40 rows of 10 need, so the report has to stop by its own limit
  // and not at the end of the data.
  std::vector<DWORD> stack(420);
  for (size_t i = 0; i < stack.size(); ++i) stack[i] = static_cast<DWORD>(0xA0000000u + i);
  // The rows are read from Rsp; Esp is only printed, as 0x9.
  context.Rsp = reinterpret_cast<uintptr_t>(stack.data());
  // A limited log is lifted for the report.
  GetMainLog()->SetLineLimit(1);

  EXPECT_EQ(FormatExceptionReport(&pointers), 1);
  EXPECT_EQ(g_callbacks, 1);
  std::vector<std::string> expected = {"Exception Address: <0x7f12345678a0>", "Exception Code: c0000005",
                                       "Stack:"};
  for (int row = 0; row < 40; ++row) expected.push_back(Row(&stack[row * 10], 10));
  expected.insert(expected.end(), kRegisterLines.begin(), kRegisterLines.end());
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(ExceptionReport, StackRowsEndWhereTheStackCannotBeRead) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  // Reading past the first page now faults, which is how the stack "ends" here.
  ASSERT_EQ(mprotect(static_cast<char*>(map) + page, page, PROT_NONE), 0);
  // 25 readable words before the guard page: two full rows and one of five.
  DWORD* words = reinterpret_cast<DWORD*>(static_cast<char*>(map) + page - 25 * sizeof(DWORD));
  for (int i = 0; i < 25; ++i) words[i] = 0xB0 + i;
  const struct {
    uintptr_t stack;
    std::vector<std::string> rows;
  } cases[] = {
      {reinterpret_cast<uintptr_t>(words), {Row(words, 10), Row(words + 10, 10), Row(words + 20, 5)}},
      {0x10, {}},
  };
  // The address 0x10 yields no rows at all, yet the "Stack:" heading and the registers still
  // appear.
  for (const auto& c : cases) {
    ResetMainLog();
    context.Rsp = c.stack;
    EXPECT_EQ(FormatExceptionReport(&pointers), 1);
    std::vector<std::string> expected = {"Exception Address: <0x7f12345678a0>", "Exception Code: c0000005",
                                         "Stack:"};
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    expected.insert(expected.end(), kRegisterLines.begin(), kRegisterLines.end());
    EXPECT_EQ(LogLines(), expected);
  }
  munmap(map, 2 * page);
  // Without exception information only the crash callback runs.
  ResetMainLog();
  EXPECT_EQ(FormatExceptionReport(nullptr), 1);
  EXPECT_TRUE(LogLines().empty());
  // Two reports from the loop and the call with null make three.
  EXPECT_EQ(g_callbacks, 3);
}

}  // namespace
