// The scene program run in testing mode against what an outside tester can break: a folder or a
// FIFO where a file is looked for, a picture or font beside the program that is damaged or far too
// large, a program whose built-in garden archive, tuning text, textures or water effect were
// overwritten. Each run ends within a bound, says what went wrong in its log, and its exit code
// tells whether the garden loaded. Drawing is switched off: the pictures are not looked at.
#include <gtest/gtest.h>

#include <platform_testing.h>
#include <windows.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "program_files.h"
#include "sparse_file.h"
#include "support/environment.h"

namespace {

// Runs `program` in `folder` with drawing off; its exit code, or -1 when it did not start or had to
// be ended after the bound.
int64_t RunWithoutDrawing(const std::string& program, const std::string& folder, std::string commandLine) {
  const ScopedEnvironmentVariable off("VELLIN_RENDERER", "none");
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  const bool started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      folder.c_str(), &startup, &info);
  if (!started) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(info.hProcess, &code);
  } else {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 10000);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code == static_cast<DWORD>(-1) ? -1 : static_cast<int64_t>(code);
}

// Bytes that are no file format: no signature, no header that adds up.
std::string Garbage(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

// A copy of the scene program in `folder` whose built-in copy of `file` is overwritten with zeros,
// or with garbage; empty when the file's bytes are not found in the program.
std::string ProgramWithOverwrittenResource(const std::string& folder, const std::string& file,
                                           bool garbage = false) {
  std::string program = ReadWholeFile(GARDEN_PROGRAM);
  const std::string bytes = ReadWholeFile(file);
  if (bytes.empty()) return std::string();
  const auto at = std::search(program.begin(), program.end(),
                              std::boyer_moore_horspool_searcher(bytes.begin(), bytes.end()));
  if (at == program.end()) return std::string();
  const std::string replacement = garbage ? Garbage(bytes.size()) : std::string(bytes.size(), '\0');
  std::copy(replacement.begin(), replacement.end(), at);
  const std::string path = folder + "/vellin-garden-damaged";
  std::ofstream(path, std::ios::binary) << program;
  chmod(path.c_str(), 0755);
  return path;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void PutBigEndian(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) *out += static_cast<char>(v >> shift);
}

void AppendChunk(std::string* png, const char* type, const std::string& data) {
  const std::string chunk = type + data;
  PutBigEndian(png, static_cast<uint32_t>(data.size()));
  *png += chunk;
  PutBigEndian(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()),
                                                static_cast<uInt>(chunk.size()))));
}

