#include "QuorvanRules/Runtime/ModSpawn.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "QuorvanRules/Runtime/internal/ProcStat.h"
#include "QuorvanRules/Runtime/internal/RunKeeper.h"

extern char** environ;

namespace quorvan::rules {

namespace {

struct ScrubTable {
  std::set<std::string> exact;
  std::vector<std::string> prefixes;
  std::set<std::string> ownable;
};

const ScrubTable& table(ModHarness h) {
  static const auto build = [](std::vector<std::string> extra, std::vector<std::string> prefixes,
                               std::set<std::string> ownable) {
    ScrubTable t;
    for (const auto& n : ModSpawnPlan::anthropicCredentialFamily()) t.exact.insert(n);
    for (auto& n : extra) t.exact.insert(std::move(n));
    t.prefixes = std::move(prefixes);
    t.ownable = std::move(ownable);
    return t;
  };
  static const ScrubTable claude = build({"CLAUDECODE"}, {"CLAUDECODE", "CLAUDE_CODE_", "CLAUDE_"}, {});
  static const ScrubTable opencode = build({"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_API_BASE", "PWD"},
                                           {"OPENCODE_"}, {"OPENCODE_CONFIG_CONTENT", "OPENCODE_DB"});
  static const ScrubTable codex =
      build({"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_API_BASE", "PWD"}, {"CODEX_"}, {"CODEX_HOME"});
  switch (h) {
    case ModHarness::claude: return claude;
    case ModHarness::opencode: return opencode;
    case ModHarness::codex: return codex;
  }
  return claude;
}

std::string invalidText(ModSpawnInvalid::Case c, const std::string& p) {
  switch (c) {
    case ModSpawnInvalid::Case::workingDirectoryNotAbsolute: return "workingDirectoryNotAbsolute(\"" + p + "\")";
    case ModSpawnInvalid::Case::additionReintroducesScrubbedKey: return "additionReintroducesScrubbedKey(\"" + p + "\")";
    case ModSpawnInvalid::Case::additionOverridesProtectedKey: return "additionOverridesProtectedKey(\"" + p + "\")";
    case ModSpawnInvalid::Case::planMayNotOwnScrubbedKey: return "planMayNotOwnScrubbedKey(\"" + p + "\")";
    case ModSpawnInvalid::Case::planMayNotOwnProtectedKey: return "planMayNotOwnProtectedKey(\"" + p + "\")";
  }
  return p;
}

std::string caseText(std::string_view name, const std::string& payload) {
  return payload.empty() ? std::string(name) : std::string(name) + "(\"" + payload + "\")";
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- ModHarness ----

const std::vector<ModHarness>& ModHarnesses::allCases() {
  static const std::vector<ModHarness> all{ModHarness::claude, ModHarness::opencode, ModHarness::codex};
  return all;
}

std::string_view ModHarnesses::rawValue(ModHarness h) {
  switch (h) {
    case ModHarness::claude: return "claude";
    case ModHarness::opencode: return "opencode";
    case ModHarness::codex: return "codex";
  }
  return "claude";
}

std::optional<ModHarness> ModHarnesses::fromRaw(std::string_view raw) {
  for (auto h : allCases())
    if (rawValue(h) == raw) return h;
  return std::nullopt;
}

// ---- ModSpawn ----

ModSpawnInvalid::ModSpawnInvalid(Case c, std::string payload)
    : Error(invalidText(c, payload)), kind_(c), payload_(std::move(payload)) {}

const std::set<std::string>& ModSpawn::protectedEnvironmentKeys() {
  static const std::set<std::string> keys{"PATH", "HOME"};
  return keys;
}

ModSpawn::ModSpawn(std::string command_, std::vector<std::string> arguments_, Env environment_, std::string packet_,
                   ModHarness harness_, std::optional<std::string> workingDirectory_, Env environmentAdditions_,
                   const std::set<std::string>& ownedProtected, const std::set<std::string>& ownedScrubbed) {
  using C = ModSpawnInvalid::Case;
  if (workingDirectory_ && (workingDirectory_->empty() || (*workingDirectory_)[0] != '/'))
    throw ModSpawnInvalid(C::workingDirectoryNotAbsolute, *workingDirectory_);
  const auto& t = table(harness_);
  for (const auto& k : ownedScrubbed)
    if (!t.ownable.count(k)) throw ModSpawnInvalid(C::planMayNotOwnScrubbedKey, k);
  for (const auto& k : ownedProtected) throw ModSpawnInvalid(C::planMayNotOwnProtectedKey, k);
  for (const auto& [k, v] : environmentAdditions_) {
    if (ModSpawnPlan::isScrubbed(k, harness_) && !ownedScrubbed.count(k))
      throw ModSpawnInvalid(C::additionReintroducesScrubbedKey, k);
    if (protectedEnvironmentKeys().count(k) && !ownedProtected.count(k))
      throw ModSpawnInvalid(C::additionOverridesProtectedKey, k);
  }
  command = std::move(command_);
  arguments = std::move(arguments_);
  environment = std::move(environment_);
  packet = std::move(packet_);
  harness = harness_;
  workingDirectory = std::move(workingDirectory_);
  environmentAdditions = std::move(environmentAdditions_);
}

static_assert(ModSpawn::heldBase == internal::keeperLinkFd + 1, "held descriptors sit just above the keeper's own");
static_assert(ModSpawn::heldBase + ModSpawn::heldMost <= 64, "the keeper places at most 64 descriptors");

ModHeldDescriptors::~ModHeldDescriptors() {
  for (const int fd : fds)
    if (fd >= 0) ::close(fd);
}

ModSpawn::Env ModSpawn::effectiveEnvironment() const {
  Env out = environment;
  for (const auto& [k, v] : environmentAdditions) out[k] = v;
  return out;
}

// ---- CappedOutput ----

void CappedOutput::keepLines(std::string_view bytes) {
  auto isEmptyLine = [](std::string_view l) { return l.empty() || l == "\r"; };
  // Ends one line: it becomes the last line unless it holds nothing.
  auto end = [&](std::string_view rest, bool whole) {
    std::string_view line = whole ? rest : std::string_view(current_);
    const bool tooLong = currentTooLong_ || line.size() > lineCap_;
    if (!tooLong && isEmptyLine(line)) {
      ++afterLast_;
    } else {
      last_.assign(tooLong ? std::string_view() : line);
      lastTooLong_ = tooLong;
      haveLast_ = true;
      afterLast_ = 1;
    }
    current_.clear();
    currentTooLong_ = false;
  };
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const auto piece = bytes.substr(0, nl);
    if (!currentTooLong_) {
      // Only a JSON line can be the tool's result; any other line is not kept (a flood
      // of text on one line costs nothing here).
      const bool opensJSON = !current_.empty() || piece.empty() || piece[0] == '{' || piece[0] == '[';
      if (!opensJSON || current_.size() + piece.size() > lineCap_) {
        current_.clear();
        currentTooLong_ = true;
      } else if (nl != std::string_view::npos && current_.empty()) {
        // A line that arrived whole in this chunk is not copied twice.
        end(piece, true);
        bytes.remove_prefix(nl + 1);
        continue;
      } else {
        current_.append(piece);
      }
    }
    if (nl == std::string_view::npos) break;
    end({}, false);
    bytes.remove_prefix(nl + 1);
  }
}

void CappedOutput::append(std::string_view bytes) {
  total_ += bytes.size();
  if (lineCap_ > 0) keepLines(bytes);
  const std::size_t headCap = cap_ / 2, tailCap = cap_ - headCap;
  if (head_.size() < headCap) {
    const auto take = std::min(headCap - head_.size(), bytes.size());
    head_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  if (bytes.empty() || tailCap == 0) {
    dropped_ += tailCap == 0 ? bytes.size() : 0;
    return;
  }
  if (bytes.size() >= tailCap) {
    dropped_ += tail_.size() + (bytes.size() - tailCap);
    tail_.assign(bytes.substr(bytes.size() - tailCap));
    tailStart_ = 0;
    return;
  }
  if (tail_.size() + bytes.size() <= tailCap) {
    // Still filling: rotate into order first so appends stay contiguous.
    if (tailStart_ != 0) {
      std::rotate(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(tailStart_), tail_.end());
      tailStart_ = 0;
    }
    tail_.append(bytes);
    return;
  }
  if (tail_.size() < tailCap) {
    if (tailStart_ != 0) {
      std::rotate(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(tailStart_), tail_.end());
      tailStart_ = 0;
    }
    const auto fill = tailCap - tail_.size();
    tail_.append(bytes.substr(0, fill));
    bytes.remove_prefix(fill);
  }
  // Full ring: overwrite the oldest bytes.
  for (char c : bytes) {
    tail_[tailStart_] = c;
    tailStart_ = (tailStart_ + 1) % tailCap;
    ++dropped_;
  }
}

namespace {
std::string cutMarker(std::uint64_t n) { return "\n[… " + std::to_string(n) + " bytes of output cut here …]\n"; }
}  // namespace

std::string CappedOutput::render(std::uint64_t& cut) const {
  std::string tail = tail_;
  if (tailStart_ != 0) std::rotate(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(tailStart_), tail.end());
  cut = dropped_;
  if (dropped_ == 0) return head_ + tail;
  // The final line, when the tail holds only its end and it was kept whole.
  const bool writing = !current_.empty() || currentTooLong_;
  const std::string& finalLine = writing ? current_ : last_;
  const bool whole = lineCap_ > 0 && (writing ? !currentTooLong_ : haveLast_ && !lastTooLong_);
  const std::uint64_t after = writing ? 0 : afterLast_;
  if (!whole || finalLine.size() + after <= tail.size()) return head_ + cutMarker(dropped_) + tail;
  const std::uint64_t before = total_ - finalLine.size() - after;
  std::string out = head_.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(before, head_.size())));
  cut = before > head_.size() ? before - head_.size() : 0;
  if (cut > 0) out += cutMarker(cut);
  out += finalLine;
  out.append(static_cast<std::size_t>(after), '\n');
  return out;
}

std::string CappedOutput::text() const {
  std::uint64_t cut = 0;
  return render(cut);
}

std::uint64_t CappedOutput::dropped() const {
  if (dropped_ == 0) return 0;
  std::uint64_t cut = 0;
  render(cut);
  return cut;
}

// ---- LiveModRunner ----

std::size_t ModResultBounds::characterBoundary(std::string_view text, std::size_t bytes) {
  if (bytes >= text.size()) return text.size();
  std::size_t end = bytes;
  // Back off continuation bytes, then the lead byte whose sequence they began, when the
  // sequence does not fit whole (at most three steps back).
  std::size_t back = 0;
  while (end > 0 && back < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
    ++back;
  }
  return end;
}

std::string ModResultBounds::keptReport(std::string report) {
  if (report.size() <= reportKept) return report;
  const std::size_t kept = characterBoundary(report, reportKept);
  const auto left = report.size() - kept;
  report.resize(kept);
  report += notKeptLine(left);
  return report;
}

std::string ModResultBounds::notKeptLine(std::size_t left) {
  return "\n\n[\xE2\x80\xA6 " + std::to_string(left) + " more bytes of this report were not kept]";
}

std::size_t ModResultBounds::escapedPrefix(std::string_view text, std::size_t escapedCap) {
  std::size_t cost = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t step = 1;
    if (c == '"' || c == '\\' || c == '\n' || c == '\t' || c == '\r' || c == '\b' || c == '\f')
      step = 2;
    else if (c < 0x20)
      step = 6;  // \u00XX
    // Bytes of 0x80 and up are the run's decoded text, valid UTF-8, written as they are.
    if (cost + step > escapedCap) return characterBoundary(text, i);
    cost += step;
  }
  return text.size();
}

