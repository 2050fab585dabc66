/*
 * Mails a crash report's files over SMTP once the user agrees, then ends the process. Settings
 * come from the registry, and the message is held as a list of text lines: the setters append
 * headers, attachments are encoded when added, and the first read joins everything into its final
 * form. libcurl then pulls the lines through a callback that advances a cursor in the mail object.
 * Recipient, sender, subject and attachments must therefore all be set before anything reads the
 * message.
 */
#include "ErrorReportMail.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "CrashHandler.h"
#include "FileUtils.h"
#include "Log.h"
#include "SystemUtils.h"

namespace {

const char kBoundary[] = "cd42448edf10bca4640bc7d6365e1961";

// Reads a machine-wide value; the result of the read is not checked, so completeness is judged
// later on the settings as a whole.
std::string Setting(const char* name) {
  std::string value;
  ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", name, value, true);
  return value;
}

// A crash report's files are a log and a minidump; anything larger is not one of them.
constexpr uint64_t kMaxAttachmentBytes = 64ull << 20;

// Paths may also be native ones here.
std::string AfterLastBackslash(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void GlobalInit() {
  // libcurl's global setup must run before its other calls and is needed once per process. The
  // flag has no lock, so this relies on mails being sent from one thread.
  static bool done = false;
  if (!done) curl_global_init(CURL_GLOBAL_DEFAULT);
  done = true;
}

}  // namespace

ReportMailSettings ReadReportMailSettings() {
  // The values are matched to the fields by position, so this order must follow the declaration of
  // ReportMailSettings.
  return {Setting("ReportMailServer"), Setting("ReportMailUser"),     Setting("ReportMailPassword"),
          Setting("ReportMailFrom"),   Setting("ReportMailFromName"), Setting("ReportMailTo"),
          Setting("ReportMailCaFile")};
}

bool CanSendCrashReport() { return ReadReportMailSettings().IsComplete(); }

std::string ReportKeptText(const std::string& minidumpPath) {
  return "Error report: no mail server is configured to send it; the report is kept with its minidump \"" +
         minidumpPath + "\"\n";
}

std::string Base64Encode(const unsigned char* data, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four characters, with a partial group rounded up: 4 bytes reserve 8
  // characters.
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    // Bytes past the end count as zero bits, and '=' then replaces the characters that hold no
    // data: the single byte 0x4D becomes "TQ==".
    unsigned value = static_cast<unsigned>(data[i]) << 16;
    if (i + 1 < length) value |= static_cast<unsigned>(data[i + 1]) << 8;
    if (i + 2 < length) value |= data[i + 2];
    out.push_back(kAlphabet[(value >> 18) & 63]);
    out.push_back(kAlphabet[(value >> 12) & 63]);
    out.push_back(i + 1 < length ? kAlphabet[(value >> 6) & 63] : '=');
    out.push_back(i + 2 < length ? kAlphabet[value & 63] : '=');
  }
  return out;
}

void SmtpMail::SetTo(const std::string& address) {
  // The address is kept apart from the header line because Send passes it to the server as the
  // envelope recipient. A second call would replace it but add another header.
  m_strRecipient = address;
  m_Lines.push_back("To: <" + address + ">\r\n");
}

void SmtpMail::SetFrom(const std::string& displayName, const std::string& address) {
  // Kept for the envelope sender, which carries the bare address without the display name.
  m_strFrom = address;
  m_Lines.push_back("From: " + displayName + " <" + address + ">\r\n");
}

void SmtpMail::SetSubject(const std::string& text) { m_Lines.push_back("Subject: " + text + "\r\n"); }

bool SmtpMail::AddAttachment(const std::string& path, const std::string& displayName) {
  std::string data;
  // An unreadable or oversized file adds nothing, so the message stays valid without it.
  if (!ReadFileToString(path, data, kMaxAttachmentBytes)) return false;
  Attachment attachment;
  attachment.strName = displayName.empty() ? AfterLastBackslash(path) : displayName;
  std::string text = Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // MIME limits encoded lines to 76 characters. 100 bytes encode to 136 characters, giving lines
  // of 72 and 64.
  for (size_t at = 0; at < text.size(); at += 72) attachment.Lines.push_back(text.substr(at, 72) + "\r\n");
  m_Attachments.push_back(std::move(attachment));
  return true;
}

