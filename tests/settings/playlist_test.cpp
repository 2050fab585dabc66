// The playlist editor: files and playlists added through the open-file dialog, rows removed, and
// the "PlayList" value it writes on OK (entries whose files are away kept, a refused write shown).
#include <commctrl.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Localization.h"
#include "Log.h"
#include "PlaylistDialog.h"
#include "SettingsKeys.h"
#include "SystemUtils.h"
#include "dialog_driving.h"

namespace {

// Drives the playlist editor as a user would and compares its list with the string it leaves in
// the registry. Store seeds the value, Open runs the editor modally with a callback that acts on
// it, Rows reads what is shown and StoredPlayList reads what was written. The answer for the
// open-file dialog must be queued before Add clicks the button. Clicks and selections are posted,
// so SettleDialog has to run before the rows are read.
const char kTitle[] = "Vellin Garden 3D Screensaver";

std::vector<std::string> Rows(HWND dialog) {
  HWND list = GetDlgItem(dialog, kPlaylistView);
  std::vector<std::string> rows;
  const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    char text[1024] = "";
    LVITEMA item = {};
    item.pszText = text;
    item.cchTextMax = sizeof(text);
    SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    rows.push_back(text);
  }
  return rows;
}

// The stored value with its type: "(none)" when absent.
std::string StoredPlayList() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return "(none)";
  char text[4096] = "";
  DWORD type = 0, size = sizeof(text);
  // A value that does not fit in the buffer fails with ERROR_MORE_DATA and would read as "(none)",
  // so the lists in these tests must stay under 4096 bytes.
  const LONG result = RegQueryValueExA(key, "PlayList", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return "(none)";
  return type == REG_SZ ? std::string(text) : "(not a string)";
}

// The members are public because the functions in the case table reach them through a
// PlaylistDialog reference; a test class derived from the fixture could not use protected members
// that way.
class PlaylistDialog : public ::testing::Test {
 public:
  void SetUp() override {
    SetLocalizationResourceId(11);
    root_ = platform_testing::UseFreshRoot();
    music_ = root_ + "/Music";
    std::filesystem::create_directories(music_);
    // "list.M3U" here and the "list.m3u" made below differ in case alone, so the file system must
    // keep them apart. Otherwise the second would overwrite the first.
    for (const char* name :
         {"a.mp3", "b.ogg", "c.wav", "d.flac", "e.mid", "list.M3U", "list.pls", "odd\nname.mp3"})
      Make(name, "x");
    // A playlist with one entry beside it, one by full path and a comment.
    Make("list.m3u", "#EXTM3U\r\nb.ogg\r\n" + Path("d.flac") + "\r\n");
  }
  void TearDown() override {
    ResetLocalization();
    platform_testing::ResetAll();
  }
  // The temporary stream closes at the end of the statement, so the file is complete on disk when
  // Make returns.
  void Make(const std::string& name, const std::string& text) { std::ofstream(music_ + "/" + name) << text; }
  std::string Path(const std::string& name) const { return music_ + "/" + name; }
  void Store(const std::string& text) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList", text, true), S_OK);
  }
  // Opens the editor and runs `act` once it is up; `act` ends it.
  void Open(const std::function<void(HWND)>& act) {
    bool ran = false;
    platform_testing::OnNextDialog([&](HWND d) {
      ran = true;
      act(d);
    });
    CPlaylistDlg dialog(kTitle);
    // DoModal gives 0 for OK and for Cancel alike, so a test tells the two apart by the stored
    // value.
    EXPECT_EQ(dialog.DoModal(nullptr), 0);
    // Without this check, an editor that did not come up would skip the checks in `act` unnoticed.
    EXPECT_TRUE(ran);
  }
  void Add(HWND d) {
    ASSERT_TRUE(platform_testing::ClickDialogButton(d, kPlaylistAdd));
    SettleDialog();
  }
  std::string root_, music_;
};

