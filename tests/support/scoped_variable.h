#pragma once
// Environment variables of the test process: set or removed, and for one test only.

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

// Sets `name` to `value`, or removes it when `value` is nothing. On Windows the
// C library passes the change on to the process environment the system reads.
inline void SetVariable(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The C library's copy (std::getenv) and the system's (what the program reads);
  // the C library cannot hold an empty value, the system can.
  _putenv_s(name, value ? value->c_str() : "");
  SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
#else
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
#endif
}

class ScopedVariable {
 public:
  // Sets `name` to `value`, or removes it when `value` is nothing.
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    SetVariable(name_, value);
  }
  ~ScopedVariable() { SetVariable(name_, old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
