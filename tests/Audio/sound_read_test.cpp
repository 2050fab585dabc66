#include "OggSoundRead.h"
#include "WaveSoundRead.h"
#include "audio_fixture.h"

using SoundReadTest = AudioTest;

TEST_F(SoundReadTest, WaveReaderRefusesDamagedFilesWithTheStepsMessage) {
  std::vector<uint8_t> notRiff = MakeWave({0, 0});
  notRiff[8] = 'X';  // form type "XAVE"
  WaveSpec shortFmt;
  shortFmt.fmtSize = 14;
  std::vector<uint8_t> noData = MakeWave({0, 0});
  noData[36] = 'x';  // "data" becomes "xata"
  struct Case {
    std::vector<uint8_t> bytes;
    const char* line;
  } cases[] = {
      {notRiff, "  ReadMMIO error: not RIFF/WAVE format\n"},
      {MakeWave({0, 0}, shortFmt), "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n"},
      {noData, "  WaveStartDataRead error: mmioDescend returned 109\n"},
      {{'R', 'I'}, "  ReadMMIO error: mmioDescend returned 109\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CWaveSoundRead reader;
    EXPECT_EQ(reader.Open(0, File("bad.wav", c.bytes).c_str()), E_FAIL);
    EXPECT_TRUE(Logged(c.line));
  }
}

TEST_F(SoundReadTest, WaveReaderKeepsNonPcmExtraBytesAndSkipsOtherChunks) {
  WaveSpec spec;
  spec.formatTag = 2;
  spec.bits = 4;
  spec.extra = {9, 8, 7, 6};
  spec.listChunkFirst = true;
  CWaveSoundRead reader;
  ASSERT_EQ(reader.Open(0, File("adpcm.wav", MakeWave({1, 2, 3, 4, 5, 6}, spec)).c_str()), S_OK);
  ASSERT_EQ(reader.m_pwfx->cbSize, 4);
  const auto* extra = reinterpret_cast<const uint8_t*>(reader.m_pwfx + 1);
  EXPECT_EQ(std::vector<uint8_t>(extra, extra + 4), (std::vector<uint8_t>{9, 8, 7, 6}));

  EXPECT_EQ(reader.GetSize(), 6u);
  BYTE data[8] = {};
  UINT read = 0;
  ASSERT_EQ(reader.Read(8, data, &read), S_OK);
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(data[5], 6);
  // Reading counts the size down; a reset gives it back.
  EXPECT_EQ(reader.GetSize(), 0u);
  ASSERT_EQ(reader.Reset(), S_OK);
  EXPECT_EQ(reader.GetSize(), 6u);
}

TEST_F(SoundReadTest, OggReaderDeliversWhatIsLeftThenNothing) {
  const std::vector<int16_t> tone = MakeTone(5000, 1, 22050);
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, File("t.ogg", EncodeOgg(tone, 1, 22050)).c_str()), S_OK);
  WAVEFORMATEX wfx;
  reader.GetFormat(&wfx);
  EXPECT_EQ(wfx.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(reader.GetSize(), 10000u);

  std::vector<BYTE> buffer(20000);
  UINT read = 0;
  ASSERT_EQ(reader.Read(20000, buffer.data(), &read), S_OK);
  EXPECT_EQ(read, 10000u);
  EXPECT_EQ(reader.GetRemaining(), 0u);
  ASSERT_EQ(reader.Read(100, buffer.data(), &read), S_OK);
  EXPECT_EQ(read, 0u);
  reader.Reset();
  EXPECT_EQ(reader.GetRemaining(), 5000u);
}

TEST_F(SoundReadTest, OggReaderRefusesWhatIsNotVorbis) {
  std::vector<uint8_t> garbage(4000, 'x');
  COggSoundRead reader;
  EXPECT_EQ(reader.Open(0, File("bad.ogg", garbage).c_str()), E_FAIL);
  EXPECT_TRUE(Logged("  CCOggSoundRead::Open error: ov_open returned -132\n"));
  // An Ogg stream cut short after its headers.
  std::vector<uint8_t> cut = EncodeOgg(MakeTone(5000, 1, 22050), 1, 22050);
  cut.resize(60);
  EXPECT_EQ(reader.Open(0, File("cut.ogg", cut).c_str()), E_FAIL);
}