// A well-formed PNG of 16384 x 16384 black grey pixels: 261 KB on disk, 256 MB of pixels, gigabytes
// once made a colour texture.
const std::string& PictureBomb() {
  static const std::string png = [] {
    const uint32_t edge = 16384;
    std::string header;
    PutBigEndian(&header, edge);
    PutBigEndian(&header, edge);
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
    z_stream z{};
    deflateInit(&z, 9);
    const std::string row(1 + edge, '\0');  // filter byte and pixels
    std::string idat;
    std::vector<Bytef> out(1 << 16);
    for (uint32_t y = 0; y <= edge; ++y) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
      z.avail_in = y < edge ? static_cast<uInt>(row.size()) : 0;
      const int flush = y < edge ? Z_NO_FLUSH : Z_FINISH;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string file("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(&file, "IHDR", header);
    AppendChunk(&file, "IDAT", idat);
    AppendChunk(&file, "IEND", "");
    return file;
  }();
  return png;
}

// A font block without glyphs whose page image is `page`; `magic` replaces "fnt0".
std::string FontWithPage(const std::string& page, const char* magic = "fnt0") {
  std::string block = std::string(magic, 4) + "0" + std::string(3, '\0');
  for (uint32_t v : {43u, 512u, 512u, static_cast<uint32_t>(page.size()), 0u, 0u})
    for (int shift = 0; shift < 32; shift += 8) block += static_cast<char>(v >> shift);
  return block + page;
}

std::function<std::string(const std::string&)> FileBesideTheProgram(const char* name, std::string bytes) {
  return [name, bytes](const std::string& root) {
    std::ofstream(root + "/" + name, std::ios::binary) << bytes;
    return std::string(GARDEN_PROGRAM);
  };
}

std::function<std::string(const std::string&)> SparseFileBesideTheProgram(const char* name, uint64_t size) {
  return [name, size](const std::string& root) {
    return MakeSparseFile(root + "/" + name, size) ? std::string(GARDEN_PROGRAM) : std::string();
  };
}

std::string SizeOf(const std::string& file) { return std::to_string(ReadWholeFile(file).size()); }

// The largest resident size of any child process that ended so far, in bytes.
int64_t LargestChildMemory() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace

TEST(DamagedRun, EachRunEndsSaysWhatWentWrongAndItsExitCodeTellsWhetherTheGardenLoaded) {
  const struct Case {
    const char* name;
    // Prepares the root (also the program's folder); returns the program to run, empty to fail.
    std::function<std::string(const std::string&)> prepare;
    int64_t exitCode;
    std::vector<std::string> logLines;
    // Pictures, first and interval: the water is first drawn after a second of scene time.
    const char* testingMode = "1,0,0";
  } cases[] = {
      {"drawing off",
       [](const std::string&) { return std::string(GARDEN_PROGRAM); },
       0,
       {"Direct3D device: OpenGL renderer unavailable (switched off by VELLIN_RENDERER=none); drawing "
        "nothing"}},
      {"logo.jpg a folder",
       [](const std::string& root) {
         mkdir((root + "/logo.jpg").c_str(), 0755);
         return std::string(GARDEN_PROGRAM);
       },
       0,
       {"ERROR: 'logo.jpg' is a folder, not a file; not used"}},
      {"logo.jpg a FIFO",
       [](const std::string& root) {
         mkfifo((root + "/logo.jpg").c_str(), 0644);
         return std::string(GARDEN_PROGRAM);
       },
       0,
       {"ERROR: 'logo.jpg' is a FIFO or device, not a file; not used"}},
      {"NewFont.fnt a FIFO",
       [](const std::string& root) {
         mkfifo((root + "/NewFont.fnt").c_str(), 0644);
         return std::string(GARDEN_PROGRAM);
       },
       0,
       {"ERROR: 'NewFont.fnt' is a FIFO or device, not a file; not used"}},
      {"garden archive zeroed",
       [](const std::string& root) {
         return ProgramWithOverwrittenResource(root, GARDEN_CONTENT_DIR "/vellingarden.SSS");
       },
       3,
       {"FAILED to parse scene file: vellingarden.SSS", "ERROR: The scene did not load; see the lines above",
        "ERROR: testing mode: the scene did not load; exit code 3"}},
      {"tuning text zeroed",
       [](const std::string& root) { return ProgramWithOverwrittenResource(root, CONTROL_FILE); },
       0,
       {"ERROR: The built-in tuning text (CONTROLFILE 108) did not load whole; values after the first bad "
        "line read as 0"}},
      {"logo.jpg a picture of 16384 x 16384 pixels",
       FileBesideTheProgram("logo.jpg", PictureBomb()),
       0,
       {"ERROR: 'logo.jpg' holds a picture of 16384 x 16384 pixels, more than the 4096 a side it can use; "
        "not used"}},
      {"NewFont.fnt whose page is a picture of 16384 x 16384 pixels",
       FileBesideTheProgram("NewFont.fnt", FontWithPage(PictureBomb())),
       0,
       {"ERROR: 'NewFont.fnt' holds a picture of 16384 x 16384 pixels, more than the 4096 a side it can use; "
        "not used"}},
      // Over its limit a file is not read at all: neither its size nor a wrapped 32-bit count of it
      // takes memory or time. The logo comes from the program's resource, the font stays empty.
      {"logo.jpg of 1 GB", SparseFileBesideTheProgram("logo.jpg", uint64_t{1} << 30), 0,
       {"ERROR: 'logo.jpg' is 1073741824 bytes, more than the 67108864 it may have; not used"}},
      {"logo.jpg of 4 GB and 1 KB", SparseFileBesideTheProgram("logo.jpg", (uint64_t{4} << 30) + 1024), 0,
       {"ERROR: 'logo.jpg' is 4294968320 bytes, more than the 67108864 it may have; not used"}},
      {"NewFont.fnt of 5 GB", SparseFileBesideTheProgram("NewFont.fnt", uint64_t{5} << 30), 0,
       {"ERROR: 'NewFont.fnt' is 5368709120 bytes, more than the 8388608 it may have; not used"}},
      {"logo.jpg random bytes",
       FileBesideTheProgram("logo.jpg", Garbage(4096)),
       0,
       {"ERROR: 'logo.jpg' holds no picture that can be read (4096 bytes, D3DXERR_INVALIDDATA); not used"}},
      {"NewFont.fnt with a bad magic",
       FileBesideTheProgram("NewFont.fnt", FontWithPage(Garbage(64), "fnt9")),
       0,
       {"ERROR: 'NewFont.fnt' is not a font: it does not begin with \"fnt0\""}},
      {"Bump.dds garbage",
       [](const std::string& root) {
         return ProgramWithOverwrittenResource(root, GARDEN_CONTENT_DIR "/Bump.dds", true);
       },
       0,
       {"ERROR: 'Bump.dds' is not a usable texture: it holds no picture that can be read (" +
        SizeOf(GARDEN_CONTENT_DIR "/Bump.dds") + " bytes, D3DXERR_INVALIDDATA); not used"}},
      {"Environment.dds garbage",
       [](const std::string& root) {
         return ProgramWithOverwrittenResource(root, GARDEN_CONTENT_DIR "/Environment.dds", true);
       },
       0,
       {"ERROR: 'Environment.dds' is not a usable texture: it holds no picture that can be read (" +
        SizeOf(GARDEN_CONTENT_DIR "/Environment.dds") + " bytes, D3DXERR_INVALIDDATA); not used"}},
      {"GardenWater.fx zeroed",
       [](const std::string& root) {
         return ProgramWithOverwrittenResource(root, RESOURCE_DIR "/GardenWater.fx");
       },
       0,
       {"FAILED to compile effect GardenWater.fx (E_FAIL): the file holds no technique"},
       "1,1,0"},
  };
  // A start reads the pictures' headers, not their pixels: no child comes near the memory that one
  // of these pictures takes once decoded.
  const int64_t kStartMemory = int64_t{2} << 30;
  const int64_t memoryBefore = LargestChildMemory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = platform_testing::UseFreshRoot();
    const std::string program = c.prepare(root);
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(RunWithoutDrawing(program, root, std::string("vellin-garden /TESTINGMODE=") + c.testingMode),
              c.exitCode);
    EXPECT_LE(LargestChildMemory(), std::max(memoryBefore, kStartMemory));
    std::string log = ReadWholeFile(root + "/windows/system32/Vellin Garden.log");
    log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
    for (const std::string& line : c.logLines) EXPECT_TRUE(Contains(log, " - " + line + "\n")) << line;
    // The picture was written all the same.
    EXPECT_FALSE(ReadWholeFile(root + "/Vellin Garden01.jpg").empty());
  }
}

