// The common open-file dialog, answered by the test seams of testing/dialog.h.
#include <commdlg.h>
#include <platform_testing.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "base/layer.h"

namespace {

// One scripted reply, used up by one call of the dialog. A default-built one cancels, so a call
// that finds the queue empty acts as if the user had closed the dialog.
struct Answer {
  bool cancel = true;
  std::string folder;               // several names: their folder
  std::vector<std::string> names;   // one entry: a full path (folder empty)
};

// Guards g_answers and g_requests; t_error needs no lock because each thread has its own.
std::mutex g_mutex;
std::deque<Answer> g_answers;
std::vector<platform_testing::OpenFileRequest> g_requests;
thread_local DWORD t_error = 0;

void ResetOpenFile() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.clear();
  g_requests.clear();
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetOpenFile); }
} g_registrar;

// The display text and pattern pairs of a filter list that ends with two zeros.
std::vector<std::pair<std::string, std::string>> FilterPairs(const char* filter) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Each round takes one text and its pattern. After the last pair filter stands on the closing
  // zero, which ends the loop.
  while (filter && *filter) {
    std::string text = filter;
    filter += text.size() + 1;
    std::string pattern = filter;
    // A text without a pattern leaves filter on the closing zero; stepping over it would read past
    // the list.
    filter += *filter ? pattern.size() + 1 : 0;
    pairs.emplace_back(text, pattern);
  }
  return pairs;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

BOOL Fail(DWORD error) {
  t_error = error;
  return FALSE;
}

}  // namespace

extern "C" BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn) {
  t_error = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEA)) return Fail(CDERR_STRUCTSIZE);
  platform_testing::OpenFileRequest request;
  request.owner = ofn->hwndOwner;
  request.filters = FilterPairs(ofn->lpstrFilter);
  request.filterIndex = ofn->nFilterIndex;
  request.flags = ofn->Flags;
  request.maxFile = ofn->lpstrFile ? ofn->nMaxFile : 0;
  request.maxFileTitle = ofn->lpstrFileTitle ? ofn->nMaxFileTitle : 0;
  request.defaultExtension = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
  request.initialFolder = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "";
  request.title = ofn->lpstrTitle ? ofn->lpstrTitle : "";
  Answer answer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The request is stored before the buffer check below, so a call without a file buffer is
    // still recorded and uses up an answer. A wrong structure size has already returned and does
    // neither.
    g_requests.push_back(request);
    if (!g_answers.empty()) {
      answer = g_answers.front();
      g_answers.pop_front();
    }
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) return Fail(CDERR_INITIALIZATION);
  // t_error is still 0 here, which lets CommDlgExtendedError tell a cancelled dialog from a failed
  // one. An answer without names counts as cancelled.
  if (answer.cancel || answer.names.empty()) return FALSE;

  // Unless the caller set both flags, only the first name is used, joined to the folder.
  const bool multiple = answer.names.size() > 1 && (ofn->Flags & OFN_ALLOWMULTISELECT) &&
                        (ofn->Flags & OFN_EXPLORER);
  std::string result;  // with its zeros, the last one included
  WORD fileOffset = 0, extensionOffset = 0;
  if (multiple) {
    // Folder C:\a with b.txt and c.txt gives 5 + 6 + 6 + 1 = 18 bytes and a file offset of 5.
    result = answer.folder + '\0';
    fileOffset = static_cast<WORD>(result.size());
    for (const auto& name : answer.names) result += name + '\0';
    result += '\0';
  } else {
    std::string path = JoinPath(answer.folder, answer.names.front());
    size_t slash = path.find_last_of("\\/");
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find_last_of('.');
    fileOffset = static_cast<WORD>(name);
    // The dot must come after the first character of the name, so dots in folder names and a
    // leading dot do not count. For C:\a\b.txt the offsets are 5 and 7; without an extension the
    // second one points at the closing zero.
    extensionOffset = static_cast<WORD>(dot != std::string::npos && dot > name ? dot + 1 : path.size());
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
      // One place is kept for the zero, so a title that is too long is cut short.
      size_t n = std::min<size_t>(path.size() - name, ofn->nMaxFileTitle - 1);
      std::memcpy(ofn->lpstrFileTitle, path.data() + name, n);
      ofn->lpstrFileTitle[n] = 0;
    }
    result = path + '\0';
  }
  if (result.size() > ofn->nMaxFile) {
    // The size needed goes into the buffer's first two bytes.
    if (ofn->nMaxFile >= 2) {
      // A WORD carries the size, so anything larger is reported as 65535.
      WORD needed = static_cast<WORD>(std::min<size_t>(result.size(), 0xFFFF));
      std::memcpy(ofn->lpstrFile, &needed, sizeof(needed));
    }
    return Fail(FNERR_BUFFERTOOSMALL);
  }
  std::memcpy(ofn->lpstrFile, result.data(), result.size());
  ofn->nFileOffset = fileOffset;
  ofn->nFileExtension = extensionOffset;
  return TRUE;
}

extern "C" DWORD WINAPI CommDlgExtendedError() { return t_error; }

namespace platform_testing {

void AnswerOpenFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.push_back({false, "", {path}});
}

void AnswerOpenFiles(const std::string& folder, const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.push_back({false, folder, names});
}

void CancelOpenFile() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.push_back(Answer());
}

std::vector<OpenFileRequest> OpenFileRequests() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Returns a copy, which the caller can go through after the lock is released.
  return g_requests;
}

}  // namespace platform_testing
