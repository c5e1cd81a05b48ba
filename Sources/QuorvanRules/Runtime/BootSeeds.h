// The daemon's once-per-store seeds, run right after the encrypted store opened.
//
// RuleSeed writes the shipped capture rules once per store (a marker setting records it,
// so a rule the user removed stays removed): media players and video sites at
// "usageOnly", password managers, keyrings and two banking sites at "never". App rules
// name Linux desktop-file ids from the app table and are written only for apps installed
// on this machine. SelfNameSeed fills an empty list of the user's own names from the
// account's full name (the GECOS field). The rules written are read back: a seed that
// could not write every one is not marked done, and health names it until a boot does.
// Neither throws; every outcome is traced on the
// channel "control". Boot thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Data/DataStore.h"

namespace quorvan::rules {

namespace RuleSeed {
inline constexpr std::string_view marker = "rules_seeded";
// The lane health names while a seed could not write every shipped rule it meant to.
inline constexpr std::string_view lane = "seeding the shipped rules";
const std::vector<engine::RuleRow>& shipped();
void seedOnce(engine::DataStore& store, const std::function<bool(const std::string&)>& installed);
// Whether a desktop entry for the app (its id or one of the app table's aliases) sits in
// the XDG application folders (flatpak exports included) under `dataDirs`.
bool desktopAppInstalled(const std::string& id, const std::vector<std::string>& dataDirs);
// $XDG_DATA_HOME (or ~/.local/share), $XDG_DATA_DIRS (or /usr/local/share:/usr/share) and
// the flatpak export folders.
std::vector<std::string> dataDirs();
}  // namespace RuleSeed

namespace SelfNameSeed {
void seedOnce(engine::DataStore& store, const std::function<std::string()>& fullName);
// The account's full name: the GECOS field up to its first comma, trimmed; "" when none.
std::string accountFullName();
// The full name in a GECOS text ("Ada Lovelace,Room 1,,") — the part before the first comma.
std::string gecosFullName(const std::string& gecos);
}  // namespace SelfNameSeed

}  // namespace quorvan::rules
