/*
 * Turns source text into a flat list of macro-expanded lines, each tagged with the file and line
 * it came from, and collects errors with their positions. Preprocess loads the caller's defines
 * and then runs the root text; each #include runs the same routine recursively on the included
 * text. The macro table, output list and diagnostics are shared across that recursion, so a macro
 * defined in an included file holds afterwards in the file that included it, while open
 * conditionals belong to one file. Errors don't stop the pass: a faulty line is reported and
 * reading goes on, so one run can list several. The helpers at the top read files and module
 * resources and split paths.
 */
#include "shader/preprocess.h"

#include <windows.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "base/layer.h"
#include "files/paths.h"

namespace shader {

void Diagnostics::Error(const std::string& file, int line, int col, int code, const std::string& message) {
  char head[64];
  // Only the fixed-size part goes through the buffer; file and message have no length limit and
  // are appended as strings. The result looks like "a.fx(3,1): error X1007: ...".
  std::snprintf(head, sizeof head, "(%d,%d): error X%04d: ", line, col, code);
  // Thousands of errors from a damaged file say no more than the first hundred.
  if (m_lines.size() < 100) m_lines.push_back(file + head + message);
}

std::string Diagnostics::Text() const {
  std::string text;
  for (const std::string& line : m_lines) text += line + "\n";
  return text;
}

// The reader's own error text is dropped, so a caller has only the false return and must report
// the failure itself, as IncludeFile does.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::string error;
  return layer::ReadPlainFile(layer::NativePath(path), bytes, &error, kMaxSourceFileBytes);
}

bool ReadResource(HMODULE module, LPCSTR name, std::string* bytes) {
  if (!name) return false;
  HRSRC found = FindResourceA(module, name, RT_RCDATA);
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  // Resource memory belongs to the module and needs no release. The bytes are copied with an
  // explicit size because a raw resource has no terminating zero.
  bytes->assign(static_cast<const char*>(data), SizeofResource(module, found));
  return true;
}

// The slash stays on, so a file name can be appended directly: "fx/a.fx" gives "fx/", and a bare
// "a.fx" gives an empty string. Only forward slashes count, hence the need for a path in native
// form.
std::string FolderOf(const std::string& nativePath) {
  size_t slash = nativePath.find_last_of('/');
  return slash == std::string::npos ? std::string() : nativePath.substr(0, slash + 1);
}

namespace {

constexpr int kMaxIncludeDepth = 16;
// Limits one line to 65536 characters after expansion; a short chain of macros that each use the
// previous one twice would otherwise grow exponentially.
constexpr size_t kMaxExpandedLine = 1 << 16;

// The cast matters: isalpha and isalnum are undefined for negative values, which a plain char
// holds for bytes above 127.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\f\v");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\f\v");
  return s.substr(b, e - b + 1);
}

// `function` is kept apart from `params` because a macro defined with empty parentheses takes no
// parameters yet still needs "()" at its use.
struct Macro {
  bool function = false;
  std::vector<std::string> params;
  std::string body;
};