LiveModRunner::LiveModRunner(double pollInterval, double graceSeconds, double ceilingSeconds,
                             std::function<double()> now, std::size_t outputCap, std::size_t resultCap)
    : poll_(pollInterval),
      grace_(graceSeconds),
      ceiling_(ceilingSeconds),
      now_(std::move(now)),
      cap_(outputCap),
      resultCap_(resultCap) {
  if (!now_) now_ = wallSeconds;
}

std::string LiveModRunner::ceilingReason(double ceilingSeconds) {
  // Whole minutes, truncated; a ceiling under a minute (only tests set one) is named in
  // seconds rather than as a "0-minute" ceiling.
  const auto minutes = static_cast<long long>(std::trunc(ceilingSeconds / 60));
  const std::string span = minutes > 0 ? std::to_string(minutes) + "-minute"
                                       : std::to_string(static_cast<long long>(std::trunc(ceilingSeconds))) + "-second";
  return "the run outran the " + span +
         " wall-clock ceiling and was killed \xE2\x80\x94 a wedged child would hold the machine's whole run "
         "queue";
}

namespace {

// The spawner's side of keeping a run's tree together. While any run is in progress
// this process is a child subreaper: when something kills a run's keeper, the keeper's
// orphans come here instead of going to init, where nothing would know them for the
// run's. The keepers of runs in progress are listed, so that what is left under this
// process can be told from them. Process-wide, as the subreaper role is; guarded by the
// lock, which is also held across each keeper's fork so that no sweep sees a keeper
// before it is listed.
struct Spawner {
  std::mutex lock;  // guards keepers and the subreaper role
  std::set<pid_t> keepers;
  int runs = 0;
};
Spawner& spawner() {
  static Spawner s;
  return s;
}

// Ends every stray of a run: each child of this process that is no listed keeper and
// lives in a session other than this process's own (every process of a run does: the
// keeper, the tool and whatever called setsid inside the run; the daemon's own helpers,
// git and the local model tools, stay in its session), with everything under it, and
// reaps those children. Repeats until a pass finds none, or `seconds` passed. Returns
// how many processes it ended.
int endStrays(double seconds) {
  const pid_t self = ::getpid();
  const pid_t ours = ::getsid(0);
  const double deadline = monotonicSeconds() + seconds;
  int ended = 0;
  for (;;) {
    std::set<pid_t> keepers;
    {
      std::lock_guard<std::mutex> hold(spawner().lock);
      keepers = spawner().keepers;
    }
    std::map<pid_t, internal::ProcStat> table;
    if (DIR* dir = ::opendir("/proc")) {
      while (const dirent* d = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(d->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (auto f = internal::readProcStat("/proc", static_cast<pid_t>(pid))) table.emplace(static_cast<pid_t>(pid), *f);
      }
      ::closedir(dir);
    }
    std::vector<pid_t> children, under;
    for (const auto& [pid, f] : table)
      if (f.parent == self && f.session != ours && !keepers.count(pid)) children.push_back(pid);
    std::set<pid_t> taken(children.begin(), children.end());
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, f] : table)
        if (!taken.count(pid) && taken.count(f.parent)) {
          taken.insert(pid);
          under.push_back(pid);
          grew = true;
        }
    }
    bool living = false;
    for (pid_t pid : under)
      if (table[pid].state != 'Z' && internal::signalIfChildOf(pid, table[pid].parent, SIGKILL)) ++ended, living = true;
    for (pid_t pid : children) {
      if (table[pid].state != 'Z') {
        if (internal::signalIfChildOf(pid, self, SIGKILL)) ++ended;
        living = true;
      }
      // Only a child already ended is reaped here; one still dying is reaped next pass.
      int st = 0;
      (void)::waitpid(pid, &st, WNOHANG);
    }
    if ((children.empty() && under.empty()) || monotonicSeconds() >= deadline) return ended;
    std::this_thread::sleep_for(std::chrono::milliseconds(living ? 10 : 20));
  }
}