void SmtpMail::Build() {
  // The readers all call this, so it must take effect once; attachments added afterwards would not
  // reach the message.
  if (m_bBuilt) return;
  m_bBuilt = true;
  char date[64] = "";
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime may return null; utc then stays zeroed, and its year of 0 makes the Date header be left
  // out.
  if (const std::tm* t = std::gmtime(&now)) utc = *t;
  if (utc.tm_year) std::strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S +0000", &utc);
  if (*date) m_Lines.push_back(std::string("Date: ") + date + "\r\n");
  m_Lines.push_back("MIME-Version: 1.0\r\n");
  // Delimiter lines start with "--", and '-' is not in the base64 alphabet, so attachment data
  // cannot be taken for a delimiter.
  const std::string boundary = std::string("==") + kBoundary + "==";
  // One attachment: its part headers are the message's own.
  bool multipart = m_Attachments.size() >= 2;
  if (multipart) m_Lines.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
  // With a single attachment the header block must stay open here, because the part headers below
  // still belong to it.
  if (m_Attachments.size() != 1) m_Lines.push_back("\r\n");  // the end of the message headers
  for (const auto& attachment : m_Attachments) {
    if (multipart) m_Lines.push_back("--" + boundary + "\r\n");
    m_Lines.push_back("Content-Type: application/x-msdownload; name=\"" + attachment.strName + "\"\r\n");
    m_Lines.push_back("Content-Transfer-Encoding: base64\r\n");
    // The second line break is the empty line that ends the part's headers, or the message's own
    // when there is one attachment.
    m_Lines.push_back("Content-Disposition: attachment; filename=\"" + attachment.strName + "\"\r\n\r\n");
    m_Lines.insert(m_Lines.end(), attachment.Lines.begin(), attachment.Lines.end());
    m_Lines.push_back("\r\n\r\n");
  }
  // The trailing "--" marks the end of the last part.
  if (multipart) m_Lines.push_back("--" + boundary + "--\r\n");
}

std::string SmtpMail::NextLine() {
  Build();
  if (!HasMoreLines()) return {};
  // The cursor is shared with ReadCallback, so a line it has partly delivered is abandoned here.
  m_nLineOffset = 0;
  return m_Lines[m_nReadCursor++];
}

std::string SmtpMail::Text() {
  // Collects the whole message without moving the read cursor, so it can be called before sending.
  Build();
  std::string text;
  for (const auto& line : m_Lines) text += line;
  return text;
}

size_t SmtpMail::ReadCallback(char* buffer, size_t size, size_t count, void* mail) {
  auto* self = static_cast<SmtpMail*>(mail);
  size_t room = size * count;
  if (room == 0 || !self) return 0;
  self->Build();
  // Returning 0 tells libcurl that the message is complete.
  if (!self->HasMoreLines()) return 0;
  // Never more than libcurl's buffer holds: a long line goes out in pieces.
  const std::string& line = self->m_Lines[self->m_nReadCursor];
  // A line of 74 bytes with room for 50 goes out as 50 and then 24. Stored lines end in a line
  // break and so are never empty; an empty one would return 0 and cut the message short.
  size_t n = std::min(room, line.size() - self->m_nLineOffset);
  std::memcpy(buffer, line.data() + self->m_nLineOffset, n);
  self->m_nLineOffset += n;
  if (self->m_nLineOffset >= line.size()) {
    self->m_nLineOffset = 0;
    ++self->m_nReadCursor;
  }
  return n;
}

