// Client identity shared by every client process: the build profile the client was
// built for, and how clients write their own small files so only the user can read
// them. Twins of the engine's Profile and private file modes. Constants; safe from
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "QuorvanFoundations/BuiltProfile.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::wire {

enum class ClientProfile { dev, production };

namespace ClientProfiles {
// Fixed when the program is built (the profile object its link took, BuiltProfile.h);
// the shipped build is production.
inline ClientProfile current() {
  return built_profile::name() == "dev" ? ClientProfile::dev : ClientProfile::production;
}
}  // namespace ClientProfiles

namespace ClientStoreMode {
// Owner-only permissions: read, write and search for folders, read and write for files.
inline constexpr std::uint16_t folder = 0700;
inline constexpr std::uint16_t file = 0600;

// Writes a private file: missing parent folders are created 0700 (existing ones
// keep their mode), the bytes replace the file atomically (a reader sees the old
// file or the whole new one) and the file is left 0600. Throws quorvan::SystemError;
// the steps after a failure are not run and an existing file keeps its content.
void write(std::string_view data, const std::string& path);
}  // namespace ClientStoreMode

}  // namespace quorvan::wire

template <>
struct quorvan::json::EnumTexts<quorvan::wire::ClientProfile> {
  using E = quorvan::wire::ClientProfile;
  static constexpr std::string_view typeName = "ClientProfile";
  static constexpr std::array<std::pair<E, std::string_view>, 2> table{{{E::dev, "dev"}, {E::production, "production"}}};
};
