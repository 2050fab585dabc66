// The playlist editor (resource 162): the user's music files in the order they play, written to
// the registry value "PlayList" (full paths, each followed by a line feed) when OK is pressed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "NameList.h"

enum PlaylistControl : int {
  kPlaylistView = 1053,
  kPlaylistAdd = 1054,
  kPlaylistRemove = 1055,
};

class CPlaylistDlg {
 public:
  // The registry key is "Software\Quorvantix\" followed by the product title.
  explicit CPlaylistDlg(const std::string& productTitle);
  CPlaylistDlg(const CPlaylistDlg&) = delete;
  CPlaylistDlg& operator=(const CPlaylistDlg&) = delete;
  virtual ~CPlaylistDlg() = default;

  // Runs the dialog; always 0.
  INT_PTR DoModal(HWND owner);

  // Appends the path, or the entries of an "m3u" playlist file, as rows and entries.
  void AddFile(const std::string& path);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnAdd();
  void OnRemove();
  void OnOK();
  // A row for the path; one whose file is away is marked so, and stays an entry.
  void AppendRow(const std::string& path);

  std::string m_strKey;
  HWND m_hWnd = nullptr;
  HWND m_hList = nullptr;
  // Every stored entry in its place, those whose files are away too (a drive that is away loses
  // nothing, and the play order stays); the rows follow it one to one.
  Playlist m_Entries;
};