// A run in progress makes this process the subreaper; the last one to end gives the
// role back, so that nothing else it starts has its orphans brought here.
struct SpawnerRole {
  SpawnerRole() {
    std::lock_guard<std::mutex> hold(spawner().lock);
    if (spawner().runs++ == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  }
  ~SpawnerRole() {
    std::lock_guard<std::mutex> hold(spawner().lock);
    if (--spawner().runs == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
  }
  SpawnerRole(const SpawnerRole&) = delete;
  SpawnerRole& operator=(const SpawnerRole&) = delete;
};

std::string decodeUtf8(const std::string& bytes) {
  // Invalid sequences become U+FFFD, so a binary flood never fails a run.
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok && len == 3) {
      const unsigned cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (ok && len == 4) {
      const unsigned cp =
          ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      ok = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

int decodeStatus(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? WTERMSIG(st) : st; }

// One run as the daemon sees it: the keeper process, the tool's two streams and the
// link to the keeper.
struct Kept {
  pid_t keeper = -1;
  int out = -1, err = -1, link = -1;
  pid_t tool = -1;
  std::optional<int> status;  // the tool's, once it ended
  std::optional<int> signal;  // the signal that ended the tool, when one did
  bool empty = false;         // nothing of the run is alive any more
  bool keeperGone = false;    // the keeper's link closed
  bool lost = false;          // the keeper died before the run's tree was empty

  void order(char what) const {
    if (link >= 0 && !keeperGone) (void)!::send(link, &what, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void readNotes() {
    for (;;) {
      internal::KeeperNote n;
      const auto got = ::recv(link, &n, sizeof n, MSG_DONTWAIT);
      if (got == static_cast<ssize_t>(sizeof n)) {
        if (n.kind == internal::KeeperNote::toolStarted) tool = n.value;
        if (n.kind == internal::KeeperNote::toolExited) {
          status = decodeStatus(n.value);
          if (WIFSIGNALED(n.value)) signal = WTERMSIG(n.value);
          if (n.alone) empty = true;
        }
        if (n.kind == internal::KeeperNote::treeEmpty) empty = true;
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (got > 0) continue;  // not a note of ours; skipped
      keeperGone = true;
      if (!empty) lostKeeper();
      return;
    }
  }

  // The keeper died under the run (something killed it): its orphans came up to this
  // process, the spawner, which ends them (endStrays) once the run is let go; the tool's
  // own group is ended at once.
  void lostKeeper() {
    empty = true;
    lost = true;
    if (tool > 1) ::kill(-tool, SIGKILL);
    if (!status) status = -1;
  }
};

// Reads what the pipes and the keeper's link hold now, waiting at most `seconds` for the
// first byte; false when nothing arrived.
bool pump(Kept& c, CappedOutput& out, CappedOutput& err, double seconds) {
  pollfd fds[3];
  int n = 0;
  if (c.out >= 0) fds[n++] = {c.out, POLLIN, 0};
  if (c.err >= 0) fds[n++] = {c.err, POLLIN, 0};
  if (!c.keeperGone) fds[n++] = {c.link, POLLIN, 0};
  if (n == 0) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return false;
  }
  const int ms = static_cast<int>(std::max(0.0, seconds) * 1000);
  if (::poll(fds, static_cast<nfds_t>(n), ms) <= 0) return false;
  char buf[65536];
  for (int i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (fds[i].fd == c.link) {
      c.readNotes();
      continue;
    }
    int& fd = fds[i].fd == c.out ? c.out : c.err;
    auto& sink = fds[i].fd == c.out ? out : err;
    // Bounded: a child that writes faster than we read cannot keep us here.
    for (int round = 0; round < 64; ++round) {
      const auto got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(std::string_view(buf, static_cast<std::size_t>(got)));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(fd);
        fd = -1;
      }
      break;
    }
  }
  return true;
}

// Ends everything the run started (the tool, its group, and whatever left the group and
// was orphaned to the keeper): terminate, then kill once the grace has passed. The pipes
// keep draining meanwhile.
void stopRun(Kept& c, double grace, CappedOutput& out, CappedOutput& err) {
  if (c.empty) return;
  c.order(internal::keeperOrderTerminate);
  const double deadline = monotonicSeconds() + grace;
  while (!c.empty && monotonicSeconds() < deadline) pump(c, out, err, 0.1);
  if (c.empty) return;
  c.order(internal::keeperOrderKill);
  // Killed processes end at once unless stuck in the kernel; give them a few seconds.
  const double settle = monotonicSeconds() + 5;
  while (!c.empty && monotonicSeconds() < settle) pump(c, out, err, 0.1);
}

// Lets the keeper go (it kills whatever is left when its orders end) and reaps it.
void releaseKeeper(Kept& c) {
  if (c.link >= 0) ::shutdown(c.link, SHUT_WR);
  const double until = monotonicSeconds() + 5;
  while (!c.keeperGone && monotonicSeconds() < until) {
    pollfd p{c.link, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) c.readNotes();
  }
  int st = 0;
  if (!c.keeperGone) {
    // A keeper that cannot finish (a process it waits on is stuck in the kernel) must not
    // hold this thread: it goes, and its remaining orphans with it go up to init.
    ::kill(c.keeper, SIGKILL);
  }
  while (::waitpid(c.keeper, &st, 0) < 0 && errno == EINTR) {
  }
  if (c.link >= 0) ::close(c.link);
  c.link = -1;
}

}  // namespace

ModRunResult LiveModRunner::run(const ModSpawn& spawn, const std::function<ModRunVerdict()>& heartbeat) {
  return runRooted(spawn, heartbeat, {});
}

ModRunResult LiveModRunner::runRooted(const ModSpawn& spawn, const std::function<ModRunVerdict()>& heartbeat,
                                      const std::function<void(int)>& rooted) {
  std::string exe = spawn.command;
  std::vector<std::string> argv;
  if (!exe.empty() && exe[0] == '/') {
    argv.push_back(exe);
  } else {
    exe = "/usr/bin/env";
    argv.push_back(exe);
    argv.push_back(spawn.command);
  }
  for (const auto& a : spawn.arguments) argv.push_back(a);
  std::vector<std::string> envs;
  for (const auto& [k, v] : spawn.effectiveEnvironment()) envs.push_back(k + "=" + v);
  // Everything the keeper and the tool need is built before fork: after it only system
  // calls run.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  internal::KeeperLaunch launch;
  launch.exe = exe.c_str();
  launch.argv = cargv.data();
  launch.envp = cenv.data();
  launch.cwd = spawn.workingDirectory ? spawn.workingDirectory->c_str() : nullptr;
  launch.scoped = spawn.scoped;
  const std::vector<int> held = spawn.held ? spawn.held->fds : std::vector<int>{};
  if (held.size() > ModSpawn::heldMost) throw ModSpawnFailed("more descriptors to hand the run than it is given");
  launch.held = static_cast<int>(held.size());

  auto failed = [](const char* what) { return ModSpawnFailed(std::string(what) + ": " + std::strerror(errno)); };
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) throw failed("/dev/null");
  int outPipe[2], errPipe[2], failPipe[2], link[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    const auto e = failed("pipe");
    ::close(devnull);
    throw e;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    const auto e = failed("pipe");
    ::close(devnull), ::close(outPipe[0]), ::close(outPipe[1]);
    throw e;
  }
  if (::pipe2(failPipe, O_CLOEXEC) != 0) {
    const auto e = failed("pipe");
    ::close(devnull), ::close(outPipe[0]), ::close(outPipe[1]), ::close(errPipe[0]), ::close(errPipe[1]);
    throw e;
  }
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link) != 0) {
    const auto e = failed("socketpair");
    for (int fd : {devnull, outPipe[0], outPipe[1], errPipe[0], errPipe[1], failPipe[0], failPipe[1]}) ::close(fd);
    throw e;
  }
  const SpawnerRole role;
  std::unique_lock<std::mutex> listing(spawner().lock);
  const pid_t keeper = ::fork();
  if (keeper == 0) {
    int placed[ModSpawn::heldBase + ModSpawn::heldMost] = {devnull, outPipe[1], errPipe[1], failPipe[1], link[1]};
    for (std::size_t i = 0; i < held.size(); ++i) placed[ModSpawn::heldBase + i] = held[i];
    if (!internal::placeDescriptors(placed, ModSpawn::heldBase + launch.held)) {
      int e = errno;
      (void)!::write(failPipe[1], &e, sizeof e);
      ::_exit(127);
    }
    internal::runKeeper(launch);
  }
  const int forkErr = errno;
  if (keeper > 0) spawner().keepers.insert(keeper);
  listing.unlock();
  for (int fd : {devnull, outPipe[1], errPipe[1], failPipe[1], link[1]}) ::close(fd);
  if (keeper < 0) {
    ::close(outPipe[0]), ::close(errPipe[0]), ::close(failPipe[0]), ::close(link[0]);
    throw ModSpawnFailed(std::string("fork: ") + std::strerror(forkErr));
  }
  if (rooted) rooted(static_cast<int>(keeper));
  Kept c;
  c.keeper = keeper;
  c.out = outPipe[0];
  c.err = errPipe[0];
  c.link = link[0];
  int startErr = 0;
  ssize_t got;
  do {
    got = ::read(failPipe[0], &startErr, sizeof startErr);
  } while (got < 0 && errno == EINTR);
  ::close(failPipe[0]);
  if (got == static_cast<ssize_t>(sizeof startErr)) {
    releaseKeeper(c);
    {
      std::lock_guard<std::mutex> hold(spawner().lock);
      spawner().keepers.erase(keeper);
    }
    ::close(c.out), ::close(c.err);
    throw ModSpawnFailed("could not start " + spawn.command + ": " + std::strerror(startErr));
  }
  ::fcntl(c.out, F_SETFL, ::fcntl(c.out, F_GETFL) | O_NONBLOCK);
  ::fcntl(c.err, F_SETFL, ::fcntl(c.err, F_GETFL) | O_NONBLOCK);

  CappedOutput out(cap_, resultCap_), err(cap_);
  const double started = now_();
  std::optional<std::string> reason;
  bool timedOut = false;
  while (!c.status) {
    const double elapsed = now_() - started;
    if (elapsed >= ceiling_) {
      reason = ceilingReason(ceiling_);
      timedOut = true;
      break;
    }
    if (heartbeat) {
      if (auto v = heartbeat(); v.kill) {
        reason = *v.kill;
        break;
      }
    }
    // Sleep one poll interval while draining the pipes, so a chatty child never blocks.
    const double until = monotonicSeconds() + poll_;
    while (!c.status) {
      const double left = until - monotonicSeconds();
      if (left <= 0) break;
      pump(c, out, err, std::min(left, 0.05));
    }
  }
  // An agent that ended by itself has said its last word: what its pipes hold now is its
  // own; whatever the processes it left print from here on is theirs, kept apart so it
  // cannot spoil the agent's answer.
  CappedOutput lateOut(cap_), lateErr(cap_);
  const bool endedByItself = c.status.has_value() && !reason;
  if (endedByItself)
    for (int i = 0; i < 16 && (c.out >= 0 || c.err >= 0); ++i)
      if (!pump(c, out, err, 0)) break;
  CappedOutput& restOut = endedByItself ? lateOut : out;
  CappedOutput& restErr = endedByItself ? lateErr : err;
  // Ended by us, or ended by itself leaving something running: nothing it started is
  // wanted once the run is over.
  stopRun(c, grace_, restOut, restErr);
  // Whatever is still in the pipes, without waiting on a writer that escaped the run.
  for (int i = 0; i < 256 && (c.out >= 0 || c.err >= 0); ++i)
    if (!pump(c, restOut, restErr, 0.02)) break;
  releaseKeeper(c);
  {
    std::lock_guard<std::mutex> hold(spawner().lock);
    spawner().keepers.erase(keeper);
  }
  // Whatever of the run outlived its keeper (a keeper that was killed, or one killed
  // here because it could not finish) came up to this process: it ends with the run.
  endStrays(5);
  if (c.out >= 0) ::close(c.out);
  if (c.err >= 0) ::close(c.err);
  ModRunResult r;
  r.keeperLost = c.lost;
  r.exit = c.status.value_or(-1);
  r.signal = c.signal;
  r.stdoutText = decodeUtf8(out.text());
  r.stderrText = decodeUtf8(err.text());
  r.stdoutCut = out.dropped();
  r.killedBecause = reason;
  r.timedOut = timedOut;
  r.afterExitText = decodeUtf8(lateOut.text());
  if (const auto lateErrText = lateErr.text(); !lateErrText.empty())
    r.afterExitText += (r.afterExitText.empty() || r.afterExitText.back() == '\n' ? "" : "\n") + decodeUtf8(lateErrText);
  return r;
}

// ---- FixtureModRunner ----

ModRunResult FixtureModRunner::run(const ModSpawn& spawn, const std::function<ModRunVerdict()>& heartbeat) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ModSpawn kept = spawn;
    ModSpawn::Env reduced;
    for (const auto& k : ModSpawn::protectedEnvironmentKeys())
      if (auto it = kept.environment.find(k); it != kept.environment.end()) reduced[k] = it->second;
    kept.environment = std::move(reduced);
    seen_.push_back(std::move(kept));
    if (throwsOnRun_) throw SpawnFailed();
  }
  for (int i = 0; i < heartbeatPolls_ && heartbeat; ++i) {
    if (auto v = heartbeat(); v.kill) return ModRunResult{137, "", "", v.kill, false};
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (canned_.empty()) return ModRunResult{0, "{}", "", std::nullopt, false};
  auto r = canned_.front();
  if (canned_.size() > 1) canned_.erase(canned_.begin());
  return r;
}

std::vector<ModSpawn> FixtureModRunner::spawns() const {
  std::lock_guard<std::mutex> hold(lock_);
  return seen_;
}

// ---- ModSpawnPlan ----

BadServerBinary::BadServerBinary(Case c, std::string payload)
    : Error(caseText(c == Case::notAbsolute   ? "notAbsolute"
                     : c == Case::containsNUL ? "containsNUL"
                     : c == Case::notTOMLSafe ? "notTOMLSafe"
                                              : "empty",
                     payload)),
      kind_(c) {}

BadToolName::BadToolName(Case c, std::string payload)
    : Error(caseText(c == Case::glob ? "glob" : c == Case::malformed ? "malformed" : "empty", payload)), kind_(c) {}

const std::vector<std::string>& ModSpawnPlan::anthropicCredentialFamily() {
  static const std::vector<std::string> v{"ANTHROPIC_BASE_URL",         "ANTHROPIC_API_URL",
                                          "ANTHROPIC_AUTH_TOKEN",       "ANTHROPIC_API_KEY",
                                          "ANTHROPIC_CUSTOM_HEADERS",   "ANTHROPIC_BEDROCK_BASE_URL",
                                          "ANTHROPIC_VERTEX_BASE_URL",  "AWS_BEARER_TOKEN_BEDROCK",
                                          "GOOGLE_APPLICATION_CREDENTIALS", "CLOUD_ML_REGION"};
  return v;
}

