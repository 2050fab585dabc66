/*
 * Follows a crash from the fault to the mailed report, checking the consent dialog, the SMTP
 * message, the stored report date and the restarted process. Tests inside this process call
 * SendCrashReport with a scripted user and catch its exit, while local SMTP servers record what
 * arrives. The mail text tests need no server and look at line lengths, size limits and the read
 * callback. The last tests spawn a real child that crashes, and meet its successor through its
 * dialog window, the registry and the files under root. Mail settings must be written before the
 * report starts, and the date may change only after a server has accepted the mail.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "CrashHandler.h"
#include "ErrorReportMail.h"
#include "Log.h"
#include "SystemUtils.h"
#include "sparse_file.h"
#include "support/address_sanitizer.h"
#include "support/environment.h"
#include "support/local_server_fixture.h"
#include "support/time_scale.h"

// Handed to spawned children, so they see the variables this process has set at that moment.
extern char** environ;

namespace {

// The last part has to equal the name SetUp gives g_strProductKeyName; otherwise ReportDate would
// look in a key nobody writes.
const char kProductKey[] = "Software\\Quorvantix\\Crash Child";

// EVP_DecodeBlock does not take line breaks inside its input, so they go first. It also counts the
// bytes behind padding as real ones, and one byte is dropped for each '=': "eA==" decodes to three
// bytes, of which the first, 'x', stays.
std::string Base64Decode(std::string text) {
  std::string clean;
  for (char c : text) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  if (clean.empty()) return {};
  std::string out(clean.size(), '\0');
  int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  out.resize(static_cast<size_t>(n < 0 ? 0 : n));
  for (size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i) out.pop_back();
  return out;
}

// The base64 content of the attachment called `name` in a mail text.
std::string AttachmentOf(const std::string& mail, const std::string& name) {
  // The file name must be the part's last header, directly before the empty line; another header
  // after it would make the search fail.
  std::string marker = "filename=\"" + name + "\"\r\n\r\n";
  size_t start = mail.find(marker);
  if (start == std::string::npos) return "<missing>";
  start += marker.size();
  // Base64 lines have no empty line between them, so the next one ends the content; without one
  // the content runs to the end of the mail.
  size_t end = mail.find("\r\n\r\n", start);
  return Base64Decode(mail.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// A date that cannot be read comes back as "<absent>", which no stored date looks like, so tests
// can compare the result directly.
std::string ReportDate() {
  std::string value;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", value, true)))
    return "<absent>";
  return value;
}

// Builds a scripted user for Report. The button is captured by value because the function runs
// later, once the dialog is up, and a press that fails is reported as a test failure.
std::function<void(HWND)> Press(int button) {
  return [button](HWND dialog) { EXPECT_TRUE(platform_testing::PressDialogButton(dialog, button)); };
}
const std::function<void(HWND)> kSend = Press(IDC_CRASH_SEND_REPORT);

class ErrorReportTest : public LocalServerTest {
 protected:
  void SetUp() override {
    LocalServerTest::SetUp();
    g_strProductKeyName = "Crash Child";
    // The hook that stores the date after a successful mail. It is a global of this process and
    // does not reach the spawned children.
    g_pReportSentCallback = &WriteLastErrorReportTime;
  }
  void TearDown() override {
    // Cleared so that no later test stores a date through a pointer left over from this one.
    g_pReportSentCallback = nullptr;
    platform_testing::ResetAll();
  }
  // Writes the full set of settings each time, so a test can call it again to move to another
  // server. The CA file is the test server's own certificate, without which the TLS check would
  // refuse the connection.
  void ConfigureMail(int port) {
    const std::pair<const char*, std::string> settings[] = {
        {"ReportMailServer", "localhost:" + std::to_string(port)},
        {"ReportMailUser", "reporter"},
        {"ReportMailPassword", "s3cret"},
        {"ReportMailFrom", "Vellin_Garden@report.test"},
        {"ReportMailFromName", "Vellin Garden"},
        {"ReportMailTo", "crashes@report.test"},
        {"ReportMailCaFile", cert.certFile}};
    for (const auto& [name, value] : settings)
      WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", name, value, true);
  }
  // Runs SendCrashReport with what the user does in its dialog; returns the exit code it ended with.
  uint32_t Report(std::function<void(HWND)> user, const std::vector<std::string>& files) {
    // The scripted user must be in place before SendCrashReport, which does not go on until its
    // dialog has been answered.
    platform_testing::OnNextDialog(std::move(user));
    // Turns the process exit into an exception; a real exit would end the whole test program.
    platform_testing::InterceptExitProcess();
    try {
      SendCrashReport(files);
    } catch (const platform_testing::ExitProcessCalled& exit) {
      return exit.exitCode;
    }
    // Reached only if SendCrashReport returned instead of exiting. The tests expect 1, so this
    // value makes them fail.
    return 999;
  }
  std::string WriteFileOf(const std::string& name, const std::string& content) {
    std::string path = root + "/" + name;
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the path is returned. Binary mode keeps the bytes exact.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

TEST_F(ErrorReportTest, AgreedReportArrivesAsValidMimeOverAuthenticatedTls) {
  test_servers::SmtpServer server(cert, "reporter", "s3cret");
  ConfigureMail(server.Port());
  // Includes a line break and bytes that are not text, which must come out of the base64
  // unchanged.
  std::string dump = "VELLIN MINIDUMP 1\nbinary\x01\x02\xff";
  // 200 bytes need four base64 lines at 54 bytes a line, so the comparison further down also
  // covers joining folded lines.
  std::string log(200, 'L');
  std::string logPath = WriteFileOf("Vellin Garden.log", log);
  std::string dumpPath = WriteFileOf("minidump.dmp", dump);
  // The system passes paths with backslashes.
  for (std::string* p : {&logPath, &dumpPath}) p->replace(p->rfind('/'), 1, "\\");

  EXPECT_EQ(Report(kSend, {logPath, dumpPath}), 1u);
  auto mails = server.Wait(1);
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_TRUE(mail.startTls);
  EXPECT_EQ(mail.from, "FROM:<Vellin_Garden@report.test>");
  ASSERT_EQ(mail.recipients.size(), 1u);
  EXPECT_EQ(mail.recipients[0], "TO:<crashes@report.test>");

  size_t headersEnd = mail.data.find("\r\n\r\n");
  ASSERT_NE(headersEnd, std::string::npos);
  // The cut keeps the line end of the last header, so each search below can ask for a complete
  // line wherever the header stands.
  std::string headers = mail.data.substr(0, headersEnd + 2);
  EXPECT_NE(headers.find("To: <crashes@report.test>\r\n"), std::string::npos);
  EXPECT_NE(headers.find("From: Vellin Garden <Vellin_Garden@report.test>\r\n"), std::string::npos);
  EXPECT_NE(headers.find("Subject: Crash report data\r\n"), std::string::npos);
  EXPECT_NE(headers.find("MIME-Version: 1.0\r\n"), std::string::npos);
  EXPECT_NE(
      headers.find("Content-Type: multipart/mixed; boundary=\"==cd42448edf10bca4640bc7d6365e1961==\"\r\n"),
      std::string::npos);
  EXPECT_NE(mail.data.find("\r\n--==cd42448edf10bca4640bc7d6365e1961==--\r\n"), std::string::npos);
  // The log was given as .log and arrives with the extension .txt; the dump keeps its name.
  EXPECT_EQ(AttachmentOf(mail.data, "Vellin Garden.txt"), log);
  EXPECT_EQ(AttachmentOf(mail.data, "minidump.dmp"), dump);
  // Stored only now that the server took the mail.
  EXPECT_EQ(ReportDate(), TodayReportDateText());
}

TEST_F(ErrorReportTest, NothingToSendWithKeepsTheReportWithoutAsking) {
  // No mail settings: no dialog, no date, and the log says where the report stays.
  bool asked = false;
  EXPECT_EQ(Report([&](HWND) { asked = true; }, {WriteFileOf("minidump.dmp", "dump")}), 1u);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(platform_testing::DialogsShown().empty());
  EXPECT_EQ(ReportDate(), "<absent>");
  const std::string log = GetMainLog()->GetText();
  EXPECT_NE(log.find("Error report: no mail server is configured to send it; the report is kept with its "
                     "minidump \"" +
                     MinidumpPath() + "\"\n"),
            std::string::npos)
      << log;
}

TEST_F(ErrorReportTest, ConsentDialogIsCentredOnTheScreenAndEnterChoosesSend) {
  // A server that cannot be reached: the mail does not go out, and the date stays unset.
  ConfigureMail(test_servers::ClosedPort());
  RECT rect{};
  std::vector<std::pair<LONG_PTR, std::string>> controls;
  EXPECT_EQ(Report(
                [&](HWND dialog) {
                  GetWindowRect(dialog, &rect);
                  // Walks the children in Z order, which for a dialog is the order of its
                  // template; the expected list depends on that order.
                  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                    char text[256] = "";
                    GetWindowTextA(c, text, sizeof(text));
                    controls.emplace_back(GetWindowLongPtrA(c, GWLP_ID), text);
                  }
                  // Posted rather than sent, so the key passes through the dialog's message loop,
                  // where Enter is turned into the default button. The rectangle and texts are
                  // collected first because the window is gone afterwards.
                  PostMessageA(dialog, WM_KEYDOWN, VK_RETURN, 0);
                },
                {}),
            1u);
  // 211 x 86 dialog units are a 316 x 139 client; with frame and caption 322 x 168, in the middle
  // of the 1920 x 1080 screen.
  EXPECT_EQ(rect.left, 799);
  EXPECT_EQ(rect.top, 456);
  EXPECT_EQ(rect.right, 1121);
  EXPECT_EQ(rect.bottom, 624);
  const std::vector<std::pair<LONG_PTR, std::string>> expected = {
      {201,
       "This 3D screensaver has encountered a problem\nand needs to close. We are sorry for the "
       "inconvenience."},
      {203,
       "We have created an error report that you can send to us.\nWe will treat this report as confidencial "
       "and "
       "anonymous.\nPlease tell Quorvantix about this problem."},
      {200, "Don't send"},
      {202, "Send Error Report"}};
  EXPECT_EQ(controls, expected);
  auto shown = platform_testing::DialogsShown();
  ASSERT_EQ(shown.size(), 1u);
  // A template chosen by number is recorded as '#' and the number.
  EXPECT_EQ(shown[0].templateName, "#199");
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(shown[0].result, IDC_CRASH_SEND_REPORT);
  EXPECT_EQ(ReportDate(), "<absent>");
}

TEST_F(ErrorReportTest, DeclinedOrFailedReportsLeaveTheDateAlone) {
  test_servers::SmtpServer rejecting(cert, "reporter", "s3cret", /*acceptData=*/false);
  ConfigureMail(rejecting.Port());
  std::string dumpPath = WriteFileOf("minidump.dmp", "dump");
  // Three ways to say no: the button, the Escape key and closing the window. Each has to end with
  // the same dialog result.
  const std::function<void(HWND)> declines[] = {
      Press(IDC_CRASH_DONT_SEND),
      [](HWND dialog) { PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0); },
      [](HWND dialog) { PostMessageA(dialog, WM_CLOSE, 0, 0); },
  };
  for (const auto& decline : declines) EXPECT_EQ(Report(decline, {dumpPath}), 1u);
  // Must stand before the first kSend below, whose dialog would join the list with a different
  // result.
  for (const auto& shown : platform_testing::DialogsShown()) EXPECT_EQ(shown.result, IDC_CRASH_DONT_SEND);
  EXPECT_TRUE(rejecting.Items().empty());
  EXPECT_EQ(Report(kSend, {dumpPath}), 1u);  // the server refuses the message
  EXPECT_EQ(ReportDate(), "<absent>");

  // The server expects another password than the one ConfigureMail stores, so the login fails
  // before any message is handed over.
  test_servers::SmtpServer wrongAccount(cert, "reporter", "other");
  ConfigureMail(wrongAccount.Port());
  EXPECT_EQ(Report(kSend, {dumpPath}), 1u);
  EXPECT_TRUE(wrongAccount.Items().empty());

  ConfigureMail(test_servers::ClosedPort());
  EXPECT_EQ(Report(kSend, {dumpPath}), 1u);
  EXPECT_EQ(ReportDate(), "<absent>");
  EXPECT_NE(GetMainLog()->GetText().find("Error report: the mail was not sent"), std::string::npos);
}

