// Feeds arbitrary bytes to both PCM readers, from a file and from a built-in resource held in
// memory: each must open or refuse, never read more than asked or past what it announced, and
// read the same bytes again after Reset.
#include <layer/resource_table.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Log.h"
#include "OggSoundRead.h"
#include "WaveSoundRead.h"

namespace {

// One resource, "FUZZ.SND", whose bytes each input replaces.
std::vector<unsigned char> g_data(1, 0);
uint64_t g_size = 0;
VellinResourceEntry g_entry = {nullptr, 10, "FUZZ.SND", 0, nullptr, &g_size};

const UINT kMostRead = 1 << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Exercise(CSoundRead* reader, UINT resourceId, const char* name) {
  if (FAILED(reader->Open(resourceId, name))) return;
  WAVEFORMATEX wfx = {};
  reader->GetFormat(&wfx);
  const UINT size = reader->GetSize();
  const UINT wanted = std::min(size, kMostRead);
  std::vector<BYTE> first(wanted + 16, 0xA5), again(wanted + 16, 0xA5);
  UINT got = 0, gotAgain = 0;
  const bool read = SUCCEEDED(reader->Read(wanted, first.data(), &got));
  Check(got <= wanted);
  for (size_t i = wanted; i < first.size(); ++i) Check(first[i] == 0xA5);
  reader->GetRemaining();
  reader->Reset();
  if (read && SUCCEEDED(reader->Read(wanted, again.data(), &gotAgain))) {
    Check(gotAgain == got);
    Check(std::equal(first.begin(), first.begin() + got, again.begin()));
  }
  reader->Close();
}

}  // namespace

extern "C" const VellinResourceTable vellin_resource_table = {&g_entry, 1};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/vellin_sound_fuzz_" + std::to_string(getpid()) + ".snd";
  ResetMainLog();
  g_data.assign(data, data + size);
  g_data.push_back(0);  // resources are followed by a zero byte
  g_entry.data = g_data.data();
  g_size = size;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

  for (const char* name : {"fuzz.snd", path.c_str()}) {
    const UINT resourceId = 0;
    std::unique_ptr<CSoundRead> wave(new CWaveSoundRead());
    Exercise(wave.get(), resourceId, name);
    std::unique_ptr<CSoundRead> ogg(new COggSoundRead());
    Exercise(ogg.get(), resourceId, name);
  }
  return 0;
}
