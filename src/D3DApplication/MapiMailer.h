// The error report over Simple MAPI: the alternative to the SMTP mail that the crash path does not
// use. "MAPI32.DLL" is loaded from the system folder only, once for all mailers alive at a time.
#pragma once

#include <windows.h>
#include <mapi.h>

#include <deque>
#include <string>
#include <vector>

class MapiMailer {
 public:
  enum {
    ErrNone = 0,
    ErrNoLibrary = 1,       // "MAPI32.DLL" cannot be loaded
    ErrNoSendMail = 2,      // it has no "MAPISendMail"
    ErrRecipientsFull = 3,  // the recipient list cannot grow
    ErrCopiesFull = 4,      // the copy list cannot grow
    ErrFilesFull = 5        // the file list cannot grow
  };

  MapiMailer();
  ~MapiMailer();
  MapiMailer(const MapiMailer&) = delete;
  MapiMailer& operator=(const MapiMailer&) = delete;

  // The configured report address ("ReportMailTo") as the MAPI_TO recipient.
  void AddRecipient();
  void AddCcRecipient(const char* name);
  // displayName null: the recipient sees the file's own name.
  void AddAttachment(const char* path, const char* displayName);
  void ReserveRecipient();
  void SetSubject();
  void SetNoteText(const char* text);
  DWORD TakeLastError();
  // Hands the message to MAPISendMail with the logon dialog allowed; the recipients and files are
  // gone afterwards. True for SUCCESS_SUCCESS, MAPI_USER_ABORT and MAPI_E_LOGON_FAILURE.
  bool Send();
  // MAPISendMail's answer to the last Send (MAPI_E_FAILURE before one reached it).
  ULONG GetLastResult() const { return m_ulLastResult; }

 private:
  LPSTR Keep(const std::string& text);

  MapiMessage m_Message{};
  MapiRecipDesc m_Originator{};
  DWORD m_dwError = ErrNone;
  std::string m_strNoteText;
  LPMAPISENDMAIL m_pSendMail = nullptr;
  bool m_bHoldsLibrary = false;
  std::vector<MapiRecipDesc> m_Recipients;
  std::vector<MapiFileDesc> m_Files;
  std::deque<std::string> m_Texts;  // the texts the records point into
  ULONG m_ulLastResult = MAPI_E_FAILURE;
};

// True when win.ini's "MAIL" section says "MAPI=1" and "MAPI32.DLL" is on the search path; asked
// once and kept.
bool IsMapiAvailable();
// Tests: the next IsMapiAvailable asks again.
void ForgetMapiAvailability();

// Asks with dialog 199, mails the note text to the report address through MAPI when agreed (the
// report-sent callback runs when MAPI took the mail), and ends the process with exit code 1.
[[noreturn]] void SendCrashReportMapi(const char* noteText);
