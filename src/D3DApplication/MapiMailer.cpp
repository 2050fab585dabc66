/*
 * Builds one Simple MAPI message piece by piece and hands it to MAPISendMail. The Add and Set
 * methods store recipients, files and the subject with their texts held by Keep, because the MAPI
 * records carry bare pointers. Send points the message at the lists just before the call, when
 * they no longer grow, and empties them afterwards. Mailers alive at the same time share one
 * library handle through a user count, and the last one to go frees it.
 */
#include "MapiMailer.h"

#include <new>

#include "CrashHandler.h"
#include "ErrorReportMail.h"
#include "ModuleProc.h"

namespace {

HMODULE g_hMapi = nullptr;
int g_nMapiUsers = 0;
int g_nMapiAvailable = -1;  // not asked yet

// Never through the search path: only the system folder's library.
HMODULE LoadMapi() {
  char system[MAX_PATH] = "";
  UINT length = GetSystemDirectoryA(system, MAX_PATH);
  // When the buffer is too small, the call returns the size it needs and not the length written,
  // so MAX_PATH or more means there is no usable path.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  return LoadLibraryA((std::string(system) + "\\MAPI32.DLL").c_str());
}

}  // namespace

MapiMailer::MapiMailer() {
  m_Originator.ulRecipClass = MAPI_ORIG;
  if (!g_hMapi) g_hMapi = LoadMapi();
  if (!g_hMapi) {
    m_dwError = ErrNoLibrary;
    return;
  }
  // A mailer whose load failed never gets here, and its destructor must not lower the count. One
  // that lacks just the export does count and gives the library back.
  ++g_nMapiUsers;
  m_bHoldsLibrary = true;
  m_pSendMail = GetModuleProc<LPMAPISENDMAIL>(g_hMapi, "MAPISendMail");
  if (!m_pSendMail) m_dwError = ErrNoSendMail;
}

MapiMailer::~MapiMailer() {
  if (m_bHoldsLibrary && --g_nMapiUsers == 0) {
    FreeLibrary(g_hMapi);
    g_hMapi = nullptr;
  }
}

LPSTR MapiMailer::Keep(const std::string& text) {
  m_Texts.push_back(text);
  // Adding at the end of a deque leaves its elements in place, so pointers handed out earlier stay
  // valid. In a growing vector, short texts stored inside the string objects would move.
  return m_Texts.back().data();
}

void MapiMailer::AddRecipient() {
  const std::string address = ReadReportMailSettings().to;
  try {
    MapiRecipDesc recipient{};
    recipient.ulRecipClass = MAPI_TO;
    recipient.lpszName = Keep(address);
    recipient.lpszAddress = Keep("SMTP:" + address);
    m_Recipients.push_back(recipient);
  } catch (const std::bad_alloc&) {
    // The code waits for TakeLastError; a later failure overwrites it.
    m_dwError = ErrRecipientsFull;
  }
}

void MapiMailer::AddCcRecipient(const char* name) {
  try {
    MapiRecipDesc recipient{};
    recipient.ulRecipClass = MAPI_CC;
    recipient.lpszName = Keep(name ? name : "");
    m_Recipients.push_back(recipient);
  } catch (const std::bad_alloc&) {
    m_dwError = ErrCopiesFull;
  }
}

void MapiMailer::AddAttachment(const char* path, const char* displayName) {
  try {
    MapiFileDesc file{};
    file.lpszPathName = Keep(path ? path : "");
    file.lpszFileName = displayName ? Keep(displayName) : nullptr;
    m_Files.push_back(file);
  } catch (const std::bad_alloc&) {
    m_dwError = ErrFilesFull;
  }
}

void MapiMailer::ReserveRecipient() {
  try {
    m_Recipients.reserve(m_Recipients.size() + 1);
  } catch (const std::bad_alloc&) {
    m_dwError = ErrRecipientsFull;
  }
}

void MapiMailer::SetSubject() { m_Message.lpszSubject = Keep("Error report"); }

void MapiMailer::SetNoteText(const char* text) { m_strNoteText = text ? text : ""; }

DWORD MapiMailer::TakeLastError() {
  DWORD error = m_dwError;
  m_dwError = ErrNone;
  return error;
}

bool MapiMailer::Send() {
  if (!m_pSendMail) return false;
  // Each attachment takes the place of one character of the note: a space added at its end.
  std::string note = m_strNoteText;
  // With the note "Hello" and two files, the positions are 5 and 6 and the text sent is 7
  // characters long.
  for (size_t i = 0; i < m_Files.size(); ++i) {
    m_Files[i].nPosition = static_cast<ULONG>(m_strNoteText.size() + i);
    note += ' ';
  }
  m_Message.lpszNoteText = note.data();
  m_Message.lpOriginator = &m_Originator;
  m_Message.nRecipCount = static_cast<ULONG>(m_Recipients.size());
  m_Message.lpRecips = m_Recipients.empty() ? nullptr : m_Recipients.data();
  m_Message.nFileCount = static_cast<ULONG>(m_Files.size());
  m_Message.lpFiles = m_Files.empty() ? nullptr : m_Files.data();
  m_ulLastResult = m_pSendMail(0, 0, &m_Message, MAPI_LOGON_UI, 0);
  // The note is a local string and the lists are about to be cleared, so the message must not keep
  // pointing at them. The subject stays for another Send.
  m_Message.lpszNoteText = nullptr;
  m_Message.nRecipCount = m_Message.nFileCount = 0;
  m_Message.lpRecips = nullptr;
  m_Message.lpFiles = nullptr;
  m_Recipients.clear();
  m_Files.clear();
  return m_ulLastResult == SUCCESS_SUCCESS || m_ulLastResult == MAPI_USER_ABORT ||
         m_ulLastResult == MAPI_E_LOGON_FAILURE;
}

bool IsMapiAvailable() {
  if (g_nMapiAvailable < 0) {
    char path[MAX_PATH] = "";
    g_nMapiAvailable = GetProfileIntA("MAIL", "MAPI", 0) != 0 &&
                       SearchPathA(nullptr, "MAPI32.DLL", nullptr, MAX_PATH, path, nullptr) != 0;
  }
  return g_nMapiAvailable != 0;
}

void ForgetMapiAvailability() { g_nMapiAvailable = -1; }

void SendCrashReportMapi(const char* noteText) {
  // ExitProcess does not return, so without consent or an address no mailer is made.
  if (!AskToSendCrashReport() || ReadReportMailSettings().to.empty()) ExitProcess(1);
  MapiMailer mailer;
  mailer.AddRecipient();
  mailer.SetSubject();
  mailer.SetNoteText(noteText);
  // The date only once MAPI took the mail; a cancelled or failed logon sent nothing.
  if (mailer.Send() && mailer.GetLastResult() == SUCCESS_SUCCESS && g_pReportSentCallback)
    g_pReportSentCallback();
  ExitProcess(1);
}