// Comments become spaces (newlines kept, so line numbers hold); strings are left alone.
std::string StripComments(const char* data, size_t size, bool semicolonComments) {
  std::string out;
  out.reserve(size);
  size_t i = 0;
  while (i < size) {
    char c = data[i];
    // Zero bytes become spaces so that no later step sees one as the end of the text.
    if (c == '\0') {
      out += ' ';
      ++i;
    } else if (c == '"') {
      out += c;
      ++i;
      // A newline also ends the string, so a missing closing quote affects only its own line.
      while (i < size && data[i] != '"' && data[i] != '\n') {
        // A backslash is copied together with the character after it, so an escaped quote doesn't
        // end the string.
        if (data[i] == '\\' && i + 1 < size && data[i + 1] != '\n') out += data[i++];
        out += data[i++];
      }
      if (i < size && data[i] == '"') out += data[i++];
    } else if (c == '/' && i + 1 < size && data[i + 1] == '/') {
      while (i < size && data[i] != '\n') ++i;
    } else if (semicolonComments && c == ';') {
      while (i < size && data[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < size && data[i + 1] == '*') {
      i += 2;
      out += ' ';
      while (i < size && !(data[i] == '*' && i + 1 < size && data[i + 1] == '/')) {
        if (data[i] == '\n') out += '\n';
        ++i;
      }
      // An unclosed comment swallows the rest of the text; the check keeps the index from passing
      // the end.
      i = i < size ? i + 2 : size;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

class Preprocessor {
 public:
  Preprocessor(std::vector<SourceLine>* out, Diagnostics* diag, ID3DXInclude* include)
      : m_out(out), m_diag(diag), m_include(include) {}

  // Makes a macro without parameters, silently replacing one of the same name. Defines must be
  // entered before Run, since lines are expanded as they are read.
  void Define(const std::string& name, const std::string& body) {
    Macro m;
    m.body = body;
    m_macros[name] = m;
  }

  // Works line by line: joins continued lines, handles a directive or expands the text, and pushes
  // the result. `data` must stay valid for the whole call because includes receive it as their
  // parent buffer.
  void Run(const char* data, size_t size, const std::string& name, const std::string& baseDir, bool semicolon,
           int depth) {
    std::string text = StripComments(data, size, semicolon);
    // One entry per open #if group. For "#if 0 / #elif 1 / #else", the first branch leaves `taken`
    // false, the second sets `active` and `taken`, and the third finds `taken` set and stays off.
    // `parentActive` keeps every branch off inside a skipped outer group.
    struct Cond {
      bool active;      // lines are kept
      bool taken;       // a branch of this group was taken
      bool parentActive;
      bool sawElse;
      int line;
    };
    std::vector<Cond> conds;
    auto active = [&] { return conds.empty() || conds.back().active; };

    size_t pos = 0;
    int lineNo = 0;
    while (pos <= text.size()) {
      // A final newline ends the last line and doesn't begin another; a last line without one is
      // still processed.
      if (pos == text.size() && (text.empty() || text.back() == '\n')) break;
      // One logical line: physical lines joined at a trailing backslash.
      int firstLine = ++lineNo;
      std::string line;
      for (;;) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(pos, end - pos);
        // On the last line this goes one past the end of the text, which ends the outer loop.
        pos = end + 1;
        // The carriage return has to go first, or a backslash before a CRLF line end wouldn't be
        // seen as a continuation.
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        if (!piece.empty() && piece.back() == '\\' && pos <= text.size()) {
          piece.pop_back();
          line += piece;
          // Joined lines still count, so the next logical line gets its true number while this one
          // keeps `firstLine`.
          ++lineNo;
          continue;
        }
        line += piece;
        break;
      }
      std::string trimmed = Trim(line);
      if (!trimmed.empty() && trimmed[0] == '#') {
        std::string rest = Trim(trimmed.substr(1));
        size_t n = 0;
        while (n < rest.size() && IsIdentChar(rest[n])) ++n;
        std::string directive = rest.substr(0, n);
        std::string arg = Trim(rest.substr(n));
        auto error = [&](int code, const std::string& msg) { m_diag->Error(name, firstLine, 1, code, msg); };
        if (directive == "ifdef" || directive == "ifndef") {
          std::string id = FirstIdent(arg);
          if (id.empty()) error(1007, "missing identifier after #" + directive);
          bool defined = m_macros.count(id) != 0;
          bool cond = directive == "ifdef" ? defined : !defined;
          // The group is pushed even when the identifier is missing or the surrounding text is
          // skipped, so that its #endif finds a match.
          conds.push_back({active() && cond, cond, active(), false, firstLine});
        } else if (directive == "if") {
          // In skipped text the expression isn't evaluated, so a malformed one there raises no
          // error.
          bool cond = active() && Evaluate(arg, name, firstLine) != 0;
          conds.push_back({active() && cond, cond, active(), false, firstLine});
        } else if (directive == "elif") {
          if (conds.empty() || conds.back().sawElse) {
            error(1020, "unexpected #elif");
            continue;
          }
          Cond& c = conds.back();
          // Once a branch was taken, later #elif expressions aren't evaluated at all.
          if (c.taken || !c.parentActive) {
            c.active = false;
          } else {
            bool cond = Evaluate(arg, name, firstLine) != 0;
            c.active = cond;
            c.taken = cond;
          }
        } else if (directive == "else") {
          if (conds.empty() || conds.back().sawElse) {
            error(1020, "unexpected #else");
            continue;
          }
          Cond& c = conds.back();
          c.sawElse = true;
          c.active = c.parentActive && !c.taken;
          // Set after `active` is computed from its old value; the other order would turn every
          // #else off.
          c.taken = true;
        } else if (directive == "endif") {
          if (conds.empty()) {
            error(1020, "unexpected #endif");
            continue;
          }
          conds.pop_back();
        } else if (!active()) {
          // Other directives in skipped branches are not looked at.
        } else if (directive == "define") {
          DefineFromDirective(arg, name, firstLine);
        } else if (directive == "undef") {
          m_macros.erase(FirstIdent(arg));
        } else if (directive == "include") {
          // Passes the raw `data`, not the stripped copy, because ID3DXInclude::Open identifies
          // the including file by the buffer it handed out for it.
          IncludeFile(arg, name, firstLine, baseDir, semicolon, depth, data);
        } else if (directive == "error") {
          error(1003, "#error " + arg);
        } else if (directive == "pragma" && !semicolon && FirstIdent(arg) == "pack_matrix") {
          // Matrix packing is the reader's business: the line stays.
          m_out->push_back({"#pragma " + arg, name, firstLine});
        } else if (directive == "pragma" || directive == "line" || directive.empty()) {
        } else {
          error(1021, "invalid preprocessor command '" + directive + "'");
        }
        continue;
      }
      // Skipped lines and most directives leave no entry, so a line's position in the output isn't
      // its line number; use the stored `line`.
      if (!active()) continue;
      SourceLine out;
      out.file = name;
      out.line = firstLine;
      out.text = Expand(line, {}, 0);
      if (out.text.size() > kMaxExpandedLine) {
        m_diag->Error(name, firstLine, 1, 1009, "macro expansion too long");
        // The entry is kept with empty text, so the oversized line isn't passed on after the
        // error.
        out.text.clear();
      }
      m_out->push_back(std::move(out));
    }
    // Only the innermost open group is reported, at the line where it began.
    if (!conds.empty()) m_diag->Error(name, conds.back().line, 1, 1004, "unexpected end of file in a conditional");
  }

 private:
  static std::string FirstIdent(const std::string& s) {
    size_t n = 0;
    if (s.empty() || !IsIdentStart(s[0])) return std::string();
    while (n < s.size() && IsIdentChar(s[n])) ++n;
    return s.substr(0, n);
  }

  void DefineFromDirective(const std::string& arg, const std::string& file, int line) {
    std::string id = FirstIdent(arg);
    if (id.empty()) {
      m_diag->Error(file, line, 1, 1007, "missing identifier after #define");
      return;
    }
    Macro m;
    size_t p = id.size();
    // The parenthesis must touch the name: "F(x) x*x" defines a macro with one parameter, while "F
    // (x)" defines a plain one whose body is "(x)".
    if (p < arg.size() && arg[p] == '(') {
      m.function = true;
      size_t close = arg.find(')', p);
      if (close == std::string::npos) {
        m_diag->Error(file, line, 1, 1008, "missing ')' in macro parameter list");
        return;
      }
      std::stringstream params(arg.substr(p + 1, close - p - 1));
      std::string param;
      while (std::getline(params, param, ',')) {
        param = Trim(param);
        if (!param.empty()) m.params.push_back(param);
      }
      p = close + 1;
    }
    m.body = Trim(arg.substr(p));
    m_macros[id] = m;
  }

  // Without an include handler the file is read from disk relative to the including file's folder.
  // The name must be written literally, since macros in the argument aren't expanded.
  void IncludeFile(const std::string& arg, const std::string& file, int line, const std::string& baseDir,
                   bool semicolon, int depth, const char* parentData) {
    std::string target = arg;
    D3DXINCLUDE_TYPE type = D3DXINC_LOCAL;
    if (target.size() >= 2 && target.front() == '"' && target.back() == '"') {
      target = target.substr(1, target.size() - 2);
    } else if (target.size() >= 2 && target.front() == '<' && target.back() == '>') {
      target = target.substr(1, target.size() - 2);
      type = D3DXINC_SYSTEM;
    } else {
      m_diag->Error(file, line, 1, 1012, "#include expects \"file\" or <file>");
      return;
    }
    // The root runs at depth 0, so at most 16 includes can be open at once. This is also what ends
    // a file that includes itself.
    if (depth >= kMaxIncludeDepth) {
      m_diag->Error(file, line, 1, 1013, "#include nested too deeply");
      return;
    }
    if (m_include) {
      LPCVOID data = nullptr;
      UINT bytes = 0;
      // A null buffer is accepted when the size is zero, as an empty file.
      if (FAILED(m_include->Open(type, target.c_str(), parentData, &data, &bytes)) || (!data && bytes)) {
        m_diag->Error(file, line, 1, 1507, "failed to open source file: '" + target + "'");
        return;
      }
      Run(static_cast<const char*>(data), bytes, target, baseDir, semicolon, depth + 1);
      // Closed only after the nested run, which reads the buffer and passes it on as the parent of
      // its own includes.
      m_include->Close(data);
      return;
    }
    std::string path = baseDir + target;
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) {
      m_diag->Error(file, line, 1, 1507, "failed to open source file: '" + target + "'");
      return;
    }
    // The included file's own folder becomes the base for its includes, while errors show the name
    // as it was written.
    Run(bytes.data(), bytes.size(), target, FolderOf(layer::NativePath(path)), semicolon, depth + 1);
  }

  // Replaces macros in a line; `disabled` holds the macros being expanded (no recursion).
  std::string Expand(const std::string& text, const std::set<std::string>& disabled, int depth) {
    // Gives up by returning the text unchanged; an overlong line is then caught by the length
    // check in Run.
    if (depth > 32 || text.size() > kMaxExpandedLine) return text;
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '"') {
        size_t end = text.find('"', i + 1);
        end = end == std::string::npos ? text.size() : end + 1;
        out += text.substr(i, end - i);
        i = end;
        continue;
      }
      // Numbers are copied whole, so the letters in "0xFF" or "1.5f" are never looked up as
      // macros.
      if (std::isdigit(static_cast<unsigned char>(c))) {
        while (i < text.size() && (IsIdentChar(text[i]) || text[i] == '.')) out += text[i++];
        continue;
      }
      if (!IsIdentStart(c)) {
        out += c;
        ++i;
        continue;
      }
      size_t start = i;
      while (i < text.size() && IsIdentChar(text[i])) ++i;
      std::string id = text.substr(start, i - start);
      auto found = m_macros.find(id);
      if (found == m_macros.end() || disabled.count(id)) {
        out += id;
        continue;
      }
      const Macro& m = found->second;
      std::set<std::string> inner = disabled;
      inner.insert(id);
      if (!m.function) {
        out += Expand(m.body, inner, depth + 1);
      } else {
        size_t p = i;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        // A macro with parameters that isn't followed by "(" is left as a plain name.
        if (p >= text.size() || text[p] != '(') {
          out += id;
          continue;
        }
        std::vector<std::string> args;
        std::string current;
        int level = 0;
        size_t q = p + 1;
        bool closed = false;
        for (; q < text.size(); ++q) {
          char d = text[q];
          if (d == '(') ++level;
          // `level` counts inner parentheses only, so the ")" met at level 0 closes the call. In
          // "F(a, g(b,c))" the second comma is at level 1, which gives the arguments "a" and
          // "g(b,c)".
          if (d == ')' && level-- == 0) {
            closed = true;
            break;
          }
          if (d == ',' && level == 0) {
            args.push_back(Trim(current));
            current.clear();
            continue;
          }
          current += d;
        }
        // Arguments must close on the same logical line. Otherwise only the name is written, and
        // scanning goes on right after it.
        if (!closed) {
          out += id;
          continue;
        }
        // "F()" gives no arguments, whereas "F(a,)" gives two, the second empty.
        if (!Trim(current).empty() || !args.empty()) args.push_back(Trim(current));
        i = q + 1;
        // Arguments expand with the outer `disabled` set, so F(F(1)) expands both calls; only the
        // resulting body is rescanned with F itself blocked.
        std::string body = Substitute(m, args, disabled, depth);
        out += Expand(body, inner, depth + 1);
      }
      if (out.size() > kMaxExpandedLine) return out;
    }
    return out;
  }

  // Puts arguments into a macro body: "##" joins its neighbours by dropping the spaces around it,
  // and "#" before a parameter quotes the argument unexpanded. The result isn't final, since
  // Expand scans it again and may find a macro in a joined name.
  std::string Substitute(const Macro& m, const std::vector<std::string>& args, const std::set<std::string>& disabled,
                         int depth) {
    std::string out;
    const std::string& b = m.body;
    size_t i = 0;
    while (i < b.size()) {
      if (b[i] == '#' && i + 1 < b.size() && b[i + 1] == '#') {
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        i += 2;
        while (i < b.size() && (b[i] == ' ' || b[i] == '\t')) ++i;
        continue;
      }
      bool stringize = false;
      size_t j = i;
      if (b[j] == '#') {
        stringize = true;
        ++j;
        while (j < b.size() && (b[j] == ' ' || b[j] == '\t')) ++j;
      }
      if (j < b.size() && IsIdentStart(b[j])) {
        size_t s = j;
        while (j < b.size() && IsIdentChar(b[j])) ++j;
        std::string id = b.substr(s, j - s);
        size_t k = 0;
        while (k < m.params.size() && m.params[k] != id) ++k;
        if (k < m.params.size()) {
          // Missing arguments count as empty and surplus ones are ignored; neither is an error.
          std::string arg = k < args.size() ? args[k] : std::string();
          out += stringize ? "\"" + arg + "\"" : Expand(arg, disabled, depth + 1);
        } else {
          out += b.substr(i, j - i);
        }
        i = j;
        continue;
      }
      out += b[i++];
    }
    return out;
  }

  // #if expressions: integers, defined(), the C operators without assignment.
  long long Evaluate(const std::string& expr, const std::string& file, int line) {
    // defined X / defined(X) first, before macros change the names.
    std::string text;
    size_t i = 0;
    while (i < expr.size()) {
      if (IsIdentStart(expr[i])) {
        size_t s = i;
        while (i < expr.size() && IsIdentChar(expr[i])) ++i;
        std::string id = expr.substr(s, i - s);
        if (id != "defined") {
          text += id;
          continue;
        }
        size_t p = i;
        while (p < expr.size() && expr[p] == ' ') ++p;
        bool paren = p < expr.size() && expr[p] == '(';
        if (paren) ++p;
        while (p < expr.size() && expr[p] == ' ') ++p;
        std::string name = FirstIdent(expr.substr(p));
        p += name.size();
        while (p < expr.size() && expr[p] == ' ') ++p;
        if (paren && p < expr.size() && expr[p] == ')') ++p;
        // The spaces keep the digit from fusing with neighbouring text. With A defined as 2,
        // "defined(A) && A > 1" is parsed as "1 && 2 > 1" and gives 1.
        text += m_macros.count(name) ? " 1 " : " 0 ";
        i = p;
        continue;
      }
      text += expr[i++];
    }
    m_expr = Expand(text, {}, 0);
    m_pos = 0;
    m_exprError = false;
    long long value = Ternary();
    Skip();
    // Leftover text is an error too, so "1 2" is rejected. The value is then 0, which skips the
    // branch.
    if (m_exprError || m_pos != m_expr.size()) {
      m_diag->Error(file, line, 1, 1017, "invalid integer constant expression");
      return 0;
    }
    return value;
  }

  void Skip() {
    while (m_pos < m_expr.size() && std::isspace(static_cast<unsigned char>(m_expr[m_pos]))) ++m_pos;
  }
  // Consumes `op` if it comes next after spaces. On failure at most the spaces are consumed, so
  // callers can try one operator after another.
  bool Take(const char* op) {
    Skip();
    size_t n = std::strlen(op);
    if (m_expr.compare(m_pos, n, op) != 0) return false;
    // "<" must not take the first half of "<<" or "<=", and so on.
    if (n == 1 && m_pos + 1 < m_expr.size()) {
      char next = m_expr[m_pos + 1];
      if ((op[0] == '<' || op[0] == '>') && (next == op[0] || next == '=')) return false;
      if ((op[0] == '&' || op[0] == '|') && next == op[0]) return false;
      if ((op[0] == '!' || op[0] == '=') && next == '=') return false;
    }
    m_pos += n;
    return true;
  }
  long long Ternary() {
    long long c = Binary(0);
    if (Take("?")) {
      long long a = Ternary();
      if (!Take(":")) m_exprError = true;
      // Recursing here makes the operator group to the right. Both branches are parsed whichever
      // is chosen, because their text must be consumed.
      long long b = Ternary();
      return c ? a : b;
    }
    return c;
  }
  // Levels run from the loosest operator to the tightest, and each takes its operands from the
  // next. Looping rather than recursing on the right groups to the left: 10-4-3 becomes 6, then 3.
  long long Binary(int level) {
    static const std::vector<std::vector<const char*>> levels = {
        {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"<<", ">>"}, {"+", "-"},
        {"*", "/", "%"}};
    if (level == static_cast<int>(levels.size())) return Unary();
    long long left = Binary(level + 1);
    for (;;) {
      const char* matched = nullptr;
      for (const char* op : levels[level])
        if (Take(op)) {
          matched = op;
          break;
        }
      if (!matched || m_exprError) return left;
      long long right = Binary(level + 1);
      // Sums, differences and products go through unsigned so that overflow wraps instead of being
      // undefined. Shift counts outside 0 to 62 give 0, and division or remainder by zero, or of
      // the smallest value by -1, is an error.
      std::string op = matched;
      if (op == "||") left = left || right;
      else if (op == "&&") left = left && right;
      else if (op == "|") left |= right;
      else if (op == "^") left ^= right;
      else if (op == "&") left &= right;
      else if (op == "==") left = left == right;
      else if (op == "!=") left = left != right;
      else if (op == "<=") left = left <= right;
      else if (op == ">=") left = left >= right;
      else if (op == "<") left = left < right;
      else if (op == ">") left = left > right;
      else if (op == "<<") left = (right >= 0 && right < 63) ? static_cast<long long>(static_cast<unsigned long long>(left) << right) : 0;
      else if (op == ">>") left = (right >= 0 && right < 63) ? left >> right : 0;
      else if (op == "+") left = static_cast<long long>(static_cast<unsigned long long>(left) + static_cast<unsigned long long>(right));
      else if (op == "-") left = static_cast<long long>(static_cast<unsigned long long>(left) - static_cast<unsigned long long>(right));
      else if (op == "*") left = static_cast<long long>(static_cast<unsigned long long>(left) * static_cast<unsigned long long>(right));
      else if (right == 0 || (left == LLONG_MIN && right == -1)) m_exprError = true;
      else if (op == "/") left /= right;
      else left %= right;
    }
  }
  long long Unary() {
    // Parentheses and prefix operators both recurse through here, so this bounds the stack. Every
    // exit must undo the increment, because the counter isn't reset between expressions.
    if (++m_nesting > 200) {
      m_exprError = true;
      --m_nesting;
      return 0;
    }
    long long v;
    if (Take("!")) v = !Unary();
    else if (Take("-")) v = static_cast<long long>(0ull - static_cast<unsigned long long>(Unary()));
    else if (Take("+")) v = Unary();
    else if (Take("~")) v = ~Unary();
    else v = Primary();
    --m_nesting;
    return v;
  }
  long long Primary() {
    Skip();
    if (Take("(")) {
      long long v = Ternary();
      if (!Take(")")) m_exprError = true;
      return v;
    }
    if (m_pos < m_expr.size() && std::isdigit(static_cast<unsigned char>(m_expr[m_pos]))) {
      const char* start = m_expr.c_str() + m_pos;
      char* end = nullptr;
      // Base 0 follows the prefix: "0x10" is 16 and "010" is 8.
      unsigned long long v = std::strtoull(start, &end, 0);
      m_pos += end - start;
      while (m_pos < m_expr.size() && std::strchr("uUlL", m_expr[m_pos])) ++m_pos;
      return static_cast<long long>(v);
    }
    if (m_pos < m_expr.size() && IsIdentStart(m_expr[m_pos])) {
      // A name that is no macro counts as 0.
      while (m_pos < m_expr.size() && IsIdentChar(m_expr[m_pos])) ++m_pos;
      return 0;
    }
    m_exprError = true;
    return 0;
  }

  std::vector<SourceLine>* m_out;
  Diagnostics* m_diag;
  ID3DXInclude* m_include;
  std::map<std::string, Macro> m_macros;
  std::string m_expr;
  size_t m_pos = 0;
  int m_nesting = 0;
  bool m_exprError = false;
};

}  // namespace

// The define list ends at an entry with a null name, and a null definition gives an empty body.
// Null data counts as empty source. `out` may already hold lines when the result is false.
bool Preprocess(const SourceText& source, std::vector<SourceLine>* out, Diagnostics* diag) {
  Preprocessor pp(out, diag, source.include);
  for (const D3DXMACRO* m = source.defines; m && m->Name; ++m) pp.Define(m->Name, m->Definition ? m->Definition : "");
  pp.Run(source.data ? source.data : "", source.data ? source.size : 0, source.name, source.baseDir,
         source.semicolonComments, 0);
  return !diag->Failed();
}

}  // namespace shader
