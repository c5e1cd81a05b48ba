// PNGFile: a stored screen frame (HEIC, or PNG where no HEVC encoder was present when
// it was captured) re-encoded as a lossless PNG for an agent or a viewer to read.
#pragma once

#include <string>
#include <string_view>

#include "QuorvanFoundations/Error.h"

namespace quorvan::platform {

namespace PNGFile {

class Failure : public Error {
 public:
  enum class Kind { undecodable, unencodable };
  explicit Failure(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The PNG bytes of the frame. Throws Failure.
std::string png(std::string_view frame);

}  // namespace PNGFile
}  // namespace quorvan::platform
