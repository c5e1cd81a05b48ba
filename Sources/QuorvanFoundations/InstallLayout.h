// InstallLayout: where an installed copy of the product keeps its parts. An install
// root holds
//   <root>/bin                user-facing programs
//   <root>/libexec/quorvan    the daemon, the migrator and the speech tools
//   <root>/share/quorvan      read-only resources (and install.json)
// The root is found from the running executable (realpath of /proc/self/exe); the
// default per-user root is ~/.local. Pure path logic apart from currentExecutable();
// safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace quorvan::engine::InstallLayout {

// The resolved path of the running executable, when the system tells it.
std::optional<std::string> currentExecutable();

// The install root of an executable in <root>/bin or <root>/libexec/quorvan; absent
// for an executable anywhere else.
std::optional<std::string> rootOf(const std::string& executable);

std::string binDir(const std::string& root);
std::string libexecDir(const std::string& root);
std::string shareDir(const std::string& root);
std::string defaultUserRoot(const std::string& home);

}  // namespace quorvan::engine::InstallLayout
