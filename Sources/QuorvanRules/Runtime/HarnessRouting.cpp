#include "QuorvanRules/Runtime/HarnessRouting.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanEngine/Trace.h"

namespace quorvan::rules {

namespace {

std::string first80(const std::string& s) {
  // Cut on a character boundary, so the quote never ends in half a character.
  std::size_t n = 0, i = 0;
  while (i < s.size() && n < 80) {
    const auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    ++n;
  }
  return s.substr(0, std::min(i, s.size()));
}

// Empties the folder open at `fd` (closed on return) without following links.
bool emptyFolder(int fd) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  const int dfd = ::dirfd(d);
  for (const auto& n : names) {
    if (::unlinkat(dfd, n.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      ok = ok && errno == ENOENT;
      continue;
    }
    const int child = ::openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      ok = false;
      continue;
    }
    ok = emptyFolder(child) && ok;
    if (::unlinkat(dfd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
  }
  ::closedir(d);
  return ok;
}

}  // namespace

bool removeTreeNoFollow(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = emptyFolder(fd);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) ok = false;
  return ok;
}

IllegalRunID::IllegalRunID(const std::string& runID)
    : Error("\"" + first80(runID) +
            "\" is not a run id \xE2\x80\x94 it becomes one directory under the harness scratch root, so it must be a "
            "single path component and never a traversal") {}

LiveHarnessRouting::LiveHarnessRouting(std::string scratchRoot, std::string home, Scan scan)
    : scratchRoot_(std::move(scratchRoot)), home_(std::move(home)), scan_(std::move(scan)) {
  if (!scratchRoot_.empty() && scratchRoot_[0] == '~') scratchRoot_ = home_ + scratchRoot_.substr(1);
}

bool LiveHarnessRouting::isLegalRunID(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\\') == std::string::npos && id.find('\0') == std::string::npos;
}

ModHarnessAvailability LiveHarnessRouting::availability() const {
  ModHarnessAvailability a;
  a.conformers = HarnessPlans::conformerIDs();
  if (!scan_) return a;
  for (const auto& [id, connected] : scan_()) {
    if (!connected) continue;
    bool matched = false;
    for (auto h : HarnessPlans::preference()) {
      if (HarnessPlans::connectorID(h) == id) {
        a.connected.insert(std::string(ModHarnesses::rawValue(h)));
        matched = true;
        break;
      }
    }
    if (!matched) a.connected.insert(id);
  }
  return a;
}

void LiveHarnessRouting::createRunFolders(const std::vector<std::string>& folders) const {
  const auto slash = scratchRoot_.find_last_of('/');
  const std::string dot = slash == std::string::npos ? "." : scratchRoot_.substr(0, slash);
  auto makeAll = [](const std::string& path, mode_t mode) {
    std::string sofar;
    std::size_t i = 0;
    while (i <= path.size()) {
      auto next = path.find('/', i);
      if (next == std::string::npos) next = path.size();
      sofar = path.substr(0, next);
      if (!sofar.empty() && ::mkdir(sofar.c_str(), mode) != 0 && errno != EEXIST)
        throw SystemError(errno, "could not create " + sofar);
      i = next + 1;
    }
  };
  makeAll(dot, 0700);
  for (const auto& f : folders) makeAll(f, 0700);
}

std::unique_ptr<HarnessPlan> LiveHarnessRouting::plan(ModHarness harness, const std::string& runID) const {
  if (!isLegalRunID(runID)) throw IllegalRunID(runID);
  const std::string run = scratchRoot_ + "/" + runID;
  switch (harness) {
    case ModHarness::claude: return std::make_unique<ClaudeHarnessPlan>();
    case ModHarness::opencode: {
      createRunFolders({run + "/work", run + "/config"});
      return std::make_unique<OpenCodeHarnessPlan>(run + "/work", run + "/config", run + "/wake-" + runID + ".db",
                                                   OpenCodeHarnessPlan::defaultSteps);
    }
    case ModHarness::codex: {
      createRunFolders({run + "/work", run + "/codex"});
      const std::string source = home_ + "/.codex/auth.json";
      struct stat st {};
      if (::stat(source.c_str(), &st) == 0) {
        std::string error;
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = in < 0 ? -1
                               : ::open((run + "/codex/auth.json").c_str(),
                                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (in < 0 || out < 0) error = std::strerror(errno);
        char buf[65536];
        while (error.empty()) {
          const auto got = ::read(in, buf, sizeof buf);
          if (got == 0) break;
          if (got < 0 || ::write(out, buf, static_cast<std::size_t>(got)) != got) error = std::strerror(errno);
        }
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        if (!error.empty())
          engine::Trace::log("mods", [&] {
            return "codex auth.json could not be seeded into the run's CODEX_HOME (" + error +
                   ") \xE2\x80\x94 the run proceeds and will report codex's own authentication failure";
          });
      } else {
        engine::Trace::log("mods", [&] {
          return "no " + source +
                 " to seed \xE2\x80\x94 a codex wake run on a machine that has never logged in will bank an "
                 "authFailure, which is the honest outcome";
        });
      }
      return std::make_unique<CodexHarnessPlan>(run + "/work", run + "/codex");
    }
  }
  throw IllegalRunID(runID);
}

void LiveHarnessRouting::reap(const std::string& runID) const {
  if (!isLegalRunID(runID)) {
    engine::Trace::log("mods",
                       [&] { return "reap REFUSED \xE2\x80\x94 " + std::string(IllegalRunID(runID).what()) + "; nothing was removed"; });
    return;
  }
  removeTreeNoFollow(scratchRoot_ + "/" + runID);
}

void LiveHarnessRouting::sweepAbandonedRunsAtBoot() const {
  const int fd = ::open(scratchRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  for (const auto& n : names) removeTreeNoFollow(scratchRoot_ + "/" + n);
  if (!names.empty())
    engine::Trace::log("mods", [&] {
      return "boot: swept " + std::to_string(names.size()) + " abandoned harness run(s) from " + scratchRoot_ +
             " \xE2\x80\x94 each was a crash-leaked run directory (on codex, a stranded auth.json copy)";
    });
}

FixedHarnessRouting::FixedHarnessRouting(std::unique_ptr<HarnessPlan> fixed, std::optional<std::set<std::string>> c)
    : fixed_(std::move(fixed)) {
  connected_ = c ? *c : std::set<std::string>{std::string(ModHarnesses::rawValue(fixed_->harness()))};
}

ModHarnessAvailability FixedHarnessRouting::availability() const {
  return ModHarnessAvailability{connected_, HarnessPlans::conformerIDs()};
}

}  // namespace quorvan::rules
