// The error report: after the user agreed, a MIME mail with the given files as base64
// attachments goes to the configured submission server through libcurl's SMTP, over TLS that is
// required and verified, authenticated with the configured account. Settings under
// HKEY_LOCAL_MACHINE "Software\Quorvantix" (all empty by default; nothing is sent while server,
// sender or recipient is empty): "ReportMailServer" ("host:port"; port 465 means TLS from the start,
// any other STARTTLS), "ReportMailUser", "ReportMailPassword", "ReportMailFrom" (the product's own
// address, also the envelope sender), "ReportMailFromName", "ReportMailTo" and "ReportMailCaFile"
// (a PEM file of trusted authorities in place of the system's).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ReportMailSettings {
  std::string server, user, password, from, fromName, to, caFile;
  bool IsComplete() const { return !server.empty() && !from.empty() && !to.empty(); }
};
ReportMailSettings ReadReportMailSettings();
// The report can go out: the mail settings name a server, a sender and a recipient.
bool CanSendCrashReport();
// What the log says when nothing can send the report: the files stay where they are.
std::string ReportKeptText(const std::string& minidumpPath);

std::string Base64Encode(const unsigned char* data, size_t length);

class SmtpMail {
 public:
  void SetTo(const std::string& address);
  void SetFrom(const std::string& displayName, const std::string& address);
  void SetSubject(const std::string& text);
  // False (and nothing added) when the file cannot be read.
  bool AddAttachment(const std::string& path, const std::string& displayName);
  void Build();
  bool HasMoreLines() const { return m_nReadCursor < m_Lines.size(); }
  std::string NextLine();
  // The whole message as it goes out.
  std::string Text();
  // True when the server accepted the message.
  bool Send(const ReportMailSettings& settings);

  static size_t ReadCallback(char* buffer, size_t size, size_t count, void* mail);

 private:
  struct Attachment {
    std::string strName;
    std::vector<std::string> Lines;
  };
  void* m_pMailHandle = nullptr;
  std::string m_strRecipient;
  std::string m_strFrom;
  std::vector<std::string> m_Lines;
  std::vector<Attachment> m_Attachments;
  size_t m_nReadCursor = 0;
  size_t m_nLineOffset = 0;  // bytes of the current line already handed out
  bool m_bBuilt = false;
};

// Dialog 199, the consent to the report: its buttons and what it ends with.
enum { IDC_CRASH_DONT_SEND = 200, IDC_CRASH_SEND_REPORT = 202 };
INT_PTR CALLBACK CrashReportDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Shows dialog 199 of the program; true when the user chose "Send Error Report". A dialog that
// cannot come up counts as "Don't send".
bool AskToSendCrashReport();

// Asks, sends when agreed, and ends the process with exit code 1. The report-sent callback runs
// only after the server accepted the mail. When nothing can send, nothing is asked: the log says
// that the report was kept.
[[noreturn]] void SendCrashReport(const std::vector<std::string>& files);
