// JsonBounded: JSON text parsed under a bound on how many values it may hold, for text
// that comes from another process. What a parsed value costs is per value, not per
// byte: an array of 20 million empty strings is 60 MB of text and some 1.3 GB of values.
// A text over the bound is refused as soon as the reader reaches the value past it, so
// what it costs is capped by the bound, whatever its size.
#pragma once

#include <cstddef>
#include <string_view>

#include "QuorvanFoundations/Json.h"

namespace quorvan::json {

inline constexpr std::string_view kTooManyValues = "The given data holds more values than it may.";

// parse() holding at most `maxValues` values (every scalar, array and object counts one,
// an object's keys none); more fail with dataCorrupted kTooManyValues.
Json parseBounded(std::string_view text, std::size_t maxValues);

template <class T>
T decodeBounded(std::string_view text, std::size_t maxValues) {
  Json j = parseBounded(text, maxValues);
  return JsonIn(j).as<T>();
}

}  // namespace quorvan::json