TEST_F(PlaylistDialog, AddTakesFilesAndTheEntriesOfM3uPlaylists) {
  const struct {
    const char* what;
    // Called inside the loop, after SetUp has set the folders for that case. For the same reason
    // the rows are given without the root.
    std::function<void(const PlaylistDialog&)> answer;
    std::vector<std::string> rows;
    const char* logged = nullptr;  // a line the case logs
  } cases[] = {
      {"two files of one folder, in the dialog's order",
       [](const PlaylistDialog& t) {
         platform_testing::AnswerOpenFiles(t.music_, {"b.ogg", "a.mp3"});
       },
       {"/Music\\b.ogg", "/Music\\a.mp3"}},
      {"a folder that ends in a backslash gets none more",
       [](const PlaylistDialog& t) {
         platform_testing::AnswerOpenFiles(t.music_ + "\\", {"c.wav", "e.mid"});
       },
       {"/Music\\c.wav", "/Music\\e.mid"}},
      {"one file",
       [](const PlaylistDialog& t) { platform_testing::AnswerOpenFile(t.Path("c.wav")); },
       {"/Music/c.wav"}},
      {"list.m3u adds its entries",
       [](const PlaylistDialog& t) { platform_testing::AnswerOpenFile(t.music_ + "\\list.m3u"); },
       {"/Music\\b.ogg", "/Music/d.flac"}},
      {"list.m3u named with \"/\" finds its relative entry as well",
       [](const PlaylistDialog& t) { platform_testing::AnswerOpenFile(t.Path("list.m3u")); },
       {"/Music/b.ogg", "/Music/d.flac"}},
      {"a name holding a line feed is refused, the other file of the choice taken",
       [](const PlaylistDialog& t) {
         platform_testing::AnswerOpenFiles(t.music_, {"odd\nname.mp3", "a.mp3"});
       },
       {"/Music\\a.mp3"},
       "/Music\\odd?name.mp3\" is not added to the playlist: its name holds a line break.\n"},
      {"list.M3U adds itself",
       [](const PlaylistDialog& t) { platform_testing::AnswerOpenFile(t.Path("list.M3U")); },
       {"/Music/list.M3U"}},
      {"list.pls adds itself",
       [](const PlaylistDialog& t) { platform_testing::AnswerOpenFile(t.Path("list.pls")); },
       {"/Music/list.pls"}},
      {"cancel", [](const PlaylistDialog&) { platform_testing::CancelOpenFile(); }, {}},
  };
  for (const auto& c : cases) {
    // gtest has already run SetUp once for the whole test; running it again after the reset gives
    // each case its own root, files and records.
    platform_testing::ResetAll();
    SetUp();
    std::vector<std::string> expected;
    for (const std::string& row : c.rows) expected.push_back(root_ + row);
    c.answer(*this);
    Open([&](HWND d) {
      Add(d);
      EXPECT_EQ(Rows(d), expected) << c.what;
      platform_testing::PressDialogButton(d, IDOK);
    });
    std::string text;
    for (const std::string& row : expected) text += row + "\n";
    // In the "cancel" case the editor itself is still closed with OK, so an empty string is stored
    // and not "(none)". Otherwise each row ends in a line feed, the last one too.
    EXPECT_EQ(StoredPlayList(), c.rows.empty() ? "" : text) << c.what;
    if (c.logged) {
      EXPECT_NE(GetMainLog()->GetText().find(c.logged), std::string::npos) << c.what;
    }
  }

  // What the open-file dialog was asked for.
  auto requests = platform_testing::OpenFileRequests();
  // The records are cleared at the top of the loop, so nine cases leave one request, that of the
  // cancelled last case.
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.filterIndex, 1u);
  EXPECT_EQ(r.flags, 0x81A00u);
  EXPECT_EQ(r.maxFile, 65535u);
  EXPECT_EQ(r.maxFileTitle, 261u);
  EXPECT_EQ(r.defaultExtension, "*.*");
  EXPECT_EQ(r.initialFolder, "");
  EXPECT_EQ(r.title, "");
  const std::vector<std::pair<std::string, std::string>> filters = {
      {"All supported files (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)",
       "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid"},
      {"Playlist Files (*.m3u,*.pls)", "*.m3u;*.pls"},
      {"MP3 (*.mp3)", "*.mp3"},
      {"Windows Media Audio (*.wma)", "*.wma"},
      {"Advanced Audio Coding (*.aac)", "*.aac"},
      {"Ogg Vorbis (*.ogg)", "*.ogg"},
      {"Advanced Audio Coding (*.m4a)", "*.m4a"},
      {"FLAC (*.flac)", "*.flac"},
      {"Windows Audio File (*.wav)", "*.wav"},
      {"MIDI File (*.mid)", "*.mid"},
  };
  EXPECT_EQ(r.filters, filters);
}