const std::vector<std::string>& ModSpawnPlan::binarySearchPath() {
  static const std::vector<std::string> v{"~/.local/bin", "~/.claude/local", "/usr/local/bin", "/usr/bin"};
  return v;
}

bool ModSpawnPlan::isScrubbed(std::string_view name, ModHarness harness) {
  const auto& t = table(harness);
  if (t.exact.count(std::string(name))) return true;
  for (const auto& p : t.prefixes)
    if (name.substr(0, p.size()) == p) return true;
  return false;
}

const std::vector<std::string>& ModSpawnPlan::inheritedEnvironment() {
  // The locale categories by name (glibc's full set): a prefix would let any "LC_…"
  // variable through, secrets a user parked under such a name among them.
  // XDG_RUNTIME_DIR stays out: D-Bus clients look for the session bus at
  // "$XDG_RUNTIME_DIR/bus" when no bus address is set, which is where systemd puts it.
  static const std::vector<std::string> v{
      "PATH",        "HOME",          "USER",          "LOGNAME",        "SHELL",          "LANG",
      "LANGUAGE",    "LC_ALL",        "LC_CTYPE",      "LC_NUMERIC",     "LC_TIME",        "LC_COLLATE",
      "LC_MONETARY", "LC_MESSAGES",   "LC_PAPER",      "LC_NAME",        "LC_ADDRESS",     "LC_TELEPHONE",
      "LC_MEASUREMENT", "LC_IDENTIFICATION", "TERM",   "COLORTERM",      "TZ",             "TMPDIR",
      "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_DIRS",
      "XDG_DATA_DIRS", "HTTP_PROXY",  "HTTPS_PROXY",   "NO_PROXY",       "ALL_PROXY",      "http_proxy",
      "https_proxy", "no_proxy",      "all_proxy",     "SSL_CERT_FILE",  "SSL_CERT_DIR",   "NODE_EXTRA_CA_CERTS"};
  return v;
}

