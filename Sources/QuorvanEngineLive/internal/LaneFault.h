// Private: how the live lanes report a job that threw. The job is dropped, a trace line
// says what it threw, and the lane goes on with its next job.
#pragma once

#include <exception>
#include <string>

#include "QuorvanEngine/Trace.h"

namespace quorvan::live::internal {

// Call from inside a catch block.
inline void traceLaneFault(const std::exception_ptr& thrown, const char* where) {
  std::string what = "an exception that is not a std::exception";
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  engine::Trace::log("live", [&] { return std::string(where) + " threw, the lane goes on: " + what; });
}

}  // namespace quorvan::live::internal
