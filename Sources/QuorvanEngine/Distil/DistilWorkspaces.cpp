// Workspace resolution: "cwd:", "file:" and "session:" refs into the repository refs
// behind them, from the folder well's landed answers only.
#include <algorithm>
#include <exception>

#include "QuorvanEngine/Distil/DistilDriver.h"
#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/Refs/RefStamp.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

namespace {

std::vector<std::string> derivedFor(const std::string& ref, const RepoIdentity& id) {
  auto stamp = RefStamp::folder(id);
  if (ref.starts_with("cwd:")) return stamp;
  std::vector<std::string> out{"artifact:" + id.slug.key() + "#" + RefStamp::relativePath(ref.substr(5), id.root)};
  out.insert(out.end(), stamp.begin(), stamp.end());
  return out;
}

}  // namespace

std::vector<DistilDriver::Replay> DistilDriver::resolveWorkspaces(const std::set<std::string>& landed,
                                                                  const std::set<std::string>& freshRefs,
                                                                  const std::set<std::string>& moved) {
  // 1. Moved folders: everything under them is resolved again.
  if (!moved.empty()) {
    for (const auto& [ref, list] : resolved_)
      if (auto f = RefStamp::folderOf(ref); f && moved.contains(*f)) unsettled_.insert(ref);
    for (const auto& [ref, facts] : sessionFacts_)
      if (facts && facts->cwd && moved.contains(*facts->cwd)) unsettled_.insert(ref);
  }
  // 2. Work set and the old resolution.
  std::set<std::string> work = landed;
  work.insert(unsettled_.begin(), unsettled_.end());
  const Resolution old = resolved_;
  // 3. Session facts, read once for every session ref that may be asked about.
  std::vector<std::string> sessions;
  for (const auto& r : work)
    if (r.starts_with("session:")) sessions.push_back(r);
  std::vector<std::string> ask;
  for (const auto& r : sessions)
    if (auto p = SessionRef::parse(r); p && !(excludedTools_ && excludedTools_->silences(p->tool))) ask.push_back(r);
  std::optional<std::map<std::string, AgentSessionFacts>> facts;
  if (ask.empty()) {
    facts.emplace();
  } else {
    try {
      facts = data_->sessionFacts(ask);
    } catch (const std::exception& e) {
      Trace::log("distil", [&] {
        return "session facts read FAILED for " + std::to_string(ask.size()) +
               " ref(s) — left as they stand, retried next pass: " + std::string(e.what());
      });
    }
  }
  // 4. Session refs.
  for (const auto& ref : sessions) {
    auto p = SessionRef::parse(ref);
    if (!p) continue;
    std::string artifact = "artifact:" + p->tool + "/" + p->session;
    if (excludedTools_ && excludedTools_->silences(p->tool)) {
      if (logOnce_.insert("r9:" + p->tool).second)
        Trace::log("distil", [&] {
          return "SILENCED " + p->tool +
                 " — an exclusion rule names this tool; its session facts are not read (R9)";
        });
      resolved_[ref] = {artifact};
      sessionFacts_[ref] = std::nullopt;
      unsettled_.erase(ref);
      continue;
    }
    logOnce_.erase("r9:" + p->tool);
    if (!facts) {
      unsettled_.insert(ref);
      continue;
    }
    auto it = facts->find(ref);
    if (it == facts->end()) {
      resolved_[ref] = {};
      unsettled_.erase(ref);
      continue;
    }
    sessionFacts_[ref] = it->second;
    unsettled_.erase(ref);
    std::vector<std::string> list{artifact};
    if (repo_ && it->second.cwd) {
      const auto& cwd = *it->second.cwd;
      dirs_->kick(cwd, repo_, false);
      if (auto id = dirs_->identity(cwd)) {
        auto stamp = RefStamp::folder(*id);
        list.insert(list.end(), stamp.begin(), stamp.end());
      } else if (!dirs_->isNotARepo(cwd)) {
        unsettled_.insert(ref);
      }
    }
    resolved_[ref] = std::move(list);
  }
  // 5. Folder and file refs.
  for (const auto& ref : work) {
    auto folder = RefStamp::folderOf(ref);
    if (!folder) continue;
    if (repo_) {
      if (resolved_.contains(ref) && !unsettled_.contains(ref)) continue;
      dirs_->kick(*folder, repo_, false);
      if (auto id = dirs_->identity(*folder)) {
        resolved_[ref] = derivedFor(ref, *id);
        unsettled_.erase(ref);
      } else {
        resolved_[ref] = {};
        if (dirs_->isNotARepo(*folder))
          unsettled_.erase(ref);
        else
          unsettled_.insert(ref);
      }
    } else if (!resolved_.contains(ref)) {
      resolved_[ref] = {};
    }
  }
  // 6. Rows for changed resolutions of refs seen before.
  std::vector<Replay> rows;
  static const std::vector<std::string> none;
  for (const auto& ref : work) {
    auto o = old.find(ref);
    auto n = resolved_.find(ref);
    const auto& ol = o == old.end() ? none : o->second;
    const auto& nl = n == resolved_.end() ? none : n->second;
    if (ol != nl && !freshRefs.contains(ref)) rows.push_back(Replay{ref, ol, nl});
  }
  return rows;
}

}  // namespace quorvan::engine
