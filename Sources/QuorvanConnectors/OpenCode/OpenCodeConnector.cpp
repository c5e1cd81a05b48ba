#include "QuorvanConnectors/OpenCode/OpenCodeConnector.h"

#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanConnectors/ConfigFile/Transaction.h"
#include "QuorvanConnectors/HookCommand.h"
#include "QuorvanConnectors/OpenCode/OpenCodePlugin.h"
#include "QuorvanConnectors/OpenCode/OpenCodeSessionStore.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::connectors {

namespace {

const std::string kNothingNeeded = "nothing in this file needed changing";
const std::string kForeignPlugin = "a file of this name is here and this build did not write it";
const std::string kOtherBuild = "the plugin file here is not the one this build writes";
const JSONPath kEntry{JSONStep::key("mcp"), JSONStep::key("quorvan")};

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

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

bool oldStore(const std::string& db) {
  const auto w = OpenCodeSessionStore::writer(db);
  return w && *w != OpenCodeSessionStore::Writer::sessionV2;
}

void describe(const BlockFinding& f, const std::string& subject, const std::string& what, const std::string& command,
              std::vector<Observation>& out) {
  using K = BlockFinding::Kind;
  switch (f.kind) {
    case K::unreadable: out.push_back({subject, "this file did not read as JSON with comments — " + f.reasons[0]}); break;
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

bool emptyRoot(const std::string& bytes) {
  try {
    return JSONText::scan(bytes, JSONDialect::jsonWithComments).isEmptyContainer();
  } catch (const JSONTextError&) {
    return false;
  }
}

std::optional<std::vector<std::string>> listing(const std::string& folder) {
  return engine::FileSeam::current().listFolder(folder);
}

}  // namespace

OpenCodeConnector::OpenCodeConnector(OpenCodePaths paths, std::function<TimePoint()> now,
                                     std::function<void()> beforeRename)
    : paths_(std::move(paths)),
      mcp_(paths_),
      now_(now ? std::move(now) : [] { return Clock::now(); }),
      beforeRename_(std::move(beforeRename)) {}

const ConnectorIdentity& OpenCodeConnector::identity() const {
  static const ConnectorIdentity id{"opencode", "OpenCode", "The OpenCode desktop app and terminal.",
                                    "chevron.left.forwardslash.chevron.right"};
  return id;
}

ConnectorIdentity OpenCodeConnector::shownIdentity() const {
  ConnectorIdentity id = identity();
  if (oldStore(paths_.sessionDatabase()))
    id.detail = "Update OpenCode and open it once to use it with Quorvan.";
  else if (OpenCodeSessionStore::isOpenCode1StillUsed(paths_.sessionDatabase(), now_()))
    id.detail = "OpenCode 1 is still being used on this computer. Update it to use it with Quorvan.";
  return id;
}

BlockFinding OpenCodeConnector::pluginFinding(const std::optional<std::string>& bytes) const {
  if (!bytes) return BlockFinding::fileAbsent();
  const auto own = OpenCodePlugin::ownership(*bytes, paths_.hookBinary);
  if (!own) return BlockFinding::foreign({kForeignPlugin});
  if (*own == PluginOwnership::otherBuild) return BlockFinding::drifted({kOtherBuild});
  auto reasons = Drift::reasons(paths_.hookCommand(), paths_.hookCommand(), paths_.hookBinary);
  return reasons.empty() ? BlockFinding::connected() : BlockFinding::drifted(std::move(reasons));
}

ScanReport OpenCodeConnector::scan() const {
  if (!exists(paths_.configDirectory))
    return ScanReport(shownIdentity(), ConnectorState::notFound, {{paths_.configDirectory, "there is no directory here"}});
  const Loaded config = load(paths_.configFile), plugin = load(paths_.pluginFile);
  const bool createdByUs = ConnectorReceipt::readOrEmpty(paths_.receiptFile).created.count(Created::openCodeMCPEntry) > 0;
  const BlockFinding mf = config.read.kind == FileRead::Kind::failed ? BlockFinding::unreadable(config.read.reason)
                                                                     : mcp_.find(config.bytes, createdByUs);
  const BlockFinding pf = pluginFinding(plugin.bytes);
  std::vector<Observation> obs;
  describe(mf, paths_.configFile, "MCP server entry", paths_.mcpCommand(), obs);
  describe(pf, paths_.pluginFile, "plugin", paths_.hookCommand(), obs);
  return ScanReport(shownIdentity(), ScanJoin::state({mf, pf}), obs);
}

ConnectorOutcome OpenCodeConnector::install() const {
  return retrying(planAttempts, [this](bool& c, std::string& l) { return installOnce(c, l); });
}

ConnectorOutcome OpenCodeConnector::remove() const {
  return retrying(planAttempts, [this](bool& c, std::string& l) { return removeOnce(c, l); });
}

ConnectorOutcome OpenCodeConnector::installOnce(bool& changedOnDisk, std::string& changedLabel) const {
  if (oldStore(paths_.sessionDatabase()))
    return refusedWith({{paths_.sessionDatabase(), "this is OpenCode 1's session store; update OpenCode and open it "
                                                   "once, then tick it again. Nothing was written"}});
  if (!exists(paths_.configDirectory))
    return refusedWith({{paths_.configDirectory, "there is no OpenCode configuration here, so nothing was written"}});
  Loaded config = load(paths_.configFile), plugin = load(paths_.pluginFile);
  const ConnectorReceipt old = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
  const bool createdByUs = old.created.count(Created::openCodeMCPEntry) > 0;
  for (const Loaded* f : {&config, &plugin})
    if (f->read.kind == FileRead::Kind::failed)
      return refusedWith({{f->label, "this file could not be read, so nothing was written — " + f->read.reason}});
  if (config.bytes)
    if (auto r = mcp_.unreadableReason(*config.bytes))
      return refusedWith({{paths_.configFile, "this file did not read as JSON with comments, so nothing was written — " + *r}});
  if (config.bytes)
    if (auto r = mcp_.refusalReason(*config.bytes, createdByUs))
      return refusedWith({{paths_.configFile, "nothing was written — " + *r}});
  const BlockFinding pf = pluginFinding(plugin.bytes);
  if (pf.kind == BlockFinding::Kind::foreign)
    return refusedWith({{paths_.pluginFile, kForeignPlugin + ", so nothing was written"}});
  std::set<Created> created;
  std::set<Adopted> adopted;
  if (!config.bytes) created.insert(Created::openCodeConfigFile);
  if (!plugin.bytes) created.insert(Created::openCodePluginFile);
  const std::string source = config.bytes ? *config.bytes : OpenCodeMCP::seed();
  OpenCodeMCP::Installed m;
  std::vector<Observation> notes;
  std::optional<Observation> switchedOff;
  try {
    const JSONNode root = JSONText::scan(source, JSONDialect::jsonWithComments);
    if (root.node(kEntry)) {
      if (OpenCodeMCP::isAdoptableShell(source)) adopted.insert(Adopted::openCodeMCPEntryShell);
    } else {
      created.insert(Created::openCodeMCPEntry);
    }
    m = mcp_.installed(source);
    const JSONNode after = JSONText::scan(m.bytes, JSONDialect::jsonWithComments);
    if (const JSONNode* e = after.node(kEntry); e && OpenCodeMCP::isSwitchedOff(*e))
      switchedOff = Observation{paths_.configFile, "the Quorvan MCP entry here is switched off, so OpenCode does not start it"};
  } catch (const Error& e) {
    return refusedWith({{paths_.configFile, std::string("nothing was written — ") + e.what()}});
  }
  created.insert(m.created.begin(), m.created.end());
  if (m.commentsReplaced > 0)
    notes.push_back({paths_.configFile, std::to_string(m.commentsReplaced) +
                                            (m.commentsReplaced == 1 ? " comment line" : " comment lines") +
                                            " inside the Quorvan entry here " + (m.commentsReplaced == 1 ? "was" : "were") +
                                            " written over"});
  if (pf.kind == BlockFinding::Kind::drifted && pf.reasons == std::vector<std::string>{kOtherBuild})
    notes.push_back({paths_.pluginFile, "the plugin file here was written by another Quorvan build and was replaced"});
  std::vector<FileChange> changes;
  changes.push_back(FileChange{config.path, config.label, std::move(config.bytes), std::move(m.bytes)});
  const std::string pluginText = OpenCodePlugin::source(paths_.hookBinary);
  const bool pluginChanges = plugin.bytes != pluginText;
  changes.push_back(FileChange{plugin.path, plugin.label, std::move(plugin.bytes), pluginText});
  bool madeFolder = false;
  if (pluginChanges && !exists(paths_.pluginsDirectory)) {
    try {
      engine::PrivateFiles::createFolders(paths_.pluginsDirectory, 0755);
    } catch (const std::exception& e) {
      return refusedWith({{paths_.pluginsDirectory, std::string("this folder was not made, so nothing was written — ") + e.what()}});
    }
    madeFolder = true;
    created.insert(Created::openCodePluginsDirectory);
    changes.back().path = ConfigPath::canonical(paths_.pluginFile);
  }
  const auto undo = [&] {
    if (madeFolder) ::rmdir(paths_.pluginsDirectory.c_str());  // only succeeds while still empty
  };
  const TransactionResult tx = Transaction::commit(changes, now_(), beforeRename_);
  switch (tx.kind) {
    case TransactionResult::Kind::changedOnDisk:
      undo();
      changedOnDisk = true;
      changedLabel = tx.changedLabel;
      return {};
    case TransactionResult::Kind::refused: undo(); return refusedWith(tx.observations);
    case TransactionResult::Kind::unchanged: {
      undo();
      ConnectorOutcome out{ConnectorOutcome::Result::unchanged,
                           {{paths_.configFile, kNothingNeeded}, {paths_.pluginFile, kNothingNeeded}}, {}};
      if (switchedOff) out.observations.push_back(*switchedOff);
      return out;
    }
    case TransactionResult::Kind::committed: break;
  }
  ConnectorOutcome out{ConnectorOutcome::Result::changed, tx.observations, tx.backups};
  ConnectorReceipt receipt = old;
  receipt.created.insert(created.begin(), created.end());
  receipt.adopted.insert(adopted.begin(), adopted.end());
  try {
    ReceiptStore(paths_.receiptFile).write(receipt);
  } catch (const std::exception& e) {
    out.observations.push_back(
        {paths_.receiptFile, std::string("the record of what was created was not written here — ") + e.what()});
  }
  const auto isPlugin = [](const FileChange& c) { return c.label.size() > 3 && c.label.compare(c.label.size() - 3, 3, ".js") == 0; };
  for (const auto& c : changes)
    if (c.before != c.after)
      out.observations.push_back({c.label, isPlugin(c) ? "the Quorvan plugin was written to this file"
                                                       : "the Quorvan MCP server entry was written to this file"});
  for (const auto& c : changes)
    if (c.before == c.after) out.observations.push_back({c.label, kNothingNeeded});
  out.observations.insert(out.observations.end(), notes.begin(), notes.end());
  if (switchedOff) out.observations.push_back(*switchedOff);
  return out;
}

ConnectorOutcome OpenCodeConnector::removeOnce(bool& changedOnDisk, std::string& changedLabel) const {
  Loaded config = load(paths_.configFile), plugin = load(paths_.pluginFile);
  const ConnectorReceipt receipt = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
  for (const Loaded* f : {&config, &plugin})
    if (f->read.kind == FileRead::Kind::failed)
      return refusedWith({{f->label, "this file could not be read, so nothing was written — " + f->read.reason}});
  if (config.bytes)
    if (auto r = mcp_.unreadableReason(*config.bytes))
      return refusedWith({{paths_.configFile, "this file did not read as JSON with comments, so nothing was written — " + *r}});
  const auto pluginOwn = plugin.bytes ? OpenCodePlugin::ownership(*plugin.bytes, paths_.hookBinary) : std::nullopt;
  if (config.bytes)
    if (auto r = mcp_.refusalReason(*config.bytes, receipt.created.count(Created::openCodeMCPEntry) > 0)) {
      auto out = refusedWith({{paths_.configFile, "nothing was written — " + *r}});
      if (pluginOwn)
        out.observations.push_back({paths_.pluginFile, "the Quorvan plugin here is still in place and still runs " +
                                                           paths_.hookCommand()});
      return out;
    }
  std::vector<Observation> notes;
  std::optional<Observation> foreignNote;
  std::optional<std::string> configAfter;
  if (config.bytes) {
    std::pair<std::string, std::vector<std::string>> r;
    try {
      r = mcp_.removed(*config.bytes, receipt.created, receipt.adopted);
    } catch (const Error& e) {
      return refusedWith({{paths_.configFile, std::string("nothing was written — ") + e.what()}});
    }
    for (const auto& l : r.second) notes.push_back({paths_.configFile, l});
    configAfter = std::move(r.first);
    if (emptyRoot(*configAfter)) {
      if (receipt.created.count(Created::openCodeConfigFile)) {
        configAfter.reset();
        notes.push_back({paths_.configFile, "this file was created when Quorvan connected and was removed"});
      } else if (*configAfter != *config.bytes) {
        notes.push_back({paths_.configFile, "this file is now empty and remains, because Quorvan did not create it"});
      }
    }
  }
  std::optional<std::string> pluginAfter = plugin.bytes;
  if (plugin.bytes && pluginOwn) {
    pluginAfter.reset();
    notes.push_back({paths_.pluginFile, "this file was created when Quorvan connected and was removed"});
  } else if (plugin.bytes) {
    foreignNote = Observation{paths_.pluginFile, kForeignPlugin + ", and it was left as it is"};
  }
  std::vector<FileChange> changes;
  changes.push_back(FileChange{config.path, config.label, std::move(config.bytes), std::move(configAfter)});
  changes.push_back(FileChange{plugin.path, plugin.label, std::move(plugin.bytes), std::move(pluginAfter)});
  const TransactionResult tx = Transaction::commit(changes, now_(), beforeRename_);
  switch (tx.kind) {
    case TransactionResult::Kind::changedOnDisk:
      changedOnDisk = true;
      changedLabel = tx.changedLabel;
      return {};
    case TransactionResult::Kind::refused: {
      auto out = refusedWith(tx.observations);
      if (foreignNote) out.observations.push_back(*foreignNote);
      return out;
    }
    case TransactionResult::Kind::unchanged: {
      ConnectorOutcome out{ConnectorOutcome::Result::unchanged,
                           {{paths_.configFile, kNothingNeeded}, {paths_.pluginFile, kNothingNeeded}}, {}};
      if (foreignNote) out.observations.push_back(*foreignNote);
      return out;
    }
    case TransactionResult::Kind::committed: break;
  }
  if (receipt.created.count(Created::openCodePluginsDirectory)) {
    const auto names = listing(paths_.pluginsDirectory);
    if (names && names->empty() && ::rmdir(paths_.pluginsDirectory.c_str()) == 0) {
      notes.push_back({paths_.pluginsDirectory, "this folder was created when Quorvan connected and was removed"});
    } else {
      bool onlyBackups = names && !names->empty();
      for (const auto& n : names ? *names : std::vector<std::string>{})
        onlyBackups = onlyBackups && n.rfind("quorvan.js.quorvan-backup", 0) == 0;
      notes.push_back({paths_.pluginsDirectory, onlyBackups
                                                    ? "this folder holds the copy of the plugin that was made here first and remains"
                                                    : "this folder holds other files and remains"});
    }
  }
  ReceiptStore(paths_.receiptFile).remove();
  ConnectorOutcome out{ConnectorOutcome::Result::changed, tx.observations, tx.backups};
  const auto isPlugin = [](const FileChange& c) { return c.label.size() > 3 && c.label.compare(c.label.size() - 3, 3, ".js") == 0; };
  for (const auto& c : changes)
    if (c.before != c.after)
      out.observations.push_back({c.label, isPlugin(c) ? "the Quorvan plugin was removed from this file"
                                                       : "the Quorvan MCP server entry was removed from this file"});
  for (const auto& c : changes)
    if (c.before == c.after) out.observations.push_back({c.label, kNothingNeeded});
  out.observations.insert(out.observations.end(), notes.begin(), notes.end());
  if (foreignNote) out.observations.push_back(*foreignNote);
  return out;
}

bool OpenCodeConnector::staleOwnWiring() const {
  if (oldStore(paths_.sessionDatabase())) return false;
  const FileRead plugin = ConfigRead::read(ConfigPath::canonical(paths_.pluginFile));
  if (!plugin.present()) return false;
  if (OpenCodePlugin::ownership(plugin.bytes, paths_.hookBinary) != PluginOwnership::otherBuild) return false;
  if (pluginFinding(plugin.bytes).kind != BlockFinding::Kind::drifted) return false;
  const std::string line = "\nconst HOOK = " + JSONLiteral::quote(paths_.hookBinary) + "\n";
  if (plugin.bytes.find(line) == std::string::npos) return false;
  const FileRead config = ConfigRead::read(ConfigPath::canonical(paths_.configFile));
  if (!config.present()) return false;
  try {
    const JSONNode root = JSONText::scan(config.bytes, JSONDialect::jsonWithComments);
    const JSONNode* e = root.node(kEntry);
    if (!e || OpenCodeMCP::statedCommand(*e) != paths_.mcpBinary) return false;
  } catch (const JSONTextError&) {
    return false;
  }
  return exists(paths_.hookBinary);
}

ProjectReport OpenCodeConnector::projects() const {
  ProjectReport report;
  report.source = paths_.sessionDatabase();
  auto read = OpenCodeSessionStore::read(paths_.sessionDatabase());
  report.projects = std::move(read.projects);
  if (read.failure)
    report.note = "session store present (" + paths_.sessionDatabase() + ") but not read — " + *read.failure;
  else if (report.projects.empty())
    report.note = "the session store records no projects yet";
  return report;
}

MemoryFileReport OpenCodeConnector::memoryFiles() const {
  MemoryFileReport report;
  for (const auto& p : {paths_.configAgentsFile(), paths_.homeAgentsFile})
    if (auto f = ConnectorMemoryFile::stat(p)) report.files.push_back(*f);
  return report;
}

}  // namespace quorvan::connectors
