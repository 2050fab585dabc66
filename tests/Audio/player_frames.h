// The music player run frame by frame on the real clock, as the garden runs it, for the tests of
// playlist entries on a share.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "MusicPlayer.h"
#include "MusicTrack.h"

// Frames of 10 ms until the condition holds: the real seconds it took, or -1 past the bound.
inline double FramesUntil(CMusicPlayer& player, const std::function<bool()>& condition, double bound) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    player.Update();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (condition()) return seconds;
    if (seconds > bound) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Track nIndex sounds: its play carried out.
inline bool TrackSounds(CMusicPlayer& player, int nIndex) {
  CMusicTrack* track = player.m_Tracks[nIndex];
  return player.m_nPlayingIndex == nIndex && !track->IsOpening() && track->IsPlaying();
}

// What a turn may run past its track's length beside the gaps of the frames that watched it: the
// silence an Ogg stream writes after the music (a tenth of a second), the graph's wait for the end in 20 ms slices, an
// MP3 encoder's padding (under a tenth of a second at 22 kHz), and a few milliseconds of the
// frame's own work. A longer overrun is a turn the player kept past its track's end.
constexpr double kTurnOverrunSeconds = 0.25;

// The player's frames on the real clock, 10 ms apart as the garden runs them, each frame's time
// kept: a turn is judged against the gaps of the frames that watched it.
class PlayerFrames {
 public:
  explicit PlayerFrames(CMusicPlayer& player) : m_player(player), m_start(std::chrono::steady_clock::now()) {}
  CMusicPlayer& Player() { return m_player; }

  // Frames until the condition holds: the seconds since the first frame of the one that saw it,
  // or -1 once bound seconds have passed from this call.
  double Until(const std::function<bool()>& condition, double bound) {
    const double from = Now();
    for (bool first = true;; first = false) {
      if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      m_player.Update();
      const double now = Now();
      m_times.push_back(now);
      if (condition()) return now;
      if (now - from > bound) return -1;
    }
  }

  double LastFrame() const { return m_times.empty() ? 0 : m_times.back(); }
  // The gap before the frame at `at`: how much before it what that frame saw may have happened.
  double GapBefore(double at) const {
    for (size_t i = 1; i < m_times.size(); ++i)
      if (m_times[i] == at) return at - m_times[i - 1];
    return 0;
  }
  // The longest gap between two frames after `from` up to the frame at `to`.
  double LongestGap(double from, double to) const {
    double longest = 0;
    for (size_t i = 1; i < m_times.size(); ++i)
      if (m_times[i - 1] >= from && m_times[i] <= to)
        longest = std::max(longest, m_times[i] - m_times[i - 1]);
    return longest;
  }

 private:
  double Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  }

  CMusicPlayer& m_player;
  const std::chrono::steady_clock::time_point m_start;
  std::vector<double> m_times;
};

// One track's turn as the frames saw it: from the frame that first found it sounding to the one
// that first found it silent again.
struct FramedTurn {
  double start = -1;      // -1: it never sounded within the bound
  double end = -1;        // -1: it never ended within the bound
  double startGap = 0;    // the gap before the frame that saw it start
  // Its position at that frame: what it had played before the player saw it sounding (a worker
  // kept from a processor after its play may tell it late).
  double startPosition = 0;
  double longestGap = 0;  // the longest gap between the frames of the turn
  // How long its music stood still short of its end, by its own position (a decoder that waited for
  // its file, its sound run dry): a turn longer by that much kept the music whole.
  double stood = 0;
  double Length() const { return end - start; }
  // Past the track's real length; the frame that saw the end may have come up to a gap late, and
  // a turn kept for a frame's work more than that.
  double Overrun(double realLength) const { return Length() - realLength; }
  // Its track sounded whole: a turn seen shorter than the track only by what it had played when
  // the frame that saw it start came, or by that frame's gap.
  double Heard() const { return Length() + std::max(startGap, startPosition); }
};

// Frames until track nIndex, of `length` seconds, sounds (or `abandon` holds, within startBound s),
// then `atStart`, and frames until it no longer sounds (within endBound s), its position read at
// each of them.
inline FramedTurn TurnOf(
    PlayerFrames& frames, int nIndex, double length, double startBound, double endBound,
    const std::function<bool()>& abandon = [] { return false; },
    const std::function<void()>& atStart = [] {}) {
  CMusicPlayer& player = frames.Player();
  CMusicTrack* track = player.m_Tracks[nIndex];
  FramedTurn turn;
  turn.start = frames.Until([&] { return TrackSounds(player, nIndex) || abandon(); }, startBound);
  if (turn.start < 0 || !TrackSounds(player, nIndex)) return turn;
  turn.startGap = frames.GapBefore(turn.start);
  turn.startPosition = track->GetPosition();
  atStart();
  double lastAt = turn.start, lastPosition = turn.startPosition;
  turn.end = frames.Until(
      [&] {
        if (!TrackSounds(player, nIndex)) return true;
        // Short of its end (a tenth of a second, which its position reaches before it ends), time
        // that its position did not move on.
        const double at = frames.LastFrame(), position = track->GetPosition();
        if (position < length - 0.1) turn.stood += std::max(0.0, (at - lastAt) - (position - lastPosition));
        lastAt = at;
        lastPosition = position;
        return false;
      },
      endBound);
  if (turn.end >= 0) turn.longestGap = frames.LongestGap(turn.start, turn.end);
  return turn;
}
