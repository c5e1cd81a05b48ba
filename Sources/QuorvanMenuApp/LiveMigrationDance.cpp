#include "QuorvanMenuApp/LiveMigrationDance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "QuorvanFoundations/InstallManifest.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/ProcessStart.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanTransport/Connection.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::menu {

namespace fs = std::filesystem;
namespace gw = transport::GatewayWire;

namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const auto at = text.find('\n', from);
    if (at == std::string::npos) {
      out.push_back(text.substr(from));
      return out;
    }
    out.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temporaryName() {
  std::random_device rd;
  std::ostringstream name;
  name << (fs::temp_directory_path().string()) << "/qv-dance-" << std::hex << rd() << rd();
  return name.str();
}

}  // namespace

std::size_t DescriptorLease::unspent() const {
  std::lock_guard<std::mutex> g(lock_);
  return fds_.size();
}

std::optional<int> DescriptorLease::spend() {
  std::lock_guard<std::mutex> g(lock_);
  if (fds_.empty()) return std::nullopt;
  const int fd = fds_.front();
  fds_.erase(fds_.begin());
  return fd;
}

void DescriptorLease::closeUnspent() {
  std::lock_guard<std::mutex> g(lock_);
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

LiveMigrationDance::Run LiveMigrationDance::shell(const std::string& path, const std::vector<std::string>& arguments,
                                                  std::chrono::seconds budget, std::optional<int> stdinFd,
                                                  const std::optional<std::string>& tees) {
  const std::string output = tees.value_or(temporaryName());
  ::unlink(output.c_str());
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return {};
  const int in = stdinFd ? *stdinFd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out);
  if (!stdinFd && in >= 0) ::close(in);
  Run run;
  if (pid < 0) {
    if (!tees) ::unlink(output.c_str());
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + budget;
  int status = 0;
  bool killed = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) run.code = WTERMSIG(status);
  // Only the kill this watchdog sent is a budget that ran out; any other kill keeps its
  // signal, so the lines never blame the wrong hand.
  if (killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) run.code = update::MigratorExit::budgetRanOut;
  // An exec that failed in the child is a program that never ran.
  if (WIFEXITED(status) && run.code == 127 && ::access(path.c_str(), X_OK) != 0) run.code = -1;
  run.lines = splitLines(slurp(output));
  if (!tees) ::unlink(output.c_str());
  return run;
}

LiveMigrationDance::Run LiveMigrationDance::spawn(const std::string& migrator, std::vector<std::string> arguments,
                                                  const std::shared_ptr<update::KeyLease>& key,
                                                  std::chrono::seconds budget, const std::optional<std::string>& tees) {
  std::optional<int> leg;
  if (key) leg = key->spend();
  if (leg) arguments.push_back("--key-from-stdin");
  auto run = shell(migrator, arguments, budget, leg, tees);
  if (leg) ::close(*leg);
  return run;
}

update::InstalledMigrator::Located LiveMigrationDance::installedMigrator() {
  using R = update::InstalledMigrator::Refusal;
  const std::string path = seams_.buildRoot + "/libexec/quorvan/quorvan-migrator";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    return {std::nullopt, {{R::Kind::noMigrator, {}}}};
  }
  const auto manifest = engine::InstallManifestFile::load(seams_.buildRoot);
  if (!manifest) return {std::nullopt, {{R::Kind::noManifest, "share/quorvan/manifest.json"}}};
  std::string sha;
  try {
    sha = engine::Sha256::fileHex(path);
  } catch (...) {
    return {std::nullopt, {{R::Kind::noMigrator, {}}}};
  }
  const auto id = manifest->identifierFor(sha);
  if (!id || id->size() < 17 || id->substr(id->size() - 17) != ".quorvan-migrator") {
    return {std::nullopt, {{R::Kind::notInManifest, id ? "its hash is listed as " + *id : "its hash is not listed"}}};
  }
  return {path, {}};
}

update::StandingLatch LiveMigrationDance::standingLatch(const std::string& store) {
  const std::string path = store + update::MigrationDance::latchSuffix;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return update::StandingLatch::judge(slurp(path), [](std::int32_t pid) {
    return engine::processStartEpochMicros(static_cast<pid_t>(pid));
  });
}

