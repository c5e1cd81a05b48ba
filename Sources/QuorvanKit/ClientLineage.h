// ClientLineage: whether this client process outlived its own executable, replaced by
// a newer install of the product. A refused client whose binary was replaced tells
// the user to restart rather than showing a generic refusal.
//
// On Linux the "bundle" that holds an executable is its install root
// (<root>/bin or <root>/libexec/quorvan) and its property list is the install
// manifest <root>/share/quorvan/install.json: "identifier" names the install, and
// "version" (else "build") its version. Stateless; never throws; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit {

struct ClientLineage {
  enum class Kind { stale, foreign };
  Kind kind = Kind::foreign;
  std::optional<std::string> installedVersion;  // only for stale

  static ClientLineage stale(std::optional<std::string> version) { return {Kind::stale, std::move(version)}; }
  static ClientLineage foreign() { return {}; }
  bool operator==(const ClientLineage&) const = default;

  static constexpr std::string_view family = wire::ClientInstance::bundlePrefix;

  // The pure decision: stale only when the executable was replaced and the
  // occupant's identifier is the family or lies under "family.".
  static ClientLineage judge(bool executableReplaced, const std::optional<std::string>& occupantBundleID,
                             const std::optional<std::string>& occupantVersion);
  // Gathers the facts for an executable path and judges them.
  static ClientLineage probe(const std::optional<std::string>& executablePath);

  struct Occupant {
    std::optional<std::string> id;
    std::optional<std::string> version;
  };
  // The install manifest of the root that holds the executable; none when the
  // executable is not in an install root or the manifest is not a readable object.
  static std::optional<Occupant> occupantBundle(const std::string& executable);
  // True when the file's modification time is strictly after this process started.
  static bool executableReplaced(const std::string& executable);
  // This process's start, in microseconds since 1970 (/proc/self/stat and btime).
  static std::optional<long long> processStartMicros();
};

}  // namespace quorvan::kit
