// The layer's readers of whole files by name measure the open file first: one over its kind's limit
// is not read, a notice names it and its size, and the call fails as for a file it cannot read. One
// of just the limit's size is still read. The files are sparse: their padding costs no disk.
#include <gtest/gtest.h>

#include <d3dx9.h>
#include <layer/notices.h>
#include <mmsystem.h>
#include <platform_testing.h>
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/paths.h"
#include "sparse_file.h"

namespace {

class FileLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform_testing::UseFreshRoot();
    mkdir((root_ + "/windows").c_str(), 0755);
    TakeLayerNotices();
  }
  std::string root_;
};

std::string Notices() {
  std::string text;
  for (const std::string& line : TakeLayerNotices()) text += line;
  return text;
}

std::string RefusalLine(const std::string& path, uint64_t size, uint64_t limit) {
  return "'" + path + "' is " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
         " it may have; not used\n";
}

// A 2 x 2 uncompressed 24-bit TGA; what follows its pixels is not read.
std::string SmallTga() {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 2;
  tga[14] = 2;
  tga[16] = 24;
  return tga + std::string(12, '\x7f');
}

// A RIFF file of one "data" chunk of four bytes.
std::string SmallRiff() { return std::string("RIFF\x10\0\0\0WAVEdata\x04\0\0\0abcd", 24); }

}  // namespace

TEST_F(FileLimits, EachKindIsReadUpToItsLimitAndRefusedPastIt) {
  struct Case {
    const char* kind;
    uint64_t limit;
    std::string text;  // what the file begins with
    // True when the call used the file's bytes.
    std::function<bool(const std::string& path)> read;
    const char* name = "file";  // below the root
  };
  const std::vector<Case> cases = {
      {"picture", 64u << 20, SmallTga(),
       [](const std::string& path) {
         D3DXIMAGE_INFO info = {};
         return D3DXGetImageInfoFromFileA(path.c_str(), &info) == D3D_OK && info.Width == 2;
       }},
      {"sound", 64u << 20, SmallRiff(),
       [](const std::string& path) {
         HMMIO file = mmioOpenA(const_cast<char*>(path.c_str()), nullptr, MMIO_READ);
         if (!file) return false;
         MMCKINFO riff = {};
         const bool found = mmioDescend(file, &riff, nullptr, 0) == MMSYSERR_NOERROR && riff.cksize == 16;
         mmioClose(file, 0);
         return found;
       }},
      {"shader source", 8u << 20, "vs.1.1\nmov oPos, v0\n",
       [](const std::string& path) {
         LPD3DXBUFFER shader = nullptr, errors = nullptr;
         D3DXAssembleShaderFromFileA(path.c_str(), nullptr, nullptr, 0, &shader, &errors);
         // The zero bytes after the text may be refused as source, but they were read.
         const std::string text = errors ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                                       errors->GetBufferSize())
                                         : std::string();
         if (shader) shader->Release();
         if (errors) errors->Release();
         return text.find("failed to open source file") == std::string::npos;
       }},
      {"effect source", 8u << 20, "technique T { pass P { } }\n",
       [](const std::string& path) {
         LPD3DXEFFECT effect = nullptr;
         LPD3DXBUFFER errors = nullptr;
         // Without a device the effect is not made; a file that was read gets that far.
         D3DXCreateEffectFromFileA(nullptr, path.c_str(), nullptr, nullptr, 0, nullptr, &effect, &errors);
         const std::string text = errors ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                                       errors->GetBufferSize())
                                         : std::string();
         if (effect) effect->Release();
         if (errors) errors->Release();
         return text.find("failed to open source file") == std::string::npos;
       }},
      {"profile", 1u << 20, "[MAIL]\nMAPI=1\n",
       [](const std::string&) { return GetProfileIntA("MAIL", "MAPI", 0) == 1; }, "windows/win.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = root_ + "/" + c.name;
    for (const uint64_t size : {c.limit, c.limit + 1, uint64_t{5} << 30}) {
      SCOPED_TRACE(size);
      ASSERT_TRUE(MakeSparseFile(path, size, c.text));
      const bool over = size > c.limit;
      EXPECT_EQ(c.read(path), !over);
      const std::string notices = Notices();
      EXPECT_EQ(notices.find(RefusalLine(path, size, c.limit)) != std::string::npos, over) << notices;
    }
  }
}

