// Headless message boxes: the text goes to the debug trace, the answer is the default button or
// what a test scripted.
#include <platform_testing.h>

#include <deque>
#include <mutex>

#include "base/layer.h"

namespace {

// Answers message boxes without showing them and records each box and beep for tests to read. An
// answer scripted beforehand is used up by the next box; with none queued, the button flags
// decide. One mutex guards the three containers, and the readers return copies.
std::mutex g_mutex;
std::deque<int> g_answers;
std::vector<platform_testing::MessageBoxRecord> g_shown;
std::vector<UINT> g_beeps;

void ResetMessageBoxes() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.clear();
  g_shown.clear();
  g_beeps.clear();
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetMessageBoxes); }
} g_registrar;

// Bits 0-3 pick the row of buttons and bits 8-11 the default column. Type 0x103 gives row 3,
// column 1, so IDNO; 0x204 gives row 4, column 2, which is empty, so it falls back to IDYES.
int DefaultAnswer(UINT type) {
  static const int kButtons[][3] = {
      {IDOK, 0, 0},     {IDOK, IDCANCEL, 0},    {IDABORT, IDRETRY, IDIGNORE},      {IDYES, IDNO, IDCANCEL},
      {IDYES, IDNO, 0}, {IDRETRY, IDCANCEL, 0}, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}};
  UINT kind = type & 0xF;
  if (kind > 6) kind = 0;
  UINT index = (type >> 8) & 0xF;
  if (index > 2 || kButtons[kind][index] == 0) index = 0;
  return kButtons[kind][index];
}

}  // namespace

extern "C" int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::string t = text ? text : "", c = caption ? caption : "Error";
  OutputDebugStringA(("MessageBox \"" + c + "\": " + t + "\n").c_str());
  std::lock_guard<std::mutex> lock(g_mutex);
  int answer = DefaultAnswer(type);
  if (!g_answers.empty()) {
    // Scripted answers leave in the order they were added and are not checked against the buttons
    // of the box.
    answer = g_answers.front();
    g_answers.pop_front();
  }
  g_shown.push_back({owner, t, c, type, answer});
  return answer;
}

extern "C" BOOL WINAPI MessageBeep(UINT type) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_beeps.push_back(type);
  return TRUE;
}

namespace platform_testing {

void ScriptMessageBoxAnswer(int answer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.push_back(answer);
}

std::vector<MessageBoxRecord> MessageBoxesShown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_shown;
}

std::vector<UINT> BeepsSounded() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_beeps;
}

}  // namespace platform_testing
