// StoreKeyInput: the one place that reads the store key for the migrator: from standard
// input, which the spawning process connects to a pipe, or from the login keyring item the
// daemon keeps it in. The key never travels on the command line or in the environment,
// and it is never shown, logged or written.
#pragma once

#include <string>
#include <variant>

#include "QuorvanFoundations/Error.h"
#include "QuorvanKeyring/StoreKeyItem.h"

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
    // The keyring answered with an error (locked, unreachable, not a 16-byte key).
    struct KeyringRefused {
      std::string detail;
    };
    // The keyring holds no store key item.
    struct NoKeyInKeyring {};
    using Case = std::variant<Unreadable, NotPiped, Empty, KeyringRefused, NoKeyInKeyring>;
    explicit Refusal(Case c);
    const Case& kind() const { return case_; }

   private:
    Case case_;
  };

  // Reads descriptor `fd` (0 in the program) once to its end. Throws Refusal.
  static std::string fromStandardInput(int fd = 0);
  // The passphrase of the store key item in the login keyring, read without ever asking a
  // person (a locked keyring is refused, not unlocked). Throws Refusal.
  static std::string fromKeyring(keyring::KeychainIO& keychain);
};

}  // namespace quorvan::migrations