// A hive far over its limit is not read: it is set aside as a damaged one is, its size named, and
// the garden runs on an empty one.
TEST(DamagedRun, AHiveOverItsSizeIsSetAsideAndTheGardenRuns) {
  for (const char* hive : {"HKLM.hive", "HKCU.hive"}) {
    SCOPED_TRACE(hive);
    const std::string root = platform_testing::UseFreshRoot();
    const std::string folder = root + "/registry";
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + hive;
    ASSERT_TRUE(MakeSparseFile(path, uint64_t{5} << 30));
    EXPECT_EQ(RunWithoutDrawing(GARDEN_PROGRAM, root, "vellin-garden /TESTINGMODE=1,0,0"), 0);
    const std::string log = ReadWholeFile(root + "/windows/system32/Vellin Garden.log");
    EXPECT_TRUE(Contains(log, " - Registry: the hive " + path + " is damaged (too large: '" + path +
                                  "' is 5368709120 bytes, more than the 67108864 it may have); set aside as " +
                                  path + ".damaged-"))
        << log;
    EXPECT_FALSE(ReadWholeFile(root + "/Vellin Garden01.jpg").empty());
  }
}

// A FIFO in a hive's place would hold a blocking open, before the log is open, for ever. The garden
// runs, its log says the hive was set aside as a damaged one is, and the FIFO is kept under the new
// name.
TEST(DamagedRun, AHiveThatIsAFifoIsSetAsideAndTheGardenRuns) {
  for (const char* hive : {"HKLM.hive", "HKCU.hive"}) {
    SCOPED_TRACE(hive);
    const std::string root = platform_testing::UseFreshRoot();
    const std::string folder = root + "/registry";
    mkdir(folder.c_str(), 0755);
    ASSERT_EQ(mkfifo((folder + "/" + hive).c_str(), 0644), 0);
    EXPECT_EQ(RunWithoutDrawing(GARDEN_PROGRAM, root, "vellin-garden /TESTINGMODE=1,0,0"), 0);
    const std::string log = ReadWholeFile(root + "/windows/system32/Vellin Garden.log");
    const std::string path = folder + "/" + hive;
    EXPECT_TRUE(Contains(log, " - Registry: the hive " + path + " is damaged (not a file); set aside as " +
                                  path + ".damaged-"))
        << log;
    struct stat st {};
    bool keptFifo = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().rfind(std::string(hive) + ".damaged-", 0) == 0)
        keptFifo = stat(entry.path().c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    EXPECT_TRUE(keptFifo);
  }
}