TEST_F(PlaylistDialog, RemoveTakesTheSelectedRowsAndKeepsTheOthersInOrder) {
  const std::vector<std::string> files = {Path("a.mp3"), Path("b.ogg"), Path("c.wav"), Path("d.flac"),
                                          Path("e.mid")};
  std::string text;
  for (const std::string& f : files) text += f + "\n";
  Store(text);
  Open([&](HWND d) {
    EXPECT_EQ(Rows(d), files);
    // Nothing selected: nothing goes.
    ASSERT_TRUE(platform_testing::ClickDialogButton(d, kPlaylistRemove));
    SettleDialog();
    EXPECT_EQ(Rows(d).size(), 5u);
    // The rows are picked out of order and apart from each other. Removing row 0 moves the others
    // up, so a loop that went on with the old indexes would take the wrong ones. Of the five rows,
    // 1 and 3 must stay.
    ASSERT_TRUE(platform_testing::SelectDialogListRows(d, kPlaylistView, {4, 0, 2}));
    SettleDialog();
    ASSERT_TRUE(platform_testing::ClickDialogButton(d, kPlaylistRemove));
    SettleDialog();
    EXPECT_EQ(Rows(d), (std::vector<std::string>{files[1], files[3]}));
    platform_testing::PressDialogButton(d, IDOK);
  });
  EXPECT_EQ(StoredPlayList(), files[1] + "\n" + files[3] + "\n");

  // Everything removed: OK writes an empty string.
  Open([&](HWND d) {
    // The editor is opened anew from the two entries stored above, so rows 0 and 1 are the whole
    // list.
    ASSERT_TRUE(platform_testing::SelectDialogListRows(d, kPlaylistView, {0, 1}));
    SettleDialog();
    ASSERT_TRUE(platform_testing::ClickDialogButton(d, kPlaylistRemove));
    SettleDialog();
    EXPECT_TRUE(Rows(d).empty());
    platform_testing::PressDialogButton(d, IDOK);
  });
  // The value stays present but empty; a deleted value would read as "(none)".
  EXPECT_EQ(StoredPlayList(), "");

  // Cancel writes nothing.
  Store(files[0] + "\n");
  platform_testing::AnswerOpenFile(Path("c.wav"));
  Open([&](HWND d) {
    Add(d);
    platform_testing::PressDialogButton(d, IDCANCEL);
  });
  EXPECT_EQ(StoredPlayList(), files[0] + "\n");
}

// A file that is away (a drive not plugged in) keeps its entry where it was, shown as missing, and
// the user can remove it.
TEST_F(PlaylistDialog, EntriesWhoseFilesAreAwayKeepTheirPlaceAreMarkedAndCanBeRemoved) {
  const std::string away = root_ + "/Drive/away.mp3";
  Store(Path("a.mp3") + "\n" + away + "\n" + Path("c.wav") + "\n");
  platform_testing::AnswerOpenFile(Path("b.ogg"));
  Open([&](HWND d) {
    // The suffix belongs to the shown text alone; the stored entry compared below is the bare
    // path.
    EXPECT_EQ(Rows(d), (std::vector<std::string>{Path("a.mp3"), away + " (file not found)", Path("c.wav")}));
    Add(d);
    platform_testing::PressDialogButton(d, IDOK);
  });
  const std::string kept = Path("a.mp3") + "\n" + away + "\n" + Path("c.wav") + "\n" + Path("b.ogg") + "\n";
  EXPECT_EQ(StoredPlayList(), kept);
  // OK again changes nothing.
  Open([&](HWND d) { platform_testing::PressDialogButton(d, IDOK); });
  // Loading and writing once more must not let the suffix creep into the value or drop the entry.
  EXPECT_EQ(StoredPlayList(), kept);

  Open([&](HWND d) {
    ASSERT_TRUE(platform_testing::SelectDialogListRows(d, kPlaylistView, {1}));
    SettleDialog();
    ASSERT_TRUE(platform_testing::ClickDialogButton(d, kPlaylistRemove));
    SettleDialog();
    EXPECT_EQ(Rows(d), (std::vector<std::string>{Path("a.mp3"), Path("c.wav"), Path("b.ogg")}));
    platform_testing::PressDialogButton(d, IDOK);
  });
  EXPECT_EQ(StoredPlayList(), Path("a.mp3") + "\n" + Path("c.wav") + "\n" + Path("b.ogg") + "\n");
}

