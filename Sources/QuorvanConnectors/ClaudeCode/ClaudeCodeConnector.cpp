#include "QuorvanConnectors/ClaudeCode/ClaudeCodeConnector.h"

#include <algorithm>
#include <sys/stat.h>

#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::connectors {

using namespace ConnectorVerb;

namespace {

const std::string kSeed = "{}\n";

bool isDirectory(const std::string& path) {
  struct stat st {};
  return engine::FileSeam::current().inspect(path, &st, true) == 0 && S_ISDIR(st.st_mode);
}

// One of the two files as read for a verb, with its finder's verdict.
struct Loaded : LoadedFile {
  BlockFinding finding;
};

// Why a verb must not touch the files at all: a file that exists but cannot be read,
// or does not read as JSON, or repeats a key on the product's path.
std::vector<Observation> readingRefusal(const Loaded& settings, const Loaded& mcp) {
  std::vector<Observation> out;
  for (const Loaded* f : {&settings, &mcp})
    ConnectorVerb::readingRefusal(
        *f, f->finding.kind == BlockFinding::Kind::unreadable ? std::optional(f->finding.reasons[0]) : std::nullopt,
        "JSON", out);
  return out;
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
    : FileConnector(std::move(now), std::move(beforeRename)), paths_(std::move(paths)), hook_(paths_), mcp_(paths_) {}

const ConnectorIdentity& ClaudeCodeConnector::identity() const {
  static const ConnectorIdentity id{"claude-code", "Claude Code",
                                    "The Claude Code CLI and Claude Code in the desktop app.", "terminal"};
  return id;
}

namespace {

Loaded loadWith(const std::string& label, const std::function<BlockFinding(const std::optional<std::string>&)>& find) {
  Loaded f{LoadedFile::of(label), {}};
  f.finding = f.findingBy(find);
  return f;
}

void describe(const Loaded& f, const std::string& what, const std::string& command, std::vector<Observation>& out) {
  ConnectorVerb::describe(f.finding, f.label, f.failed() ? "this file could not be read" : "this file did not read as JSON",
                          what, command, out);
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

ConnectorOutcome ClaudeCodeConnector::installOnce(Attempt& attempt) const {
  const bool hadConfigDirectory = exists(paths_.configDirectory);
  Loaded settings = loadWith(paths_.settingsFile, [&](const auto& b) { return hook_.find(b); });
  std::optional<JSONScan> mcpScan;  // ~/.claude.json can be several MB: scanned once, then planned from
  Loaded mcp = loadWith(paths_.mcpFile, [&](const auto& b) { return mcp_.find(b, &mcpScan); });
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
    auto s = PlanFailure::guarding(settings.label,
                                   [&] { return hook_.installed(settings.bytes ? *settings.bytes : kSeed); });
    settingsAfter = std::move(s.first);
    created.insert(s.second.begin(), s.second.end());
    auto m = PlanFailure::guarding(mcp.label, [&] {
      return mcp.bytes ? mcp_.installed(*mcp.bytes, mcpScan ? &*mcpScan : nullptr) : mcp_.installed(kSeed);
    });
    mcpAfter = std::move(m.first);
    created.insert(m.second.begin(), m.second.end());
  } catch (const PlanFailure& f) {
    return f.refusal();
  }
  // A new file is planned in the folder as it is now (it may just have been made).
  std::vector<FileChange> changes;  // built by moving: the files can be several MB
  changes.reserve(2);
  changes.push_back(FileChange{settings.bytes ? settings.path : ConfigPath::canonical(settings.label), settings.label,
                               std::move(settings.bytes), std::move(settingsAfter)});
  changes.push_back(mcp.changedTo(std::move(mcpAfter)));
  return commitInstall(changes, paths_.receiptFile, [&] {
    ConnectorReceipt receipt = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
    receipt.created.insert(created.begin(), created.end());
    return receipt;
  }, attempt);
}

ConnectorOutcome ClaudeCodeConnector::removeOnce(Attempt& attempt) const {
  Loaded settings = loadWith(paths_.settingsFile, [&](const auto& b) { return hook_.find(b); });
  Loaded mcp = loadWith(paths_.mcpFile, [&](const auto& b) { return mcp_.find(b); });
  if (auto refusal = readingRefusal(settings, mcp); !refusal.empty()) return refusedWith(std::move(refusal));
  const std::set<Created> created = ConnectorReceipt::readOrEmpty(paths_.receiptFile).created;
  const auto emptied = [](const std::string& b) { return emptyJSONRoot(b, JSONDialect::json, JSONText::keeping({})); };
  std::vector<Observation> planned;
  std::optional<std::string> settingsAfter, mcpAfter;
  try {
    settingsAfter = plannedRemoval(
        settings.label, settings.bytes, [&](const std::string& b) { return hook_.removed(b, created); }, emptied,
        created.count(Created::settingsFile) > 0, planned);
    mcpAfter = plannedRemoval(
        mcp.label, mcp.bytes, [&](const std::string& b) { return mcp_.removed(b, created); }, emptied,
        created.count(Created::mcpFile) > 0, planned);
  } catch (const PlanFailure& f) {
    return f.refusal();
  }
  std::vector<FileChange> changes;
  changes.reserve(2);
  changes.push_back(settings.changedTo(std::move(settingsAfter)));
  changes.push_back(mcp.changedTo(std::move(mcpAfter)));
  ConnectorOutcome out = commitRemoval(changes, paths_.receiptFile, attempt);
  if (out.result == ConnectorOutcome::Result::changed)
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
  if (!everySiteRuns(hook_.sites(root), ClaudeCodePaths::harness, paths_.hookBinary)) return false;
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
