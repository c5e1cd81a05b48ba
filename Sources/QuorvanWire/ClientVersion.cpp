#include "QuorvanWire/ClientVersion.h"

#include <system_error>

#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::wire::ClientVersion {

namespace {

// The folder levels above the executable's own folder that may hold "VERSION".
constexpr std::int64_t kVersionFileLevels = 5;

std::optional<std::string> readUtf8(const Path& p) {
  auto bytes = engine::PrivateFiles::read(p.string());
  if (!bytes) return std::nullopt;
  if (!text::isValidUtf8(*bytes)) return std::nullopt;  // not UTF-8 reads as nothing
  return bytes;
}

std::optional<Path> runningExecutable() {
  std::error_code ec;
  auto p = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace

const std::string& current() {
  static const std::string version = resolve(runningExecutable(), liveManifestVersion, readUtf8, [](const Path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
  });
  return version;
}

std::string resolve(const std::optional<Path>& executable, const TextReader& manifestVersion,
                    const TextReader& versionFileText, const Exists& exists) {
  if (!executable) return std::string(unknown);
  if (auto manifest = installManifest(*executable))
    if (auto v = shaped(manifestVersion(*manifest))) return *v;
  if (auto file = versionFile(executable->parent_path(), kVersionFileLevels, exists))
    if (auto v = shaped(versionFileText(*file))) return *v;
  return std::string(unknown);
}

std::optional<Path> installManifest(const Path& executable) {
  Path folder = executable.parent_path();
  Path root;
  if (folder.filename() == "bin")
    root = folder.parent_path();
  else if (folder.filename() == "quorvan" && folder.parent_path().filename() == "libexec")
    root = folder.parent_path().parent_path();
  else
    return std::nullopt;
  return root / "share" / "quorvan" / "install.json";
}

std::optional<Path> versionFile(const Path& folder, std::int64_t levels, const Exists& exists) {
  Path at = folder;
  for (std::int64_t i = 0; i <= std::max<std::int64_t>(levels, 0); ++i) {
    Path candidate = at / versionFileName;
    if (exists(candidate)) return candidate;
    Path parent = at.parent_path();
    if (parent == at || parent.empty()) break;  // the root is its own parent
    at = parent;
  }
  return std::nullopt;
}

std::optional<std::string> shaped(const std::optional<std::string>& input) {
  if (!input) return std::nullopt;
  std::string_view t = text::trimmed(*input);
  if (t.empty()) return std::nullopt;
  std::size_t pieceLength = 0;
  for (char c : t) {
    if (c == '.') {
      if (pieceLength == 0) return std::nullopt;
      pieceLength = 0;
    } else if (c >= '0' && c <= '9') {
      ++pieceLength;
    } else {
      return std::nullopt;
    }
  }
  if (pieceLength == 0) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> liveManifestVersion(const Path& manifest) {
  auto text = engine::PrivateFiles::read(manifest.string());
  if (!text) return std::nullopt;
  try {
    Json j = json::parse(*text);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("version");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvan::wire::ClientVersion
