#include "QuorvanConnectors/OpenCode/OpenCodeConnector.h"

#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanConnectors/HookCommand.h"
#include "QuorvanConnectors/OpenCode/OpenCodePlugin.h"
#include "QuorvanConnectors/OpenCode/OpenCodeSessionStore.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::connectors {

using namespace ConnectorVerb;

namespace {

const std::string kForeignPlugin = "a file of this name is here and this build did not write it";
const std::string kOtherBuild = "the plugin file here is not the one this build writes";
const JSONPath kEntry{JSONStep::key("mcp"), JSONStep::key("quorvan")};

bool oldStore(const std::string& db) {
  const auto w = OpenCodeSessionStore::writer(db);
  return w && *w != OpenCodeSessionStore::Writer::sessionV2;
}

// Why a verb must not touch the files: the first that cannot be read, else a
// configuration that does not read as JSON with comments.
std::optional<ConnectorOutcome> readingRefusal(const LoadedFile& config, const LoadedFile& plugin,
                                               const OpenCodeMCP& mcp) {
  for (const LoadedFile* f : {&config, &plugin})
    if (f->failed()) return refusedWith({couldNotRead(*f)});
  std::vector<Observation> out;
  ConnectorVerb::readingRefusal(config, config.bytes ? mcp.unreadableReason(*config.bytes) : std::nullopt,
                                "JSON with comments", out);
  if (out.empty()) return std::nullopt;
  return refusedWith(std::move(out));
}

// What a verb did to one of the two files: the plugin file, or the configuration's entry.
std::function<std::string(const FileChange&)> didTo(const std::string& how) {
  return [how](const FileChange& c) {
    const bool plugin = c.label.size() > 3 && c.label.compare(c.label.size() - 3, 3, ".js") == 0;
    return (plugin ? "the Quorvan plugin was " : "the Quorvan MCP server entry was ") + how;
  };
}

}  // namespace

OpenCodeConnector::OpenCodeConnector(OpenCodePaths paths, std::function<TimePoint()> now,
                                     std::function<void()> beforeRename)
    : FileConnector(std::move(now), std::move(beforeRename)), paths_(std::move(paths)), mcp_(paths_) {}

const ConnectorIdentity& OpenCodeConnector::identity() const {
  static const ConnectorIdentity id{"opencode", "OpenCode", "The OpenCode desktop app and terminal.",
                                    "chevron.left.forwardslash.chevron.right"};
  return id;
}

ConnectorIdentity OpenCodeConnector::shownIdentity() const {
  ConnectorIdentity id = identity();
  if (oldStore(paths_.sessionDatabase()))
    id.detail = "Update OpenCode and open it once to use it with Quorvan.";
  else if (OpenCodeSessionStore::isOpenCode1StillUsed(paths_.sessionDatabase(), now()))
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
  const LoadedFile config = LoadedFile::of(paths_.configFile), plugin = LoadedFile::of(paths_.pluginFile);
  const bool createdByUs = ConnectorReceipt::readOrEmpty(paths_.receiptFile).created.count(Created::openCodeMCPEntry) > 0;
  const BlockFinding mf = config.findingBy([&](const auto& b) { return mcp_.find(b, createdByUs); });
  const BlockFinding pf = pluginFinding(plugin.bytes);
  std::vector<Observation> obs;
  const std::string unreadable = "this file did not read as JSON with comments";
  describe(mf, paths_.configFile, unreadable, "MCP server entry", paths_.mcpCommand(), obs);
  describe(pf, paths_.pluginFile, unreadable, "plugin", paths_.hookCommand(), obs);
  return ScanReport(shownIdentity(), ScanJoin::state({mf, pf}), obs);
}

ConnectorOutcome OpenCodeConnector::installOnce(Attempt& attempt) const {
  if (oldStore(paths_.sessionDatabase()))
    return refusedWith({{paths_.sessionDatabase(), "this is OpenCode 1's session store; update OpenCode and open it "
                                                   "once, then tick it again. Nothing was written"}});
  if (!exists(paths_.configDirectory))
    return refusedWith({{paths_.configDirectory, "there is no OpenCode configuration here, so nothing was written"}});
  LoadedFile config = LoadedFile::of(paths_.configFile), plugin = LoadedFile::of(paths_.pluginFile);
  const ConnectorReceipt old = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
  const bool createdByUs = old.created.count(Created::openCodeMCPEntry) > 0;
  if (auto r = readingRefusal(config, plugin, mcp_)) return *r;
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
  changes.push_back(config.changedTo(std::move(m.bytes)));
  const std::string pluginText = OpenCodePlugin::source(paths_.hookBinary);
  const bool pluginChanges = plugin.bytes != pluginText;
  changes.push_back(plugin.changedTo(pluginText));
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
  const auto receipt = [&] {
    ConnectorReceipt r = old;
    r.created.insert(created.begin(), created.end());
    r.adopted.insert(adopted.begin(), adopted.end());
    return r;
  };
  ConnectorOutcome out = commitInstall(changes, paths_.receiptFile, receipt, attempt, didTo("written to this file"));
  if (out.result != ConnectorOutcome::Result::changed) {
    if (madeFolder) ::rmdir(paths_.pluginsDirectory.c_str());  // only succeeds while still empty
    if (switchedOff && out.result == ConnectorOutcome::Result::unchanged && !attempt.changedOnDisk)
      out.observations.push_back(*switchedOff);
    return out;
  }
  out.observations.insert(out.observations.end(), notes.begin(), notes.end());
  if (switchedOff) out.observations.push_back(*switchedOff);
  return out;
}

