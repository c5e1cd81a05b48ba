#include "QuorvanKit/DirectSupervisor.h"

#include <algorithm>

#include "QuorvanKit/ServiceManager.h"

namespace quorvan::kit {

namespace {

// The child's command line with the notice in its environment, through env(1) as the
// unit's own environment goes.
std::vector<std::string> withNotice(const std::vector<std::string>& argv, const wire::RestartNotice& notice) {
  static constexpr std::string_view env = "/usr/bin/env";
  // Appended in place: g++ 12 at -O2 warns (-Warray-bounds) on a chain of + over temporaries.
  std::string assignment(wire::RestartNotice::environmentVariable);
  assignment += '=';
  assignment += notice.environmentValue();
  std::vector<std::string> out;
  out.reserve(argv.size() + 2);
  out.emplace_back(env);
  out.push_back(assignment);
  out.insert(out.end(), !argv.empty() && argv.front() == env ? argv.begin() + 1 : argv.begin(), argv.end());
  return out;
}

}  // namespace

RestartPolicy::RestartPolicy(int burst, std::chrono::seconds interval) : burst_(burst), interval_(interval) {}

RestartPolicy::Decision RestartPolicy::onExit(const ChildExit& exit, Clock::time_point now) {
  if (!exit.signal && exit.status) {
    if (*exit.status == 0) return Decision::finished;
    for (int s : AgentUnit::preventRestartStatuses)
      if (*exit.status == s) return Decision::notRestarted;
  }
  // A run that served for a minute (or the whole interval, when that is shorter) was a
  // good one: what failed before it is past.
  if (startedAt_ && now - *startedAt_ >= std::min<Clock::duration>(interval_, kServedFor)) {
    failures_.clear();
    pausedRestarts_ = 0;
    failuresSinceGoodRun_ = 0;
  }
  ++failuresSinceGoodRun_;
  while (!failures_.empty() && now - failures_.front() >= interval_) failures_.pop_front();
  failures_.push_back(now);
  pause_ = std::chrono::seconds(0);
  if (pausedRestarts_ > 0 || static_cast<int>(failures_.size()) >= burst_) {
    std::chrono::seconds pause = kFirstPause;
    for (int i = 0; i < pausedRestarts_ && pause < kLongestPause; ++i) pause *= 2;
    pause_ = std::min(pause, kLongestPause);
    ++pausedRestarts_;
  }
  return Decision::restart;
}

DirectSupervisor::DirectSupervisor(std::vector<std::string> argv, std::shared_ptr<ChildLauncher> launcher,
                                   std::function<RestartPolicy::Clock::time_point()> now, RestartPolicy policy,
                                   PauseNotice onPause, std::function<void(std::chrono::seconds)> sleep,
                                   KillNotice onKill, std::chrono::milliseconds killAfter, ExitNotice onExit)
    : argv_(std::move(argv)),
      launcher_(std::move(launcher)),
      now_(std::move(now)),
      policy_(policy),
      onPause_(std::move(onPause)),
      sleep_(std::move(sleep)),
      onKill_(std::move(onKill)),
      killAfter_(killAfter),
      onExit_(std::move(onExit)) {}

DirectSupervisor::Outcome DirectSupervisor::run() {
  Outcome outcome;
  // Set after a pause: the next child is told what it was restarted after.
  std::optional<wire::RestartNotice> notice;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (stopping_) {
        outcome.stopped = true;
        return outcome;
      }
      starting_ = true;
    }
    if (!launcher_->start(notice ? withNotice(argv_, *notice) : argv_)) {
      {
        std::lock_guard<std::mutex> g(lock_);
        starting_ = false;
      }
      stopped_.notify_all();
      outcome.launchFailed = true;
      outcome.decision = RestartPolicy::Decision::givenUp;
      return outcome;
    }
    ++outcome.starts;
    policy_.started(now_());
    bool stopWhileStarting = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      childRunning_ = true;
      starting_ = false;
      stopWhileStarting = stopping_;
    }
    // A stop() that came while the child was starting found nothing to stop; it waits
    // for this child's end all the same, and kills it past its bound.
    if (stopWhileStarting) launcher_->terminate();
    ChildExit exit = launcher_->wait();
    outcome.lastExit = exit;
    {
      std::lock_guard<std::mutex> g(lock_);
      childRunning_ = false;
    }
    stopped_.notify_all();
    {
      std::lock_guard<std::mutex> g(lock_);
      if (stopping_) {
        outcome.stopped = true;
        return outcome;
      }
    }
    outcome.decision = policy_.onExit(exit, now_());
    if (outcome.decision != RestartPolicy::Decision::restart) return outcome;
    const auto pause = policy_.pause();
    if (onExit_) onExit_(exit, pause);
    notice.reset();
    if (pause.count() > 0) {
      notice = wire::RestartNotice{std::min<std::int64_t>(policy_.recentFailures(), wire::RestartNotice::maxFailures),
                                   std::min<std::int64_t>(pause.count(), wire::RestartNotice::maxPauseSeconds)};
      if (onPause_) onPause_(policy_.recentFailures(), pause);
      if (sleep_) {
        sleep_(pause);
      } else {
        std::unique_lock<std::mutex> g(lock_);
        stopped_.wait_for(g, pause, [&] { return stopping_; });
      }
    }
  }
}

