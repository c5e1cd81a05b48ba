// Error: the root of every error type the system throws.
//
// Each error enumeration of the system is one class deriving from Error that holds
// its case and payload; what() returns the long explanatory description. Every
// exception our modules throw derives from Error, so one `catch (const quorvan::Error&)`
// sees each failure the system reports. Besides those, only what the standard library
// throws on its own can leave a call: std::bad_alloc when memory runs out, and the
// logic errors (std::out_of_range, std::bad_optional_access, std::length_error) that
// mean a fault of ours, never an outcome to handle.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace quorvan {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A call of the operating system failed; code() is its errno value. what() reads
// "<what>: <the system's text for the code>".
class SystemError : public Error {
 public:
  SystemError(int err, const std::string& what)
      : Error(what + ": " + std::generic_category().message(err)), code_(err, std::generic_category()) {}
  const std::error_code& code() const noexcept { return code_; }

 private:
  std::error_code code_;
};

// A caller passed a value outside what the call accepts.
class InvalidArgument : public Error {
 public:
  using Error::Error;
};

}  // namespace quorvan
