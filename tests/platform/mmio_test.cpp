/*
 * Checks the multimedia file calls on a small RIFF image built byte by byte in memory. The same
 * steps run once on a disk file and once on a memory file, so both kinds must give the same
 * offsets, chunks and data. ReadBuffered empties the I/O buffer by hand and hands the position
 * back, after which seeks and plain reads go on with the same handle.
 */
#include <gtest/gtest.h>
#include <mmsystem.h>
#include <platform_testing.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Lowest byte first, as RIFF sizes are stored: 20000 (0x4E20) becomes 20 4E 00 00.
void Put32(std::vector<char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// Copies exactly 4 characters, so the tag must have at least that many; the terminator is left
// out.
void PutTag(std::vector<char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// RIFF "TEST" with an odd-sized "odd " chunk (padded), then "big " of `bigSize` counting bytes.
std::vector<char> Riff(uint32_t bigSize) {
  std::vector<char> body;
  PutTag(body, "TEST");
  PutTag(body, "odd ");
  Put32(body, 3);
  // Three bytes of data and one pad byte that the chunk size of 3 does not count.
  body.insert(body.end(), {'a', 'b', 'c', 0});
  PutTag(body, "big ");
  Put32(body, bigSize);
  // The pattern repeats every 251 bytes, which does not line up with power-of-two buffers, so a
  // block read twice or skipped would show.
  for (uint32_t i = 0; i < bigSize; ++i) body.push_back(static_cast<char>(i % 251));
  std::vector<char> out;
  PutTag(out, "RIFF");
  // The size counts from the form type on: 24 + bigSize, so 20024 for 20000, in an image of 20032
  // bytes.
  Put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

class MmioTest : public ::testing::Test {
 protected:
  void SetUp() override { root = platform_testing::UseFreshRoot(); }
  std::string root;
};

// Reads `count` bytes through the I/O buffer, advancing it as it empties.
std::vector<char> ReadBuffered(HMMIO h, size_t count) {
  MMIOINFO info;
  EXPECT_EQ(mmioGetInfo(h, &info, 0), 0u);
  std::vector<char> out;
  while (out.size() < count) {
    if (info.pchNext == info.pchEndRead) {
      EXPECT_EQ(mmioAdvance(h, &info, MMIO_READ), 0u);
      // Still empty after an advance means the end of the file, so fewer bytes than asked for come
      // back.
      if (info.pchNext == info.pchEndRead) break;
    }
    out.push_back(*info.pchNext++);
  }
  // The position moved in the local copy only; without this the handle would not know what was
  // consumed.
  mmioSetInfo(h, &info, 0);
  return out;
}

}  // namespace

TEST_F(MmioTest, DiskAndMemoryFilesFindChunksInsideTheirParentAndReadThroughTheBuffer) {
  std::vector<char> image = Riff(20000);
  const std::string path = root + "/test.riff";
  std::ofstream(path, std::ios::binary).write(image.data(), image.size());

  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "disk");
    HMMIO h;
    if (memory) {
      // The memory file works on the image's own bytes, so the image has to outlive the handle.
      MMIOINFO info = {};
      info.fccIOProc = FOURCC_MEM;
      info.pchBuffer = image.data();
      info.cchBuffer = static_cast<LONG>(image.size());
      h = mmioOpenA(nullptr, &info, MMIO_READWRITE);
    } else {
      h = mmioOpenA(const_cast<char*>(path.c_str()), nullptr, MMIO_ALLOCBUF | MMIO_READ);
    }
    ASSERT_NE(h, nullptr);
    MMCKINFO riff = {};
    ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), 0u);
    EXPECT_EQ(riff.ckid, FOURCC_RIFF);
    EXPECT_EQ(riff.fccType, mmioFOURCC('T', 'E', 'S', 'T'));
    // The data starts after the tag and the size, at the form type.
    EXPECT_EQ(riff.dwDataOffset, 8u);

    MMCKINFO missing = {};
    missing.ckid = mmioFOURCC('n', 'o', 'n', 'e');
    // A failed search must not spoil the position, as the search for "big " below still has to
    // succeed.
    EXPECT_EQ(mmioDescend(h, &missing, &riff, MMIO_FINDCHUNK), UINT(MMIOERR_CHUNKNOTFOUND));

    MMCKINFO big = {};
    big.ckid = mmioFOURCC('b', 'i', 'g', ' ');
    ASSERT_EQ(mmioDescend(h, &big, &riff, MMIO_FINDCHUNK), 0u);  // past the padded odd chunk
    EXPECT_EQ(big.cksize, 20000u);
    std::vector<char> data = ReadBuffered(h, 20000);
    ASSERT_EQ(data.size(), 20000u);
    EXPECT_EQ(std::vector<char>(data.begin() + 19990, data.end()),
              std::vector<char>(image.end() - 10, image.end()));
    // The end of the file: nothing more comes.
    EXPECT_TRUE(ReadBuffered(h, 1).empty());

    // Offset 12 is past the RIFF tag, the size and the form type, at the first chunk.
    EXPECT_EQ(mmioSeek(h, 12, SEEK_SET), 12);
    char tag[4];
    EXPECT_EQ(mmioRead(h, tag, 4), 4);
    EXPECT_EQ(std::string(tag, 4), "odd ");
    EXPECT_EQ(mmioSeek(h, 1, SEEK_END), -1);
    EXPECT_EQ(mmioClose(h, 0), 0u);
  }
}

TEST_F(MmioTest, MissingFileGivesNoHandleAndTheReason) {
  MMIOINFO info = {};
  EXPECT_EQ(mmioOpenA(const_cast<char*>("C:\\none.wav"), &info, MMIO_READ), nullptr);
  EXPECT_EQ(info.wErrorRet, UINT(MMIOERR_FILENOTFOUND));
  // A chunk that claims more than the file holds is not found.
  std::vector<char> image = Riff(10);
  // Bytes 4 and 5 are the low half of the RIFF size, which grows from 34 to 65535 in an image of
  // 42 bytes.
  image[4] = static_cast<char>(0xFF);
  image[5] = static_cast<char>(0xFF);
  MMIOINFO mem = {};
  mem.fccIOProc = FOURCC_MEM;
  mem.pchBuffer = image.data();
  mem.cchBuffer = static_cast<LONG>(image.size());
  HMMIO h = mmioOpenA(nullptr, &mem, MMIO_READWRITE);
  MMCKINFO riff = {};
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), 0u);
  MMCKINFO chunk = {};
  chunk.ckid = mmioFOURCC('z', 'z', 'z', 'z');
  // The search has to stop at the real end, not at the one the parent claims.
  EXPECT_EQ(mmioDescend(h, &chunk, &riff, MMIO_FINDCHUNK), UINT(MMIOERR_CHUNKNOTFOUND));
  mmioClose(h, 0);
}
