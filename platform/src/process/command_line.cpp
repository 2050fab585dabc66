/*
 * Splits a command line into arguments and builds one from them, keeping no state between calls.
 * The program name follows simpler rules than the other arguments, so JoinCommandLine only puts
 * quotes around it and leaves the escaping of QuoteArgument to the rest.
 */
#include "process/command_line.h"

namespace layer {
namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0, n = line.size();
  // The program name: no escapes.
  std::string program;
  if (i < n && line[i] == '"') {
    size_t close = line.find('"', i + 1);
    // A quote that is never closed takes the rest of the line.
    program = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
    i = close == std::string::npos ? n : close + 1;
  }
  while (i < n && !IsBlank(line[i])) program.push_back(line[i++]);
  args.push_back(program);

  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(line[i]))) {
      size_t slashes = 0;
      while (i < n && line[i] == '\\') ++slashes, ++i;
      if (i < n && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg.push_back('"');
        } else if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, '\\');
        if (i < n && (quoted || !IsBlank(line[i]))) arg.push_back(line[i++]);
      }
    }
    args.push_back(arg);
  }
  return args;
}

std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string out = "\"";
  for (size_t i = 0;; ++i) {
    size_t slashes = 0;
    while (i < argument.size() && argument[i] == '\\') ++slashes, ++i;
    if (i == argument.size()) {
      // The closing quote comes next, so trailing backslashes are doubled to keep them from
      // escaping it: one becomes two.
      out.append(slashes * 2, '\\');
      break;
    }
    if (argument[i] == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    out.push_back(argument[i]);
  }
  out.push_back('"');
  return out;
}

std::string JoinCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line.push_back(' ');
    bool blanks = argv[i].find_first_of(" \t") != std::string::npos;
    if (i == 0) {
      line += blanks || argv[i].empty() ? "\"" + argv[i] + "\"" : argv[i];
    } else {
      line += QuoteArgument(argv[i]);
    }
  }
  return line;
}

}  // namespace layer
