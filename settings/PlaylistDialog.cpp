/*
 * Shows the playlist editor and keeps two parallel lists, the rows of the list view and the
 * strings in m_Entries. OnInitDialog fills both from the registry text, OnAdd hands each chosen
 * file to AddFile, and OnRemove deletes from both at the same index. Row number and entry index
 * must therefore stay equal, so each change has to touch both lists. The edits live in memory
 * until OnOK writes them, and closing the dialog in another way drops them.
 */
#include "PlaylistDialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstring>

#include "Localization.h"
#include "Log.h"
#include "ModuleDialog.h"
#include "SettingsKeys.h"
#include "SystemUtils.h"

CPlaylistDlg::CPlaylistDlg(const std::string& productTitle)
    : m_strKey("Software\\Quorvantix\\" + productTitle) {}

INT_PTR CPlaylistDlg::DoModal(HWND owner) {
  RunBoundDialog(this, 162, owner, &CPlaylistDlg::DialogProc);
  // The windows are gone once the modal run ends, so the handles are cleared rather than left
  // pointing at destroyed windows.
  m_hWnd = m_hList = nullptr;
  return 0;
}

INT_PTR CALLBACK CPlaylistDlg::DialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CPlaylistDlg* dialog = BoundDialog<CPlaylistDlg>(hDlg, uMsg, lParam);
  if (uMsg == WM_INITDIALOG) {
    dialog->m_hWnd = hDlg;
    dialog->OnInitDialog();
    return TRUE;
  }
  if (uMsg == WM_CLOSE) {
    EndDialog(hDlg, 0);
    return TRUE;
  }
  // Enter and Escape arrive as IDOK and IDCANCEL with a notification code of 0, which equals
  // BN_CLICKED, so the keys pass this test as well.
  if (uMsg != WM_COMMAND || !dialog || HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case kPlaylistAdd:
      dialog->OnAdd();
      return TRUE;
    case kPlaylistRemove:
      dialog->OnRemove();
      return TRUE;
    case IDCANCEL:
      EndDialog(hDlg, 0);
      return TRUE;
    case IDOK:
      dialog->OnOK();
      return TRUE;
    default:
      return FALSE;
  }
}

void CPlaylistDlg::OnInitDialog() {
  m_hList = GetDlgItem(m_hWnd, kPlaylistView);
  // The header is hidden; its text, padded with blanks, sets the column's width.
  std::string header = "FileName" + std::string(98, ' ');
  LVCOLUMNA column;
  std::memset(&column, 0, sizeof(column));
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.fmt = LVCFMT_LEFT;
  column.pszText = &header[0];
  column.cx = static_cast<int>(
                  SendMessageA(m_hList, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(header.c_str()))) +
              15;
  SendMessageA(m_hList, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));

  Localization& localization = GetLocalization();
  localization.SetTextBlock("Screensaver Settings Dialog");

  // Starts from an empty list, so that a second DoModal on the same object does not list the
  // stored entries twice.
  m_Entries.m_Entries.clear();
  std::string stored;
  ReadRegistryString(HKEY_LOCAL_MACHINE, m_strKey.c_str(), "PlayList", stored, true);
  // Splits the text at line feeds; a last line without one still counts. With "a.mp3", an empty
  // line and "b.mp3" stored, the empty piece is skipped and two entries remain. Lines starting
  // with '#' are skipped too, so they are not in the text that OnOK writes back.
  size_t start = 0;
  while (start < stored.size()) {
    size_t end = stored.find('\n', start);
    if (end == std::string::npos) end = stored.size();
    const std::string line = stored.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    m_Entries.m_Entries.push_back(line);
    AppendRow(line);
  }

  localization.TranslateWindow(m_hWnd);
}