bool ModSpawnPlan::isInherited(std::string_view name) {
  for (const auto& allowed : inheritedEnvironment())
    if (name == allowed) return true;
  return false;
}

ModSpawn::Env ModSpawnPlan::scrubbed(const ModSpawn::Env& environment, ModHarness harness) {
  ModSpawn::Env out;
  for (const auto& [k, v] : environment)
    if (isInherited(k) && !isScrubbed(k, harness)) out.emplace(k, v);
  return out;
}

std::optional<std::string> ModSpawnPlan::resolve(const std::string& command, const ModSpawn::Env& environment,
                                                 const std::function<bool(const std::string&)>& isExecutable,
                                                 const std::string& home) {
  if (!command.empty() && command[0] == '/') return isExecutable(command) ? std::optional(command) : std::nullopt;
  if (command.empty() || command.find('/') != std::string::npos) return std::nullopt;
  std::vector<std::string> folders;
  if (auto it = environment.find("PATH"); it != environment.end()) {
    std::size_t start = 0;
    const auto& p = it->second;
    while (start <= p.size()) {
      const auto end = p.find(':', start);
      auto piece = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!piece.empty()) folders.push_back(piece);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const auto& f : binarySearchPath()) folders.push_back(f);
  for (auto f : folders) {
    if (f[0] == '~') f = home + f.substr(1);
    auto candidate = f + "/" + command;
    if (isExecutable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> ModSpawnPlan::locateMCPBinary(const std::string& daemonBinary, int maxAncestors,
                                                         const std::function<bool(const std::string&)>& isExecutable) {
  auto parent = [](const std::string& p) -> std::string {
    const auto slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
  };
  std::string folder = parent(daemonBinary);
  for (int counter = 0;; ++counter) {
    const auto candidate = (folder == "/" ? std::string() : folder) + "/" + std::string(serverExecutable);
    if (isExecutable(candidate)) return candidate;
    const auto up = parent(folder);
    if (up == folder) return std::nullopt;
    folder = up;
    if (counter == maxAncestors) return std::nullopt;
  }
}

namespace {
void checkServerPath(const std::string& path, bool toml) {
  using C = BadServerBinary::Case;
  if (path.empty()) throw BadServerBinary(C::empty, "");
  if (path.find('\0') != std::string::npos) throw BadServerBinary(C::containsNUL, path);
  if (path[0] != '/') throw BadServerBinary(C::notAbsolute, path);
  if (toml && path.find_first_of("\"\\") != std::string::npos) throw BadServerBinary(C::notTOMLSafe, path);
}
}  // namespace

std::string ModSpawnPlan::mcpConfig(const std::string& serverBinary, const std::string& runtimeFolder) {
  checkServerPath(serverBinary, false);
  if (!runtimeFolder.empty()) checkServerPath(runtimeFolder, false);
  nlohmann::json o;  // nlohmann's object keeps its keys sorted
  o["mcpServers"][std::string(serverEntry)] = {{"command", serverBinary}, {"args", nlohmann::json::array()}};
  if (!runtimeFolder.empty()) o["mcpServers"][std::string(serverEntry)]["env"] = {{"XDG_RUNTIME_DIR", runtimeFolder}};
  return o.dump(2) + "\n";
}

void ModSpawnPlan::validateToolName(const std::string& name) {
  if (name.empty()) throw BadToolName(BadToolName::Case::empty, "");
  if (name.find_first_of("*?[]") != std::string::npos) throw BadToolName(BadToolName::Case::glob, name);
  if (name.find_first_not_of(toolNameAllowedCharacters) != std::string::npos)
    throw BadToolName(BadToolName::Case::malformed, name);
}

std::vector<std::string> ModSpawnPlan::codexMCPArguments(const std::string& serverBinary,
                                                         const std::vector<std::string>& enabledTools,
                                                         const std::string& runtimeFolder) {
  checkServerPath(serverBinary, true);
  if (!runtimeFolder.empty()) checkServerPath(runtimeFolder, true);
  std::string tools;
  for (const auto& t : enabledTools) {
    validateToolName(t);
    tools += (tools.empty() ? "\"" : ",\"") + t + "\"";
  }
  const std::string key = "mcp_servers." + std::string(serverEntry);
  std::vector<std::string> out{"-c", key + ".command=\"" + serverBinary + "\"", "-c", key + ".args=[]", "-c",
                               key + ".enabled_tools=[" + tools + "]"};
  if (!runtimeFolder.empty()) {
    out.push_back("-c");
    out.push_back(key + ".env.XDG_RUNTIME_DIR=\"" + runtimeFolder + "\"");
  }
  return out;
}

std::string ModSpawnPlan::opencodeConfigContent(const std::string& serverBinary,
                                                const std::vector<std::string>& allowTools, int steps,
                                                const std::string& agentName, const std::string& runtimeFolder) {
  checkServerPath(serverBinary, false);
  if (!runtimeFolder.empty()) checkServerPath(runtimeFolder, false);
  nlohmann::json permission = {{"*", "deny"}};
  for (const auto& t : allowTools) {
    validateToolName(t);
    permission[t] = "allow";
  }
  nlohmann::json tools = nlohmann::json::object();
  for (const char* t : {"bash", "edit", "write", "skill", "webfetch", "websearch", "task"}) tools[t] = false;
  nlohmann::json o;
  o["$schema"] = "https://opencode.ai/config.json";
  o["mcp"][std::string(serverEntry)] = {{"type", "local"},
                                        {"command", nlohmann::json::array({serverBinary})},
                                        {"environment", runtimeFolder.empty()
                                                            ? nlohmann::json::object()
                                                            : nlohmann::json{{"XDG_RUNTIME_DIR", runtimeFolder}}},
                                        {"enabled", true}};
  o["permission"] = permission;
  o["agent"][agentName] = {{"mode", "primary"}, {"steps", steps}, {"permission", permission}, {"tools", tools}};
  return o.dump();
}

ModSpawn::Env ModSpawnPlan::processEnvironment() {
  ModSpawn::Env out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return out;
}

bool ModSpawnPlan::isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace quorvan::rules
