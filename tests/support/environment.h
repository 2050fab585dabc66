// An environment variable a test sets or removes, and puts back as it was when the test ends: a
// run's own setting (VELLIN_RENDERER=none, TZ) stays in force for the tests after it, whatever
// their order.
#pragma once

#include <cstdlib>
#include <string>

class ScopedEnvironmentVariable {
 public:
  // Sets the variable to value, or removes it when value is null.
  ScopedEnvironmentVariable(const char* name, const char* value) : name_(name) {
    const char* saved = std::getenv(name);
    had_ = saved != nullptr;
    if (had_) saved_ = saved;
    Set(value);
  }
  ~ScopedEnvironmentVariable() { Set(had_ ? saved_.c_str() : nullptr); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  // Another value while the guard lasts; the one from before the guard still comes back.
  void Set(const char* value) {
    if (value)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::string saved_;
  bool had_ = false;
};

// For a test whose child is meant to end by a sanitizer's report (a death test, a crash it makes on
// purpose): children started while it lasts write their reports to standard error, not to the files
// the test command reads after the run, where any error fails the command.
class ExpectedSanitizerReport {
 public:
  ExpectedSanitizerReport()
      : asan_("ASAN_OPTIONS", ToStderr("ASAN_OPTIONS").c_str()),
        ubsan_("UBSAN_OPTIONS", ToStderr("UBSAN_OPTIONS").c_str()) {}

 private:
  // The options with a last log_path, the one in force, to standard error.
  static std::string ToStderr(const char* name) {
    const char* options = std::getenv(name);
    return (options && *options ? std::string(options) + ":" : std::string()) + "log_path=stderr";
  }
  ScopedEnvironmentVariable asan_, ubsan_;
};
