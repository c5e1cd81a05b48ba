#include "QuorvanConnectors/Cursor/CursorConnector.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanConnectors/Cursor/CursorVersion.h"
#include "QuorvanFoundations/FileSeam.h"

namespace quorvan::connectors {

using namespace ConnectorVerb;

namespace {

const std::string kUnreadable = "this file did not read as JSON";

std::optional<JSONNode> parsed(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  try {
    return JSONText::scan(*bytes, JSONDialect::json);
  } catch (const JSONTextError&) {
    return std::nullopt;
  }
}

}  // namespace

CursorConnector::CursorConnector(CursorPaths paths, std::function<TimePoint()> now, std::function<void()> beforeRename)
    : FileConnector(std::move(now), std::move(beforeRename)), paths_(std::move(paths)), hook_(paths_), mcp_(paths_) {}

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
  const LoadedFile hooks = LoadedFile::of(paths_.hooksFile), mcp = LoadedFile::of(paths_.mcpFile);
  const BlockFinding hf = hooks.findingBy([&](const auto& b) { return hook_.find(b); });
  const BlockFinding mf = mcp.findingBy([&](const auto& b) { return mcp_.find(b); });
  if (!exists(paths_.configDirectory))
    return ScanReport(identity(), ConnectorState::notFound, {{paths_.configDirectory, "there is no directory here"}});
  std::vector<Observation> obs;
  describe(hf, paths_.hooksFile, kUnreadable, "hook entry", paths_.hookCommand(), obs);
  describe(mf, paths_.mcpFile, kUnreadable, "MCP server entry", paths_.mcpCommand(), obs);
  if (const auto root = parsed(hooks.bytes); root && !hook_.sites(*root).empty())
    for (auto& w : warnings()) obs.push_back(std::move(w));
  return ScanReport(identity(), ScanJoin::state({hf, mf}), obs);
}

namespace {

std::optional<ConnectorOutcome> readingRefusal(const LoadedFile& hooks, const LoadedFile& mcp, const CursorHook& hook,
                                               const CursorMCP& server) {
  std::vector<Observation> out;
  ConnectorVerb::readingRefusal(hooks, hooks.bytes ? hook.unreadableReason(*hooks.bytes) : std::nullopt, "JSON", out);
  ConnectorVerb::readingRefusal(mcp, mcp.bytes ? server.unreadableReason(*mcp.bytes) : std::nullopt, "JSON", out);
  if (out.empty()) return std::nullopt;
  return refusedWith(std::move(out));
}

}  // namespace

ConnectorOutcome CursorConnector::installOnce(Attempt& attempt) const {
  if (!exists(paths_.configDirectory))
    return refusedWith({{paths_.configDirectory, "there is no Cursor configuration here, so nothing was written"}});
  LoadedFile hooks = LoadedFile::of(paths_.hooksFile), mcp = LoadedFile::of(paths_.mcpFile);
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
    h = PlanFailure::guarding(paths_.hooksFile,
                              [&] { return hook_.installed(hooks.bytes ? *hooks.bytes : CursorHook::seed()); });
    m = PlanFailure::guarding(paths_.mcpFile, [&] { return mcp_.installed(mcp.bytes ? *mcp.bytes : CursorMCP::seed()); });
  } catch (const PlanFailure& p) {
    return p.refusal();
  }
  created.insert(h.created.begin(), h.created.end());
  created.insert(m.second.begin(), m.second.end());
  std::vector<FileChange> changes;
  changes.push_back(hooks.changedTo(std::move(h.bytes)));
  changes.push_back(mcp.changedTo(std::move(m.first)));
  ConnectorOutcome out = commitInstall(changes, paths_.receiptFile, [&] {
    ConnectorReceipt receipt = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
    receipt.created.insert(created.begin(), created.end());
    if (auto v = CursorVersion::read(paths_.cursorApp)) receipt.appVersion = *v;
    return receipt;
  }, attempt);
  if (out.result != ConnectorOutcome::Result::changed) return out;
  if (!h.replaced.empty())
    out.observations.push_back({paths_.hooksFile, list(h.replaced) + " on the Quorvan entry here " +
                                                      (h.replaced.size() == 1 ? "was" : "were") +
                                                      " replaced with the proven shape"});
  return out;
}

ConnectorOutcome CursorConnector::removeOnce(Attempt& attempt) const {
  LoadedFile hooks = LoadedFile::of(paths_.hooksFile), mcp = LoadedFile::of(paths_.mcpFile);
  if (auto r = readingRefusal(hooks, mcp, hook_, mcp_)) return *r;
  const std::set<Created> created = ConnectorReceipt::readOrEmpty(paths_.receiptFile).created;
  std::vector<Observation> notes;
  std::optional<std::string> hooksAfter, mcpAfter;
  if (const auto root = parsed(hooks.bytes))
    if (auto v = CursorHook::version(*root, *hooks.bytes); v.kind == CursorHooksVersion::Kind::other)
      notes.push_back({paths_.hooksFile, "this file states hooks configuration version " + v.text +
                                             ", and only the Quorvan entry was taken out of it"});
  try {
    hooksAfter = plannedRemoval(
        paths_.hooksFile, hooks.bytes, [&](const std::string& b) { return hook_.removed(b, created); },
        CursorHook::isSeedResidue, created.count(Created::cursorHooksFile) > 0, notes,
        "this file now holds no hooks and remains, because Quorvan did not create it");
    mcpAfter = plannedRemoval(
        paths_.mcpFile, mcp.bytes, [&](const std::string& b) { return mcp_.removed(b, created); },
        [](const std::string& b) { return emptyJSONRoot(b, JSONDialect::json); },
        created.count(Created::cursorMCPFile) > 0, notes);
  } catch (const PlanFailure& p) {
    return p.refusal();
  }
  std::vector<FileChange> changes;
  changes.push_back(hooks.changedTo(std::move(hooksAfter)));
  changes.push_back(mcp.changedTo(std::move(mcpAfter)));
  ConnectorOutcome out = commitRemoval(changes, paths_.receiptFile, attempt);
  if (out.result == ConnectorOutcome::Result::changed)
    out.observations.insert(out.observations.end(), notes.begin(), notes.end());
  return out;
}

bool CursorConnector::staleOwnWiring() const {
  if (scan().state != ConnectorState::drifted) return false;
  const FileRead read = ConfigRead::read(ConfigPath::canonical(paths_.hooksFile));
  const auto root = parsed(read.content());
  if (!root) return false;
  if (!everySiteRuns(hook_.sites(*root), CursorPaths::harness, paths_.hookBinary)) return false;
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
      report.projects.push_back(ConnectorProject{*p, folderActivity(dir), std::nullopt});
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