// Blocks until the transfer ends or times out. The read cursor is not rewound, so a mail object
// serves for one send.
bool SmtpMail::Send(const ReportMailSettings& settings) {
  if (!settings.IsComplete()) {
    LogPrintf(GetMainLog(), "Error report: no mail server configured\n");
    return false;
  }
  GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  m_pMailHandle = curl;
  std::string server = settings.server;
  // Port 465 expects TLS from the first byte, hence smtps. Other ports start in plain text and are
  // upgraded with STARTTLS.
  bool implicitTls = server.size() > 4 && server.compare(server.size() - 4, 4, ":465") == 0;
  std::string url = (implicitTls ? "smtps://" : "smtp://") + server;
  std::string from = "<" + m_strFrom + ">";
  // libcurl copies the string into the list, but the list itself must live until the transfer is
  // over.
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + m_strRecipient + ">").c_str());

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Makes the transfer fail if TLS cannot be negotiated, instead of continuing unencrypted.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  // Checks the certificate chain; the next option checks that the certificate matches the host
  // name.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
  // Without a user name no login is set up, which suits a server that accepts mail without one.
  if (!settings.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &SmtpMail::ReadCallback);
  curl_easy_setopt(curl, CURLOPT_READDATA, this);
  // Makes libcurl send a message, taking its text from the read callback.
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  // Limits the whole transfer, uploading included, to 60 seconds, so the crashed process cannot
  // wait indefinitely.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 60000L);
  // No verbose trace: it would carry the account's credentials.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);

  CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  m_pMailHandle = nullptr;
  if (result != CURLE_OK) {
    LogPrintf(GetMainLog(), "Error report: the mail was not sent (%s)\n", curl_easy_strerror(result));
    return false;
  }
  return true;
}

INT_PTR CALLBACK CrashReportDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM) {
  switch (uMsg) {
    case WM_INITDIALOG: {
      RECT rect{};
      GetWindowRect(hDlg, &rect);
      // Centres the dialog on the primary screen: at 1920 wide, a 400-wide dialog starts at 960 -
      // 200 = 760.
      int left = GetSystemMetrics(SM_CXSCREEN) / 2 - (rect.right - rect.left) / 2;
      int top = GetSystemMetrics(SM_CYSCREEN) / 2 - (rect.bottom - rect.top) / 2;
      SetWindowPos(hDlg, nullptr, left, top, 0, 0, SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_CRASH_SEND_REPORT:
          EndDialog(hDlg, IDC_CRASH_SEND_REPORT);
          return TRUE;
        case IDC_CRASH_DONT_SEND:
        // The Esc key arrives as IDCANCEL, so dismissing the dialog counts as declining, as does
        // closing the window.
        case IDCANCEL:
          EndDialog(hDlg, IDC_CRASH_DONT_SEND);
          return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(hDlg, IDC_CRASH_DONT_SEND);
      return TRUE;
  }
  return FALSE;
}

bool AskToSendCrashReport() {
  // A dialog that cannot be created returns -1, which differs from the send button, so nothing is
  // sent without consent.
  return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(199), nullptr, &CrashReportDlgProc, 0) ==
         IDC_CRASH_SEND_REPORT;
}

// Does not return: each path ends the process with exit code 1, whether or not a mail went out.
void SendCrashReport(const std::vector<std::string>& files) {
  ReportMailSettings settings = ReadReportMailSettings();
  if (!settings.IsComplete()) {
    LogPrintf(GetMainLog(), "%s", ReportKeptText(MinidumpPath()).c_str());
    ExitProcess(1);
  }
  if (!AskToSendCrashReport()) ExitProcess(1);
  SmtpMail mail;
  mail.SetTo(settings.to);
  mail.SetFrom(settings.fromName, settings.from);
  mail.SetSubject("Crash report data");
  for (const auto& path : files) {
    std::string name = AfterLastBackslash(path);
    size_t dot = name.rfind('.');
    // The comparison is case-sensitive and covers the last extension: "crash.log" is attached as
    // "crash.txt", while other names are kept.
    if (dot != std::string::npos && name.compare(dot, std::string::npos, ".log") == 0)
      name = name.substr(0, dot) + ".txt";
    // The result is ignored on purpose of the flow here: a file that cannot be read is left out
    // and the rest are still sent.
    mail.AddAttachment(path, name);
  }
  // The callback is optional and runs just after a successful send, before the process ends.
  if (mail.Send(settings) && g_pReportSentCallback) g_pReportSentCallback();
  ExitProcess(1);
}
