#include "QuorvanEngineStore/StoreFiles.h"

#include "QuorvanFoundations/FileSeam.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Sha256.h"

namespace quorvan::store {

namespace fs = std::filesystem;

namespace {

std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string standardized(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// One of the daemon's or the apps' own files in the store folder, or the temporary an
// atomic write of one makes beside it for a moment ("<name>.tmp-" and six characters):
// the menu writes its progress and warm-up files that way at first start, while the
// daemon beside it counts what the folder holds, and a temporary left by a write cut
// short is no more a store's remains than the file it was for.
bool ownName(const std::string& name) {
  if (StoreFiles::daemonOwnFiles().count(name)) return true;
  static constexpr std::string_view mark = ".tmp-";
  constexpr std::size_t tail = 6;
  if (name.size() <= mark.size() + tail) return false;
  const std::size_t at = name.size() - tail - mark.size();
  if (name.compare(at, mark.size(), mark) != 0) return false;
  for (std::size_t i = name.size() - tail; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return StoreFiles::daemonOwnFiles().count(name.substr(0, at)) > 0;
}

}  // namespace

bool StoreFiles::exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool StoreFiles::endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const std::set<std::string>& StoreFiles::daemonOwnFiles() {
  static const std::set<std::string> names{"daemon.lock",
                                           "giveup.json",
                                           "quit-requested",
                                           "grant-refresh.stamp",
                                           "clean-stop.json",
                                           "local-models-progress.json",
                                           "local-models-cancelled",
                                           "journey-wired.json",
                                           "warmed-build",
                                           "recovery-key-passed",
                                           "terms-agreed",
                                           "microphone-waived",
                                           "agents-later",
                                           "models",
                                           "Connectors"};
  return names;
}

std::string StoreFiles::beside(const std::string& framesPath, const std::string& name) {
  if (lastComponent(framesPath) == "frames") return parentOf(framesPath) + "/" + name;
  std::string base = framesPath;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + name;
}

std::vector<std::string> StoreFiles::ownLayoutDirectories(const std::string& framesPath) {
  const std::string pen = penDir(framesPath);
  return {framesPath, pen, pen + "/work", reelDir(framesPath)};
}

std::string StoreFiles::meetingStem(const std::string& meetingKey) { return engine::Sha256::hex(meetingKey); }

void StoreFiles::removeDB(const std::string& dir, const std::string& stem) {
  for (const char* suffix : {".db", ".db-wal", ".db-shm"}) ::unlink((dir + "/" + stem + suffix).c_str());
}

void StoreFiles::dropDB(const std::string& dir, const std::string& stem) {
  for (const char* suffix : {".db-wal", ".db-shm", ".db"}) {
    const std::string path = dir + "/" + stem + suffix;
    if (engine::FileSeam::current().remove(path) != 0 && errno != ENOENT)
      throw SystemError(errno, "could not remove " + path);
  }
}

std::vector<std::string> StoreFiles::sideStems(const std::string& folder) {
  auto listed = names(folder);
  if (!listed) throw SystemError(errno, "could not list " + folder);
  std::set<std::string> stems;
  for (const auto& n : *listed)
    for (const char* suffix : {".db", ".db-wal", ".db-shm"})
      if (endsWith(n, suffix)) stems.insert(n.substr(0, n.size() - std::char_traits<char>::length(suffix)));
  return {stems.begin(), stems.end()};
}

bool StoreFiles::isRealFile(const std::string& path) {
  struct stat st {};
  if (engine::FileSeam::current().inspect(path, &st, true) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_size > 0;
}

std::optional<std::vector<std::string>> StoreFiles::names(const std::string& folder) {
  auto listed = engine::FileSeam::current().listFolder(folder);
  if (!listed && (errno == ENOENT || errno == ENOTDIR)) return std::vector<std::string>{};
  return listed;
}

double StoreFiles::modifiedAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

StoreFiles::StoreOnDisk StoreFiles::onDisk(const std::string& truthPath, const std::string& framesPath, int limit) {
  StoreOnDisk out;
  out.folder = parentOf(truthPath);
  const std::vector<std::string> folders{out.folder, framesPath, penDir(framesPath), reelDir(framesPath)};
  std::vector<std::vector<std::string>> candidates(4);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto& folder = folders[i];
    auto listed = names(folder);
    if (!listed) {
      const auto std = standardized(folder);
      bool already = std::any_of(out.present.begin(), out.present.end(),
                                 [&](const std::string& p) { return standardized(p) == std; });
      if (!already) out.present.push_back(folder);
      out.couldNotRead.push_back(folder);
      continue;
    }
    for (const auto& name : *listed) {
      if (i == 0 && ownName(name)) continue;
      const std::string path = folder + "/" + name;
      out.present.push_back(path);
      if (!endsWith(name, ".db")) continue;
      if (isRealFile(path)) {
        if (::access(path.c_str(), R_OK) == 0)
          candidates[i].push_back(path);
        else
          out.couldNotRead.push_back(path);
      } else {
        struct stat st {};
        if (engine::FileSeam::current().inspect(path, &st, false) != 0) out.couldNotRead.push_back(path);
      }
    }
  }
  // The truth file first, then the other store-folder databases, then the side
  // databases newest first, frames, pen and reel taken in turns.
  std::vector<std::string> order;
  const std::string truthName = lastComponent(truthPath);
  for (const auto& p : candidates[0])
    if (lastComponent(p) == truthName) order.push_back(p);
  for (const auto& p : candidates[0])
    if (lastComponent(p) != truthName) order.push_back(p);
  for (std::size_t i = 1; i < 4; ++i) {
    std::vector<std::pair<double, std::string>> keyed;
    for (const auto& p : candidates[i]) keyed.emplace_back(modifiedAt(p), p);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return a.second > b.second;
    });
    candidates[i].clear();
    for (auto& k : keyed) candidates[i].push_back(k.second);
  }
  for (std::size_t n = 0;; ++n) {
    bool any = false;
    for (std::size_t i = 1; i < 4; ++i) {
      if (n < candidates[i].size()) {
        order.push_back(candidates[i][n]);
        any = true;
      }
    }
    if (!any) break;
  }
  const std::size_t cut = static_cast<std::size_t>(std::max(0, limit));
  for (std::size_t i = 0; i < order.size(); ++i) (i < cut ? out.openable : out.notProbed).push_back(order[i]);

