// Error: the root of every error type the system throws.
//
// Each error enumeration of the system is one class deriving from Error that holds
// its case and payload; what() returns the long explanatory description.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvan {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvan
