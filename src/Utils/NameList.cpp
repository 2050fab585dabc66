#include "NameList.h"

#include <windows.h>

#include <cstring>

#include "FileUtils.h"
#include "Log.h"
#include "Storage.h"

void LoadStringsFile(const char* name, std::vector<std::string>& lines) {
  Storage::CMainStorage* storage = GetMainStorage();
  Storage::IStorageFile* file = storage->OpenFile(name);
  if (!file || file->GetSize() == 0) {
    if (file) storage->CloseFile(file);
    LogPrintf(GetMainLog(), "Error: Failed to open strings file name \"%s\".\n", name);
    return;
  }
  std::string text(file->GetSize(), '\0');
  file->Read(&text[0], (uint32_t)text.size());
  storage->CloseFile(file);

  // Every line feed and carriage return ends a piece, so CR LF leaves an empty piece between
  // them; text after the last separator is a piece of its own.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  lines.swap(pieces);
}

std::vector<std::string> LoadStringsFile(const char* name) {
  std::vector<std::string> lines;
  LoadStringsFile(name, lines);
  return lines;
}

namespace {

// What one playlist file may add, and how far it is read: a list of blank lines or comments costs
// no more than these.
const size_t kMaxPlaylistFileEntries = 10000;
const size_t kMaxPlaylistFileBytes = 16u << 20;
// Entry lines of up to this many characters are read; a longer one ends the reading (comment
// lines may be of any length).
const size_t kMaxPlaylistLine = 2022;

}  // namespace

bool Playlist::LoadFile(const std::string& path) {
  // A text file, read a piece at a time: a line ends at LF, CR or CR LF. Relative entries count
  // from the file's folder, whichever separator named it.
  const std::string folder = FolderOf(path);
  HANDLE file = NamesNonFile(path)
                    ? INVALID_HANDLE_VALUE
                    : CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return !m_Entries.empty();
  if (!FileSizeWithin(file, path, kMaxPlaylistFileBytes)) {
    CloseHandle(file);
    return !m_Entries.empty();
  }
  size_t named = 0, lines = 0;
  std::string line;
  std::vector<char> buffer(65536);
  size_t total = 0;
  bool more = true;
  bool comment = false;  // the rest of a "#" line is passed over unkept, however long
  bool afterCr = false;  // an LF right after a CR ends no second line
  DWORD read = 0;
  // Takes one line; false when the reading ends there.
  auto take = [&]() {
    ++lines;
    comment = false;
    // Each line that names an entry is looked up, found or not: those are what is counted.
    if (!line.empty() && ++named > kMaxPlaylistFileEntries) {
      LogPrintf(GetMainLog(), "Error: playlist \"%s\" names more than %u entries; the rest is not used.\n",
                path.c_str(), static_cast<unsigned>(kMaxPlaylistFileEntries));
      return false;
    }
    AddEntries(line, folder);
    line.clear();
    return true;
  };
  while (more && ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) &&
         read > 0) {
    // A UTF-8 byte order mark before the first line is no part of it.
    DWORD i = total == 0 && read >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    for (; i < read && more; ++i) {
      const char c = buffer[i];
      const bool lf = c == '\n';
      if (lf && afterCr) {
        afterCr = false;
        continue;
      }
      afterCr = c == '\r';
      if (lf || afterCr) {
        more = take();
      } else if (comment || (line.empty() && c == '#')) {
        comment = true;
      } else if (line.size() < kMaxPlaylistLine) {
        line += c;
      } else {
        LogPrintf(GetMainLog(),
                  "Error: playlist \"%s\" line %u is longer than %u characters; the rest is not read.\n",
                  path.c_str(), static_cast<unsigned>(lines + 1), static_cast<unsigned>(kMaxPlaylistLine));
        more = false;
      }
    }
    total += read;
    if (more && total > kMaxPlaylistFileBytes) {
      LogPrintf(GetMainLog(), "Error: playlist \"%s\" is larger than %u MB; the rest is not read.\n",
                path.c_str(), static_cast<unsigned>(kMaxPlaylistFileBytes >> 20));
      more = false;
    }
  }
  if (more && !line.empty()) take();
  CloseHandle(file);
  return !m_Entries.empty();
}

bool Playlist::AddEntries(const std::string& text, const std::string& folder) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece[0] == '#') continue;
    std::string inFolder = folder + piece;
    if (IsPlainFile(inFolder))
      m_Entries.push_back(inFolder);
    else if (IsPlainFile(piece))
      m_Entries.push_back(piece);
  }
  return !m_Entries.empty();
}

void Playlist::ToText(std::string& out) const {
  for (const std::string& entry : m_Entries) {
    out += entry;
    out += '\n';
  }
}

std::string Playlist::ToText() const {
  std::string text;
  ToText(text);
  return text;
}

void Playlist::SaveFile(const std::string& path) const {
  std::string text;
  ToText(text);
  WriteStringToFile(path, ToCrLf(text));  // a text file with CR LF line ends
}
