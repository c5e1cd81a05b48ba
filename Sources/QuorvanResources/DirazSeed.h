// DirazSeed: copies the speaker-diarization models shipped with the product
// (<resources>/diraz) into the user's support folder (<support>/models/voices/diraz)
// once, verified. The daemon at boot and the menu-bar app before it prefetches models
// call `seed` and log the outcome.
//
// The copy goes to a staging sibling ".<target>.seeding-<pid>", is verified by file
// count and byte total, and replaces the target in one rename, so a half-copied model
// folder never appears under the target's name. Two processes seeding at once use
// different staging names; the first rename wins. Stateless; never throws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace quorvan::resources {

namespace DirazSeed {

struct Seeded {
  int64_t files = 0;
  int64_t bytes = 0;
  friend bool operator==(const Seeded&, const Seeded&) = default;
};
struct BundleMissing {
  std::string path;
  friend bool operator==(const BundleMissing&, const BundleMissing&) = default;
};
struct Failed {
  std::string reason;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Present {
  friend bool operator==(const Present&, const Present&) = default;
};
using Outcome = std::variant<Seeded, BundleMissing, Failed, Present>;

// One line for logs, such as "seeded 3 files (1200 bytes)".
std::string describe(const Outcome& outcome);

struct Census {
  int64_t files = 0;
  int64_t bytes = 0;
  friend bool operator==(const Census&, const Census&) = default;
};
// Regular files anywhere under the folder and their total size; unreadable entries are
// skipped, an unreadable folder gives (0, 0).
Census census(const std::string& folder);

// Copies a folder tree; throws (std::filesystem::filesystem_error) on failure.
using Copier = std::function<void(const std::string& from, const std::string& to)>;

Outcome seed(const std::string& bundleDir, const std::string& supportDir);
Outcome seed(const std::string& bundleDir, const std::string& supportDir, const Copier& copy);

// "<resources>/diraz" and "<supportRoot>/models/voices/diraz".
std::string sourceDir(const std::string& resources);
std::string targetDir(const std::string& supportRoot);

// The daemon's boot chore: seeds from the install root the executable sits in (its
// share/quorvan) into `supportRoot`, and answers the one line to log. An executable
// outside an install root (a build-tree run) seeds nothing.
std::string seedAtBoot(const std::optional<std::string>& executable, const std::string& supportRoot);

}  // namespace DirazSeed

}  // namespace quorvan::resources
