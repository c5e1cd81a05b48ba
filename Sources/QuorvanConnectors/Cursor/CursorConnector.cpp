#include "QuorvanConnectors/Cursor/CursorConnector.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanConnectors/ConfigFile/Transaction.h"
#include "QuorvanConnectors/Cursor/CursorVersion.h"
#include "QuorvanFoundations/FileSeam.h"

namespace quorvan::connectors {

namespace {

const std::string kNothingNeeded = "nothing in this file needed changing";

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

struct PlanFailure {
  std::string file;
  std::string reason;
};

ConnectorOutcome refusedWith(std::vector<Observation> observations) {
  return ConnectorOutcome{ConnectorOutcome::Result::refused, std::move(observations), {}};
}

struct Loaded {
  std::string label, path;
  FileRead read;
  std::optional<std::string> bytes;
};

Loaded load(const std::string& label) {
  Loaded f{label, ConfigPath::canonical(label), {}, {}};
  f.read = ConfigRead::read(f.path);
  if (f.read.present()) f.bytes = std::move(f.read.bytes);
  return f;
}

void describe(const BlockFinding& f, const std::string& subject, const std::string& what, const std::string& command,
              std::vector<Observation>& out) {
  using K = BlockFinding::Kind;
  switch (f.kind) {
    case K::unreadable: out.push_back({subject, "this file did not read as JSON — " + f.reasons[0]}); break;
    case K::drifted:
      for (const auto& r : f.reasons) out.push_back({subject, "the Quorvan " + what + " here — " + r});
      break;
    case K::foreign:
      for (const auto& r : f.reasons) out.push_back({subject, r});
      break;
    case K::fileAbsent: out.push_back({subject, "there is no file here"}); break;
    case K::absent: out.push_back({subject, "this file holds no Quorvan " + what}); break;
    case K::connected: out.push_back({subject, "the Quorvan " + what + " here runs " + command}); break;
  }
}

std::optional<JSONNode> parsed(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  try {
    return JSONText::scan(*bytes, JSONDialect::json);
  } catch (const JSONTextError&) {
    return std::nullopt;
  }
}

bool emptyJSONContainer(const std::string& bytes) {
  const auto root = parsed(bytes);
  return root && root->isEmptyContainer();
}

template <typename Once>
ConnectorOutcome retrying(int attempts, const Once& once) {
  std::string label;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    bool changed = false;
    auto outcome = once(changed, label);
    if (!changed) return outcome;
  }
  return refusedWith({{label, "this file kept changing on disk while Quorvan was changing it, so nothing was written"}});
}

}  // namespace

CursorConnector::CursorConnector(CursorPaths paths, std::function<TimePoint()> now, std::function<void()> beforeRename)
    : paths_(std::move(paths)),
      hook_(paths_),
      mcp_(paths_),
      now_(now ? std::move(now) : [] { return Clock::now(); }),
      beforeRename_(std::move(beforeRename)) {}

const ConnectorIdentity& CursorConnector::identity() const {
  static const ConnectorIdentity id{"cursor", "Cursor", "The Cursor editor, its agent view, and the terminal agent.",
                                    "cursorarrow.rays"};
  return id;
}

