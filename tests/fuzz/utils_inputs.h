// What the Utils fuzz targets do with one input; the seed replay test does the same. The readers
// take files, so each input is written to a file in a folder of the layer's root first.
#pragma once

#include <platform_testing.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Localization.h"
#include "NameList.h"
#include "Node.h"
#include "Storage.h"
#include "TuningControl.h"

namespace fuzz_inputs {

// A folder for the inputs' files, made once.
inline const std::string& InputFolder() {
  static const std::string folder = platform_testing::UseFreshRoot();
  return folder;
}

inline std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
  const std::string path = InputFolder() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  return path;
}

inline std::vector<std::string> SplitAtLineFeeds(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

// The tuning text line by line (parse mode from the first byte) and as a file; whatever the tree
// then holds is written, and every written line must read back.
inline void TuningText(const uint8_t* data, size_t size) {
  const int32_t mode = size ? data[0] % 3 : 0;
  TuningControl lines;
  for (const std::string& line : SplitAtLineFeeds(std::string(reinterpret_cast<const char*>(data), size)))
    lines.ParseLine(line, mode);
  TuningControl again;
  for (const std::string& line : SplitAtLineFeeds(lines.GetText())) {
    if (!again.ParseLine(line, 1)) std::abort();
  }

  TuningControl file;
  file.LoadFromFile(WriteInput("tuning.txt", data, size), mode);
  const std::string saved = InputFolder() + "/values.txt";
  if (!file.Save(saved)) std::abort();
  TuningControl reloaded;
  if (!reloaded.LoadFromFile(saved, 1)) std::abort();
}

// The settings text file: what loads is saved, and the saved file loads to the same text.
inline void SettingsText(const uint8_t* data, size_t size) {
  Node tree;
  tree.LoadFromFile(WriteInput("settings.txt", data, size));
  const std::string first = InputFolder() + "/settings1.txt", second = InputFolder() + "/settings2.txt";
  tree.SaveToFile(first);
  Node again;
  if (!again.LoadFromFile(first)) std::abort();
  again.SaveToFile(second);
  std::ifstream a(first, std::ios::binary), b(second, std::ios::binary);
  if (std::string(std::istreambuf_iterator<char>(a), {}) != std::string(std::istreambuf_iterator<char>(b), {}))
    std::abort();
}

// The localisation document, then every lookup over it.
inline void LocalizationXml(const uint8_t* data, size_t size) {
  Localization table;
  table.Load(WriteInput("Languages.xml", data, size));
  table.SetLanguage("xx");
  table.SetTextBlock("B");
  std::string out;
  table.Translate("Hello", out);
  table.TranslateVar("Hello");
  table.TranslateVarA("Hello");
  table.GetLanguageName();
  table.GetCodepage();
}

// A pack file: its directory, then every entry it names.
inline void StoragePack(const uint8_t* data, size_t size) {
  WriteInput("fuzz.pack", data, size);
  Storage::CDiskStorage disk;
  disk.SetRoot(InputFolder().c_str());
  Storage::CSSSFileStorage pack;
  if (!pack.Open(&disk, "fuzz.pack")) std::abort();
  std::vector<std::string> names;
  pack.FindFiles(".*", &names);
  for (const std::string& name : names) {
    Storage::IStorageFile* file = pack.OpenFile(name.c_str());
    if (!file) continue;
    std::vector<unsigned char> bytes(file->GetSize());
    file->Seek(0);
    if (!bytes.empty()) file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    pack.CloseFile(file);
  }
}

// A playlist over a folder with two sound files; what loads is saved and loads back the same.
inline void PlaylistText(const uint8_t* data, size_t size) {
  static const bool made = [] {
    std::ofstream(InputFolder() + "/a.ogg") << "a";
    std::ofstream(InputFolder() + "/b c.wav") << "b";
    return true;
  }();
  (void)made;
  Playlist list;
  list.LoadFile(WriteInput("music.m3u", data, size));
  for (const std::string& entry : list.m_Entries) {
    if (entry.size() > 2022) return;  // too long to read back, as the file format says
  }
  const std::string saved = InputFolder() + "/saved.m3u";
  list.SaveFile(saved);
  Playlist again;
  again.LoadFile(saved);
  if (again.m_Entries != list.m_Entries) std::abort();
}

}  // namespace fuzz_inputs