ConnectorOutcome OpenCodeConnector::removeOnce(Attempt& attempt) const {
  LoadedFile config = LoadedFile::of(paths_.configFile), plugin = LoadedFile::of(paths_.pluginFile);
  const ConnectorReceipt receipt = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
  if (auto r = readingRefusal(config, plugin, mcp_)) return *r;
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
  try {
    configAfter = plannedRemoval(
        paths_.configFile, config.bytes,
        [&](const std::string& b) { return mcp_.removed(b, receipt.created, receipt.adopted); },
        [](const std::string& b) { return emptyJSONRoot(b, JSONDialect::jsonWithComments); },
        receipt.created.count(Created::openCodeConfigFile) > 0, notes);
  } catch (const PlanFailure& p) {
    return p.refusal();
  }
  std::optional<std::string> pluginAfter = plugin.bytes;
  if (plugin.bytes && pluginOwn) {
    pluginAfter.reset();
    notes.push_back({paths_.pluginFile, "this file was created when Quorvan connected and was removed"});
  } else if (plugin.bytes) {
    foreignNote = Observation{paths_.pluginFile, kForeignPlugin + ", and it was left as it is"};
  }
  std::vector<FileChange> changes;
  changes.push_back(config.changedTo(std::move(configAfter)));
  changes.push_back(plugin.changedTo(std::move(pluginAfter)));
  ConnectorOutcome out = commitRemoval(changes, paths_.receiptFile, attempt, didTo("removed from this file"));
  if (out.result != ConnectorOutcome::Result::changed) {
    if (foreignNote && !attempt.changedOnDisk) out.observations.push_back(*foreignNote);
    return out;
  }
  if (receipt.created.count(Created::openCodePluginsDirectory)) {
    const auto names = engine::FileSeam::current().listFolder(paths_.pluginsDirectory);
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
  // The plugin's hook and the entry's server must be this installation's, or those of
  // an installation that is gone (moved or deleted: nobody else will repair them).
  const std::string head = "\nconst HOOK = ";
  const auto at = plugin.bytes.find(head);
  if (at == std::string::npos) return false;
  const auto from = at + head.size();
  const auto end = plugin.bytes.find('\n', from);
  if (end == std::string::npos) return false;
  const FileRead config = ConfigRead::read(ConfigPath::canonical(paths_.configFile));
  if (!config.present()) return false;
  try {
    const JSONNode hook = JSONText::scan(plugin.bytes.substr(from, end - from), JSONDialect::json);
    if (!hook.isString() || (hook.text != paths_.hookBinary && !BundleCommand::vanished(hook.text, "quorvan-hook")))
      return false;
    const JSONNode root = JSONText::scan(config.bytes, JSONDialect::jsonWithComments);
    const JSONNode* e = root.node(kEntry);
    const auto server = e ? OpenCodeMCP::statedCommand(*e) : std::nullopt;
    if (!server || (*server != paths_.mcpBinary && !BundleCommand::vanished(*server, "quorvan-mcp"))) return false;
  } catch (const JSONTextError&) {
    return false;
  }
  return exists(paths_.hookBinary);
}

ProjectReport OpenCodeConnector::projects() const {
  ProjectReport report;
  if (!exists(paths_.sessionDatabase())) {
    // No store at all is not a store that failed to read.
    report.source = paths_.dataDirectory;
    const std::string legacy = paths_.dataDirectory + "/storage";
    struct stat st {};
    if (::stat(legacy.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      report.note = "legacy JSON session store present (" + legacy + ") — a pre-1.x layout this connector does not decode";
    else
      report.note = "no session store found";
    return report;
  }
  report.source = paths_.sessionDatabase();
  auto read = OpenCodeSessionStore::read(paths_.sessionDatabase());
  report.projects = std::move(read.projects);
  if (read.failure)
    report.note = "session store present (" + paths_.sessionDatabase() + ") — its database did not answer: " + *read.failure;
  else if (report.projects.empty())
    report.note = "the session store records no projects yet";
  return report;
}

MemoryFileReport OpenCodeConnector::memoryFiles() const {
  return existingFiles({paths_.configAgentsFile(), paths_.homeAgentsFile});
}

}  // namespace quorvan::connectors
