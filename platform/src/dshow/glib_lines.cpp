// GLib's lines of a misuse (GStreamer-CRITICAL, GLib-GObject-CRITICAL, ...) kept where a test run
// asks for them: with VELLIN_TEST_GLIB_LOG set, every critical (a failed check of a call's
// arguments or state) or error that GLib or GStreamer logs in this process is also written to
// "<VELLIN_TEST_GLIB_LOG>.<pid>", as the sanitizers write their reports to log_path, so the test
// launcher sees it also where a test kept the process's standard error to itself. Standard error
// gets the same line (without colours); every other line goes where GLib sends it.
#include "dshow/graph.h"

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

int g_linesFile = -1;

// One write of a whole line: lines of several threads never mix.
void WriteWhole(int fd, const std::string& text) {
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  static_cast<void>(written);
}

GLogWriterOutput WriteLine(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if (!(level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))) return g_log_writer_default(level, fields, count, data);
  // Formatted once, so that both copies read the same to the millisecond of their time.
  gchar* line = g_log_writer_format_fields(level, fields, count, FALSE);
  const std::string text = std::string(line) + "\n";
  g_free(line);
  WriteWhole(g_linesFile, text);
  WriteWhole(STDERR_FILENO, text);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

namespace layer {

void KeepGLibLinesWhereAsked() {
  const char* prefix = std::getenv("VELLIN_TEST_GLIB_LOG");
  if (!prefix || !*prefix || g_linesFile >= 0) return;
  // Opened now: a process that ran out of descriptors still keeps the lines that say so.
  const std::string path = std::string(prefix) + "." + std::to_string(getpid());
  g_linesFile = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (g_linesFile >= 0) g_log_set_writer_func(&WriteLine, nullptr, nullptr);
}

}  // namespace layer