std::string CursorConnector::list(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

std::vector<Observation> CursorConnector::warnings() const {
  std::vector<Observation> out;
  const auto receipt = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
  if (receipt.appVersion)
    if (auto now = CursorVersion::read(paths_.cursorApp); now && *now != *receipt.appVersion)
      out.push_back({*paths_.cursorApp, "Cursor is now " + *now +
                                            "; the Quorvan hook entry on this computer was proven against " +
                                            *receipt.appVersion});
  // Cursor also runs Claude Code's user hooks, mapping UserPromptSubmit onto its own
  // beforeSubmitPrompt, so a product entry there fires a second time in Cursor.
  const FileRead claude = ConfigRead::read(ConfigPath::canonical(paths_.claudeSettingsFile));
  const auto root = parsed(claude.content());
  const JSONNode* ups = root ? root->node({JSONStep::key("hooks"), JSONStep::key("UserPromptSubmit")}) : nullptr;
  if (!ups || !ups->isArray()) return out;
  const std::string cursorCommand = ShellWord::quoted(paths_.hookBinary) + " --harness cursor";
  const std::string claudeCommand = ShellWord::quoted(paths_.hookBinary) + " --harness claude-code";
  // Claude Code's lines carry a slot; the harness is what tells whose entry it is.
  const auto spelled = [](const std::string& c, const std::string& current) {
    const auto all = HookCommand::spellings(current);
    return std::find(all.begin(), all.end(), BundleCommand::withoutSlot(c)) != all.end();
  };
  for (const auto& group : ups->elements) {
    const JSONMember* list = group.isObject() ? group.member("hooks") : nullptr;
    if (!list || !list->value.isArray()) continue;
    for (const auto& en : list->value.elements) {
      const JSONMember* cmd = en.isObject() ? en.member("command") : nullptr;
      if (!cmd || !cmd->value.isString()) continue;
      const std::string& c = cmd->value.text;
      std::optional<std::string> ending;
      if (spelled(c, cursorCommand)) {
        ending = "";
      } else if (spelled(c, claudeCommand)) {
        ending = "; Cursor runs this entry too; it stays silent there, because Cursor's own entry serves each prompt";
      } else if (auto script = HookCommand::legacyScriptPath(c)) {
        const std::string name = ConfigPath::nameOf(*script);
        if (name == "quorvan-hook.py" || name == "rules-hook.py" || name == "prime-hook.py")
          ending = ", and that entry answers in Claude Code's envelope, which carries no continue key";
      }
      if (ending) {
        out.push_back({paths_.claudeSettingsFile,
                       "a Quorvan hook entry is under UserPromptSubmit in this file too, which Cursor maps onto its "
                       "own beforeSubmitPrompt event" + *ending});
        return out;
      }
    }
  }
  return out;
}

ScanReport CursorConnector::scan() const {
  const Loaded hooks = load(paths_.hooksFile), mcp = load(paths_.mcpFile);
  const BlockFinding hf = hooks.read.kind == FileRead::Kind::failed ? BlockFinding::unreadable(hooks.read.reason)
                                                                    : hook_.find(hooks.bytes);
  const BlockFinding mf = mcp.read.kind == FileRead::Kind::failed ? BlockFinding::unreadable(mcp.read.reason)
                                                                  : mcp_.find(mcp.bytes);
  if (!exists(paths_.configDirectory))
    return ScanReport(identity(), ConnectorState::notFound, {{paths_.configDirectory, "there is no directory here"}});
  std::vector<Observation> obs;
  describe(hf, paths_.hooksFile, "hook entry", paths_.hookCommand(), obs);
  describe(mf, paths_.mcpFile, "MCP server entry", paths_.mcpCommand(), obs);
  if (const auto root = parsed(hooks.bytes); root && !hook_.sites(*root).empty())
    for (auto& w : warnings()) obs.push_back(std::move(w));
  return ScanReport(identity(), ScanJoin::state({hf, mf}), obs);
}

namespace {

std::optional<ConnectorOutcome> readingRefusal(const Loaded& hooks, const Loaded& mcp, const CursorHook& hook,
                                               const CursorMCP& server) {
  std::vector<Observation> out;
  const std::pair<const Loaded*, std::optional<std::string>> files[] = {
      {&hooks, hooks.bytes ? hook.unreadableReason(*hooks.bytes) : std::nullopt},
      {&mcp, mcp.bytes ? server.unreadableReason(*mcp.bytes) : std::nullopt}};
  for (const auto& [f, reason] : files) {
    if (f->read.kind == FileRead::Kind::failed)
      out.push_back({f->label, "this file could not be read, so nothing was written — " + f->read.reason});
    else if (reason)
      out.push_back({f->label, "this file did not read as JSON, so nothing was written — " + *reason});
  }
  if (out.empty()) return std::nullopt;
  return refusedWith(std::move(out));
}

}  // namespace

ConnectorOutcome CursorConnector::install() const {
  return retrying(planAttempts, [this](bool& c, std::string& l) { return installOnce(c, l); });
}

ConnectorOutcome CursorConnector::remove() const {
  return retrying(planAttempts, [this](bool& c, std::string& l) { return removeOnce(c, l); });
}

ConnectorOutcome CursorConnector::installOnce(bool& changedOnDisk, std::string& changedLabel) const {
  if (!exists(paths_.configDirectory))
    return refusedWith({{paths_.configDirectory, "there is no Cursor configuration here, so nothing was written"}});
  Loaded hooks = load(paths_.hooksFile), mcp = load(paths_.mcpFile);
  if (auto r = readingRefusal(hooks, mcp, hook_, mcp_)) return *r;
  if (const auto root = parsed(hooks.bytes))
    if (auto v = CursorHook::version(*root, *hooks.bytes); v.kind == CursorHooksVersion::Kind::other)
      return refusedWith({{paths_.hooksFile, "this file states hooks configuration version " + v.text +
                                                 ", which this build has not read, so nothing was written"}});
  std::set<Created> created;
  if (!hooks.bytes) created.insert(Created::cursorHooksFile);
  if (!mcp.bytes) created.insert(Created::cursorMCPFile);
  CursorHook::Installed h;
  std::pair<std::string, std::set<Created>> m;
  try {
    try {
      h = hook_.installed(hooks.bytes ? *hooks.bytes : CursorHook::seed());
    } catch (const Error& e) {
      throw PlanFailure{paths_.hooksFile, e.what()};
    }
    try {
      m = mcp_.installed(mcp.bytes ? *mcp.bytes : CursorMCP::seed());
    } catch (const Error& e) {
      throw PlanFailure{paths_.mcpFile, e.what()};
    }
  } catch (const PlanFailure& p) {
    return refusedWith({{p.file, "nothing was written — " + p.reason}});
  }
  created.insert(h.created.begin(), h.created.end());
  created.insert(m.second.begin(), m.second.end());
  std::vector<FileChange> changes;
  changes.push_back(FileChange{hooks.path, hooks.label, std::move(hooks.bytes), std::move(h.bytes)});
  changes.push_back(FileChange{mcp.path, mcp.label, std::move(mcp.bytes), std::move(m.first)});
  const TransactionResult tx = Transaction::commit(changes, now_(), beforeRename_);
  switch (tx.kind) {
    case TransactionResult::Kind::changedOnDisk:
      changedOnDisk = true;
      changedLabel = tx.changedLabel;
      return {};
    case TransactionResult::Kind::refused: return refusedWith(tx.observations);
    case TransactionResult::Kind::unchanged:
      return {ConnectorOutcome::Result::unchanged, {{paths_.hooksFile, kNothingNeeded}, {paths_.mcpFile, kNothingNeeded}}, {}};
    case TransactionResult::Kind::committed: break;
  }
  ConnectorOutcome out{ConnectorOutcome::Result::changed, tx.observations, tx.backups};
  ConnectorReceipt receipt = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
  receipt.created.insert(created.begin(), created.end());
  if (auto v = CursorVersion::read(paths_.cursorApp)) receipt.appVersion = *v;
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
  if (!h.replaced.empty())
    out.observations.push_back({paths_.hooksFile, list(h.replaced) + " on the Quorvan entry here " +
                                                      (h.replaced.size() == 1 ? "was" : "were") +
                                                      " replaced with the proven shape"});
  return out;
}

ConnectorOutcome CursorConnector::removeOnce(bool& changedOnDisk, std::string& changedLabel) const {
  Loaded hooks = load(paths_.hooksFile), mcp = load(paths_.mcpFile);
  if (auto r = readingRefusal(hooks, mcp, hook_, mcp_)) return *r;
  const std::set<Created> created = ConnectorReceipt::readOrEmpty(paths_.receiptFile).created;
  std::vector<Observation> notes;
  std::optional<std::string> hooksAfter, mcpAfter;
  try {
    if (hooks.bytes) {
      if (const auto root = parsed(hooks.bytes))
        if (auto v = CursorHook::version(*root, *hooks.bytes); v.kind == CursorHooksVersion::Kind::other)
          notes.push_back({paths_.hooksFile, "this file states hooks configuration version " + v.text +
                                                 ", and only the Quorvan entry was taken out of it"});
      std::pair<std::string, std::vector<std::string>> r;
      try {
        r = hook_.removed(*hooks.bytes, created);
      } catch (const Error& e) {
        throw PlanFailure{paths_.hooksFile, e.what()};
      }
      for (const auto& l : r.second) notes.push_back({paths_.hooksFile, l});
      hooksAfter = std::move(r.first);
      if (CursorHook::isSeedResidue(*hooksAfter)) {
        if (created.count(Created::cursorHooksFile)) {
          notes.push_back({paths_.hooksFile, "this file was created when Quorvan connected and was removed"});
          hooksAfter.reset();
        } else if (*hooksAfter != *hooks.bytes) {
          notes.push_back({paths_.hooksFile, "this file now holds no hooks and remains, because Quorvan did not create it"});
        }
      }
    }
    if (mcp.bytes) {
      std::pair<std::string, std::vector<std::string>> r;
      try {
        r = mcp_.removed(*mcp.bytes, created);
      } catch (const Error& e) {
        throw PlanFailure{paths_.mcpFile, e.what()};
      }
      for (const auto& l : r.second) notes.push_back({paths_.mcpFile, l});
      mcpAfter = std::move(r.first);
      if (emptyJSONContainer(*mcpAfter)) {
        if (created.count(Created::cursorMCPFile)) {
          notes.push_back({paths_.mcpFile, "this file was created when Quorvan connected and was removed"});
          mcpAfter.reset();
        } else if (*mcpAfter != *mcp.bytes) {
          notes.push_back({paths_.mcpFile, "this file is now empty and remains, because Quorvan did not create it"});
        }
      }
    }
  } catch (const PlanFailure& p) {
    return refusedWith({{p.file, "nothing was written — " + p.reason}});
  }
  std::vector<FileChange> changes;
  changes.push_back(FileChange{hooks.path, hooks.label, std::move(hooks.bytes), std::move(hooksAfter)});
  changes.push_back(FileChange{mcp.path, mcp.label, std::move(mcp.bytes), std::move(mcpAfter)});
  const TransactionResult tx = Transaction::commit(changes, now_(), beforeRename_);
  switch (tx.kind) {
    case TransactionResult::Kind::changedOnDisk:
      changedOnDisk = true;
      changedLabel = tx.changedLabel;
      return {};
    case TransactionResult::Kind::refused: return refusedWith(tx.observations);
    case TransactionResult::Kind::unchanged:
      return {ConnectorOutcome::Result::unchanged, {{paths_.hooksFile, kNothingNeeded}, {paths_.mcpFile, kNothingNeeded}}, {}};
    case TransactionResult::Kind::committed: break;
  }
  ReceiptStore(paths_.receiptFile).remove();
  ConnectorOutcome out{ConnectorOutcome::Result::changed, tx.observations, tx.backups};
  for (const auto& c : changes)
    if (c.before != c.after) out.observations.push_back({c.label, "the Quorvan entry was removed from this file"});
  for (const auto& c : changes)
    if (c.before == c.after) out.observations.push_back({c.label, kNothingNeeded});
  out.observations.insert(out.observations.end(), notes.begin(), notes.end());
  return out;
}

bool CursorConnector::staleOwnWiring() const {
  if (scan().state != ConnectorState::drifted) return false;
  const FileRead read = ConfigRead::read(ConfigPath::canonical(paths_.hooksFile));
  const auto root = parsed(read.content());
  if (!root) return false;
  const auto sites = hook_.sites(*root);
  if (sites.empty()) return false;
  for (const auto& s : sites) {
    auto exe = BundleCommand::hookExecutable(s.command, CursorPaths::harness);
    if (!exe) exe = s.command.substr(0, s.command.find(' '));
    if (*exe != paths_.hookBinary) return false;
  }
  return exists(paths_.hookBinary);
}

namespace {

std::optional<std::string> folderPath(const std::string& workspaceJSON) {
  const FileRead r = ConfigRead::read(workspaceJSON, 1 << 20);
  const auto root = parsed(r.content());
  const JSONMember* folder = root && root->isObject() ? root->member("folder") : nullptr;
  if (!folder || !folder->value.isString()) return std::nullopt;
  const std::string& url = folder->value.text;
  if (url.rfind("file://", 0) != 0) return std::nullopt;
  std::string path = url.substr(7);
  if (path.empty() || path.front() != '/') return std::nullopt;  // a host part is not a local folder
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

TimePoint lastActivity(const std::string& folder) {
  auto mtime = [](const struct stat& st) {
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return TimePoint(std::chrono::duration_cast<Clock::duration>(since));
  };
  TimePoint latest = TimePoint::min();
  struct stat st {};
  if (engine::FileSeam::current().inspect(folder, &st, true) == 0) latest = mtime(st);
  if (auto names = engine::FileSeam::current().listFolder(folder))
    for (const auto& n : *names) {
      struct stat cst {};
      if (engine::FileSeam::current().inspect(folder + "/" + n, &cst, true) == 0) latest = std::max(latest, mtime(cst));
    }
  return latest;
}

}  // namespace

ProjectReport CursorConnector::projects() const {
  ProjectReport report;
  report.source = paths_.workspaceStorageDirectory;
  auto names = engine::FileSeam::current().listFolder(paths_.workspaceStorageDirectory);
  if (!names || names->empty()) {
    report.note = "no workspace store found";
    return report;
  }
  std::sort(names->begin(), names->end());
  int undecoded = 0;
  for (const auto& n : *names) {
    const std::string dir = paths_.workspaceStorageDirectory + "/" + n;
    struct stat st {};
    if (engine::FileSeam::current().inspect(dir, &st, true) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (auto p = folderPath(dir + "/workspace.json"))
      report.projects.push_back(ConnectorProject{*p, lastActivity(dir), std::nullopt});
    else
      ++undecoded;
  }
  std::stable_sort(report.projects.begin(), report.projects.end(),
                   [](const auto& a, const auto& b) { return a.lastActivity > b.lastActivity; });
  if (undecoded == 1) report.note = "1 workspace entry names no project folder and was not decoded";
  if (undecoded > 1)
    report.note = std::to_string(undecoded) + " workspace entries name no project folder and were not decoded";
  if (report.projects.empty() && undecoded == 0) report.note = "no workspace store found";
  return report;
}

MemoryFileReport CursorConnector::memoryFiles() const {
  return MemoryFileReport{ConnectorMemoryFile::markdown(paths_.rulesDirectory())};
}

}  // namespace quorvan::connectors
