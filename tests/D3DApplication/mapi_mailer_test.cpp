/*
 * Tests the sending of error reports by Simple MAPI without a mail program. A registered double
 * takes the place of MAPI32.DLL: its MAPISendMail copies the message it is handed into g_sent and
 * returns g_answer, so a test picks the answer first, sends, and then compares the copy with what
 * it put into the mailer. The later tests go on to the check for an installed MAPI and to the
 * whole crash report path, from the dialog button to the process exit and the stored report date.
 * SetUp must run before each test because these globals, the registry and the remembered MAPI
 * answer outlive a single mailer.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CrashHandler.h"
#include "ErrorReportMail.h"
#include "MapiMailer.h"
#include "SystemUtils.h"

namespace {

struct Recipient {
  ULONG recipClass;
  std::string name, address;
  bool operator==(const Recipient& o) const {
    return recipClass == o.recipClass && name == o.name && address == o.address;
  }
};
struct File {
  std::string path, name;
  ULONG position;
  bool operator==(const File& o) const { return path == o.path && name == o.name && position == o.position; }
};
// What the MAPI32.DLL double was handed.
struct SentMail {
  LHANDLE session;
  ULONG_PTR parent;
  FLAGS flags;
  std::string subject, note;
  // Reads 99 when the message names no originator, which cannot be mistaken for MAPI_ORIG, whose
  // value is 0.
  ULONG originatorClass;
  std::vector<Recipient> recipients;
  std::vector<File> files;
};
std::vector<SentMail> g_sent;
ULONG g_answer = SUCCESS_SUCCESS;

// Keeps a null pointer apart from an empty text, and keeps std::string from being built from null.
std::string Text(LPCSTR text) { return text ? text : "<null>"; }

// Copies texts and lists instead of keeping the message pointer, because the message belongs to
// the caller and need not outlive the call.
ULONG WINAPI FakeSendMail(LHANDLE session, ULONG_PTR parent, lpMapiMessage message, FLAGS flags, ULONG) {
  SentMail mail{session,
                parent,
                flags,
                Text(message->lpszSubject),
                Text(message->lpszNoteText),
                message->lpOriginator ? message->lpOriginator->ulRecipClass : 99,
                {},
                {}};
  for (ULONG i = 0; i < message->nRecipCount; ++i)
    mail.recipients.push_back({message->lpRecips[i].ulRecipClass, Text(message->lpRecips[i].lpszName),
                               Text(message->lpRecips[i].lpszAddress)});
  for (ULONG i = 0; i < message->nFileCount; ++i)
    mail.files.push_back({Text(message->lpFiles[i].lpszPathName), Text(message->lpFiles[i].lpszFileName),
                          message->lpFiles[i].nPosition});
  g_sent.push_back(mail);
  return g_answer;
}

// Gives the double an export other than MAPISendMail, for the case of a library that loads but
// cannot send.
ULONG WINAPI FakeLogon() { return SUCCESS_SUCCESS; }

// The last part has to match the g_strProductKeyName that SetUp assigns, or ReportDate looks under
// the wrong key.
const char kMailerProductKey[] = "Software\\Quorvantix\\Mapi Test";

class MapiMailerTest : public ::testing::Test {
 protected:
  // The fresh root comes first, since the ReportMailTo value written at the end must land in it.
  void SetUp() override {
    platform_testing::UseFreshRoot();
    ForgetMapiAvailability();
    g_sent.clear();
    g_answer = SUCCESS_SUCCESS;
    g_strProductKeyName = "Mapi Test";
    // This callback is what stores the date that ReportDate reads back.
    g_pReportSentCallback = &WriteLastErrorReportTime;
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "ReportMailTo", "crashes@report.test",
                        true);
  }
  void TearDown() override {
    g_pReportSentCallback = nullptr;
    ForgetMapiAvailability();
    platform_testing::ResetAll();
  }
  // Not part of SetUp, because some tests need a machine without the library.
  void InstallMapi() {
    platform_testing::RegisterLibraryDouble("MAPI32.DLL", {{"MAPISendMail", &FakeSendMail}});
  }
  // A failed read gives "<absent>", which can't equal a date text, so callers compare without a
  // separate check.
  std::string ReportDate() {
    std::string value;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMailerProductKey, "LastErrorReportTime", value, true)))
      return "<absent>";
    return value;
  }
};

// Positions follow the note's length: "It crashed." has 11 characters, so the files sit at 11 and
// 12, on the two spaces appended for them.
TEST_F(MapiMailerTest, MessageCarriesRecipientsAndFilesAtTheNotesEnd) {
  InstallMapi();
  MapiMailer mailer;
  EXPECT_EQ(mailer.TakeLastError(), static_cast<DWORD>(MapiMailer::ErrNone));
  // Without arguments the recipient is the ReportMailTo address from SetUp, used as the name and,
  // with "SMTP:" before it, as the address.
  mailer.AddRecipient();
  mailer.ReserveRecipient();
  mailer.AddCcRecipient("Support Desk");
  mailer.AddAttachment("C:\\Temp\\minidump.dmp", nullptr);
  mailer.AddAttachment("C:\\Temp\\Vellin Garden.log", "Vellin Garden.txt");
  mailer.SetSubject();
  mailer.SetNoteText("It crashed.");
  EXPECT_TRUE(mailer.Send());
  ASSERT_EQ(g_sent.size(), 1u);
  // Refers into g_sent, so it must not be used after the second Send, whose push_back may move the
  // elements.
  const SentMail& mail = g_sent[0];
  EXPECT_EQ(mail.session, 0u);
  EXPECT_EQ(mail.parent, 0u);
  EXPECT_EQ(mail.flags, static_cast<FLAGS>(MAPI_LOGON_UI));
  EXPECT_EQ(mail.subject, "Error report");
  EXPECT_EQ(mail.note, "It crashed.  ");  // one space for each attachment
  EXPECT_EQ(mail.originatorClass, static_cast<ULONG>(MAPI_ORIG));
  EXPECT_EQ(mail.recipients,
            (std::vector<Recipient>{{MAPI_TO, "crashes@report.test", "SMTP:crashes@report.test"},
                                    {MAPI_CC, "Support Desk", "<null>"}}));
  EXPECT_EQ(mail.files, (std::vector<File>{{"C:\\Temp\\minidump.dmp", "<null>", 11},
                                           {"C:\\Temp\\Vellin Garden.log", "Vellin Garden.txt", 12}}));
  // Recipients and files went with the message.
  EXPECT_TRUE(mailer.Send());
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_TRUE(g_sent[1].recipients.empty());
  EXPECT_TRUE(g_sent[1].files.empty());
  // The padding spaces are gone as well, so they are made for the files of one message and not
  // left in the stored note.
  EXPECT_EQ(g_sent[1].note, "It crashed.");
}

// Send counts a user abort and a failed logon as handled, while GetLastResult still gives the raw
// MAPI code, so callers can tell them from a real success.
TEST_F(MapiMailerTest, HandledAnswersAreSuccessAbortAndLogonFailure) {
  InstallMapi();
  const struct {
    ULONG answer;
    bool handled;
  } cases[] = {{SUCCESS_SUCCESS, true},
               {MAPI_USER_ABORT, true},
               {MAPI_E_LOGON_FAILURE, true},
               {MAPI_E_FAILURE, false},
               {MAPI_E_UNKNOWN_RECIPIENT, false}};
  for (const auto& c : cases) {
    g_answer = c.answer;
    MapiMailer mailer;
    mailer.AddRecipient();
    EXPECT_EQ(mailer.Send(), c.handled) << c.answer;
    EXPECT_EQ(mailer.GetLastResult(), c.answer);
  }
}

TEST_F(MapiMailerTest, AbsentLibraryOrExportIsReportedAndNothingIsSent) {
  {
    // The inner scope ends this mailer before the double is registered, so the next one meets the
    // new library from the start.
    MapiMailer mailer;  // no MAPI32.DLL on this machine
    mailer.AddRecipient();
    EXPECT_FALSE(mailer.Send());
    EXPECT_EQ(mailer.TakeLastError(), static_cast<DWORD>(MapiMailer::ErrNoLibrary));
    // Taking the error also clears it: the second call gives ErrNone.
    EXPECT_EQ(mailer.TakeLastError(), static_cast<DWORD>(MapiMailer::ErrNone));
  }
  platform_testing::RegisterLibraryDouble("MAPI32.DLL", {{"MAPILogon", &FakeLogon}});
  MapiMailer mailer;
  EXPECT_FALSE(mailer.Send());
  EXPECT_EQ(mailer.TakeLastError(), static_cast<DWORD>(MapiMailer::ErrNoSendMail));
  EXPECT_TRUE(g_sent.empty());
}

TEST_F(MapiMailerTest, TwoMailersShareTheLibraryUntilTheLastGoes) {
  InstallMapi();
  auto first = std::make_unique<MapiMailer>();
  MapiMailer second;
  // Destroying the first mailer must not unload the library under the second, which still has to
  // send.
  first.reset();
  second.AddRecipient();
  EXPECT_TRUE(second.Send());
  EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(MapiMailerTest, MapiIsAvailableOnlyWhenWinIniSaysSoAndTheLibraryIsFound) {
  // Here the library is a file under the fresh root, not a registered double.
  const std::string windows = platform_testing::UseFreshRoot() + "/windows";
  CreateDirectoryA(windows.c_str(), nullptr);
  CreateDirectoryA((windows + "/system32").c_str(), nullptr);
  EXPECT_FALSE(IsMapiAvailable());  // this machine has neither
  // The row without the library must stay first, because later rows write mapi32.dll and nothing
  // removes it. The last row shows that the case of section and key does not matter.
  const struct {
    const char* winIni;
    bool library;
    bool available;
  } cases[] = {{"[Mail]\r\nMAPI=1\r\n", false, false},
               {"[MAIL]\r\nMAPI=0\r\n", true, false},
               {"[MAIL]\r\nCMC=1\r\n", true, false},
               {"[mail]\r\nmapi=1\r\n", true, true}};
  for (const auto& c : cases) {
    std::ofstream(windows + "/win.ini", std::ios::binary) << c.winIni;
    if (c.library) std::ofstream(windows + "/system32/mapi32.dll") << "MZ";
    // The answer is remembered, so without this every row would repeat the first one.
    ForgetMapiAvailability();
    EXPECT_EQ(IsMapiAvailable(), c.available) << c.winIni;
  }
  // Asked once and kept.
  std::remove((windows + "/win.ini").c_str());
  EXPECT_TRUE(IsMapiAvailable());
}

TEST_F(MapiMailerTest, CrashReportGoesByMapiWhenAgreedAndStoresTheDateOnlyWhenTaken) {
  InstallMapi();
  // The row that stores a date must stay last: the date remains in the registry and would make a
  // later undated row fail. A user abort counts as handled for Send, yet stores no date.
  const struct {
    int button;
    ULONG answer;
    size_t mails;
    bool dated;
  } cases[] = {{IDC_CRASH_DONT_SEND, SUCCESS_SUCCESS, 0, false},
               {IDC_CRASH_SEND_REPORT, MAPI_USER_ABORT, 1, false},
               {IDC_CRASH_SEND_REPORT, MAPI_E_FAILURE, 1, false},
               {IDC_CRASH_SEND_REPORT, SUCCESS_SUCCESS, 1, true}};
  for (const auto& c : cases) {
    g_sent.clear();
    g_answer = c.answer;
    platform_testing::OnNextDialog(
        [&](HWND dialog) { EXPECT_TRUE(platform_testing::PressDialogButton(dialog, c.button)); });
    platform_testing::InterceptExitProcess();
    // Stays 999 if the report returns without calling ExitProcess, which the check for 1 then
    // catches.
    uint32_t code = 999;
    try {
      SendCrashReportMapi("The garden stopped.");
    } catch (const platform_testing::ExitProcessCalled& exit) {
      code = exit.exitCode;
    }
    EXPECT_EQ(code, 1u);
    ASSERT_EQ(g_sent.size(), c.mails) << c.answer;
    // With no mail sent, g_sent is empty and g_sent[0] must not be touched.
    if (c.mails) {
      EXPECT_EQ(g_sent[0].subject, "Error report");
      EXPECT_EQ(g_sent[0].note, "The garden stopped.");
      ASSERT_EQ(g_sent[0].recipients.size(), 1u);
      EXPECT_EQ(g_sent[0].recipients[0].address, "SMTP:crashes@report.test");
      EXPECT_TRUE(g_sent[0].files.empty());
    }
    EXPECT_EQ(ReportDate() == TodayReportDateText(), c.dated) << c.answer;
  }
}

}  // namespace
