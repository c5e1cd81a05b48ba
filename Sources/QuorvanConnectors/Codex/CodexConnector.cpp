#include "QuorvanConnectors/Codex/CodexConnector.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <tuple>

#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanConnectors/HookGroups.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/Sha256.h"

namespace quorvan::connectors {

using namespace ConnectorVerb;

namespace {

const std::string kCodexSeed = "{}\n";
const std::string kSelfEdit = "the planned edit did not read back as TOML, so nothing was written";

std::optional<TOMLDocument> tomlOf(const std::string& bytes) {
  try {
    return TOMLText::scan(bytes);
  } catch (const TOMLTextError&) {
    return std::nullopt;
  }
}

// A text this connector just planned must read back, or nothing is written.
TOMLDocument rescan(const std::string& bytes) {
  try {
    return TOMLText::scan(bytes);
  } catch (const TOMLTextError&) {
    throw Error(kSelfEdit);
  }
}

CodexTrust::LiveIndex liveIndex(const std::optional<std::string>& bytes) {
  if (!bytes) return [](std::int64_t, std::int64_t) { return false; };
  std::map<std::int64_t, std::size_t> counts;
  try {
    const JSONNode root = JSONText::scan(*bytes, JSONDialect::json);
    const JSONNode* ev = root.node({JSONStep::key("hooks"), JSONStep::key("UserPromptSubmit")});
    if (ev && ev->isArray())
      for (std::size_t g = 0; g < ev->elements.size(); ++g) {
        const JSONNode& grp = ev->elements[g];
        const JSONMember* list = grp.isObject() ? grp.member("hooks") : nullptr;
        if (list && list->value.isArray()) counts[static_cast<std::int64_t>(g)] = list->value.elements.size();
      }
  } catch (const JSONTextError&) {
  }
  return [counts](std::int64_t g, std::int64_t i) {
    auto it = counts.find(g);
    return it != counts.end() && i >= 0 && static_cast<std::size_t>(i) < it->second;
  };
}

using Positions = std::map<std::tuple<std::string, std::size_t, std::string>, std::size_t>;

Positions positions(const std::optional<std::string>& bytes) {
  Positions out;
  if (!bytes) return out;
  try {
    HookGroups::eachCommand(JSONText::scan(*bytes, JSONDialect::json),
                            [&](const std::string& event, std::size_t g, const JSONNode&, std::size_t j,
                                const JSONNode&, const std::string& command) { out[{event, g, command}] = j; });
  } catch (const JSONTextError&) {
  }
  return out;
}

int movedEntries(const std::optional<std::string>& from, const std::optional<std::string>& to) {
  const Positions a = positions(from), b = positions(to);
  int moved = 0;
  for (const auto& [k, j] : b)
    if (auto it = a.find(k); it != a.end() && it->second != j) ++moved;
  return moved;
}

// The SHA-256 of the line that ends `text` (its last line break, when it has one, left
// out): what the receipt remembers of the line Connect ended.
std::string lastLineHash(std::string_view text, std::size_t breakLength) {
  const std::string_view body = text.substr(0, text.size() - std::min(breakLength, text.size()));
  const auto lf = body.rfind('\n');
  return engine::sha256Hex(lf == std::string_view::npos ? body : body.substr(lf + 1));
}

bool onlyWhitespace(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

void describeTrust(const BlockFinding& f, const std::string& subject, std::vector<Observation>& out) {
  using K = BlockFinding::Kind;
  switch (f.kind) {
    case K::unreadable: out.push_back({subject, "this file did not read — " + f.reasons[0]}); break;
    case K::drifted:
    case K::foreign:
      for (const auto& r : f.reasons) out.push_back({subject, r});
      break;
    case K::fileAbsent:
    case K::absent: break;
    case K::connected: out.push_back({subject, "the trusted hash recorded here matches the Quorvan hook entry"}); break;
  }
}

}  // namespace

struct CodexConnector::Files {
  LoadedFile hooks, config;
};

CodexConnector::CodexConnector(const std::string& home, const std::string& dataHome, const std::string& installRoot)
    : CodexConnector(CodexPaths::under(home, dataHome, installRoot, 3)) {}

CodexConnector::CodexConnector(CodexPaths paths, std::function<TimePoint()> now, std::function<void()> beforeRename)
    : FileConnector(std::move(now), std::move(beforeRename)),
      paths_(std::move(paths)),
      hook_(paths_),
      trust_(paths_),
      mcp_(paths_) {}

const ConnectorIdentity& CodexConnector::identity() const {
  static const ConnectorIdentity id{"codex", "Codex", "The Codex CLI and the ChatGPT desktop app.", "terminal"};
  return id;
}

CodexConnector::Files CodexConnector::read() const {
  return Files{LoadedFile::of(paths_.hooksFile), LoadedFile::of(paths_.configFile)};
}

std::vector<TOMLKey> CodexConnector::ownedTables(const TOMLDocument& doc, const std::optional<CodexHookSite>& site,
                                                 const std::set<std::string>& receiptSlots,
                                                 const std::optional<std::string>& landing) const {
  std::set<std::string> keys(receiptSlots);
  for (const auto& s : trust_.slots(doc)) keys.insert(s.key);
  if (site) keys.insert(paths_.slotKey(site->group, site->entry));
  if (landing) keys.insert(*landing);
  std::vector<TOMLKey> out{CodexMCP::tableName()};
  for (const auto& k : keys) out.push_back(CodexTrust::tableName(k));
  return out;
}

std::optional<ConnectorOutcome> CodexConnector::readingRefusal(const Files& f, const std::set<std::string>& receiptSlots,
                                                               const std::optional<std::string>& landing) const {
  std::vector<Observation> out;
  ConnectorVerb::readingRefusal(f.hooks, f.hooks.bytes ? hook_.unreadableReason(*f.hooks.bytes) : std::nullopt,
                                "JSON", out);
  const auto sites = hook_.sitesOf(f.hooks.bytes);
  const std::optional<CodexHookSite> site = sites.empty() ? std::nullopt : std::optional(sites.front());
  std::optional<std::string> reason;
  if (!f.config.failed() && f.config.bytes) {
    try {
      const TOMLDocument doc = TOMLText::scan(*f.config.bytes);
      // Valid TOML in a shape this build does not edit is said as such, not as a file
      // that does not read.
      if (auto shape = TOMLText::unreadableReason(doc, ownedTables(doc, site, receiptSlots, landing)))
        out.push_back({f.config.label, "this file reads as TOML, but nothing was written — " + *shape});
    } catch (const TOMLTextError& e) {
      reason = e.what();
    }
  }
  ConnectorVerb::readingRefusal(f.config, reason, "TOML", out);
  if (out.empty()) return std::nullopt;
  return refusedWith(std::move(out));
}

ScanReport CodexConnector::scan() const {
  const Files f = read();
  if (!exists(paths_.configDirectory))
    return ScanReport(identity(), ConnectorState::notFound, {{paths_.configDirectory, "there is no directory here"}});
  const BlockFinding hookFinding = f.hooks.findingBy([&](const auto& b) { return hook_.find(b); });
  const auto sites = hook_.sitesOf(f.hooks.bytes);
  const std::optional<CodexHookSite> site = sites.empty() ? std::nullopt : std::optional(sites.front());
  const ConnectorReceipt receipt = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
  std::optional<TOMLDocument> doc;
  std::optional<std::string> unreadable;
  bool readsAsTOML = false;  // the refusal is of a shape, not of the file's syntax
  if (f.config.failed()) {
    unreadable = f.config.read.reason;
  } else if (f.config.bytes) {
    try {
      doc = TOMLText::scan(*f.config.bytes);
      unreadable = TOMLText::unreadableReason(*doc, ownedTables(*doc, site, receipt.trustSlots, std::nullopt));
      readsAsTOML = unreadable.has_value();
    } catch (const TOMLTextError& e) {
      unreadable = e.what();
    }
  }
  std::vector<Observation> obs;
  describe(hookFinding, paths_.hooksFile, "this file did not read", "hook entry", paths_.hookCommand(), obs);
  if (unreadable) {
    obs.push_back({paths_.configFile, (readsAsTOML ? "this file reads as TOML, but Quorvan cannot edit it — "
                                                   : "this file did not read as TOML — ") +
                                          *unreadable});
    return ScanReport(identity(), ScanJoin::state({hookFinding, BlockFinding::unreadable(*unreadable)}), obs);
  }
  const bool createdByUs = receipt.created.count(Created::codexMCPTable) > 0;
  const BlockFinding mcpFinding = mcp_.find(doc ? &*doc : nullptr, createdByUs);
  const BlockFinding trustFinding = trust_.find(doc ? &*doc : nullptr, site);
  describe(mcpFinding, paths_.configFile, "this file did not read", "MCP server entry", paths_.mcpCommand(), obs);
  describeTrust(trustFinding, paths_.configFile, obs);
  if (doc) {
    const std::optional<std::string> occupied =
        site ? std::optional(paths_.slotKey(site->group, site->entry)) : std::nullopt;
    const auto j = trust_.judge(*doc, occupied, {}, CodexTrust::knownHashes(hook_.identity(), sites), liveIndex(f.hooks.bytes));
    for (const auto* list : {&j.removable, &j.kept})
      for (const auto& k : *list)
        obs.push_back({paths_.configFile, "a hash Quorvan's hook has carried before is recorded here for the slot " + k});
  }
  return ScanReport(identity(), ScanJoin::state({hookFinding, mcpFinding, trustFinding}), obs);
}

namespace {

void slotObservations(const std::vector<std::string>& kept, int moved, const std::string& subject,
                      const std::string& hooks, std::vector<Observation>& out) {
  for (const auto& k : kept)
    out.push_back({subject, "a hash Quorvan's hook has carried before is recorded here for the slot " + k +
                                ", which Quorvan did not write"});
  if (moved > 0)
    out.push_back({subject, "trusted hashes here are recorded by position, and " + std::to_string(moved) +
                                " hook entries in " + hooks + " moved position"});
}

}  // namespace

ConnectorOutcome CodexConnector::installOnce(Attempt& attempt) const {
  Files f = read();
  if (!exists(paths_.configDirectory))
    return refusedWith({{paths_.configDirectory, "there is no Codex configuration here, so nothing was written"}});
  ConnectorReceipt receipt = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
  if (auto r = readingRefusal(f, receipt.trustSlots, std::nullopt)) return *r;
  const bool mcpOurs = receipt.created.count(Created::codexMCPTable) > 0;
  if (f.config.bytes)
    if (auto doc = tomlOf(*f.config.bytes))
      if (auto reason = mcp_.refusalReason(*doc, mcpOurs))
        return refusedWith({{paths_.configFile, "nothing was written — " + *reason}});
  std::set<Created> created;
  if (!f.hooks.bytes) created.insert(Created::codexHooksFile);
  if (!f.config.bytes) created.insert(Created::codexConfigFile);
  std::string hooksAfter, configAfter;
  std::string landing;
  std::vector<std::string> kept;
  int moved = 0, commentsReplaced = 0;
  try {
    CodexHook::Installed planned =
        PlanFailure::guarding(paths_.hooksFile, [&] { return hook_.installed(f.hooks.bytes ? *f.hooks.bytes : kCodexSeed); });
    hooksAfter = std::move(planned.bytes);
    created.insert(planned.created.begin(), planned.created.end());
    landing = paths_.slotKey(planned.site.group, planned.site.entry);
    if (auto r = readingRefusal(f, receipt.trustSlots, landing)) return *r;
    moved = movedEntries(f.hooks.bytes, hooksAfter);
    PlanFailure::guarding(paths_.configFile, [&] {
      const auto id = planned.site.identity();
      if (!id) throw JSONEditError(JSONEditError::Case::noSuchMember, {JSONStep::key("hooks"), JSONStep::key("UserPromptSubmit")}, "timeout");
      const std::string hash = id->trustedHash();
      const auto known = CodexTrust::knownHashes(hook_.identity(), hook_.sitesOf(f.hooks.bytes));
      const auto live = liveIndex(hooksAfter);
      std::string text = f.config.bytes ? *f.config.bytes : std::string();
      auto m = mcp_.installed(text, rescan(text));
      commentsReplaced = m.commentsReplaced;
      created.insert(m.created.begin(), m.created.end());
      if (m.appendedTrailingNewline) created.insert(Created::codexConfigTrailingNewline);
      auto t = trust_.installed(m.bytes, rescan(m.bytes), landing, hash);
      created.insert(t.created.begin(), t.created.end());
      if (t.appendedTrailingNewline) created.insert(Created::codexConfigTrailingNewline);
      const auto j = trust_.judge(rescan(t.bytes), landing, receipt.trustSlots, known, live);
      configAfter = trust_.removed(t.bytes, j.removable);
      rescan(configAfter);
      kept = j.kept;
    });
  } catch (const PlanFailure& p) {
    return p.refusal();
  }
  const std::optional<std::string> configBefore = f.config.bytes;
  std::vector<FileChange> changes;
  changes.push_back(f.hooks.changedTo(std::move(hooksAfter)));
  changes.push_back(f.config.changedTo(std::move(configAfter)));
  // The final line break a former connect appended is Quorvan's only while Quorvan's
  // tables still follow it. Where the config holds none of them now (that connect was
  // killed before it reached this file, or the agent has written the file since), the
  // break that ends the file is the agent's, and only a break this connect appends is
  // Quorvan's to take back.
  bool heldOurTables = false;
  if (configBefore)
    if (auto doc = tomlOf(*configBefore))
      heldOurTables = doc->table(CodexMCP::tableName()) != nullptr ||
                      (receipt.created.count(Created::codexTrustTable) > 0 &&
                       std::any_of(receipt.trustSlots.begin(), receipt.trustSlots.end(), [&](const std::string& slot) {
                         return doc->table(CodexTrust::tableName(slot)) != nullptr;
                       }));
  const bool appendedNow = created.count(Created::codexConfigTrailingNewline) > 0;
  ConnectorOutcome out = commitInstall(changes, paths_.receiptFile, [&] {
    if (!appendedNow && !heldOurTables) {
      receipt.created.erase(Created::codexConfigTrailingNewline);
      receipt.configEndedLine.reset();
    }
    if (appendedNow && configBefore) receipt.configEndedLine = lastLineHash(*configBefore, 0);
    receipt.created.insert(created.begin(), created.end());
    receipt.trustSlots = {landing};
    return receipt;
  }, attempt);
  if (out.result != ConnectorOutcome::Result::changed) return out;
  slotObservations(kept, moved, paths_.configFile, paths_.hooksFile, out.observations);
  if (commentsReplaced > 0)
    out.observations.push_back({paths_.configFile, std::to_string(commentsReplaced) +
                                                       " comment lines inside the Quorvan MCP entry were replaced"});
  if (configBefore)
    if (auto doc = tomlOf(*configBefore); doc && CodexTrust::isSwitchedOff(*doc, landing))
      out.observations.push_back(
          {paths_.configFile,
           "the hook switch recorded here is off, so Codex does not call the Quorvan hook entry in " + paths_.hooksFile});
  return out;
}

ConnectorOutcome CodexConnector::removeOnce(Attempt& attempt) const {
  Files f = read();
  const ConnectorReceipt receipt = ConnectorReceipt::readOrEmpty(paths_.receiptFile);
  const std::set<Created>& created = receipt.created;
  if (auto r = readingRefusal(f, receipt.trustSlots, std::nullopt)) return *r;
  if (f.config.bytes)
    if (auto doc = tomlOf(*f.config.bytes))
      if (auto reason = mcp_.refusalReason(*doc, created.count(Created::codexMCPTable) > 0))
        return refusedWith({{paths_.configFile, "nothing was written — " + *reason}});
  std::vector<Observation> late;
  std::optional<std::string> hooksAfter, configAfter;
  std::vector<std::string> kept;
  int moved = 0;
  // The config's plan: the MCP table out, then every trust record the product may take
  // back, judged against the hook entries as they will be.
  const auto configRemover = [&](const std::string& config) {
    const auto known = CodexTrust::knownHashes(hook_.identity(), hook_.sitesOf(f.hooks.bytes));
    const auto live = liveIndex(hooksAfter);
    const TOMLDocument doc = TOMLText::scan(config);
    std::string text =
        doc.table(CodexMCP::tableName()) ? TOMLEdit::removeTable(config, CodexMCP::tableName()) : config;
    const auto j = trust_.judge(rescan(text), std::nullopt, receipt.trustSlots, known, live);
    text = trust_.removed(text, j.removable);
    rescan(text);
    kept = j.kept;
    // The line break the install appended before its tables goes with them, and only
    // when they were there: a connect killed before it reached this file, its receipt
    // kept by the other file it reached, appended nothing here, and the break that ends
    // the file now is Codex's own. Where the tables stood last, the break ends what was
    // before them; wherever they stand by now, it ends the very line Connect ended (a
    // table Codex wrote after them ends in a break of its own, which is kept).
    if (created.count(Created::codexConfigTrailingNewline) && !text.empty() && text.back() == '\n' &&
        text.size() < config.size()) {
      const std::size_t brk = appendedBreakLength(text);
      if (config.compare(0, text.size(), text) == 0 ||
          (receipt.configEndedLine && lastLineHash(text, brk) == *receipt.configEndedLine))
        text.resize(text.size() - brk);
    }
    return std::pair<std::string, std::vector<std::string>>{std::move(text), {}};
  };
  try {
    hooksAfter = plannedRemoval(
        paths_.hooksFile, f.hooks.bytes, [&](const std::string& b) { return hook_.removed(b, created); },
        [](const std::string& b) { return emptyJSONRoot(b, JSONDialect::json); },
        created.count(Created::codexHooksFile) > 0, late);
    moved = movedEntries(f.hooks.bytes, hooksAfter);
    configAfter = plannedRemoval(paths_.configFile, f.config.bytes, configRemover, onlyWhitespace,
                                 created.count(Created::codexConfigFile) > 0, late);
  } catch (const PlanFailure& p) {
    return p.refusal();
  }
  std::vector<FileChange> changes;
  changes.push_back(f.hooks.changedTo(std::move(hooksAfter)));
  changes.push_back(f.config.changedTo(std::move(configAfter)));
  ConnectorOutcome out = commitRemoval(changes, paths_.receiptFile, attempt);
  if (out.result != ConnectorOutcome::Result::changed) return out;
  slotObservations(kept, moved, paths_.configFile, paths_.hooksFile, out.observations);
  out.observations.insert(out.observations.end(), late.begin(), late.end());
  return out;
}

std::size_t CodexConnector::appendedBreakLength(std::string_view text) {
  // The break was the file's own line ending, judged on the file without it: CRLF when
  // the rest of the file uses CRLF. A lone "\r" left behind is invalid TOML.
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n" &&
      TOMLText::lineEnding(text.substr(0, text.size() - 2)) == "\r\n")
    return 2;
  return 1;
}

bool CodexConnector::staleOwnWiring() const {
  if (scan().state != ConnectorState::drifted) return false;
  const FileRead read = ConfigRead::read(ConfigPath::canonical(paths_.hooksFile));
  if (!read.present()) return false;
  if (!everySiteRuns(hook_.sitesOf(read.bytes), CodexPaths::harness, paths_.hookBinary)) return false;
  return exists(paths_.hookBinary);
}

namespace {

std::optional<std::string> sessionCwd(const std::string& file) {
  FileRead r = ConfigRead::read(file, 262144);
  std::string bytes;
  if (r.present()) {
    bytes = std::move(r.bytes);
  } else if (r.kind == FileRead::Kind::failed) {
    // A larger file is read only as far as its first line needs.
    std::FILE* fp = std::fopen(file.c_str(), "rb");
    if (!fp) return std::nullopt;
    bytes.resize(262144);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), fp));
    std::fclose(fp);
  } else {
    return std::nullopt;
  }
  const auto lf = bytes.find('\n');
  if (lf == std::string::npos) return std::nullopt;
  try {
    const std::string line = bytes.substr(0, lf);
    const JSONNode root = JSONText::scan(line, JSONDialect::json);
    const JSONMember* type = root.isObject() ? root.member("type") : nullptr;
    if (!type || !type->value.isString() || type->value.text != "session_meta") return std::nullopt;
    const JSONMember* payload = root.member("payload");
    if (!payload || !payload->value.isObject()) return std::nullopt;
    const JSONMember* cwd = payload->value.member("cwd");
    if (!cwd || !cwd->value.isString()) return std::nullopt;
    return cwd->value.text;
  } catch (const JSONTextError&) {
    return std::nullopt;
  }
}

