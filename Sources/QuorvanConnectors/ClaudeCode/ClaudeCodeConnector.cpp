#include "QuorvanConnectors/ClaudeCode/ClaudeCodeConnector.h"

#include <algorithm>
#include <sys/stat.h>

#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanConnectors/ConfigFile/Transaction.h"
#include "QuorvanConnectors/ConnectorReceipt.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::connectors {

namespace {

const std::string kSeed = "{}\n";
const std::string kNothingNeeded = "nothing in this file needed changing";

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return engine::FileSeam::current().inspect(path, &st, true) == 0 && S_ISDIR(st.st_mode);
}

// One of the two files as read for a verb.
struct Loaded {
  std::string label;  // the path as the user knows it
  std::string path;   // where it really is
  FileRead read;                     // kind and reason; the bytes are moved out
  std::optional<std::string> bytes;  // absent: no file (or one that cannot be read)
  BlockFinding finding;
};

// The plan failed to produce a file's bytes: nothing is written.
struct PlanFailure {
  std::string file;
  std::string reason;
};

ConnectorOutcome refusedWith(std::vector<Observation> observations) {
  return ConnectorOutcome{ConnectorOutcome::Result::refused, std::move(observations), {}};
}

// Why a verb must not touch the files at all: a file that exists but cannot be read,
// or does not read as JSON, or repeats a key on the product's path.
std::vector<Observation> readingRefusal(const Loaded& settings, const Loaded& mcp) {
  std::vector<Observation> out;
  for (const Loaded* f : {&settings, &mcp}) {
    if (f->read.kind == FileRead::Kind::failed)
      out.push_back({f->label, "this file could not be read, so nothing was written — " + f->read.reason});
    else if (f->finding.kind == BlockFinding::Kind::unreadable)
      out.push_back({f->label, "this file did not read as JSON, so nothing was written — " + f->finding.reasons[0]});
  }
  return out;
}

bool parsesAsEmptyContainer(const std::string& bytes) {
  try {
    return JSONText::scan(bytes, JSONDialect::json, JSONText::keeping({})).isEmptyContainer();
  } catch (const JSONTextError&) {
    return false;
  }
}

TimePoint folderActivity(const std::string& folder) {
  TimePoint latest = TimePoint::min();
  auto mtime = [](const struct stat& st) {
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return TimePoint(std::chrono::duration_cast<Clock::duration>(since));
  };
  struct stat st {};
  if (engine::FileSeam::current().inspect(folder, &st, true) == 0) latest = mtime(st);
  if (auto names = engine::FileSeam::current().listFolder(folder)) {
    for (const auto& n : *names) {
      struct stat cst {};
      if (engine::FileSeam::current().inspect(folder + "/" + n, &cst, true) == 0) latest = std::max(latest, mtime(cst));
    }
  }
  return latest;
}

std::optional<std::string> resolve(const std::string& dir, const std::string& pending,
                                   const std::vector<std::string>& remaining, std::size_t from) {
  const std::string here = dir + "/" + pending;
  if (from >= remaining.size()) return isDirectory(here) ? std::optional<std::string>(here) : std::nullopt;
  const std::string& next = remaining[from];
  if (isDirectory(here))
    if (auto r = resolve(here, next, remaining, from + 1)) return r;
  return resolve(dir, pending + "-" + next, remaining, from + 1);
}

}  // namespace

ClaudeCodeConnector::ClaudeCodeConnector(const std::string& home, const std::string& dataHome,
                                         const std::string& installRoot)
    : ClaudeCodeConnector(ClaudeCodePaths::under(home, dataHome, installRoot, 3)) {}

ClaudeCodeConnector::ClaudeCodeConnector(ClaudeCodePaths paths, std::function<TimePoint()> now,
                                         std::function<void()> beforeRename)
    : paths_(std::move(paths)),
      hook_(paths_),
      mcp_(paths_),
      now_(now ? std::move(now) : [] { return Clock::now(); }),
      beforeRename_(std::move(beforeRename)) {}

const ConnectorIdentity& ClaudeCodeConnector::identity() const {
  static const ConnectorIdentity id{"claude-code", "Claude Code",
                                    "The Claude Code CLI and Claude Code in the desktop app.", "terminal"};
  return id;
}