TEST_F(ErrorReportTest, UntrustedServerCertificateGetsNoMail) {
  test_servers::SmtpServer server(cert, "reporter", "s3cret");
  ConfigureMail(server.Port());
  // Has to follow ConfigureMail, which would otherwise put the test certificate's file back.
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "ReportMailCaFile", "", true);
  EXPECT_EQ(Report(kSend, {WriteFileOf("minidump.dmp", "dump")}), 1u);
  EXPECT_TRUE(server.Items().empty());
  EXPECT_EQ(ReportDate(), "<absent>");
}

TEST(SmtpMailText, AttachmentsAreCutIntoLinesOf72) {
  platform_testing::UseFreshRoot();
  std::string root = platform_testing::UseFreshRoot();
  struct Case {
    size_t bytes;
    std::vector<size_t> lineLengths;
  };
  // Base64 turns 3 bytes into 4 characters, so 54 bytes fill exactly one line of 72. The 55th byte
  // starts a second line of 4, and an empty file has no line at all.
  const Case cases[] = {{54, {72}}, {55, {72, 4}}, {0, {}}};
  for (const auto& c : cases) {
    std::string path = root + "/file.bin";
    std::ofstream(path, std::ios::binary) << std::string(c.bytes, 'x');
    SmtpMail mail;
    mail.SetTo("a@b.test");
    ASSERT_TRUE(mail.AddAttachment(path, ""));
    std::string text = mail.Text();
    // A single attachment's headers are the message's; its content follows their empty line.
    size_t body = text.find("filename=\"file.bin\"\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << text;
    EXPECT_EQ(text.find("multipart"), std::string::npos);
    std::string content = text.substr(body + std::strlen("filename=\"file.bin\"\r\n\r\n"));
    std::vector<size_t> lengths;
    // Stops at the first empty line, where end equals at, or when no line end is left; each step
    // skips the two characters of the line break.
    for (size_t at = 0, end; (end = content.find("\r\n", at)) != std::string::npos && end > at; at = end + 2)
      lengths.push_back(end - at);
    EXPECT_EQ(lengths, c.lineLengths) << c.bytes;
    if (c.bytes == 55) {
      // The single 'x' left for the second line, padded to four characters.
      EXPECT_NE(content.find("eA==\r\n"), std::string::npos);
    }
  }
  SmtpMail missing;
  EXPECT_FALSE(missing.AddAttachment(root + "/none.log", ""));
  // A file past any report's size, even one whose size wraps a 32-bit count, is not attached.
  for (uint64_t bytes : {(64ull << 20) + 1, (4ull << 30) + 54}) {
    ASSERT_TRUE(MakeSparseFile(root + "/huge.dmp", bytes, "MDMP"));
    SmtpMail huge;
    huge.SetTo("a@b.test");
    EXPECT_FALSE(huge.AddAttachment(root + "/huge.dmp", "")) << bytes;
    // A refused file must leave no trace in the message, not even its name.
    EXPECT_EQ(huge.Text().find("huge.dmp"), std::string::npos) << bytes;
  }
}

TEST(SmtpMailText, ReadCallbackNeverOverrunsTheBuffer) {
  SmtpMail mail;
  mail.SetTo("someone-with-a-rather-long-address@example.test");
  mail.SetFrom("Sender", "sender@example.test");
  mail.SetSubject("Crash report data");
  SmtpMail reference;
  // A second mail with the same fields supplies the expected text, so the one being read in pieces
  // is not touched by anything but the callback.
  reference.SetTo("someone-with-a-rather-long-address@example.test");
  reference.SetFrom("Sender", "sender@example.test");
  reference.SetSubject("Crash report data");
  std::string expected = reference.Text();
  // Headers alone still end with the empty line.
  EXPECT_EQ(expected.substr(expected.size() - 4), "\r\n\r\n");
  std::string got;
  char buffer[8];
  // The limit ends the loop should the callback never return 0; at up to 5 bytes a call it leaves
  // room for far more than these headers.
  for (int guard = 0; guard < 10000; ++guard) {
    std::memset(buffer, '#', sizeof(buffer));
    // Called the way libcurl does it, with item size times count as the room available and 0 as
    // the end of the data. Only 5 of the 8 bytes are offered, so the '#' at index 5 shows any
    // write past them.
    size_t n = SmtpMail::ReadCallback(buffer, 1, 5, &mail);
    if (n == 0) break;
    ASSERT_LE(n, 5u);
    EXPECT_EQ(buffer[5], '#');
    got.append(buffer, n);
  }
  // Date lines may differ by a second between the two; compare without them.
  auto withoutDate = [](std::string text) {
    size_t at = text.find("Date: ");
    // Removes the line from "Date: " up to and including its line break.
    if (at != std::string::npos) text.erase(at, text.find("\r\n", at) + 2 - at);
    return text;
  };
  EXPECT_EQ(withoutDate(got), withoutDate(expected));
}

// Starts the program named by the first argument and returns without waiting. The pointers in argv
// refer to the strings in args, and the list must end with a null pointer. The caller passes the
// pid to WaitExit, which also collects the ended child.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The exit status, or -1 when the child did not end within the time (scaled).
int WaitExit(pid_t pid, int timeoutMs) {
  timeoutMs = static_cast<int>(ScaledMilliseconds(static_cast<unsigned>(timeoutMs)));
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    int status = 0;
    // WNOHANG lets the loop poll instead of blocking. A child ended by a signal gives 128 plus the
    // signal number, as a shell does, so it cannot be confused with the small exit codes expected
    // here.
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is ended by force and then waited for, so neither a running process nor a zombie
  // stays behind for later tests.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Counts line ends, so a last line without one is left out. Used on restarts.txt to tell how many
// restarts took place.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The crash-report dialog of another process (the restarted crash child), once it is up.
HWND WaitForReportDialog(int timeoutMs) {
  timeoutMs = static_cast<int>(ScaledMilliseconds(static_cast<unsigned>(timeoutMs)));
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    // "#32770" is the system's window class for dialogs, and "Error" is the caption of the report
    // dialog.
    if (HWND dialog = FindWindowA("#32770", "Error")) return dialog;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// Waiting for the old dialog to close keeps a later WaitForReportDialog from finding it again and
// answering the wrong one.
bool WaitForReportDialogGone(int timeoutMs) {
  timeoutMs = static_cast<int>(ScaledMilliseconds(static_cast<unsigned>(timeoutMs)));
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (!FindWindowA("#32770", "Error")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The user answers the dialog of the restarted process.
void AnswerReportDialog(int button) {
  HWND dialog = WaitForReportDialog(10000);
  // A failed assertion here ends only this helper; the calling test carries on, with the failure
  // recorded.
  ASSERT_NE(dialog, nullptr) << "the crash-report dialog did not come up";
  // The message a real click would produce, posted because the window belongs to another process.
  ASSERT_TRUE(PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0));
  EXPECT_TRUE(WaitForReportDialogGone(10000));
}

// However the crash path is stuck, the process ends within the watchdog's bound; a fault inside
// the crash path ends it by that fault.
TEST_F(ErrorReportTest, CrashPathEndsWithinItsBoundWhereverItIsStuck) {
  // Declared outside the block: the variable and the sanitizer setting are needed only while the
  // children are started, since a child takes its copy of the environment at that moment.
  pid_t heap, inFilter;
  {
    const ScopedEnvironmentVariable watchdog("VELLIN_CRASH_WATCHDOG_MS", "2000");
    const ExpectedSanitizerReport damaged;  // the sanitizer build reports the heap damage
    heap = Spawn({CRASH_CHILD_PATH, "heap"});
    inFilter = Spawn({CRASH_CHILD_PATH, "in-filter"});
  }
#if defined(VELLIN_UNDER_ASAN)
  // The sanitizer reports the damage itself and ends the process.
  EXPECT_EQ(WaitExit(heap, 60000), 1);
#else
  // The allocator aborts holding its lock; the filter blocks on it until the watchdog ends the
  // process with the exception's code (the low byte of 0x40000015).
  EXPECT_EQ(WaitExit(heap, 60000), 0x15);
#endif
  // With SIGSEGV being 11 on Linux, the status is 139: the second fault ended the process, not the
  // watchdog.
  EXPECT_EQ(WaitExit(inFilter, 60000), 128 + SIGSEGV);
  // Neither child got as far as restarting itself.
  EXPECT_EQ(ReadNative(root + "/temp/restarts.txt"), "");
}

TEST_F(ErrorReportTest, CrashWritesDumpAndRestartsToReportOncePerDay) {
  test_servers::SmtpServer server(cert, "reporter", "s3cret");
  ConfigureMail(server.Port());
  // Covers only the process that crashed. Its successor is not a child of this test and cannot be
  // waited for, so it is followed through its dialog, its mail and the files it leaves.
  EXPECT_EQ(WaitExit(Spawn({CRASH_CHILD_PATH}), 10000), 1);

  std::string dump = ReadNative(root + "/temp/minidump.dmp");
  // Searching backwards from position 0 can match only at the start, so this asks whether the dump
  // begins with the header.
  EXPECT_EQ(dump.rfind("VELLIN MINIDUMP 1\n", 0), 0u) << dump;
  // The code of an access violation; the address expected next, 0x10, lies just above null.
  EXPECT_NE(dump.find("ExceptionCode: 0xc0000005\n"), std::string::npos);
  EXPECT_NE(dump.find("FaultAddress: 0x0000000000000010\n"), std::string::npos);
  EXPECT_NE(dump.find("\nRIP 0x"), std::string::npos);
  EXPECT_NE(dump.find("\nStack:\n0x"), std::string::npos);
  EXPECT_NE(dump.find("vellin_crash_child\n"), std::string::npos);
  // The closing line shows that the dump was written through to its end.
  EXPECT_EQ(dump.substr(dump.size() - 4), "END\n");
  EXPECT_NE(ReadNative(root + "/windows/system32/CrashChild.log").find("Crash child running"),
            std::string::npos);

  // The restarted process asks; "Send Error Report" mails the log and the dump and stores the date.
  AnswerReportDialog(IDC_CRASH_SEND_REPORT);
  auto mails = server.Wait(1, 10000);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(AttachmentOf(mails[0].data, "minidump.dmp"), dump);
  EXPECT_NE(AttachmentOf(mails[0].data, "CrashChild.txt").find("Crash child running"), std::string::npos);
  // The other process stores the date after the server has taken the mail, so it may lag behind
  // Wait. The loop gives it up to 500 times 10 ms, about five seconds.
  for (int i = 0; i < 500 && ReportDate() != TodayReportDateText(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReportDate(), TodayReportDateText());
  EXPECT_EQ(Lines(ReadNative(root + "/temp/restarts.txt")), 1);

  // A second crash on the same day ends quietly.
  EXPECT_EQ(WaitExit(Spawn({CRASH_CHILD_PATH}), 10000), 1);
  // Gives an unwanted restart time to show itself; checked at once, the count and the missing
  // dialog would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Lines(ReadNative(root + "/temp/restarts.txt")), 1);
  EXPECT_EQ(FindWindowA("#32770", "Error"), nullptr);
  EXPECT_EQ(server.Items().size(), 1u);

  // A report of the same day another year does not count; "Don't send" mails nothing and keeps the
  // date, so the next crash asks again.
  std::string today = TodayReportDateText();
  // The text is four characters for the day and month followed by a two-digit year. Year 00 goes
  // back to 99; otherwise one is subtracted, which loses a leading zero: 05 becomes "4", the text
  // is five characters long, and the zero put in at position 4 makes it "04".
  std::string lastYear =
      today.substr(0, 4) + (today.substr(4) == "00" ? "99" : std::to_string(std::stoi(today.substr(4)) - 1));
  if (lastYear.size() == 5) lastYear.insert(4, "0");
  WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", lastYear, true);
  EXPECT_EQ(WaitExit(Spawn({CRASH_CHILD_PATH}), 10000), 1);
  AnswerReportDialog(IDC_CRASH_DONT_SEND);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Still the one mail from the first crash.
  EXPECT_EQ(server.Items().size(), 1u);
  EXPECT_EQ(ReportDate(), lastYear);

  EXPECT_EQ(WaitExit(Spawn({CRASH_CHILD_PATH}), 10000), 1);
  AnswerReportDialog(IDC_CRASH_SEND_REPORT);
  // The server's count includes the first mail, so the second report brings it to two.
  EXPECT_EQ(server.Wait(2, 10000).size(), 2u);
  // Four crashes but three restarts: the second one, on a day already reported, did not restart.
  EXPECT_EQ(Lines(ReadNative(root + "/temp/restarts.txt")), 3);
}

}  // namespace
