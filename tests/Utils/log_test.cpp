/*
 * Checks the text a CLogFile holds after messages go in through LogPrintf, which stamps line
 * starts, or straight through Write, which does not. The expected stamps are all 00:00:00:0042, so
 * the comparisons rely on a clock that stands still. Further tests cover the length cut, the line
 * limit, writers on several threads and the reuse of FormatTemp's buffers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <platform_testing.h>
#include <windows.h>

#include "Log.h"
#include "utils_fixture.h"


using LogTest = LogFixture;

TEST_F(LogTest, StampsEachLineStartAndContinuesOpenLines) {
  CLogFile log;
  LogPrintf(&log, "first\nsecond\n");
  LogPrintf(&log, "third %d", 3);
  LogPrintf(&log, " continued\n");
  LogPrintf(&log, "fourth\n");
  EXPECT_EQ(log.GetText(),
            "00:00:00:0042 - first\n"
            "00:00:00:0042 - second\n"
            "00:00:00:0042 - third 3 continued\n"
            "00:00:00:0042 - fourth\n");
}

TEST_F(LogTest, EmptyMessageAfterLineEndWritesBareStampAndLeavesLineOpen) {
  CLogFile log;
  // The empty message still writes a stamp, but no line end, so "x" continues that line and gets
  // no second stamp.
  LogPrintf(&log, "%s", "");
  LogPrintf(&log, "x\n");
  EXPECT_EQ(log.GetText(), "00:00:00:0042 - x\n");
  EXPECT_TRUE(log.m_bLineStart);
}

TEST_F(LogTest, DirectWriteIsNotStamped) {
  CLogFile log;
  log.Write("listing line 1\nlisting line 2\n");
  EXPECT_EQ(log.GetText(), "listing line 1\nlisting line 2\n");
}

TEST_F(LogTest, LongMessageIsCutBeforeStamping) {
  CLogFile log;
  std::string message(20000, 'a');
  LogPrintf(&log, "%s", message.c_str());
  std::string text = log.GetText();
  // The stamp "00:00:00:0042 - " is 16 characters; of the 20000 letters 14997 remain, and the cut
  // text has no line end.
  ASSERT_EQ(text.size(), 16u + 14997u);
  EXPECT_EQ(text.substr(0, 16), "00:00:00:0042 - ");
  EXPECT_EQ(text.find_first_not_of('a', 16), std::string::npos);
}

TEST_F(LogTest, LineLimitSuspendsAndReleasesTheLastTenMessages) {
  CLogFile log;
  log.SetLineLimit(2);
  // m1 and m2 use up the limit. Of the 13 messages held back, m3 to m5 are dropped and m6 to m15
  // come out once the limit is lifted.
  for (int i = 1; i <= 15; ++i) log.Write(("m" + std::to_string(i) + "\n").c_str());
  EXPECT_EQ(log.GetText(), "m1\nm2\nWARNING! Maximum lines count was reached. Logging was suspended.\n");
  log.SetLineLimit(-1);
  std::string expected = "m1\nm2\nWARNING! Maximum lines count was reached. Logging was suspended.\n";
  for (int i = 6; i <= 15; ++i) expected += "m" + std::to_string(i) + "\n";
  EXPECT_EQ(log.GetText(), expected);
  log.Write("after\n");
  EXPECT_EQ(log.GetText(), expected + "after\n");
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveWithinAMessage) {
  CLogFile log;
  const int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) LogPrintf(&log, "thread %d line %d\n", t, i);
    });
  for (auto& thread : threads) thread.join();
  std::istringstream lines(log.GetText());
  std::string line;
  std::regex shape("00:00:00:0042 - thread [0-3] line [0-9]+");
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogTest, FormatTempKeepsTenResultsAlive) {
  char* results[10];
  for (int i = 0; i < 10; ++i) results[i] = FormatTemp("value %d", i);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(std::string(results[i]), "value " + std::to_string(i));
  // The eleventh call gets the first buffer again, so a result lasts for nine further calls.
  EXPECT_EQ(FormatTemp("again"), results[0]);
}