namespace {

Loaded loadWith(const std::string& label, const std::function<BlockFinding(const std::optional<std::string>&)>& find) {
  Loaded f;
  f.label = label;
  f.path = ConfigPath::canonical(label);
  f.read = ConfigRead::read(f.path);
  if (f.read.present()) f.bytes = std::move(f.read.bytes);
  f.finding = f.read.kind == FileRead::Kind::failed ? BlockFinding::unreadable(f.read.reason) : find(f.bytes);
  return f;
}

void describe(const Loaded& f, const std::string& what, const std::string& command, std::vector<Observation>& out) {
  using K = BlockFinding::Kind;
  switch (f.finding.kind) {
    case K::unreadable:
      out.push_back({f.label, (f.read.kind == FileRead::Kind::failed ? "this file could not be read — "
                                                                      : "this file did not read as JSON — ") +
                                  f.finding.reasons[0]});
      break;
    case K::drifted:
      for (const auto& r : f.finding.reasons) out.push_back({f.label, "the Quorvan " + what + " here — " + r});
      break;
    case K::foreign:
      for (const auto& r : f.finding.reasons) out.push_back({f.label, r});
      break;
    case K::fileAbsent: out.push_back({f.label, "there is no file here"}); break;
    case K::absent: out.push_back({f.label, "this file holds no Quorvan " + what}); break;
    case K::connected: out.push_back({f.label, "the Quorvan " + what + " here runs " + command}); break;
  }
}

}  // namespace

ScanReport ClaudeCodeConnector::scan() const {
  const Loaded settings = loadWith(paths_.settingsFile, [&](const auto& b) { return hook_.find(b); });
  const Loaded mcp = loadWith(paths_.mcpFile, [&](const auto& b) { return mcp_.find(b); });
  if (!exists(paths_.configDirectory) && !exists(paths_.mcpFile))
    return ScanReport(identity(), ConnectorState::notFound,
                      {{paths_.configDirectory, "there is no directory here"}, {paths_.mcpFile, "there is no file here"}});
  std::vector<Observation> obs;
  describe(settings, "hook entry", paths_.hookCommand(), obs);
  describe(mcp, "MCP server entry", paths_.mcpCommand(), obs);
  return ScanReport(identity(), ScanJoin::state({settings.finding, mcp.finding}), obs);
}

ConnectorOutcome ClaudeCodeConnector::install() const {
  std::string label;
  for (int attempt = 0; attempt < planAttempts; ++attempt) {
    bool changed = false;
    auto outcome = installOnce(changed, label);
    if (!changed) return outcome;
  }
  return refusedWith({{label, "this file kept changing on disk while Quorvan was changing it, so nothing was written"}});
}

ConnectorOutcome ClaudeCodeConnector::remove() const {
  std::string label;
  for (int attempt = 0; attempt < planAttempts; ++attempt) {
    bool changed = false;
    auto outcome = removeOnce(changed, label);
    if (!changed) return outcome;
  }
  return refusedWith({{label, "this file kept changing on disk while Quorvan was changing it, so nothing was written"}});
}