void DirectSupervisor::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  stopped_.notify_all();
  launcher_->terminate();
  std::unique_lock<std::mutex> g(lock_);
  if (stopped_.wait_for(g, killAfter_, [&] { return !childRunning_ && !starting_; })) return;
  g.unlock();
  if (onKill_) onKill_(killAfter_);
  launcher_->kill();
}

}  // namespace quorvan::kit

namespace quorvan::kit {

SupervisingServiceManager::SupervisingServiceManager(LauncherFactory launchers, DirectSupervisor::PauseNotice onPause,
                                                     DirectSupervisor::KillNotice onKill,
                                                     DirectSupervisor::ExitNotice onExit)
    : launchers_(std::move(launchers)),
      onPause_(std::move(onPause)),
      onKill_(std::move(onKill)),
      onExit_(std::move(onExit)) {}

SupervisingServiceManager::~SupervisingServiceManager() {
  std::map<std::string, Entry> entries;
  {
    std::lock_guard<std::mutex> g(lock_);
    entries.swap(entries_);
  }
  for (auto& [unit, entry] : entries) stopEntry(entry);
}

void SupervisingServiceManager::startLocked(Entry& entry) {
  // The unit's environment goes through env(1), so the launcher needs no second form.
  std::vector<std::string> argv;
  if (!entry.environment.empty()) {
    argv.push_back("/usr/bin/env");
    argv.insert(argv.end(), entry.environment.begin(), entry.environment.end());
  }
  argv.push_back(entry.executable);
  argv.insert(argv.end(), entry.arguments.begin(), entry.arguments.end());
  auto launcher = launchers_();
  if (entry.logPath) launcher->setOutput(*entry.logPath);
  entry.supervisor = std::make_unique<DirectSupervisor>(std::move(argv), std::move(launcher), RestartPolicy::Clock::now,
                                                        RestartPolicy(), onPause_, nullptr, onKill_,
                                                        DirectSupervisor::kKillAfter, onExit_);
  entry.result = std::make_shared<std::optional<DirectSupervisor::Outcome>>();
  entry.resultLock = std::make_shared<std::mutex>();
  entry.thread = std::thread([supervisor = entry.supervisor.get(), result = entry.result, lock = entry.resultLock] {
    auto outcome = supervisor->run();
    std::lock_guard<std::mutex> g(*lock);
    *result = outcome;
  });
}

void SupervisingServiceManager::stopEntry(Entry& entry) {
  if (entry.supervisor) entry.supervisor->stop();
  if (entry.thread.joinable()) entry.thread.join();
}

LoginItemStatus SupervisingServiceManager::status(const std::string& unit) {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.count(unit) ? LoginItemStatus::enabled : LoginItemStatus::notFound;
}

bool SupervisingServiceManager::isLoaded(const std::string& unit) {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.count(unit) > 0;
}

bool SupervisingServiceManager::registerUnit(const ServiceDefinition& definition) {
  Entry previous;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (auto it = entries_.find(definition.unit); it != entries_.end()) {
      previous = std::move(it->second);
      entries_.erase(it);
    }
  }
  stopEntry(previous);
  std::lock_guard<std::mutex> g(lock_);
  Entry& entry = entries_[definition.unit];
  entry.executable = definition.executable;
  entry.arguments = definition.arguments;
  entry.environment = definition.environment;
  entry.logPath = definition.logPath;
  startLocked(entry);
  return true;
}

bool SupervisingServiceManager::unregisterUnit(const std::string& unit) {
  Entry entry;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(unit);
    if (it == entries_.end()) return false;
    entry = std::move(it->second);
    entries_.erase(it);
  }
  stopEntry(entry);
  return true;
}

bool SupervisingServiceManager::kickstart(const std::string& unit) {
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(unit);
    if (it == entries_.end()) return false;
    // Still supervised: the daemon runs, or is between its restarts.
    if (it->second.result) {
      std::lock_guard<std::mutex> r(*it->second.resultLock);
      if (!it->second.result->has_value()) return true;
    }
  }
  return restart(unit);
}

bool SupervisingServiceManager::restart(const std::string& unit) {
  Entry old;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(unit);
    if (it == entries_.end()) return false;
    old.executable = it->second.executable;
    old.arguments = it->second.arguments;
    old.environment = it->second.environment;
    old.logPath = it->second.logPath;
    std::swap(old, it->second);
  }
  stopEntry(old);
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(unit);
  if (it == entries_.end()) return false;
  it->second.executable = old.executable;
  it->second.arguments = old.arguments;
  it->second.environment = old.environment;
  it->second.logPath = old.logPath;
  startLocked(it->second);
  return true;
}

bool SupervisingServiceManager::stop(const std::string& unit) {
  Entry old;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(unit);
    if (it == entries_.end()) return false;
    old.executable = it->second.executable;
    std::swap(old, it->second);
  }
  // The entry keeps its program and no supervisor: the next kickstart starts it again.
  stopEntry(old);
  return true;
}

std::optional<DirectSupervisor::Outcome> SupervisingServiceManager::outcome(const std::string& unit) {
  std::shared_ptr<std::optional<DirectSupervisor::Outcome>> result;
  std::shared_ptr<std::mutex> lock;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(unit);
    if (it == entries_.end() || !it->second.result) return std::nullopt;
    result = it->second.result;
    lock = it->second.resultLock;
  }
  std::lock_guard<std::mutex> g(*lock);
  return *result;
}

}  // namespace quorvan::kit
