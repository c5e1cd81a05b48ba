// Raw bytes that travel inside wire records (screen pictures, favicons).
//
// In JSON a byte value is Base64 text of the basic alphabet, padded to whole
// groups of four, on one line; a reader refuses any other text. A plain value:
// copy and read it from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanFoundations/JsonFwd.h"

namespace quorvan::wire {

struct Bytes {
  std::vector<std::uint8_t> data;

  Bytes() = default;
  explicit Bytes(std::vector<std::uint8_t> d) : data(std::move(d)) {}
  static Bytes of(std::string_view raw) { return Bytes(std::vector<std::uint8_t>(raw.begin(), raw.end())); }

  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// Base64 (RFC 4648, basic alphabet, padded, no line breaks).
std::string base64Encode(const std::vector<std::uint8_t>& data);
// The bytes of a Base64 text, or absent when the text is not padded Base64 of the
// basic alphabet (white space, a missing pad or a stray character included).
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

void toJson(Json& out, const Bytes& v);
void fromJson(const JsonIn& in, Bytes& v);

}  // namespace quorvan::wire
