// DerivedKey: the page key the SQL engine would derive from a passphrase for one
// database file, derived once so that the other connections to that file can be keyed
// with it directly instead of each repeating the slow derivation.
//
// The derivation is the engine's own default, unchanged: PBKDF2-HMAC-SHA512 over the
// passphrase's UTF-8 bytes with the file's 16-byte salt, 256,000 rounds, a 32-byte
// key. A file keyed this way opens with the passphrase, and the other way round.
//
// The key lives only in this object's memory, which is wiped when it goes; it is never
// logged, never put into SQL text and never written to a file. Copies are not allowed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvan::sql {

class DerivedKey {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kSaltBytes = 16;
  static constexpr int kRounds = 256000;

  using Salt = std::array<std::uint8_t, kSaltBytes>;

  // Derives the key for the file at `path`: with the salt at the head of an existing
  // encrypted file, or with a fresh random salt when the file is missing or empty (the
  // engine then writes that salt when it creates the file). None when the file is too
  // short to hold a salt or cannot be read: the caller keys with the passphrase and
  // lets the engine judge the file. Throws nothing.
  static std::optional<DerivedKey> forFile(const std::string& path, const std::string& passphrase);
  // The key for a known salt.
  static DerivedKey derive(const std::string& passphrase, const Salt& salt);

  // What the head of the file at `path` says of its salt: `found` (written to `salt`),
  // `newFile` when the file is missing or empty, `unreadable` when it is too short to
  // hold one or cannot be read.
  enum class FileSalt { found, newFile, unreadable };
  static FileSalt readSalt(const std::string& path, Salt& salt);
  // A salt for a new file: random, or, once a test program has called
  // keepDerivationsInThisProcess(), the one salt that process gives every new file.
  // False when no random salt could be had.
  static bool newFileSalt(Salt& salt);

  // For test programs that make hundreds of keyed stores, each paying the slow
  // derivation again: from this call on the process gives every new file one salt and
  // derives each passphrase's key for a salt once, keeping it in memory until the
  // process ends. Files and keys are exactly as without it (a file still opens with its
  // passphrase alone). The product never calls this.
  static void keepDerivationsInThisProcess();

  DerivedKey(DerivedKey&& other) noexcept;
  DerivedKey& operator=(DerivedKey&& other) noexcept;
  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;
  ~DerivedKey();

  const Salt& salt() const { return salt_; }
  // Hands the key's bytes to `use`, for a reader that checks and decrypts pages itself
  // where the engine will not (a file whose first page no longer reads).
  template <class Use>
  void withKeyBytes(Use&& use) const {
    use(static_cast<const std::uint8_t*>(key_.data()), key_.size());
  }
  // Hands the engine's raw-key form, x'<key hex><salt hex>', to `use` in a buffer that
  // is wiped as soon as `use` returns.
  template <class Use>
  void withRawKey(Use&& use) const {
    std::array<char, kRawKeyLength> rawKey{};
    fillRawKey(rawKey);
    struct Wipe {
      std::array<char, kRawKeyLength>& s;
      ~Wipe() { wipe(s.data(), s.size()); }
    } wipe{rawKey};
    use(static_cast<const char*>(rawKey.data()), static_cast<int>(rawKey.size()));
  }

 private:
  static constexpr std::size_t kRawKeyLength = 3 + 2 * (kKeyBytes + kSaltBytes);
  DerivedKey() = default;
  void fillRawKey(std::array<char, kRawKeyLength>& rawKey) const;
  static void wipe(void* p, std::size_t n);

  std::array<std::uint8_t, kKeyBytes> key_{};
  Salt salt_{};
};

}  // namespace quorvan::sql
