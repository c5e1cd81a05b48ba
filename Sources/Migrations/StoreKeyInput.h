// StoreKeyInput: the one place that reads the store key for the migrator: from standard
// input, which the spawning process connects to a pipe. The key never travels on the
// command line or in the environment, and it is never shown, logged or written.
#pragma once

#include <string>
#include <variant>

#include "QuorvanFoundations/Error.h"

namespace quorvan::migrations {

class StoreKeyInput {
 public:
  // More than this is not a passphrase; reading stops there rather than grow forever.
  static constexpr std::size_t maximumBytes = 64 * 1024;

  class Refusal : public quorvan::Error {
   public:
    struct Unreadable {
      std::string detail;
    };
    struct NotPiped {};
    struct Empty {};
    using Case = std::variant<Unreadable, NotPiped, Empty>;
    explicit Refusal(Case c);
    const Case& kind() const { return case_; }

   private:
    Case case_;
  };

  // Reads descriptor `fd` (0 in the program) once to its end. Throws Refusal.
  static std::string fromStandardInput(int fd = 0);
};

}  // namespace quorvan::migrations
