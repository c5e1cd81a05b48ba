// SHA-256 through OpenSSL. Digests print as lower-case hexadecimal, the form every
// caller stores and compares (cache keys, file names, checksums, witnesses).
// Stateless free functions are thread-safe; a Sha256 object is used by one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvan::engine {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::string_view bytes);
  Sha256& update(const void* data, std::size_t size);
  // Ends the hash; the object may not be updated afterwards.
  Digest finish();
  std::string finishHex();

  static Digest digest(std::string_view bytes);
  static std::string hex(std::string_view bytes);
  // Lower-case hexadecimal of any bytes.
  static std::string toHex(const std::uint8_t* data, std::size_t size);
  // Hex digest of a whole file; throws quorvan::SystemError when it cannot be read.
  static std::string fileHex(const std::string& path);

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// Lower-case hex SHA-256 of the bytes.
inline std::string sha256Hex(std::string_view bytes) { return Sha256::hex(bytes); }

}  // namespace quorvan::engine
