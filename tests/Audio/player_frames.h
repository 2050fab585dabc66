// The music player run frame by frame on the real clock, as the garden runs it, for the tests of
// playlist entries on a share.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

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