ConnectorOutcome ClaudeCodeConnector::installOnce(bool& changedOnDisk, std::string& changedLabel) const {
  const bool hadConfigDirectory = exists(paths_.configDirectory);
  Loaded settings = loadWith(paths_.settingsFile, [&](const auto& b) { return hook_.find(b); });
  Loaded mcp = loadWith(paths_.mcpFile, [&](const auto& b) { return mcp_.find(b); });
  if (!hadConfigDirectory && !exists(paths_.mcpFile))
    return refusedWith({{paths_.configDirectory, "there is no Claude Code configuration here, so nothing was written"}});
  if (auto refusal = readingRefusal(settings, mcp); !refusal.empty()) return refusedWith(std::move(refusal));
  if (!hadConfigDirectory) {
    try {
      engine::PrivateFiles::createFolders(paths_.configDirectory, 0700);
    } catch (const Error&) {
      // The transaction then refuses the settings file, whose folder is missing.
    }
  }
  std::set<Created> created;
  if (!settings.bytes) created.insert(Created::settingsFile);
  if (!mcp.bytes) created.insert(Created::mcpFile);
  std::string settingsAfter, mcpAfter;
  try {
    try {
      auto planned = hook_.installed(settings.bytes ? *settings.bytes : kSeed);
      settingsAfter = std::move(planned.first);
      created.insert(planned.second.begin(), planned.second.end());
    } catch (const Error& e) {
      throw PlanFailure{settings.label, e.what()};
    }
    try {
      auto planned = mcp_.installed(mcp.bytes ? *mcp.bytes : kSeed);
      mcpAfter = std::move(planned.first);
      created.insert(planned.second.begin(), planned.second.end());
    } catch (const Error& e) {
      throw PlanFailure{mcp.label, e.what()};
    }
  } catch (const PlanFailure& f) {
    return refusedWith({{f.file, "nothing was written — " + f.reason}});
  }
  // A new file is planned in the folder as it is now (it may just have been made).
  std::vector<FileChange> changes;  // built by moving: the files can be several MB
  changes.reserve(2);
  changes.push_back(FileChange{settings.bytes ? settings.path : ConfigPath::canonical(settings.label), settings.label,
                               std::move(settings.bytes), std::move(settingsAfter)});
  changes.push_back(FileChange{mcp.path, mcp.label, std::move(mcp.bytes), std::move(mcpAfter)});
  const TransactionResult tx = Transaction::commit(changes, now_(), beforeRename_);
  switch (tx.kind) {
    case TransactionResult::Kind::changedOnDisk:
      changedOnDisk = true;
      changedLabel = tx.changedLabel;
      return {};
    case TransactionResult::Kind::refused: return refusedWith(tx.observations);
    case TransactionResult::Kind::unchanged:
      return {ConnectorOutcome::Result::unchanged,
              {{paths_.settingsFile, kNothingNeeded}, {paths_.mcpFile, kNothingNeeded}},
              {}};
    case TransactionResult::Kind::committed: break;
  }
  ConnectorOutcome out{ConnectorOutcome::Result::changed, tx.observations, tx.backups};
  ConnectorReceipt receipt = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
  receipt.created.insert(created.begin(), created.end());
  try {
    ReceiptStore(paths_.receiptFile).write(receipt);
  } catch (const std::exception& e) {
    out.observations.push_back(
        {paths_.receiptFile, std::string("the record of what was created was not written here — ") + e.what()});
  }
  for (const auto& c : changes)
    if (c.before != c.after) out.observations.push_back({c.label, "the Quorvan entry was written to this file"});
  for (const auto& c : changes)
    if (c.before == c.after) out.observations.push_back({c.label, kNothingNeeded});
  return out;
}

ConnectorOutcome ClaudeCodeConnector::removeOnce(bool& changedOnDisk, std::string& changedLabel) const {
  Loaded settings = loadWith(paths_.settingsFile, [&](const auto& b) { return hook_.find(b); });
  Loaded mcp = loadWith(paths_.mcpFile, [&](const auto& b) { return mcp_.find(b); });
  if (auto refusal = readingRefusal(settings, mcp); !refusal.empty()) return refusedWith(std::move(refusal));
  const std::set<Created> created = ConnectorReceipt::readOrEmpty(paths_.receiptFile).created;
  std::vector<Observation> planned;
  auto plan = [&](const Loaded& f, Created fileCase, const auto& editor) -> std::optional<std::string> {
    if (!f.bytes) return std::nullopt;
    std::pair<std::string, std::vector<std::string>> result;
    try {
      result = editor(*f.bytes);
    } catch (const Error& e) {
      throw PlanFailure{f.label, e.what()};
    }
    for (const auto& l : result.second) planned.push_back({f.label, l});
    if (parsesAsEmptyContainer(result.first)) {
      if (created.count(fileCase)) {
        planned.push_back({f.label, "this file was created when Quorvan connected and was removed"});
        return std::nullopt;
      }
      if (result.first != *f.bytes)
        planned.push_back({f.label, "this file is now empty and remains, because Quorvan did not create it"});
    }
    return std::move(result.first);
  };
  std::optional<std::string> settingsAfter, mcpAfter;
  try {
    settingsAfter = plan(settings, Created::settingsFile, [&](const std::string& b) { return hook_.removed(b, created); });
    mcpAfter = plan(mcp, Created::mcpFile, [&](const std::string& b) { return mcp_.removed(b, created); });
  } catch (const PlanFailure& f) {
    return refusedWith({{f.file, "nothing was written — " + f.reason}});
  }
  std::vector<FileChange> changes;
  changes.reserve(2);
  changes.push_back(FileChange{settings.path, settings.label, std::move(settings.bytes), std::move(settingsAfter)});
  changes.push_back(FileChange{mcp.path, mcp.label, std::move(mcp.bytes), std::move(mcpAfter)});
  const TransactionResult tx = Transaction::commit(changes, now_(), beforeRename_);
  switch (tx.kind) {
    case TransactionResult::Kind::changedOnDisk:
      changedOnDisk = true;
      changedLabel = tx.changedLabel;
      return {};
    case TransactionResult::Kind::refused: return refusedWith(tx.observations);
    case TransactionResult::Kind::unchanged:
      return {ConnectorOutcome::Result::unchanged,
              {{paths_.settingsFile, kNothingNeeded}, {paths_.mcpFile, kNothingNeeded}},
              {}};
    case TransactionResult::Kind::committed: break;
  }
  ReceiptStore(paths_.receiptFile).remove();
  ConnectorOutcome out{ConnectorOutcome::Result::changed, tx.observations, tx.backups};
  for (const auto& c : changes)
    if (c.before != c.after) out.observations.push_back({c.label, "the Quorvan entry was removed from this file"});
  for (const auto& c : changes)
    if (c.before == c.after) out.observations.push_back({c.label, kNothingNeeded});
  out.observations.insert(out.observations.end(), planned.begin(), planned.end());
  return out;
}