// Names are UTF-8 on this platform: a file in a folder named beyond ASCII is shown, stored and found
// again as it is named.
TEST_F(PlaylistDialog, NamesBeyondAsciiAreShownAndStoredAsTheyAre) {
  // Written as escapes, the bytes do not depend on the encoding of the source. A hex escape takes
  // in all hex digits that follow it: \xBA stops at the "s", but a letter from "a" to "f" there
  // would be swallowed.
  const std::string folder = music_ + "/M\xC3\xBAsica \xD0\x9C\xD1\x83\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB0";
  std::filesystem::create_directories(folder);
  const std::string song = folder + "/canci\xC3\xB3n.mp3";
  std::ofstream(song) << "x";
  platform_testing::AnswerOpenFile(song);
  Open([&](HWND d) {
    Add(d);
    EXPECT_EQ(Rows(d), std::vector<std::string>{song});
    platform_testing::PressDialogButton(d, IDOK);
  });
  EXPECT_EQ(StoredPlayList(), song + "\n");
  Open([&](HWND d) {
    EXPECT_EQ(Rows(d), std::vector<std::string>{song});  // found: not marked as missing
    platform_testing::PressDialogButton(d, IDCANCEL);
  });
}

TEST_F(PlaylistDialog, ColumnIsTheWidthOfItsPaddedHeaderText) {
  Open([&](HWND d) {
    HWND list = GetDlgItem(d, kPlaylistView);
    // 8 letters and 98 spaces make 106 characters. The list measures them in its own font, so the
    // expected width follows the font and is not a fixed number of pixels.
    const std::string header = "FileName" + std::string(98, ' ');
    const LRESULT width =
        SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(header.c_str()));
    // A failed measurement returns zero, which would turn the next check into a comparison with
    // 15.
    EXPECT_GT(width, 0);
    EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0), width + 15);
    platform_testing::PressDialogButton(d, IDCANCEL);
  });
}

TEST_F(PlaylistDialog, RefusedWriteShowsTheRegistryBoxAndTheDialogStaysOpen) {
  // Stored before the rights are taken away, since Store itself needs the write to succeed.
  Store(Path("a.mp3") + "\n");
  platform_testing::MachineDescription machine = platform_testing::GetMachineDescription();
  // The value lies under HKEY_LOCAL_MACHINE, where a user without administrator rights may not
  // write, so OK fails at saving.
  machine.administrator = false;
  platform_testing::SetMachineDescription(machine);
  platform_testing::AnswerOpenFile(Path("b.ogg"));
  Open([&](HWND d) {
    Add(d);
    ASSERT_TRUE(platform_testing::PressDialogButton(d, IDOK));
    SettleDialog();
    const auto boxes = platform_testing::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, d);
    EXPECT_EQ(boxes[0].caption, "Error!");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    // Still open, the edit still there.
    EXPECT_TRUE(IsWindow(d));
    EXPECT_EQ(Rows(d), (std::vector<std::string>{Path("a.mp3"), Path("b.ogg")}));
    // The failed OK left the editor running, so it still has to be ended for Open to return.
    platform_testing::PressDialogButton(d, IDCANCEL);
  });
  // The seeded entry alone: b.ogg was shown in the list but not stored.
  EXPECT_EQ(StoredPlayList(), Path("a.mp3") + "\n");
}

}  // namespace
