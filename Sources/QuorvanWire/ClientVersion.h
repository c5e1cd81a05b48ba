// ClientVersion: which version of the product the running client belongs to.
// `current()` is also the version the daemon keeps as its own at start-up and the
// one the MCP server reports to agents.
//
// The version comes from the install root the executable sits in: first the
// install manifest "share/quorvan/install.json" (for an executable in <root>/bin or
// <root>/libexec/quorvan), then a "VERSION" file in the executable's folder or up
// to five folders above it; otherwise "0". The readers are passed in so the rule
// runs without touching the disk. Resolution never fails. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::wire::ClientVersion {

using Path = std::filesystem::path;
using TextReader = std::function<std::optional<std::string>(const Path&)>;
using Exists = std::function<bool(const Path&)>;

// The version when none can be found.
inline constexpr std::string_view unknown = "0";
inline constexpr std::string_view versionFileName = "VERSION";

// Resolved once, on first use, for the running executable; fixed for the process.
const std::string& current();

std::string resolve(const std::optional<Path>& executable, const TextReader& manifestVersion,
                    const TextReader& versionFileText, const Exists& exists);

// The install manifest of an executable in an install root: <root>/share/quorvan/
// install.json when the executable sits in <root>/bin or <root>/libexec/quorvan;
// none for any other place (a build folder, a loose tool).
std::optional<Path> installManifest(const Path& executable);

// "VERSION" in `folder`, then in each parent, checking at most levels + 1 folders
// (a negative level counts as 0) and stopping at the root; the first that exists.
std::optional<Path> versionFile(const Path& folder, std::int64_t levels, const Exists& exists);

// A version text trimmed of white space and line breaks, kept only when it is one
// or more dot-separated runs of ASCII digits (leading zeros and all kept as typed).
std::optional<std::string> shaped(const std::optional<std::string>& text);

// The "version" text of an install manifest (a JSON object); none on any failure.
std::optional<std::string> liveManifestVersion(const Path& manifest);

}  // namespace quorvan::wire::ClientVersion
