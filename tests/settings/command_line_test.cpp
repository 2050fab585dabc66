/*
 * Checks how a screen saver's command line is turned into a mode and a window number. One table
 * lists lines with their expected results, and a single loop parses each and names the line when a
 * check fails.
 */
#include <gtest/gtest.h>

#include "ScreensaverCommandLine.h"

namespace {

TEST(ScreensaverCommandLine, SwitchesGiveTheModeAndTheWindowNumber) {
  // The first / or - after the program name decides the mode, even in the middle of a word such as
  // "then-p". A quoted name hides such characters up to its closing quote, and an unclosed one
  // swallows the whole line. Digits are read up to the first other character, so "/C3344x9" gives
  // 3344. The run and None modes drop the number, and 4294967295 is the largest that fits.
  const struct {
    const char* line;
    ScreensaverMode mode;
    uint32_t window;
  } cases[] = {
      {"", ScreensaverMode::Settings, 0},
      {"module.scr", ScreensaverMode::Settings, 0},
      {"module.scr ", ScreensaverMode::Settings, 0},
      {"\"C:\\My -Saver/ 3D\\module.scr\"", ScreensaverMode::Settings, 0},
      {"\"C:\\My -Saver/ 3D\\module.scr\" /p 5566", ScreensaverMode::Preview, 5566},
      {"\"C:\\unclosed /s", ScreensaverMode::Settings, 0},
      {"module.scr /c:3344", ScreensaverMode::Settings, 3344},
      {"module.scr /c 3344", ScreensaverMode::Settings, 3344},
      {"module.scr /C3344x9", ScreensaverMode::Settings, 3344},
      {"module.scr /p 5566", ScreensaverMode::Preview, 5566},
      {"module.scr /p", ScreensaverMode::Preview, 0},
      {"module.scr /p 4294967295", ScreensaverMode::Preview, 4294967295u},
      {"module.scr /S", ScreensaverMode::Run, 0},
      {"module.scr /s 12", ScreensaverMode::Run, 0},
      {"module.scr -s", ScreensaverMode::Run, 0},
      {"module.scr /x", ScreensaverMode::Run, 0},
      {"module.scr /", ScreensaverMode::Run, 0},
      {"module.scr /T", ScreensaverMode::None, 0},
      {"module.scr /t 99", ScreensaverMode::None, 0},
      {"module.scr /A", ScreensaverMode::ChangePassword, 0},
      {"module.scr /a 77", ScreensaverMode::ChangePassword, 77},
      {"module.scr words then-p 12", ScreensaverMode::Preview, 12},
      {"module.scr plain words", ScreensaverMode::Settings, 0},
      {"module.scr/c 5", ScreensaverMode::Settings, 0},  // the name runs to the first blank
  };
  for (const auto& c : cases) {
    const ScreensaverCommand command = ParseScreensaverCommandLine(c.line);
    EXPECT_EQ(command.mode, c.mode) << c.line;
    EXPECT_EQ(command.window, c.window) << c.line;
  }
  // A null line counts as an empty one.
  EXPECT_EQ(ParseScreensaverCommandLine(nullptr).mode, ScreensaverMode::Settings);
}

}  // namespace
