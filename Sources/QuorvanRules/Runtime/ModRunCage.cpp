#include "QuorvanRules/Runtime/ModRunCage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "QuorvanFoundations/Text.h"

namespace quorvan::rules {

namespace {

constexpr std::string_view dash = " \xE2\x80\x94 ";
// Closed runs kept for their sessions' refusals and their tallies; older ones are
// forgotten, and a session of a forgotten run is refused all the same.
constexpr std::size_t closedKept = 16;

}  // namespace

void ModRunCage::open(const std::string& runID, std::set<std::string> grant, std::int64_t ceiling,
                      std::string behavior) {
  std::lock_guard<std::mutex> hold(lock_);
  Run run;
  run.grant = std::move(grant);
  run.ceiling = ceiling;
  run.behavior = std::move(behavior);
  runs_[runID] = std::move(run);
}

void ModRunCage::root(const std::string& runID, pid_t keeper) {
  std::lock_guard<std::mutex> hold(lock_);
  if (auto it = runs_.find(runID); it != runs_.end() && !it->second.closed) it->second.keeper = keeper;
}

void ModRunCage::close(const std::string& runID) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = runs_.find(runID);
  if (it == runs_.end()) return;
  it->second.closed = true;
  it->second.keeper = 0;
  std::size_t closed = 0;
  for (const auto& [id, run] : runs_) closed += run.closed ? 1 : 0;
  // Run ids are random, so which closed run goes first does not matter: any one does.
  for (auto i = runs_.begin(); closed > closedKept && i != runs_.end();) {
    if (i->second.closed && i->first != runID) {
      i = runs_.erase(i);
      --closed;
    } else {
      ++i;
    }
  }
}

std::optional<pid_t> ModRunCage::parentOf(pid_t pid) const {
  const std::string path = procRoot_ + "/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  const auto got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const std::string_view stat(buf, static_cast<std::size_t>(got));
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so the
  // fields are counted from the last ")".
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 >= stat.size()) return std::nullopt;
  const std::string rest(stat.substr(close + 4));
  char* end = nullptr;
  const long parent = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || parent < 0) return std::nullopt;
  return static_cast<pid_t>(parent);
}

std::optional<std::string> ModRunCage::runOf(pid_t pid) const {
  std::map<pid_t, std::string> roots;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [id, run] : runs_)
      if (!run.closed && run.keeper > 1) roots[run.keeper] = id;
  }
  if (roots.empty() || pid <= 1) return std::nullopt;
  pid_t at = pid;
  for (int depth = 0; depth < maxDepth && at > 1; ++depth) {
    if (auto it = roots.find(at); it != roots.end() && at != pid) return it->second;
    const auto parent = parentOf(at);
    if (!parent) return std::nullopt;
    at = *parent;
  }
  return std::nullopt;
}

void ModRunCage::refuse(Run& run, const std::string& words) {
  for (auto& [said, count] : run.tally.words)
    if (said == words) {
      ++count;
      return;
    }
  if (run.tally.words.size() < wordsKept) run.tally.words.emplace_back(words, 1);
}

std::optional<std::string> ModRunCage::admit(const std::string& runID, const std::string& tool, bool mutation) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = runs_.find(runID);
  if (it == runs_.end() || it->second.closed)
    return "this mod run is over, so its session may do nothing more" + std::string(dash) + tool +
           " was refused and nothing was changed";
  Run& run = it->second;
  if (!run.grant.count(tool)) {
    ++run.tally.refusedOutsideGrant;
    std::vector<std::string> granted(run.grant.begin(), run.grant.end());
    const std::string words =
        tool + " is not a tool this mod run was granted (the \"" + run.behavior + "\" behavior's tools: line gives " +
        (granted.empty() ? std::string("none") : text::joined(granted, ", ")) + ")" + std::string(dash) +
        "the call was refused and nothing was changed";
    refuse(run, words);
    return words;
  }
  if (mutation) {
    if (run.tally.admittedMutations >= run.ceiling) {
      ++run.tally.refusedAtCeiling;
      const std::string words = "this mod run has made " + std::to_string(run.tally.admittedMutations) +
                                " store mutation(s), the ceiling of the \"" + run.behavior +
                                "\" behavior's max-mutations (" + std::to_string(run.ceiling) + ")" +
                                std::string(dash) + tool + " was refused and nothing was changed";
      refuse(run, words);
      return words;
    }
    ++run.tally.admittedMutations;
  }
  return std::nullopt;
}

ModRunCage::Tally ModRunCage::tally(const std::string& runID) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = runs_.find(runID);
  return it == runs_.end() ? Tally{} : it->second.tally;
}

}  // namespace quorvan::rules
