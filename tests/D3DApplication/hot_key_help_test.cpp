// The hot-key help: lines laid out as timed messages that appear one after another and go in the
// reverse order, drawn by the frame; F1 again while it is fully shown brings the fade-out forward.
#include <set>

#include "overlay_fixture.h"

namespace {

class HotKeyHelp : public OverlayFixture {
 protected:
  // n help lines "K0".."Kn-1" with texts "- help 0".., plus a record without help text.
  void MakeHelpApp(int n) {
    MakeApp(1280, 960);
    *app->m_Tuning.GetValue("LogoColorR") = 250;
    auto nothing = [](INT_PTR) { return true; };
    for (int k = 0; k < n; ++k) {
      app->AddHotKey(0x30 + k, 0, WM_KEYDOWN, "K" + std::to_string(k), "- help " + std::to_string(k), nothing,
                     0x30 + k);
      if (k == 0) app->AddHotKey('Q', 0, WM_KEYDOWN, "Q", "", nothing, 'Q');
    }
  }

  // Renders a frame at the given help time (seconds after the first ShowHotKeyHelp) and returns the
  // key names drawn in the logo colour.
  std::set<std::string> KeysShownAt(double at) {
    Advance(at - now);
    now = at;
    journal->Clear();
    app->Render();
    std::set<std::string> keys;
    for (const platform_testing::DrawRecord& d : TextDraws())
      for (const DrawnText& t : TextsOf(d))
        if (t.color != 0 && (t.color & 0x00FFFFFF) != 0 && t.text[0] == 'K') keys.insert(t.text);
    return keys;
  }

  double now = 0.0;
};

TEST_F(HotKeyHelp, LinesAreLaidOutInColumnsInTheLogoColourByScreenSize) {
  MakeHelpApp(2);
  *app->m_Tuning.GetValue("LogoColorG") = 155;
  *app->m_Tuning.GetValue("LogoColorB") = 170;
  app->m_fTextScale = 1.5f;
  app->ShowHotKeyHelp();
  // Scale 1.25 both ways and text scale 1.1 for 1280 pixels: keys at 46, texts at 71, rows from
  // 125 every 20 pixels.
  const std::list<TimedMessages::TRecord>& records = GetTimedMessages()->GetRecords();
  ASSERT_EQ(records.size(), 4u);
  const struct {
    const char* text;
    float x, y, start, duration;
  } expected[] = {{"K0", 46, 125, 0.0f, 7.0f},
                  {"- help 0", 71, 125, 0.0f, 7.0f},
                  {"K1", 46, 145, 0.1f, 6.75f},
                  {"- help 1", 71, 145, 0.1f, 6.75f}};
  size_t i = 0;
  for (const TimedMessages::TRecord& r : records) {
    EXPECT_EQ(r.m_strText, expected[i].text);
    EXPECT_EQ(r.m_fX, expected[i].x) << i;
    EXPECT_EQ(r.m_fY, expected[i].y) << i;
    EXPECT_NEAR(r.m_fStart, expected[i].start, 1e-5) << i;
    EXPECT_NEAR(r.m_fDuration, expected[i].duration, 1e-5) << i;
    EXPECT_FLOAT_EQ(r.m_Color[0], 250.0f / 255.0f);
    EXPECT_FLOAT_EQ(r.m_Color[2], 170.0f / 255.0f);
    EXPECT_EQ(r.m_Color[3], 1.0f);
    EXPECT_EQ(r.m_fScale, 1.5f);
    ++i;
  }
}

TEST_F(HotKeyHelp, LinesAppearFromTheTopAndGoFromTheBottom) {
  MakeHelpApp(3);
  app->ShowHotKeyHelp();
  using Keys = std::set<std::string>;
  // Line k shows from 0.1 k and is gone at 7.0 - 0.15 k.
  const struct {
    double at;
    Keys keys;
  } steps[] = {{0.05, {"K0"}},
               {0.15, {"K0", "K1"}},
               {1.0, {"K0", "K1", "K2"}},
               {6.65, {"K0", "K1", "K2"}},
               {6.75, {"K0", "K1"}},
               {6.9, {"K0"}},
               {7.01, {}}};
  for (const auto& s : steps) EXPECT_EQ(KeysShownAt(s.at), s.keys) << s.at;
  EXPECT_TRUE(GetTimedMessages()->GetRecords().empty());
}

TEST_F(HotKeyHelp, AskedAgainWhileFullyShownTheHelpFadesOutEarlyFromTheBottom) {
  MakeHelpApp(3);
  app->ShowHotKeyHelp();
  using Keys = std::set<std::string>;
  EXPECT_EQ(KeysShownAt(3.0), (Keys{"K0", "K1", "K2"}));
  app->ShowHotKeyHelp();
  // Line k now ends at 3 + 0.15 (3 - k).
  EXPECT_EQ(KeysShownAt(3.1), (Keys{"K0", "K1", "K2"}));
  EXPECT_EQ(KeysShownAt(3.2), (Keys{"K0", "K1"}));
  // Fading out already: asking again changes nothing.
  app->ShowHotKeyHelp();
  EXPECT_EQ(KeysShownAt(3.4), (Keys{"K0"}));
  EXPECT_EQ(KeysShownAt(3.46), Keys{});
  // All gone: the next request lays the help out anew.
  app->ShowHotKeyHelp();
  EXPECT_EQ(GetTimedMessages()->GetRecords().size(), 6u);
  EXPECT_EQ(KeysShownAt(3.5), Keys{"K0"});
}

TEST_F(HotKeyHelp, OneLineIgnoresARequestDuringItsFadeIn) {
  MakeHelpApp(1);
  app->ShowHotKeyHelp();
  using Keys = std::set<std::string>;
  KeysShownAt(0.3);
  app->ShowHotKeyHelp();  // within the first 0.35 s: nothing
  EXPECT_EQ(GetTimedMessages()->GetRecords().size(), 2u);
  EXPECT_EQ(KeysShownAt(6.5), Keys{"K0"});
  app->ShowHotKeyHelp();  // gone 0.15 s later
  EXPECT_EQ(KeysShownAt(6.6), Keys{"K0"});
  EXPECT_EQ(KeysShownAt(6.66), Keys{});
}

TEST_F(HotKeyHelp, F1ShowsTheRegisteredKeysAndKeepsTheScreensaverRunning) {
  MakeApp();
  app->RegisterHotKeys();
  app->Render();  // past the first frame, keys end the screensaver unless they are consumed
  EXPECT_TRUE(app->OnKeyDown(nullptr, WM_KEYDOWN, VK_F1, 0));
  std::vector<std::string> texts;
  for (const TimedMessages::TRecord& r : GetTimedMessages()->GetRecords()) texts.push_back(r.m_strText);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"F1", "- Help", "W", "- Widescreen emulation", "M", "- Mute", "P",
                                      "- Take a screenshot to My Pictures", "S", "- Open settings"}));
}

}  // namespace