void walk(const std::string& folder, int depth, std::map<std::string, TimePoint>& latest, int& without) {
  if (depth > 16) return;
  auto names = engine::FileSeam::current().listFolder(folder);
  if (!names) return;
  for (const auto& n : *names) {
    const std::string path = folder + "/" + n;
    struct stat st {};
    if (engine::FileSeam::current().inspect(path, &st, false) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(path, depth + 1, latest, without);
      continue;
    }
    if (!S_ISREG(st.st_mode) || n.size() < 6 || n.compare(n.size() - 6, 6, ".jsonl") != 0) continue;
    const auto cwd = sessionCwd(path);
    if (!cwd) {
      ++without;
      continue;
    }
    const TimePoint t = modifiedTime(st);
    auto [it, fresh] = latest.emplace(*cwd, t);
    if (!fresh) it->second = std::max(it->second, t);
  }
}

}  // namespace

ProjectReport CodexConnector::projects() const {
  ProjectReport report;
  report.source = paths_.sessionsDirectory();
  struct stat st {};
  if (engine::FileSeam::current().inspect(paths_.sessionsDirectory(), &st, true) != 0 || !S_ISDIR(st.st_mode)) {
    report.note = "no session store found";
    return report;
  }
  std::map<std::string, TimePoint> latest;
  int without = 0;
  walk(paths_.sessionsDirectory(), 0, latest, without);
  for (const auto& [cwd, t] : latest) report.projects.push_back(ConnectorProject{cwd, t, std::nullopt});
  std::stable_sort(report.projects.begin(), report.projects.end(),
                   [](const auto& a, const auto& b) { return a.lastActivity > b.lastActivity; });
  if (without > 0)
    report.note = std::to_string(without) + " session " + (without == 1 ? "file records" : "files record") +
                  " no project cwd";
  return report;
}

MemoryFileReport CodexConnector::memoryFiles() const {
  return existingFiles({paths_.configAgentsFile(), paths_.homeAgentsFile});
}

}  // namespace quorvan::connectors
