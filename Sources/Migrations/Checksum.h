// Checksum: the one definition of a step's source checksum: SHA-256 of the file's text
// after every run of 64 lower-case hexadecimal characters has been blanked to 64 zeros,
// so a step file can pin the checksum of its own bytes. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorvan::migrations::Checksum {

inline constexpr std::size_t hexWidth = 64;
std::string placeholder();
// Greedy from the left over user-perceived characters; a digit with a combining mark
// on it is not a digit.
std::string canonical(std::string_view text);
std::string sha256(std::string_view bytes);
// Throws quorvan::SystemError when the file cannot be read, quorvan::InvalidArgument
// when it is not UTF-8.
std::string ofFile(const std::string& path);

}  // namespace quorvan::migrations::Checksum