bool ClaudeCodeConnector::staleOwnWiring() const {
  if (scan().state != ConnectorState::drifted) return false;
  const FileRead read = ConfigRead::read(ConfigPath::canonical(paths_.settingsFile));
  if (!read.present()) return false;
  JSONNode root;
  try {
    root = JSONText::scan(read.bytes, JSONDialect::json, JSONText::keeping({"hooks"}));
  } catch (const JSONTextError&) {
    return false;
  }
  const auto sites = hook_.sites(root);
  if (sites.empty()) return false;
  for (const auto& s : sites) {
    auto exe = BundleCommand::hookExecutable(s.command, ClaudeCodePaths::harness);
    if (!exe) exe = s.command.substr(0, s.command.find(' '));
    if (*exe != paths_.hookBinary) return false;
  }
  struct stat st {};
  return ::stat(paths_.hookBinary.c_str(), &st) == 0;
}

ProjectReport ClaudeCodeConnector::projects() const {
  const std::string folder = paths_.projectsDirectory();
  ProjectReport report;
  report.source = folder;
  auto names = engine::FileSeam::current().listFolder(folder);
  if (names) {
    std::sort(names->begin(), names->end());
    for (const auto& n : *names) {
      const std::string dir = folder + "/" + n;
      if (!isDirectory(dir)) continue;
      report.projects.push_back(
          ConnectorProject{decodeProjectPath(n), folderActivity(dir), ConnectorMemoryFile::stat(dir + "/memory/MEMORY.md")});
    }
  }
  std::stable_sort(report.projects.begin(), report.projects.end(),
                   [](const auto& a, const auto& b) { return a.lastActivity > b.lastActivity; });
  if (report.projects.empty()) report.note = "no session store found";
  return report;
}

MemoryFileReport ClaudeCodeConnector::memoryFiles() const {
  MemoryFileReport report;
  if (auto global = ConnectorMemoryFile::stat(paths_.globalMemoryFile())) report.files.push_back(*global);
  for (auto& f : ConnectorMemoryFile::markdown(paths_.memoryDirectory())) report.files.push_back(std::move(f));
  return report;
}

std::string ClaudeCodeConnector::decodeProjectPath(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dash = name.find('-', start);
    parts.push_back(name.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
  // The search is exponential in the dashes; a name with very many is not searched.
  if (!parts.empty() && parts.size() <= 24)
    if (auto found = resolve("", parts.front(), parts, 1)) return *found;
  std::string joined;
  for (const auto& p : parts) joined += "/" + p;
  if (joined.empty()) joined = "/";
  return joined + " (decoded path not verified on disk)";
}

}  // namespace quorvan::connectors
