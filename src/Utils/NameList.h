// Text readers: the lines of a strings file of the main storage, and the user's music playlist.
#pragma once

#include <string>
#include <vector>

// Splits a file of the main storage at every line feed and carriage return (CR LF gives an empty
// line between). A missing or empty file is logged and lines stay unchanged.
void LoadStringsFile(const char* name, std::vector<std::string>& lines);
// The same, as a new list (empty when the file is missing or empty).
std::vector<std::string> LoadStringsFile(const char* name);

class Playlist {
 public:
  // Adds the entries of a playlist file; relative paths count from the file's folder ("\" or "/").
  // Lines end at LF, CR or CR LF; "#" lines are comments of any length; an entry line longer than
  // 2,022 characters ends the reading (logged).
  // One file names at most 10,000 entries (found or not) and is read no further than 16 MB (each bound logged).
  bool LoadFile(const std::string& path);
  // Adds the existing files named by the lines of text; true when the list is not empty after.
  bool AddEntries(const std::string& text, const std::string& folder);
  // A copy of entry index; an index out of range gives an empty text.
  std::string GetEntry(int index) const {
    return index >= 0 && index < (int)m_Entries.size() ? m_Entries[index] : std::string();
  }
  int GetEntryCount() const { return (int)m_Entries.size(); }
  // Appends every entry followed by "\n" (the registry value's form).
  void ToText(std::string& out) const;
  std::string ToText() const;
  void SaveFile(const std::string& path) const;

  std::vector<std::string> m_Entries;
};
