#include "QuorvanEngine/Data/UtteranceWitness.h"

#include <openssl/evp.h>

#include <array>

#include "QuorvanEngine/Foundations/Error.h"

namespace quorvan::engine {

std::string UtteranceWitness::of(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
    throw Error("SHA-256 of a transcript line could not be computed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace quorvan::engine
