/*
 * Turns the text of a dialog description, one statement to a line, into a DialogTemplate.
 * ParseDialogTemplate cuts the text into lines, Tokenise splits a line into words, numbers, texts
 * and bars, and ParseLine picks the statement by its first word and fills in the template or
 * appends a control. Style names, control kinds and class words come from constant tables, so a
 * new one usually needs only a new row. Parsing stops at the first error, and its message is
 * passed up and given the line number. A DIALOG statement must occur somewhere, but its place
 * among the others is not checked.
 */
#include "dialog/dialog_template.h"

#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace dialogs {
namespace {

// text holds the word, the number as written or the quoted text with its escapes resolved. value
// has a meaning for Number alone and stays 0 otherwise.
struct Token {
  enum Kind { Word, Number, Text, Bar } kind;
  std::string text;
  long value = 0;
};

// ParseStyle compares names exactly and rejects those not listed here; such bits can still be
// written as a number.
const struct {
  const char* name;
  DWORD value;
} kStyleNames[] = {{"WS_POPUP", WS_POPUP},
                   {"WS_CHILD", WS_CHILD},
                   {"WS_VISIBLE", WS_VISIBLE},
                   {"WS_DISABLED", WS_DISABLED},
                   {"WS_CAPTION", WS_CAPTION},
                   {"WS_BORDER", WS_BORDER},
                   {"WS_DLGFRAME", WS_DLGFRAME},
                   {"WS_SYSMENU", WS_SYSMENU},
                   {"WS_THICKFRAME", WS_THICKFRAME},
                   {"WS_GROUP", WS_GROUP},
                   {"WS_TABSTOP", WS_TABSTOP},
                   {"WS_VSCROLL", WS_VSCROLL},
                   {"DS_SETFONT", DS_SETFONT},
                   {"DS_MODALFRAME", DS_MODALFRAME},
                   {"DS_SETFOREGROUND", DS_SETFOREGROUND},
                   {"DS_CENTER", DS_CENTER},
                   {"SS_LEFT", SS_LEFT},
                   {"SS_CENTER", SS_CENTER},
                   {"SS_RIGHT", SS_RIGHT},
                   {"BS_PUSHBUTTON", BS_PUSHBUTTON},
                   {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
                   {"BS_GROUPBOX", BS_GROUPBOX},
                   {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
                   {"WS_HSCROLL", WS_HSCROLL},
                   {"CBS_SIMPLE", CBS_SIMPLE},
                   {"CBS_DROPDOWN", CBS_DROPDOWN},
                   {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
                   {"CBS_SORT", CBS_SORT},
                   {"TBS_AUTOTICKS", TBS_AUTOTICKS},
                   {"TBS_VERT", TBS_VERT},
                   {"TBS_TOP", TBS_TOP},
                   {"TBS_BOTH", TBS_BOTH},
                   {"TBS_NOTICKS", TBS_NOTICKS},
                   {"LVS_REPORT", LVS_REPORT},
                   {"LVS_SINGLESEL", LVS_SINGLESEL},
                   {"LVS_SHOWSELALWAYS", LVS_SHOWSELALWAYS},
                   {"LVS_ALIGNLEFT", LVS_ALIGNLEFT},
                   {"LVS_NOCOLUMNHEADER", LVS_NOCOLUMNHEADER},
                   {"LVS_NOSORTHEADER", LVS_NOSORTHEADER}};

// Class words CONTROL takes without quotes.
const struct {
  const char* word;
  const char* className;
} kClassWords[] = {{"BUTTON", "Button"},
                   {"STATIC", "Static"},
                   {"EDIT", "Edit"},
                   {"COMBOBOX", "ComboBox"},
                   {"LISTBOX", "ListBox"}};

// hasText tells whether a quoted text stands before the id. A line's own styles are ORed onto
// style, so they can add bits but not take these away.
const struct {
  const char* kind;
  const char* className;
  DWORD style;
  bool hasText;
} kControlKinds[] = {{"LTEXT", "Static", SS_LEFT | WS_GROUP, true},
                     {"CTEXT", "Static", SS_CENTER | WS_GROUP, true},
                     {"RTEXT", "Static", SS_RIGHT | WS_GROUP, true},
                     {"PUSHBUTTON", "Button", BS_PUSHBUTTON | WS_TABSTOP, true},
                     {"DEFPUSHBUTTON", "Button", BS_DEFPUSHBUTTON | WS_TABSTOP, true},
                     {"GROUPBOX", "Button", BS_GROUPBOX, true},
                     {"AUTOCHECKBOX", "Button", BS_AUTOCHECKBOX | WS_TABSTOP, true},
                     {"COMBOBOX", "ComboBox", CBS_SIMPLE | WS_TABSTOP, false}};

// Splits one line; false with a message for an unfinished text or a stray character.
bool Tokenise(const std::string& line, std::vector<Token>* tokens, std::string* error) {
  for (size_t i = 0; i < line.size();) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    // Commas count as blanks, so "10, 20" and "10 20" read alike.
    if (std::isspace(c) || c == ',') {
      ++i;
    } else if (c == '|') {
      tokens->push_back({Token::Bar, "|"});
      ++i;
    } else if (c == '"') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char ch = line[i++];
        if (ch == '"') {
          closed = true;
          break;
        }
        // After a backslash, n and t become a line feed and a tab; other characters stand for
        // themselves, which is how a quote or a backslash gets into a text.
        if (ch == '\\' && i < line.size()) {
          char e = line[i++];
          ch = e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        text.push_back(ch);
      }
      if (!closed) {
        *error = "unfinished text";
        return false;
      }
      tokens->push_back({Token::Text, text});
    } else if (std::isdigit(c) || c == '-') {
      char* end = nullptr;
      // Base 0 takes decimal, hexadecimal with 0x and octal with a leading zero, so 0x10 is 16 and
      // 010 is 8.
      long value = std::strtol(line.c_str() + i, &end, 0);
      size_t used = static_cast<size_t>(end - (line.c_str() + i));
      // Happens for a minus sign without digits after it. Without this check i would not advance
      // and the loop would not end.
      if (used == 0) {
        *error = "bad number";
        return false;
      }
      tokens->push_back({Token::Number, line.substr(i, used), value});
      i += used;
    } else if (std::isalpha(c) || c == '_') {
      size_t start = i;
      while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
      tokens->push_back({Token::Word, line.substr(start, i - start)});
    } else {
      *error = std::string("unexpected '") + line[i] + "'";
      return false;
    }
  }
  return true;
}

// Style names and numbers joined by "|", tokens[at] up to tokens[end] (all that follow by default).
bool ParseStyle(const std::vector<Token>& tokens, size_t at, DWORD* style, std::string* error,
                size_t end = std::string::npos) {
  // True where a style has to come next. It starts true so that an empty range fails, and it is
  // true again after a bar, so a trailing bar fails too.
  bool wantValue = true;
  end = std::min(end, tokens.size());
  for (; at < end; ++at) {
    const Token& t = tokens[at];
    if (!wantValue) {
      if (t.kind != Token::Bar) {
        *error = "expected '|' before " + t.text;
        return false;
      }
      wantValue = true;
      continue;
    }
    // Each value is ORed into what the caller already put in *style, which lets the default styles
    // of a control survive.
    if (t.kind == Token::Number) {
      *style |= static_cast<DWORD>(t.value);
    } else if (t.kind == Token::Word) {
      bool known = false;
      for (const auto& s : kStyleNames)
        if (t.text == s.name) *style |= s.value, known = true;
      if (!known) {
        *error = "unknown style " + t.text;
        return false;
      }
    } else {
      *error = "expected a style";
      return false;
    }
    wantValue = false;
  }
  if (wantValue) {
    *error = "expected a style";
    return false;
  }
  return true;
}

// Reads count numbers in a row starting at tokens[at]. It fails when there are too few tokens or
// one is of another kind; out may then be partly filled.
bool Numbers(const std::vector<Token>& tokens, size_t at, int count, int* out) {
  if (tokens.size() < at + static_cast<size_t>(count)) return false;
  for (int i = 0; i < count; ++i) {
    if (tokens[at + i].kind != Token::Number) return false;
    out[i] = static_cast<int>(tokens[at + i].value);
  }
  return true;
}

// t must hold at least one token, because t[0] is read at once. Keywords are matched with their
// case.
bool ParseLine(const std::vector<Token>& t, DialogTemplate* out, bool* sawDialog, std::string* error) {
  if (t[0].kind != Token::Word) {
    *error = "expected a statement";
    return false;
  }
  const std::string& word = t[0].text;
  // Both words must stand alone on their line and leave the template unchanged.
  if (word == "BEGIN" || word == "END") return t.size() == 1 || (*error = "text after " + word, false);
  if (word == "DIALOG" || word == "DIALOGEX") {
    int v[4];
    // The word and four numbers make five tokens. The position may be negative, the size may not.
    if (t.size() != 5 || !Numbers(t, 1, 4, v) || v[2] < 0 || v[3] < 0) {
      *error = word + " needs x, y, cx, cy";
      return false;
    }
    out->x = v[0], out->y = v[1], out->cx = v[2], out->cy = v[3];
    *sawDialog = true;
    return true;
  }
  if (word == "STYLE") return ParseStyle(t, 1, &out->style, error);
  if (word == "CAPTION") {
    if (t.size() != 2 || t[1].kind != Token::Text) return *error = "CAPTION needs a text", false;
    out->caption = t[1].text;
    return true;
  }
  if (word == "FONT") {
    // Exactly a size from 1 to 72 points and a quoted face name.
    if (t.size() != 3 || t[1].kind != Token::Number || t[2].kind != Token::Text || t[1].value <= 0 ||
        t[1].value > 72)
      return *error = "FONT needs points and a face", false;
    out->fontPoints = static_cast<int>(t[1].value);
    out->fontFace = t[2].text;
    return true;
  }
  for (const auto& kind : kControlKinds) {
    if (word != kind.kind) continue;
    ControlTemplate control;
    int v[5];
    // In LTEXT "Name", 5, 10, 20, 60, 8 the id is token 2; in COMBOBOX 5, 10, 20, 60, 80 it is
    // token 1.
    const size_t first = kind.hasText ? 2 : 1;  // where the id is
    if (t.size() < first + 5 || (kind.hasText && t[1].kind != Token::Text) || !Numbers(t, first, 5, v) ||
        v[3] < 0 || v[4] < 0) {
      *error = word + (kind.hasText ? " needs a text, id, x, y, cx, cy" : " needs an id, x, y, cx, cy");
      return false;
    }
    control.className = kind.className;
    if (kind.hasText) control.text = t[1].text;
    control.id = v[0], control.x = v[1], control.y = v[2], control.cx = v[3], control.cy = v[4];
    control.style = WS_CHILD | WS_VISIBLE | kind.style;
    // Styles are optional here, but ParseStyle rejects an empty range, so it is called only when
    // tokens follow the five numbers. On failure the local control is dropped and nothing is
    // appended.
    if (t.size() > first + 5 && !ParseStyle(t, first + 5, &control.style, error)) return false;
    out->controls.push_back(control);
    return true;
  }
  if (word == "CONTROL") {
    // CONTROL "text", id, class, styles, x, y, cx, cy: the styles run up to the last four numbers.
    ControlTemplate control;
    int v[4];
    const char* usage = "CONTROL needs a text, id, class, styles, x, y, cx, cy";
    // Nine tokens are the least: the keyword, text, id, class, one style and four numbers. The
    // size test must come first, since t.size() - 4 would wrap around on a very short line.
    if (t.size() < 9 || t[1].kind != Token::Text || t[2].kind != Token::Number ||
        !Numbers(t, t.size() - 4, 4, v) || v[2] < 0 || v[3] < 0)
      return *error = usage, false;
    // A quoted class is taken as written. An unquoted one must be in kClassWords; otherwise
    // className stays empty and the usage message is returned.
    if (t[3].kind == Token::Text) {
      control.className = t[3].text;
    } else if (t[3].kind == Token::Word) {
      for (const auto& c : kClassWords)
        if (t[3].text == c.word) control.className = c.className;
    }
    if (control.className.empty()) return *error = usage, false;
    control.text = t[1].text;
    control.id = static_cast<int>(t[2].value);
    control.style = WS_CHILD | WS_VISIBLE;
    // Counting from the end is needed because styles may be numbers too. With TBS_NOTICKS |
    // WS_TABSTOP the line has 11 tokens, so the styles are tokens 4 to 6 and the numbers 7 to 10.
    if (!ParseStyle(t, 4, &control.style, error, t.size() - 4)) return false;
    control.x = v[0], control.y = v[1], control.cx = v[2], control.cy = v[3];
    out->controls.push_back(control);
    return true;
  }
  *error = "unknown statement " + word;
  return false;
}

}  // namespace

// Clears out before parsing. After a failure it keeps what the earlier lines filled in, so use it
// only when the result is true.
bool ParseDialogTemplate(const std::string& text, DialogTemplate* out, std::string* error) {
  *out = DialogTemplate();
  bool sawDialog = false;
  int lineNumber = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Without a further line feed start moves past text.size(), which ends the loop. Empty text
    // still makes one round, then fails for want of a DIALOG statement.
    start = end == std::string::npos ? text.size() + 1 : end + 1;
    // Counted before blank and # lines are skipped, so the number in a message matches the line in
    // the text.
    ++lineNumber;
    // The carriage return is in the set so that blank lines of text with CR LF endings are skipped
    // as well.
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::vector<Token> tokens;
    std::string message;
    // A line of nothing but commas yields no tokens; the empty test keeps it away from ParseLine.
    if (!Tokenise(line, &tokens, &message) ||
        (!tokens.empty() && !ParseLine(tokens, out, &sawDialog, &message))) {
      *error = "line " + std::to_string(lineNumber) + ": " + message;
      return false;
    }
  }
  if (!sawDialog) {
    *error = "no DIALOG statement";
    return false;
  }
  return true;
}

}  // namespace dialogs
