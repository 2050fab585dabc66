// Sound data for tests: tones, WAVE and Ogg Vorbis images (the sound maker's encoders) and files.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sound_encode.h"
#include "sparse_file.h"

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The line of the Ogg reader (or of `who`) for a file that begins as Ogg but holds no whole page at
// its end, without the line end.
inline std::string NoOggPageAtTheEnd(const std::string& path,
                                     const std::string& who = "  CCOggSoundRead::Open") {
  return who + " error: " + path +
         " is refused: no whole Ogg page in its last 128 KB, so the file is damaged or was not written to its "
         "end";
}

// The first 8 KB of an Ogg Vorbis file (a 20 s tone) followed by zero bytes never written up to
// `size`: a download cut off in a file made to its full length.
inline bool MakeBrokenOffOgg(const std::string& path, uint64_t size) {
  std::vector<uint8_t> ogg = EncodeOgg(MakeTone(20 * 22050, 1, 22050), 1, 22050);
  if (ogg.size() < 8192) return false;
  return MakeSparseFile(path, size, std::string(ogg.begin(), ogg.begin() + 8192));
}

// An Ogg Vorbis file (1 s of a mono tone at 22,050 Hz) whose audio pages are written a second time
// after its last page: it announces 1 s and decodes about 2 s.
inline std::vector<uint8_t> OggWithRepeatedPages() {
  const std::vector<uint8_t> ogg = EncodeOgg(MakeTone(22050, 1, 22050), 1, 22050);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  std::memcpy(ogg_sync_buffer(&sync, static_cast<long>(ogg.size())), ogg.data(), ogg.size());
  ogg_sync_wrote(&sync, static_cast<long>(ogg.size()));
  std::vector<std::vector<uint8_t>> pages;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    pages.emplace_back(page.header, page.header + page.header_len);
    pages.back().insert(pages.back().end(), page.body, page.body + page.body_len);
  }
  ogg_sync_clear(&sync);
  std::vector<uint8_t> bytes = ogg;
  // After the identification page and the page of the other two headers.
  for (size_t i = 2; i < pages.size(); ++i) bytes.insert(bytes.end(), pages[i].begin(), pages[i].end());
  return bytes;
}

// The last page of a small Ogg Vorbis file moved to another stream (serial number), its checksum
// made anew: a whole page that belongs to no stream the file began.
inline std::vector<uint8_t> LastPageOfAnotherStream() {
  const std::vector<uint8_t> ogg = EncodeOgg(MakeTone(4410, 1, 22050), 1, 22050);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  std::memcpy(ogg_sync_buffer(&sync, static_cast<long>(ogg.size())), ogg.data(), ogg.size());
  ogg_sync_wrote(&sync, static_cast<long>(ogg.size()));
  std::vector<uint8_t> bytes;
  long headerLength = 0;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    bytes.assign(page.header, page.header + page.header_len);
    bytes.insert(bytes.end(), page.body, page.body + page.body_len);
    headerLength = page.header_len;
  }
  ogg_sync_clear(&sync);
  bytes[14] ^= 0x5A;  // the serial number's low byte
  ogg_page moved = {bytes.data(), headerLength, bytes.data() + headerLength,
                    static_cast<long>(bytes.size()) - headerLength};
  ogg_page_checksum_set(&moved);
  return bytes;
}

inline void AppendBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::app);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