TEST_F(FileLimits, TheReadOfAnOpenFileSaysWhenItIsTooLargeAndKeepsNothing) {
  const std::string path = root_ + "/data.bin";
  ASSERT_TRUE(MakeSparseFile(path, 4, "abcd"));
  std::string bytes, error;
  bool tooLarge = true;
  const int fd = layer::OpenPlain(path, O_RDONLY, &error);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(layer::ReadOpenFile(fd, path, 4, &bytes, &error, &tooLarge));
  EXPECT_EQ(bytes, "abcd");
  EXPECT_FALSE(tooLarge);
  EXPECT_FALSE(layer::ReadOpenFile(fd, path, 3, &bytes, &error, &tooLarge));
  EXPECT_TRUE(tooLarge);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(error, "'" + path + "' is 4 bytes, more than the 3 it may have");
  close(fd);
}

// A /proc file has a size of 0 yet yields its text: the file grows past the size the read checked.
TEST_F(FileLimits, AFileThatYieldsMoreThanItsSizeStaysWithinTheBound) {
  const std::string path = "/proc/self/status";
  std::string error;
  const int fd = layer::OpenPlain(path, O_RDONLY, &error);
  ASSERT_GE(fd, 0) << error;
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  ASSERT_EQ(st.st_size, 0);
  std::string bytes;
  bool tooLarge = false;
  EXPECT_TRUE(layer::ReadOpenFile(fd, path, 1u << 20, &bytes, &error, &tooLarge));
  ASSERT_GT(bytes.size(), 64u);
  EXPECT_FALSE(layer::ReadOpenFile(fd, path, 16, &bytes, &error, &tooLarge));
  EXPECT_TRUE(tooLarge);
  EXPECT_TRUE(bytes.empty());
  close(fd);

  std::vector<unsigned char> data;
  EXPECT_FALSE(layer::ReadPlainFile(path, &data, &error, 16));
  EXPECT_TRUE(data.empty());
  EXPECT_NE(Notices().find("'" + path + "' is "), std::string::npos);
}

// The layer's own state files: one over its limit is set aside whole and the defaults are used.
TEST_F(FileLimits, StateFilesOverTheirLimitAreSetAsideAndTheDefaultsUsed) {
  struct Case {
    const char* name;  // below the root
    uint64_t limit;
    std::string text;
    std::function<bool()> used;  // true when the file's text was taken
  };
  const std::vector<Case> cases = {
      {"session/desktop", 256u << 10, "colour 1 255\n", [] { return GetSysColor(COLOR_BACKGROUND) == 255; }},
      {"runtime/shell/workers", 4096, "workers\n",
       [] { return FindWindowExA(nullptr, nullptr, "WorkerW", nullptr) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const uint64_t size : {c.limit, c.limit + 1, uint64_t{5} << 30}) {
      SCOPED_TRACE(size);
      root_ = platform_testing::UseFreshRoot();
      const std::string path = root_ + "/" + c.name;
      std::filesystem::create_directories(path.substr(0, path.rfind('/')));
      ASSERT_TRUE(MakeSparseFile(path, size, c.text));
      const bool over = size > c.limit;
      EXPECT_EQ(c.used(), !over);
      const std::string notices = Notices();
      std::vector<std::string> aside;
      const std::filesystem::path file(path);
      for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().rfind(file.filename().string() + ".damaged-", 0) == 0)
          aside.push_back(entry.path().string());
      if (!over) {
        EXPECT_TRUE(aside.empty());
        EXPECT_EQ(std::filesystem::file_size(path), size);
        continue;
      }
      // Nothing is lost: the file keeps its size under the name the notice gives.
      ASSERT_EQ(aside.size(), 1u) << notices;
      EXPECT_FALSE(std::filesystem::exists(path));
      EXPECT_EQ(std::filesystem::file_size(aside[0]), size);
      EXPECT_NE(notices.find("'" + path + "' is " + std::to_string(size) + " bytes, more than the " +
                             std::to_string(c.limit) + " it may have; set aside as " + aside[0] +
                             ", the defaults are used\n"),
                std::string::npos)
          << notices;
    }
  }
}
