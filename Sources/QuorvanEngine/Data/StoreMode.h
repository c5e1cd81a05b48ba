// StoreMode: the owner-only modes of the user's data (folders 0700, files 0600) and the
// small operations that writers of private files use: the store pre-creates each
// database file with `bornPrivate` before the database engine opens it; the migration
// latch and the daemon's give-up journal are written with `write`.
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QuorvanEngine/Data/Bytes.h"

namespace quorvan::engine::StoreMode {

inline constexpr std::uint16_t folder = 0700;
inline constexpr std::uint16_t file = 0600;

// Creates an empty 0600 file only when nothing exists at the path (exclusive,
// close-on-exec). Never throws and never changes an existing file or its mode; the
// database engine that opens the file next reports any real problem.
void bornPrivate(const std::string& path) noexcept;

// Creates the parent folders that are missing (0700; existing ones keep their mode),
// writes the bytes atomically (temporary file, then rename) and leaves the file 0600.
// Throws quorvan::SystemError from whichever step failed.
void write(std::string_view bytes, const std::string& toFile);
void write(const Bytes& bytes, const std::string& toFile);

}  // namespace quorvan::engine::StoreMode
