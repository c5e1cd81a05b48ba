#include "QuorvanEngine/Data/PenWorkRoot.h"

#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/Uuid.h"

namespace quorvan::engine::PenWorkRoot {

namespace fs = std::filesystem;

namespace {

std::optional<double> modified(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Minted mint(std::string_view prefix) { return mint(prefix, UserFolders::current().temporaryFolder()); }

Minted mint(std::string_view prefix, const std::string& temporaryFolder) {
  Minted m;
  m.root = temporaryFolder + "/" + std::string(prefix) + Uuid::make();
  m.work = m.root + "/work";
  PrivateFiles::createFolders(m.work, PrivateFiles::folderMode);
  const std::string marker = m.root + "/" + std::string(markerName);
  try {
    PrivateFiles::writeAtomically(marker, markerContent, PrivateFiles::fileMode);
  } catch (...) {
    std::error_code ec;
    fs::remove_all(m.root, ec);
    throw PenWorkRootError(marker);
  }
  return m;
}

void discard(const std::optional<std::string>& root) noexcept {
  if (!root || root->empty()) return;
  std::error_code ec;
  fs::remove_all(*root, ec);
}

int64_t sweepAbandoned(double olderThan, double now, const std::optional<std::string>& keep) noexcept {
  try {
    return sweepAbandoned(olderThan, now, UserFolders::current().temporaryFolder(), keep);
  } catch (...) {
    return 0;
  }
}

int64_t sweepAbandoned(double olderThan, double now, const std::string& temporaryFolder,
                       const std::optional<std::string>& keep) noexcept {
  int64_t removed = 0;
  try {
    std::optional<fs::path> kept;
    if (keep && !keep->empty()) {
      std::error_code e0;
      kept = fs::weakly_canonical(*keep, e0);
      if (e0) kept = fs::path(*keep).lexically_normal();
    }
    std::error_code ec;
    fs::directory_iterator it(temporaryFolder, ec);
    if (ec) return 0;
    for (const fs::directory_entry& entry : it) {
      const std::string name = entry.path().filename().string();
      if (!startsWith(name, penPrefix) && !startsWith(name, inMemoryPrefix)) continue;
      const std::string root = temporaryFolder + "/" + name;
      if (kept) {
        std::error_code e0;
        auto here = fs::weakly_canonical(root, e0);
        if (!e0 && here == *kept) continue;
      }
      std::error_code e1, e2;
      if (!fs::is_directory(fs::symlink_status(root, e1)) ||
          !fs::is_regular_file(fs::symlink_status(root + "/" + std::string(markerName), e2)))
        continue;
      std::optional<double> touched = modified(root);
      const std::string work = root + "/work";
      auto consider = [&](const std::string& p) {
        if (auto t = modified(p); t && (!touched || *t > *touched)) touched = t;
      };
      consider(work);
      std::error_code e3;
      for (const fs::directory_entry& inside : fs::directory_iterator(work, e3)) consider(inside.path().string());
      if (!touched || !(now - *touched > olderThan)) continue;
      std::error_code e4;
      fs::remove_all(root, e4);
      if (!e4) ++removed;
    }
  } catch (...) {
    // What cannot be read is left in place.
  }
  return removed;
}

}  // namespace quorvan::engine::PenWorkRoot