std::optional<std::vector<std::string>> LiveMigrationDance::killedApplyLog(const std::string& store, std::int32_t pid) {
  const fs::path s(store);
  const std::string prefix = s.filename().string() + ".migrate.";
  std::vector<std::pair<fs::file_time_type, std::string>> logs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(s.parent_path(), ec)) {
    const auto n = e.path().filename().string();
    if (n.rfind(prefix, 0) != 0 || n.size() < 4 || n.substr(n.size() - 4) != ".log") continue;
    std::error_code tec;
    auto t = fs::last_write_time(e.path(), tec);
    if (tec) t = fs::file_time_type::min();
    logs.emplace_back(t, e.path().string());
  }
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [when, path] : logs) {
    auto lines = splitLines(slurp(path));
    if (update::StandingLatch::logNamesPid(lines, pid)) return lines;
  }
  return std::nullopt;
}

std::shared_ptr<update::KeyLease> LiveMigrationDance::takeKeysFrom(const std::string& socketPath, int legs,
                                                                   std::chrono::milliseconds deadline, std::string* why) {
  auto none = [why](std::string reason) -> std::shared_ptr<update::KeyLease> {
    if (why) *why = std::move(reason);
    return nullptr;
  };
  std::shared_ptr<transport::Connection> link;
  try {
    link = transport::Connection::dial(socketPath, deadline);
  } catch (const std::exception& e) {
    return none(std::string("the gateway could not be reached: ") + e.what());
  }
  link->start([](const std::shared_ptr<transport::Connection>&, transport::Incoming) {});
  const wire::GatewayRequest request{wire::ControlRequest{wire::ControlRequest::StoreKeyForMigration{legs}}};
  std::string bytes;
  try {
    bytes = json::encodeText(request);
  } catch (...) {
    link->close();
    return none("the request could not be encoded");
  }
  // A hung daemon must not wedge the dance: the exchange has a deadline, and a reply
  // that comes later is dropped with the connection (its descriptors close with it).
  auto result = link->call(gw::request(bytes, wire::WireContract::version), deadline);
  link->close();
  if (result.outcome == transport::CallResult::Outcome::timedOut) {
    return none("the daemon did not answer within " + std::to_string(deadline.count()) + " ms");
  }
  if (result.outcome != transport::CallResult::Outcome::replied) return none("the connection closed without a reply");
  const auto payload = gw::data(result.reply, gw::payloadKey);
  if (!payload) return none("the reply carried no answer");
  const auto response = wire::GatewayResponse::fromPayload(*payload);
  if (const auto* text = response.as<wire::reply::Text>()) {
    if (text->value == wire::StoreKeyWire::noKeyOnThisProfile) return std::make_shared<DescriptorLease>(std::vector<int>{});
    return none("the daemon answered: " + text->value);
  }
  if (const auto* failure = response.as<wire::reply::Failure>()) return none("the daemon answered: " + failure->message);
  if (!response.as<wire::reply::Ok>()) return none("the daemon answered something else");
  const auto* fds = result.reply.fds(gw::storeKeyFdsKey);
  if (!fds || fds->size() != static_cast<std::size_t>(legs)) return none("the reply did not carry one pipe per leg");
  std::vector<int> owned;
  for (const auto& fd : *fds) {
    const int copy = fd ? ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 3) : -1;
    if (copy < 0) {
      for (int o : owned) ::close(o);
      return none("a pipe of the reply was not valid");
    }
    owned.push_back(copy);
  }
  return std::make_shared<DescriptorLease>(std::move(owned));
}

std::shared_ptr<update::KeyLease> LiveMigrationDance::takeKeys(int legs) {
  if (seams_.keys) return seams_.keys(legs);
  std::string why;
  auto lease = takeKeysFrom(seams_.socketPath, legs, seams_.keyDeadline, &why);
  if (!lease) say("the store key was not handed over: " + why);
  return lease;
}

update::PlanOutcome::Any LiveMigrationDance::plan(const std::string& version, const std::string& migrator,
                                                  const std::string& store, const std::shared_ptr<update::KeyLease>& key) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto run = spawn(migrator, {"--db", store, "--json"}, key, std::chrono::seconds(update::MigratorExit::planBudget));
  lastPlanMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  if (run.code != 0) {
    const auto lines = update::MigratorExit::planExitLines(version, run.code, run.lines);
    say(lines.relayed);
    std::fprintf(stderr, "[quorvan-menu] %s\n", lines.systemOnly.c_str());
  }
  return update::PlanReceipt::outcome(run.code, run.lines);
}

namespace {

// The daemon holds daemon.lock for as long as it runs; once it can be taken, no daemon
// serves this store.
bool lockFreeWithin(const std::string& lock, std::chrono::seconds probes) {
  for (auto probe = std::chrono::seconds(0); probe < probes; probe += std::chrono::seconds(1)) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (free) return true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return false;
}

// The processes holding a lock on `path`, from /proc/locks (its device and inode).
std::vector<pid_t> lockHolders(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::vector<pid_t> out;
  std::istringstream locks(slurp("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") fields >> kind;  // a waiter, listed under the holder
    if (!(fields >> mode >> access >> pid >> where) || where != id) continue;
    try {
      out.push_back(static_cast<pid_t>(std::stol(pid)));
    } catch (...) {
    }
  }
  return out;
}

}  // namespace