  std::set<std::string> own;
  for (const auto& d : ownLayoutDirectories(framesPath)) own.insert(standardized(d));
  for (const auto& p : out.present)
    if (!own.count(standardized(p))) out.beyondOurLayout.push_back(p);
  return out;
}

bool StoreFiles::anyArtifactExists(const std::string& truthPath, const std::string& framesPath) {
  return !onDisk(truthPath, framesPath, probeLimit).isEmpty();
}

// ---- private at boot -------------------------------------------------------------------

std::optional<std::string> StoreFiles::PrivateAtBoot::banner() const {
  if (foldersClosed + filesClosed + static_cast<std::int64_t>(couldNotClose.size()) < 1) return std::nullopt;
  std::string line = "STORE FOLDER MADE PRIVATE (m:1776) \u2014 closed " + std::to_string(foldersClosed) +
                     " folder(s) and " + std::to_string(filesClosed) + " " + "file(s) to this account alone";
  if (!linksLeftAlone.empty()) {
    line += "; links left alone, never followed: ";
    for (std::size_t i = 0; i < linksLeftAlone.size(); ++i) line += (i ? ", " : "") + linksLeftAlone[i];
  }
  if (!couldNotClose.empty()) {
    line += "; could not close: ";
    for (std::size_t i = 0; i < couldNotClose.size(); ++i)
      line += (i ? ", " : "") + couldNotClose[i].path + " (" + couldNotClose[i].reason + ")";
  }
  return line;
}

namespace {

constexpr mode_t kOpenBits = 077;

std::string labelOf(const std::string& root, const std::string& path) {
  if (path == root) return "the store folder";
  if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
    return path.substr(root.size() + 1);
  return path;
}

bool closeItem(const std::string& path, mode_t mode, std::string& reason) {
  if (::fchmodat(AT_FDCWD, path.c_str(), mode & 07700, AT_SYMLINK_NOFOLLOW) == 0) return true;
  int err = errno;
  if (err == EOPNOTSUPP || err == ENOTSUP) {
    // Linux refuses the no-follow flag outright; the item is known not to be a link.
    if (::chmod(path.c_str(), mode & 07700) == 0) return true;
    err = errno;
  }
  reason = std::strerror(err);
  return false;
}

void closeEntries(const std::string& folder, const std::string& root, StoreFiles::PrivateAtBoot& into) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    into.couldNotClose.push_back({labelOf(root, folder) + "/", "could not list it"});
    return;
  }
  std::vector<std::string> entries;
  while (auto* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    entries.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end());
  for (const auto& name : entries) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const std::string label = labelOf(root, path);
    if (S_ISLNK(st.st_mode)) {
      if (std::find(into.linksLeftAlone.begin(), into.linksLeftAlone.end(), label) == into.linksLeftAlone.end())
        into.linksLeftAlone.push_back(label);
      continue;
    }
    if ((S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && (st.st_mode & kOpenBits)) {
      std::string reason;
      if (closeItem(path, st.st_mode, reason)) {
        if (S_ISDIR(st.st_mode))
          ++into.foldersClosed;
        else
          ++into.filesClosed;
      } else {
        into.couldNotClose.push_back({label, reason});
      }
    }
  }
}

bool isRealFolderChain(const std::string& root, const std::string& relative) {
  std::string path = root;
  std::size_t start = 0;
  while (start <= relative.size()) {
    auto slash = relative.find('/', start);
    std::string piece = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!piece.empty()) {
      path += "/" + piece;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

std::vector<std::string> ownFolders(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& d : StoreFiles::ownLayoutDirectories(root + "/frames")) {
    auto rel = fs::path(d).lexically_relative(fs::path(root)).string();
    out.push_back(rel);
  }
  out.push_back("Connectors");
  return out;
}

}  // namespace

StoreFiles::PrivateAtBoot StoreFiles::makePrivateAtBoot(const std::string& root) {
  PrivateAtBoot out;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    engine::PrivateFiles::createFolders(root, 0700);
    return out;
  }
  if (S_ISLNK(st.st_mode)) {
    // Made in place: a pushed temporary's move draws a false -Warray-bounds from g++ 12.
    out.linksLeftAlone.emplace_back("the store folder itself");
    return out;
  }
  if (!S_ISDIR(st.st_mode)) return out;
  if (st.st_mode & kOpenBits) {
    std::string reason;
    if (closeItem(root, st.st_mode, reason))
      out.foldersClosed = 1;
    else
      out.couldNotClose.push_back({"the store folder", reason});
  }
  closeEntries(root, root, out);
  for (const auto& rel : ownFolders(root))
    if (isRealFolderChain(root, rel)) closeEntries(root + "/" + rel, root, out);
  return out;
}

}  // namespace quorvan::store