void CPlaylistDlg::AppendRow(const std::string& path) {
  std::string text = path;
  // The note goes into the row's text alone; the caller stores the unmarked path.
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    text += " (" + GetLocalization().TranslateText("file not found") + ")";
  LVITEMA item;
  std::memset(&item, 0, sizeof(item));
  item.mask = LVIF_TEXT;
  // The current count is the index just past the last row, so the new row lands at the end, where
  // the callers also append the entry.
  item.iItem = static_cast<int>(SendMessageA(m_hList, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = &text[0];
  SendMessageA(m_hList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

void CPlaylistDlg::AddFile(const std::string& path) {
  // The stored list ends each entry with a line feed: such a name would come back as two.
  if (path.find_first_of("\r\n") != std::string::npos) {
    std::string shown = path;
    for (char& c : shown)
      if (c == '\r' || c == '\n') c = '?';
    LogPrintf(GetMainLog(), "Error: \"%s\" is not added to the playlist: its name holds a line break.\n",
              shown.c_str());
    return;
  }
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, "m3u") == 0) {
    // The entries are appended directly and not through AddFile, so an entry that itself names a
    // playlist is kept as it stands and is not opened.
    Playlist list;
    list.LoadFile(path);
    for (const std::string& entry : list.m_Entries) {
      AppendRow(entry);
      m_Entries.m_Entries.push_back(entry);
    }
    return;
  }
  AppendRow(path);
  m_Entries.m_Entries.push_back(path);
}

void CPlaylistDlg::OnAdd() {
  Localization& localization = GetLocalization();
  std::string filter;
  // The open dialog wants each filter as a text and a pattern, both ended by a NUL, and one more
  // NUL after the last pair. The NULs are added as characters because appending a C string would
  // stop before its NUL.
  auto pair = [&filter](const std::string& text, const char* pattern) {
    filter += text;
    filter += '\0';
    filter += pattern;
    filter += '\0';
  };
  pair(localization.TranslateText("All supported files") +
           " (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)",
       "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid");
  pair(localization.TranslateText("Playlist Files") + " (*.m3u,*.pls)", "*.m3u;*.pls");
  pair("MP3 (*.mp3)", "*.mp3");
  pair("Windows Media Audio (*.wma)", "*.wma");
  pair("Advanced Audio Coding (*.aac)", "*.aac");
  pair("Ogg Vorbis (*.ogg)", "*.ogg");
  pair("Advanced Audio Coding (*.m4a)", "*.m4a");
  pair("FLAC (*.flac)", "*.flac");
  pair("Windows Audio File (*.wav)", "*.wav");
  pair("MIDI File (*.mid)", "*.mid");
  filter += '\0';

  std::vector<char> files(65535, '\0');
  std::vector<char> title(261, '\0');
  OPENFILENAMEA request;
  std::memset(&request, 0, sizeof(request));
  request.lStructSize = sizeof(request);
  request.hwndOwner = m_hWnd;
  request.lpstrFilter = filter.c_str();
  request.nFilterIndex = 1;
  request.lpstrFile = files.data();
  request.nMaxFile = static_cast<DWORD>(files.size());
  request.lpstrFileTitle = title.data();
  request.nMaxFileTitle = static_cast<DWORD>(title.size());
  request.lpstrDefExt = "*.*";
  request.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  if (!GetOpenFileNameA(&request)) return;

  // A single choice comes back as one full path followed by an empty string. Several come back as
  // the folder, then the bare names, each ended by a NUL, with an empty name last: "C:\Music",
  // "a.mp3", "b.mp3" gives C:\Music\a.mp3 and C:\Music\b.mp3.
  const char* first = files.data();
  const size_t firstLength = std::strlen(first);
  const char* name = first + firstLength + 1;
  if (firstLength + 1 >= files.size() || *name == '\0') {
    AddFile(first);
    return;
  }
  std::string folder = first;
  // A drive root such as "C:\" already ends in a backslash, other folders do not.
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  while (name < files.data() + files.size() && *name) {
    const std::string file = name;
    AddFile(folder + file);
    name += file.size() + 1;
  }
}

void CPlaylistDlg::OnRemove() {
  if (SendMessageA(m_hList, LVM_GETSELECTEDCOUNT, 0, 0) <= 0) return;
  int row = 0;
  // After a deletion the next row moves up into the same index, so row advances just past rows
  // that stay. With rows 1 and 2 of four selected, index 1 is deleted twice and then the old row 3
  // is examined there.
  while (row < static_cast<int>(SendMessageA(m_hList, LVM_GETITEMCOUNT, 0, 0))) {
    if (!(SendMessageA(m_hList, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED)) {
      ++row;
      continue;
    }
    SendMessageA(m_hList, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    if (row < m_Entries.GetEntryCount()) m_Entries.m_Entries.erase(m_Entries.m_Entries.begin() + row);
  }
}

void CPlaylistDlg::OnOK() {
  const std::string text = m_Entries.ToText();
  if (FAILED(WriteRegistryString(HKEY_LOCAL_MACHINE, m_strKey.c_str(), "PlayList", text, true))) {
    // The edit stays in the dialog: the user can try again or cancel.
    ShowRegistryError(m_hWnd);
    return;
  }
  EndDialog(m_hWnd, 0);
}
