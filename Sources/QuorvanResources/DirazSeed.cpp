#include "QuorvanResources/DirazSeed.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::resources::DirazSeed {

namespace fs = std::filesystem;

namespace {

void copyTree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Listable and holding at least one entry.
bool hasContent(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return !ec && it != fs::directory_iterator();
}

bool listableAndEmpty(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return !ec && it == fs::directory_iterator();
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

std::string describe(const Outcome& outcome) {
  struct V {
    std::string operator()(const Seeded& s) const {
      return "seeded " + std::to_string(s.files) + " files (" + std::to_string(s.bytes) + " bytes)";
    }
    std::string operator()(const BundleMissing& m) const { return "bundle missing at " + m.path; }
    std::string operator()(const Failed& f) const { return "failed: " + f.reason; }
    std::string operator()(const Present&) const { return "present"; }
  };
  return std::visit(V{}, outcome);
}

Census census(const std::string& folder) {
  Census c;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return c;
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    std::error_code se;
    if (!it->is_regular_file(se) || it->is_symlink(se)) continue;
    c.files += 1;
    std::error_code sz;
    auto size = it->file_size(sz);
    if (!sz) c.bytes += static_cast<int64_t>(size);
  }
  return c;
}

Outcome seed(const std::string& bundleDir, const std::string& supportDir) { return seed(bundleDir, supportDir, copyTree); }

Outcome seed(const std::string& bundleDir, const std::string& supportDir, const Copier& copy) {
  const Census source = census(bundleDir);
  if (source.files == 0) return BundleMissing{bundleDir};
  if (hasContent(supportDir)) return Present{};

  fs::path target = fs::path(supportDir);
  while (!target.has_filename() && target.has_parent_path() && target != target.root_path())
    target = target.parent_path();  // tolerate a trailing slash
  const std::string staging =
      (target.parent_path() / ("." + target.filename().string() + ".seeding-" + std::to_string(::getpid()))).string();
  try {
    engine::PrivateFiles::createFolders(staging, engine::PrivateFiles::folderMode);
    removeQuietly(staging);
    copy(bundleDir, staging);

    const Census copied = census(staging);
    if (!(copied == source)) {
      removeQuietly(staging);
      return Failed{"verify failed: files " + std::to_string(source.files) + "\u2192" + std::to_string(copied.files) +
                    " bytes " + std::to_string(source.bytes) + "\u2192" + std::to_string(copied.bytes)};
    }
    if (listableAndEmpty(target.string())) fs::remove(target);
    fs::rename(staging, target);
    return Seeded{source.files, source.bytes};
  } catch (const std::exception& e) {
    removeQuietly(staging);
    return Failed{e.what()};
  }
}

std::string seedAtBoot(const std::optional<std::string>& executable, const std::string& supportRoot) {
  const auto root = executable ? engine::InstallLayout::rootOf(*executable) : std::nullopt;
  if (!root)
    return "diraz seed: not running from an install root — nothing to seed from (a build-tree run; the models are "
           "provisioned by hand there)";
  const std::string target = targetDir(supportRoot);
  const Outcome outcome = seed(sourceDir(engine::InstallLayout::shareDir(*root)), target);
  if (const auto* s = std::get_if<Seeded>(&outcome))
    return "diraz seed: " + std::to_string(s->files) + " file(s), " + std::to_string(s->bytes) +
           " bytes from the install → " + target + " (byte-verified — a fresh install names voices from its first meeting)";
  if (std::holds_alternative<Present>(outcome))
    return "diraz seed: " + target + " already has models — untouched (the refusal law)";
  if (const auto* m = std::get_if<BundleMissing>(&outcome))
    return "diraz seed: no staged models at " + m->path +
           " — support dir left as-is; the diarize helper answers modelNotReady until models are provisioned";
  return "diraz seed: FAILED (" + std::get<Failed>(outcome).reason +
         ") — final dir left whole-or-absent; the next boot retries";
}

std::string sourceDir(const std::string& resources) { return resources + "/diraz"; }
std::string targetDir(const std::string& supportRoot) { return supportRoot + "/models/voices/diraz"; }

}  // namespace quorvan::resources::DirazSeed
