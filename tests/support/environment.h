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
