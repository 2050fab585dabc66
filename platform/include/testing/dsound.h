#pragma once

#include <dsound.h>

#include <cstdint>
#include <vector>

namespace platform_testing {

// What a DirectSound buffer holds and does now (cursors read at the layer's clock).
struct SoundBufferState {
  bool primary = false;
  DWORD flags = 0;           // DSBCAPS_ flags it was created with
  WAVEFORMATEX format = {};  // the primary buffer: its current format
  std::vector<uint8_t> pcm;  // the buffer's bytes (empty for the primary buffer)
  LONG volume = 0;           // hundredths of a decibel
  DWORD frequency = 0;
  DWORD playCursor = 0, writeCursor = 0;
  bool playing = false, looping = false, lost = false;
  bool has3D = false;
  DS3DBUFFER params3D = {};  // the 3D parameters of a DSBCAPS_CTRL3D secondary buffer
};

// Every live buffer of every device, in creation order.
std::vector<SoundBufferState> SoundBuffers();
// One buffer; a default state when the pointer is not a live buffer.
SoundBufferState SoundBufferOf(IDirectSoundBuffer* buffer);
// The listener parameters of the newest device's primary buffer (dwSize 0 when there is none).
DS3DLISTENER SoundListener();

// Without a device DirectSoundEnumerateA lists nothing and DirectSoundCreate8 answers
// DSERR_NODRIVER. ResetAll puts the device back.
void SetSoundDevicePresent(bool present);
// The value GetSpeakerConfig answers (default stereo, wide geometry); ResetAll restores it.
void SetSoundSpeakerConfig(DWORD config);
// Marks every live secondary buffer lost, as when another program takes the device.
void LoseSoundBuffers();

}  // namespace platform_testing