bool LiveMigrationDance::stopDaemon() {
  const std::string lock = seams_.support + "/daemon.lock";
  // The hold is raised first, whoever stops the daemon: one started again meanwhile (its
  // supervisor's restart, a kickstart of its service by this app's own launch, the user)
  // then waits, off the store, until the migration and any restore are over.
  if (!raiseHold()) return false;
  // A start queued while the stop runs (this app's launch heal, the user) replaces the
  // stop job, and the stop then fails as cancelled. The hold is already up, so the
  // daemon that start brings up waits off the store; the stop is asked again, rather
  // than the daemon killed.
  bool stopped = false;
  for (int attempt = 0; attempt < stopAttempts && !(stopped = seams_.stopService()); ++attempt) {
    if (attempt + 1 < stopAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (stopped) {
    if (lockFreeWithin(lock, seams_.stopProbes)) return true;
    lowerHold();
    return false;
  }
  // No service manager stopped it: the daemon's own supervisor keeps it, and restarts
  // it when it dies, the way an update bounces it; the daemon it starts again waits
  // behind the hold.
  const auto holders = lockHolders(lock);
  for (const pid_t pid : holders) {
    if (pid == ::getpid()) continue;
    say("ending the daemon (pid " + std::to_string(pid) + ") so that its supervisor starts it again behind the hold");
    ::kill(pid, SIGKILL);
  }
  if (lockFreeWithin(lock, holders.empty() ? std::chrono::seconds(1) : seams_.stopProbes)) return true;
  lowerHold();
  return false;
}

bool LiveMigrationDance::raiseHold() {
  std::ostringstream text;
  const auto self = static_cast<std::int32_t>(::getpid());
  text << "pid " << self << "\nstarted-at-us " << engine::processStartEpochMicros(self).value_or(0) << "\nstore "
       << seams_.support << "/" << wire::ClientInstance::databaseName << "\nraised-at " << std::time(nullptr)
       << "\nnote the Quorvan app is migrating this store; the daemon waits while this file names a live process.\n";
  try {
    engine::PrivateFiles::writeAtomically(holdPath(), text.str());
  } catch (const std::exception& e) {
    say(std::string("the daemon could not be held off the store: ") + e.what());
    return false;
  }
  holdRaised_ = true;
  return true;
}

std::string LiveMigrationDance::holdPath() const {
  return seams_.support + "/" + std::string(wire::ClientInstance::databaseName) + update::MigrationDance::holdSuffix;
}

void LiveMigrationDance::lowerHold() {
  if (!holdRaised_) return;
  ::unlink(holdPath().c_str());
  holdRaised_ = false;
}

update::ApplyOutcome LiveMigrationDance::apply(const std::string& migrator, const std::string& store,
                                               const std::string& backupDir, const std::string& log,
                                               const std::shared_ptr<update::KeyLease>& key) {
  applyLog_ = log;
  const auto run = spawn(migrator, {"--db", store, "--apply", "--backup-dir", backupDir}, key,
                         std::chrono::seconds(update::MigratorExit::applyBudget), log);
  return {run.code, run.code == -1 ? std::vector<std::string>{} : splitLines(slurp(log)), log};
}

std::int32_t LiveMigrationDance::floor(const std::string& migrator, const std::string& store,
                                       const std::shared_ptr<update::KeyLease>& key) {
  const auto run = spawn(migrator, {"--db", store, "--floor"}, key, std::chrono::seconds(update::MigratorExit::floorBudget));
  // The floor's own words go into the apply's report, so a refusal there is read where
  // the user looks ("Show the Migration Report"), not only as an exit code.
  if (applyLog_) {
    report(*applyLog_, "FLOOR   exit " + std::to_string(run.code));
    for (const auto& line : run.lines)
      if (!line.empty()) report(*applyLog_, "        " + line);
  }
  return run.code;
}

void LiveMigrationDance::report(const std::string& log, const std::string& line) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const auto n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void LiveMigrationDance::lowerLatch(const std::string& store) {
  ::unlink((store + update::MigrationDance::latchSuffix).c_str());
}

bool LiveMigrationDance::startDaemon() {
  lowerHold();
  seams_.startService();
  return seams_.serves(std::chrono::seconds(30));
}

bool LiveMigrationDance::exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace quorvan::menu
