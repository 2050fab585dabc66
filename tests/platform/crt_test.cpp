/*
 * Checks the C runtime behaviour that callers can observe: the exact rand() sequence for a seed,
 * its sharing between threads, and how bounded string calls report text that does not fit. The
 * generator is process-wide state, so each random test seeds it first.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

TEST(PlatformRand, SeedOneGivesThePlatformSequence) {
  srand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169};
  for (int e : expected) EXPECT_EQ(rand(), e);
  platform_testing::ResetAll();  // the generator starts at seed 1
  EXPECT_EQ(rand(), 41);
  srand(12345);
  for (int i = 0; i < 1000; ++i) {
    int r = rand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, PLATFORM_RAND_MAX);
  }
}

TEST(PlatformRand, ThreadsShareOneSequenceWithoutLosingSteps) {
  srand(7);
  std::vector<int> serial(4000);
  for (int& r : serial) r = rand();

  // The same seed replays the 4000 serial draws, now split over four threads. Scheduling decides
  // who gets which number, so both sets are sorted before comparing; a lost or repeated step would
  // change the set.
  srand(7);
  std::vector<std::vector<int>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& d : drawn) {
    threads.emplace_back([&d] {
      for (int i = 0; i < 1000; ++i) d.push_back(rand());
    });
  }
  for (auto& t : threads) t.join();
  std::vector<int> all;
  for (auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  std::sort(all.begin(), all.end());
  std::sort(serial.begin(), serial.end());
  EXPECT_EQ(all, serial);
}

TEST(PlatformCrt, BoundedStringFunctionsRefuseWhatDoesNotFit) {
  // Six bytes hold five characters and the terminator, so "hello" fits and "hello!" does not. A
  // refused copy or append empties the buffer rather than cutting the text.
  char small[6] = "xxxxx";
  EXPECT_EQ(strcpy_s(small, "hello"), 0);
  EXPECT_STREQ(small, "hello");
  EXPECT_EQ(strcpy_s(small, "hello!"), ERANGE);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(strcpy_s(small, "ab"), 0);
  EXPECT_EQ(strcat_s(small, "cde"), 0);
  EXPECT_STREQ(small, "abcde");
  EXPECT_EQ(strcat_s(small, "f"), ERANGE);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(sprintf_s(small, "%i-%i", 12, 34), 5);
  EXPECT_STREQ(small, "12-34");
  EXPECT_EQ(sprintf_s(small, "%i", 123456), -1);
  EXPECT_STREQ(small, "");

  char raw[4] = {'.', '.', '.', '.'};
  EXPECT_EQ(_snprintf(raw, 4, "%s", "abcdef"), -1);
  EXPECT_EQ(std::string(raw, 4), "abcd");  // no terminator when cut
  EXPECT_EQ(_snprintf(raw, 4, "%s", "ab"), 2);
  EXPECT_STREQ(raw, "ab");

  EXPECT_EQ(_stricmp("Grass.DDS", "grass.dds"), 0);
  EXPECT_LT(_stricmp("a", "B"), 0);
  EXPECT_EQ(_strnicmp("OGGfile", "oggother", 3), 0);
}
