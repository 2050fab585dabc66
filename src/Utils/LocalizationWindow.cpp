/*
 * Replaces the text of a window and of its direct children with the translation, leaving alone
 * those for which Translate finds none.
 */
#include "Localization.h"

void Localization::TranslateWindow(HWND window) {
  char text[1024] = "";
  std::string translation;
  if (GetWindowTextA(window, text, sizeof(text)) >= 0 && Translate(text, translation))
    SetWindowTextA(window, translation.c_str());
  for (HWND child = GetTopWindow(window); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetWindowTextA(child, text, sizeof(text)) >= 0 && Translate(text, translation))
      SetWindowTextA(child, translation.c_str());
  }
}
