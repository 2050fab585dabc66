// The garden's built-in sounds, synthesised: a piece of music, a stereo ambience and a mono river.
// The ambience and the river are made of partials with a whole number of cycles over the loop, so
// the loop's last sample leads into its first one as smoothly as any two neighbours.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace soundsynth {

const double kPi = 3.14159265358979323846;

struct Partial {
  double frequency;  // a whole number of cycles over the loop
  double amplitude;
  double phase;
  int channel;  // -1: every channel
};

// Sums the partials over `frames` frames and scales the loudest sample to `peak`.
inline std::vector<int16_t> RenderPartials(const std::vector<Partial>& partials, size_t frames, int channels,
                                           int rate, double peak) {
  std::vector<double> mix(frames * channels, 0.0);
  for (const Partial& p : partials) {
    // A rotating phasor instead of a sine per sample.
    const double step = 2 * kPi * p.frequency / rate;
    const double cs = std::cos(step), sn = std::sin(step);
    double re = std::cos(p.phase), im = std::sin(p.phase);
    for (size_t i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c)
        if (p.channel < 0 || p.channel == c) mix[i * channels + c] += p.amplitude * im;
      const double r = re * cs - im * sn;
      im = re * sn + im * cs;
      re = r;
    }
  }
  double loudest = 1e-9;
  for (double v : mix) loudest = std::max(loudest, std::fabs(v));
  std::vector<int16_t> pcm(mix.size());
  for (size_t i = 0; i < mix.size(); ++i) pcm[i] = static_cast<int16_t>(std::lround(mix[i] / loudest * peak));
  return pcm;
}

// Noise-like partials between lowHz and highHz, louder towards the low end (about -3 dB an octave),
// on whole cycles of a loop of `seconds`.
inline void AddNoiseBand(std::vector<Partial>& partials, std::mt19937& random, double seconds, double lowHz,
                         double highHz, int count, double level, int channel) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < count; ++i) {
    const double hz = lowHz * std::pow(highHz / lowHz, unit(random));
    const double cycles = std::max(1.0, std::round(hz * seconds));
    partials.push_back({cycles / seconds, level * (0.5 + unit(random)) / std::sqrt(hz / lowHz),
                        2 * kPi * unit(random), channel});
  }
}

// Wind in leaves, birds far away: a stereo loop of `seconds`.
inline std::vector<int16_t> MakeAmbient(double seconds, int rate) {
  std::mt19937 random(1201);
  std::vector<Partial> partials;
  for (int c = 0; c < 2; ++c) AddNoiseBand(partials, random, seconds, 80, 2500, 220, 1.0, c);
  // Two distant bird calls per channel: a few bright partials.
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 3; ++k)
      partials.push_back({std::round((2600 + 900 * k + 300 * c) * seconds) / seconds, 0.25, static_cast<double>(k), c});
  return RenderPartials(partials, static_cast<size_t>(std::lround(seconds * rate)), 2, rate, 9000);
}

// Rushing water: a mono loop of `seconds`, brighter than the ambience.
inline std::vector<int16_t> MakeRiver(double seconds, int rate) {
  std::mt19937 random(77);
  std::vector<Partial> partials;
  AddNoiseBand(partials, random, seconds, 150, std::min(6000.0, rate * 0.45), 420, 1.0, -1);
  return RenderPartials(partials, static_cast<size_t>(std::lround(seconds * rate)), 1, rate, 12000);
}

// A calm piece: a pentatonic melody over slow chords, stereo, `seconds` long, fading out at its end.
inline std::vector<int16_t> MakeMusic(double seconds, int rate) {
  const size_t frames = static_cast<size_t>(std::lround(seconds * rate));
  std::vector<double> mix(frames * 2, 0.0);
  auto note = [&](double start, double length, double hz, double level, double pan) {
    const size_t first = static_cast<size_t>(start * rate);
    const size_t count = static_cast<size_t>(length * rate);
    for (size_t i = 0; i < count && first + i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      // Soft attack, exponential decay, a short release at the note's end.
      const double envelope = std::min(1.0, t / 0.02) * std::exp(-2.2 * t / length) *
                              std::min(1.0, (length - t) / 0.05);
      const double w = 2 * kPi * hz * t;
      const double v = level * envelope * (std::sin(w) + 0.35 * std::sin(2 * w) + 0.12 * std::sin(3 * w));
      mix[(first + i) * 2] += v * (1 - pan);
      mix[(first + i) * 2 + 1] += v * pan;
    }
  };
  auto pitch = [](int semitone) { return 220.0 * std::pow(2.0, semitone / 12.0); };
  const int scale[] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21};
  const int chords[][3] = {{0, 4, 7}, {-3, 0, 4}, {-7, -3, 0}, {-5, -1, 2}};
  std::mt19937 random(2003);
  const double beat = 0.5;
  for (double bar = 0; bar * 4 * beat < seconds; ++bar) {
    const int* chord = chords[static_cast<int>(bar) % 4];
    for (int k = 0; k < 3; ++k) note(bar * 4 * beat, 4 * beat, pitch(chord[k] - 12), 0.18, 0.3 + 0.2 * k);
    for (int b = 0; b < 4; ++b) {
      if (random() % 5 == 0) continue;  // a rest now and then
      const int degree = scale[random() % 10];
      note((bar * 4 + b) * beat, beat * (1 + random() % 2), pitch(degree), 0.3, 0.35 + 0.3 * (degree % 3) / 2.0);
    }
  }
  double loudest = 1e-9;
  for (double v : mix) loudest = std::max(loudest, std::fabs(v));
  std::vector<int16_t> pcm(mix.size());
  for (size_t i = 0; i < frames; ++i) {
    const double fade = std::min(1.0, (seconds - static_cast<double>(i) / rate) / 3.0);
    for (int c = 0; c < 2; ++c)
      pcm[i * 2 + c] = static_cast<int16_t>(std::lround(mix[i * 2 + c] / loudest * 20000 * fade));
  }
  return pcm;
}

}  // namespace soundsynth
