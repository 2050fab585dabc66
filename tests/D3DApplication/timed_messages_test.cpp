// Timed messages: the delay, the fades, the shadow and the removal, on the manual clock.
#include <cmath>

#include "CachedText.h"
#include "TimedMessages.h"
#include "app_fixture.h"

namespace {

class TimedMessagesTest : public AppFixture {
 protected:
  TimedMessagesTest() {
    platform_testing::UseManualClock(10000000ull * 3600);
    Reset();
    messages = GetTimedMessages();
  }
  // Puts the real clock back, as tests that run later in the same process would otherwise find a
  // clock that stands still.
  ~TimedMessagesTest() override { platform_testing::UseRealClock(); }

  // Moves the global time on by the given seconds.
  static void Advance(double seconds) {
    // Turns seconds into milliseconds, so 0.625 becomes 625. Moving the clock is not enough: the
    // global time follows with Update.
    platform_testing::AdvanceClockMs(seconds * 1000.0);
    GetGlobalTimer()->Update();
  }

  // Fetched after Reset in the constructor and not freed here.
  TimedMessages* messages = nullptr;
  CachedText text;
};

TEST_F(TimedMessagesTest, TextWaitsForItsDelayFadesInHoldsFadesOutAndIsRemoved) {
  const float color[4] = {1.0f, 0.5f, 0.25f, 0.8f};
  messages->Add("Hello", 100.0f, 50.0f, color, 2.0f, 1.0f, 3.0f);
  // With a delay of 1 and a duration of 3 the text lives from 1 to 4 seconds and fades over 0.25
  // at each end. At 1.125 the alpha is 0.8 * 0.125 / 0.25 = 0.4, and 3.875 mirrors it.
  struct Step {
    double at;     // seconds after adding
    float alpha;   // -1: nothing drawn
    bool bListed;  // the record is still in the list
  } steps[] = {{0.5, -1, true},    {1.125, 0.4f, true}, {1.25, 0.8f, true}, {2.5, 0.8f, true},
               {3.75, 0.8f, true}, {3.875, 0.4f, true}, {4.01, -1, false}};
  double now = 0.0;
  for (const Step& s : steps) {
    Advance(s.at - now);
    now = s.at;
    text.Clear();
    messages->Render(text);
    EXPECT_EQ(messages->GetRecords().size(), s.bListed ? 1u : 0u) << s.at;
    if (s.alpha < 0) {
      EXPECT_TRUE(text.GetQueue().empty()) << s.at;
      continue;
    }
    ASSERT_EQ(text.GetQueue().size(), 2u) << s.at;
    const CachedText::TTextRecord& shadow = text.GetQueue()[0];
    const CachedText::TTextRecord& front = text.GetQueue()[1];
    EXPECT_EQ(shadow.m_strText, "Hello");
    EXPECT_EQ(front.m_strText, "Hello");
    // The shadow at the position; the text 0.8 left and 0.9 up (whole pixels plus a half).
    EXPECT_EQ(shadow.m_fX, 100.5f);
    EXPECT_EQ(shadow.m_fY, 50.5f);
    // 100 - 0.8 = 99.2 falls in pixel 99, giving 99.5; likewise 50 - 0.9 = 49.1 gives 49.5.
    EXPECT_EQ(front.m_fX, 99.5f);
    EXPECT_EQ(front.m_fY, 49.5f);
    EXPECT_EQ(shadow.m_fScale, 2.0f);
    EXPECT_EQ(front.m_fScale, 2.0f);
    EXPECT_EQ(shadow.m_Color[0] + shadow.m_Color[1] + shadow.m_Color[2], 0.0f);
    EXPECT_NEAR(shadow.m_Color[3], s.alpha, 1e-4) << s.at;
    EXPECT_EQ(front.m_Color[0], 1.0f);
    EXPECT_EQ(front.m_Color[1], 0.5f);
    EXPECT_EQ(front.m_Color[2], 0.25f);
    EXPECT_NEAR(front.m_Color[3], s.alpha, 1e-4) << s.at;
    EXPECT_EQ(messages->GetFirstAlpha(), static_cast<int>(front.m_Color[3] * 255.0f)) << s.at;
  }
}

TEST_F(TimedMessagesTest, ShortTextFadesInAndOutAtOnce) {
  const float color[4] = {1, 1, 1, 1};
  messages->Add("Hi", 0, 0, color, 1.0f, 0.0f, 0.3f);
  Advance(0.2);
  messages->Render(text);
  ASSERT_EQ(text.GetQueue().size(), 2u);
  // The life of 0.3 is shorter than two fades of 0.25, so both apply at once and multiply: 0.8 *
  // 0.4 = 0.32.
  EXPECT_NEAR(text.GetQueue()[1].m_Color[3], 0.2f / 0.25f * 0.1f / 0.25f, 1e-4);
}

TEST_F(TimedMessagesTest, EmptyListHasAlphaZeroAndTextsPauseWithTheGlobalTimer) {
  EXPECT_EQ(messages->GetFirstAlpha(), 0);
  const float color[4] = {1, 1, 1, 1};
  messages->Add("Paused", 0, 0, color, 1.0f, 0.0f, 1.0f);
  Advance(0.5);
  GetGlobalTimer()->Pause();
  // The clock moves 10 seconds, far past a life of 1, but the paused global time stays at 0.5, so
  // the text is still fully visible.
  Advance(10.0);
  messages->Render(text);
  ASSERT_EQ(messages->GetRecords().size(), 1u);
  EXPECT_EQ(messages->GetFirstAlpha(), 255);
  GetGlobalTimer()->Resume();
  // 0.5 + 0.6 = 1.1 passes the life of 1, and the next Render drops the record.
  Advance(0.6);
  text.Clear();
  messages->Render(text);
  EXPECT_TRUE(messages->GetRecords().empty());
  EXPECT_TRUE(text.GetQueue().empty());
}

TEST_F(TimedMessagesTest, TextsKeepTheirOrderAndShiftTogether) {
  const float color[4] = {1, 1, 1, 1};
  messages->Add("first", 0, 0, color, 1.0f, 0.0f, 2.0f);
  messages->Add("second", 0, 20, color, 1.0f, 1.0f, 2.0f);
  Advance(0.5);
  messages->Render(text);
  ASSERT_EQ(text.GetQueue().size(), 2u);  // the second still waits
  EXPECT_EQ(text.GetQueue()[0].m_strText, "first");
  // Moves the starts back by a second: the second text, due at 1, now began at 0, and the first
  // has used 1.5 of its 2 seconds, so both draw a shadow and a front.
  messages->ShiftStarts(1.0f);
  text.Clear();
  messages->Render(text);
  ASSERT_EQ(text.GetQueue().size(), 4u);
  EXPECT_EQ(text.GetQueue()[0].m_strText, "first");
  EXPECT_EQ(text.GetQueue()[2].m_strText, "second");
  EXPECT_NEAR(text.GetQueue()[3].m_Color[3], 1.0f, 1e-4);  // 0.5 s after its shifted start
}

}  // namespace
