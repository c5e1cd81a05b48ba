// InstallManifest: the signed list of an installation's programs, each shipped
// executable's identifier and SHA-256, signed with Ed25519. The daemon admits peers
// by it; the apps read it to know what an install root holds.
//
// The file is JSON {"body": <text>, "signature": <hex>}, where the signature covers the
// exact bytes of the body text and the body is JSON
// {"executables": [{"identifier": ..., "sha256": <lower-case hex>, "path": ...}, ...]};
// "path", where an entry has it, is where the program lies under the install root
// ("bin/quorvan-mcp"). A manifest whose every entry has one names the only places a
// listed program can run from. The body may also hold "files": [{"path": ..., "sha256":
// ...}, ...], every other file the install placed under the root (its resources, its
// install.json, its debug files), so that what the install put there can be taken away
// again exactly, file by file. An entry of that list that does not read as a path under
// the root with a hash is left out of it.
// The "team" of a manifest is the fingerprint of the key that signed it.
//
// InstallManifestFile: the manifest of an install root, <root>/share/quorvan/
// manifest.json, verified with the Ed25519 public key in manifest.pub beside it (64
// hexadecimal digits). A missing or unreadable key or manifest, or a bad signature,
// gives no manifest.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine {

class InstallManifest {
 public:
  // The manifest that `fileText` holds when its signature verifies with the raw
  // 32-byte Ed25519 public key `publicKey`; nothing otherwise (unreadable JSON, a
  // wrong shape, a bad signature, a wrong key).
  static std::optional<InstallManifest> verify(std::string_view fileText, std::string_view publicKey);
  // verify() on the file at `path`; nothing when it cannot be read.
  static std::optional<InstallManifest> load(const std::string& path, std::string_view publicKey);
  // The team of a signing key: the first 20 hex digits of the SHA-256 of its raw bytes.
  static std::string teamOf(std::string_view publicKey);

  // The identifier listed for an executable's hash, or nothing.
  std::optional<std::string> identifierFor(std::string_view sha256Hex) const;
  const std::string& team() const { return team_; }
  // The absolute paths of the listed programs, once the manifest is placed at an
  // install root (InstallManifestFile::load does so); nothing when it is not, or when
  // an entry names no path: then any path may hold a listed program.
  const std::optional<std::set<std::string>>& listedPaths() const { return paths_; }
  // Resolves the entries' paths against `installRoot` (its links followed).
  void placeAt(const std::string& installRoot);
  // The identifier listed for the program at `path` once placed (one of listedPaths()):
  // what a program running from there claims to be, nothing verified; nothing elsewhere.
  std::optional<std::string> identifierAt(const std::string& path) const;

  // One file the install placed under its root, as listed: its path under the root and
  // the SHA-256 it was placed with.
  struct ListedFile {
    std::string path;
    std::string sha256;
    bool operator==(const ListedFile&) const = default;
  };
  // Every listed file with a path: the programs, then the "files" entries.
  const std::vector<ListedFile>& listedFiles() const { return listed_; }

 private:
  std::map<std::string, std::string, std::less<>> bySha_;  // hash -> identifier
  std::vector<std::string> relativePaths_;  // as listed; empty when an entry names none
  std::optional<std::set<std::string>> paths_;
  std::vector<std::string> pathIdentifiers_;  // of each of relativePaths_
  std::map<std::string, std::string, std::less<>> byPath_;  // placed path -> identifier
  std::string team_;
  std::vector<ListedFile> listed_;
};

namespace InstallManifestFile {
inline constexpr std::string_view manifestName = "manifest.json";
inline constexpr std::string_view publicKeyName = "manifest.pub";
// The raw 32-byte key of 64 hexadecimal digits (white space around allowed); none otherwise.
std::optional<std::string> publicKey(std::string_view text);
std::optional<InstallManifest> load(const std::string& installRoot);
// The install root of the running executable, when it lies in one.
std::optional<std::string> currentRoot();
}  // namespace InstallManifestFile

}  // namespace quorvan::engine
