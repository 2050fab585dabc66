#include "NameList.h"

#include <windows.h>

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

bool Playlist::LoadFile(const std::string& path) {
  // A text file: CR LF counts as one line end. Lines of up to 2,022 characters are read; a longer
  // one ends the reading.
  std::string contents, text;
  if (ReadFileToString(path, contents)) {
    size_t start = 0;
    while (start < contents.size()) {
      size_t end = contents.find('\n', start);
      if (end == std::string::npos) end = contents.size();
      std::string line = contents.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 2022) break;
      text += line;
      text += '\n';
      start = end + 1;
    }
  }
  size_t slash = path.rfind('\\');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return AddEntries(text, folder);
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
