#include "NameList.h"

#include <cstdio>
#include <cstring>

#include <windows.h>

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

  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  lines.swap(pieces);
}

bool Playlist::LoadFile(const std::string& path) {
  std::string text;
  // Read as a text file: CR LF counts as one line end.
  FILE* file = fopen(path.c_str(), "r");
  if (file) {
    char line[2024];
    while (fgets(line, sizeof(line), file)) {
      size_t length = strlen(line);
      bool complete = length > 0 && line[length - 1] == '\n';
      if (complete) line[--length] = '\0';
      if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
      if (!complete && !feof(file)) break;  // a line of 2,023 characters or more ends the reading
      text += line;
      text += '\n';
    }
    fclose(file);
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
    if (GetFileAttributesA(inFolder.c_str()) != INVALID_FILE_ATTRIBUTES)
      m_Entries.push_back(inFolder);
    else if (GetFileAttributesA(piece.c_str()) != INVALID_FILE_ATTRIBUTES)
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
  FILE* file = fopen(path.c_str(), "w");
  if (!file) return;
  for (const std::string& entry : m_Entries) {
    fprintf(file, "%s\r\n", entry.c_str());
    fflush(file);
  }
  fclose(file);
}
