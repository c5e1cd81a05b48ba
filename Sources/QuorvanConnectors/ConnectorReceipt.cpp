#include "QuorvanConnectors/ConnectorReceipt.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "QuorvanConnectors/ConfigFile/AtomicWrite.h"
#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::connectors {

namespace {

constexpr std::array<const char*, 29> kCreatedNames = {
    "settingsFile",       "hooksObject",          "eventArray",          "hookGroup",
    "preToolEventArray",  "preToolGroup",         "mcpFile",             "mcpServersObject",
    "claudeChatFile",     "claudeChatServersObject", "codexHooksFile",   "codexHooksObject",
    "codexEventArray",    "codexHookGroup",       "codexConfigFile",     "codexMCPTable",
    "codexTrustTable",    "codexConfigTrailingNewline", "cursorHooksFile", "cursorHooksObject",
    "cursorEventArray",   "cursorPreToolEventArray", "cursorMCPFile",    "cursorMCPServersObject",
    "openCodeConfigFile", "openCodeMCPObject",    "openCodeMCPEntry",    "openCodePluginsDirectory",
    "openCodePluginFile",
};

}  // namespace

namespace {

bool holdsLetterOrDigit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// A JSON document's entries: each scalar it holds, as the path of object keys leading
// to it (an array's place is "*", since the agent may add or move members around ours)
// and its value. The same however the document is laid out: one line or many, any
// order of keys.
void jsonEntries(const nlohmann::json& j, const std::string& path, std::set<std::string>& out) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) jsonEntries(it.value(), path + "/" + it.key(), out);
  } else if (j.is_array()) {
    for (const auto& v : j) jsonEntries(v, path + "/*", out);
  } else {
    std::string entry = path + "=" + j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (holdsLetterOrDigit(entry)) out.emplace(std::move(entry));
  }
}

// The trimmed lines of the bytes that hold a letter or digit.
std::set<std::string> lineEntries(std::string_view bytes) {
  std::set<std::string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    auto line = text::trimmed(bytes.substr(start, end - start));
    // A comma that separates it from the next member comes and goes as the agent adds
    // or removes members around it.
    while (!line.empty() && line.back() == ',') line = text::trimmed(line.substr(0, line.size() - 1));
    if (holdsLetterOrDigit(line)) out.emplace(line);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::set<std::string> PendingCommit::entryLines(std::string_view bytes) {
  // A JSON file is matched by what it holds, not by how its lines fall: an agent may
  // write it again on one line. Any other file (TOML) by its lines.
  const auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false, true);
  if (!j.is_discarded() && (j.is_object() || j.is_array())) {
    std::set<std::string> out;
    jsonEntries(j, "", out);
    return out;
  }
  return lineEntries(bytes);
}

std::string toText(Created c) { return kCreatedNames.at(static_cast<std::size_t>(c)); }

std::optional<Created> createdNamed(const std::string& text) {
  for (std::size_t i = 0; i < kCreatedNames.size(); ++i)
    if (text == kCreatedNames[i]) return static_cast<Created>(i);
  return std::nullopt;
}

std::string ConnectorReceipt::encode() const {
  auto sortedTexts = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::string> c, a;
  for (auto x : created) c.push_back(toText(x));
  for (auto x : adopted) {
    (void)x;
    a.push_back("openCodeMCPEntryShell");
  }
  nlohmann::json j = nlohmann::json::object();  // std::map keys: written sorted
  j["adopted"] = sortedTexts(a);
  if (appVersion) j["appVersion"] = *appVersion;
  j["created"] = sortedTexts(c);
  j["trustSlots"] = sortedTexts(std::vector<std::string>(trustSlots.begin(), trustSlots.end()));
  if (configEndedLine) j["configEndedLine"] = *configEndedLine;
  if (pending) {
    nlohmann::json p = nlohmann::json::object();
    p["verb"] = pending->verb == PendingCommit::Verb::install ? "install" : "remove";
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [path, hash] : pending->files) {
      nlohmann::json f{{"path", path}, {"sha256", hash ? nlohmann::json(*hash) : nlohmann::json(nullptr)}};
      if (auto e = pending->entries.find(path); e != pending->entries.end() && !e->second.empty()) f["entries"] = e->second;
      files.push_back(std::move(f));
    }
    p["files"] = std::move(files);
    p["previous"] = pending->previous ? nlohmann::json::parse(*pending->previous, nullptr, false) : nlohmann::json(nullptr);
    j["pending"] = std::move(p);
  }
  return j.dump(2) + "\n";
}

namespace {

std::optional<PendingCommit> pendingOf(const nlohmann::json& p) {
  if (!p.is_object()) return std::nullopt;
  PendingCommit out;
  const auto verb = p.find("verb");
  if (verb == p.end() || !verb->is_string()) return std::nullopt;
  if (*verb == "install")
    out.verb = PendingCommit::Verb::install;
  else if (*verb == "remove")
    out.verb = PendingCommit::Verb::remove;
  else
    return std::nullopt;
  const auto files = p.find("files");
  if (files == p.end() || !files->is_array()) return std::nullopt;
  for (const auto& f : *files) {
    if (!f.is_object() || !f.contains("path") || !f["path"].is_string()) return std::nullopt;
    const auto hash = f.find("sha256");
    if (hash == f.end() || !(hash->is_string() || hash->is_null())) return std::nullopt;
    out.files.emplace_back(f["path"].get<std::string>(),
                           hash->is_string() ? std::optional<std::string>(hash->get<std::string>()) : std::nullopt);
    // Entries are an addition: a mark without them (or with a shape this build cannot
    // read) is judged by its hashes alone.
    if (const auto e = f.find("entries"); e != f.end() && e->is_array()) {
      std::vector<std::string> lines;
      for (const auto& l : *e)
        if (l.is_string()) lines.push_back(l.get<std::string>());
      if (!lines.empty()) out.entries[f["path"].get<std::string>()] = std::move(lines);
    }
  }
  if (const auto prev = p.find("previous"); prev != p.end() && prev->is_object()) out.previous = prev->dump();
  return out;
}

// Whether the commit reached the file: it holds what the commit wrote there (absent:
// it is gone), or, since the agent may have written it again since, the commit's own
// entries are there (an install) or gone from it (a removal).
bool reached(const std::string& path, const std::optional<std::string>& hash, const std::vector<std::string>* entries,
             PendingCommit::Verb verb) {
  const FileRead r = ConfigRead::read(path);
  if (!hash && r.kind == FileRead::Kind::absent) return true;
  if (hash && r.present() && engine::sha256Hex(r.bytes) == *hash) return true;
  if (!entries || entries->empty()) return false;
  if (!r.present()) return verb == PendingCommit::Verb::remove && r.kind == FileRead::Kind::absent;
  // What the file holds now, by entries and by lines (a commit marked by an older build
  // named its entries by lines).
  auto now = PendingCommit::entryLines(r.bytes);
  now.merge(lineEntries(r.bytes));
  if (verb == PendingCommit::Verb::install)
    return std::all_of(entries->begin(), entries->end(), [&](const std::string& l) { return now.count(l) > 0; });
  return std::none_of(entries->begin(), entries->end(), [&](const std::string& l) { return now.count(l) > 0; });
}

}  // namespace

std::optional<ConnectorReceipt> ConnectorReceipt::decode(const std::string& bytes) {
  const auto j = nlohmann::json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("created");
  if (it == j.end() || !it->is_array()) return std::nullopt;
  ConnectorReceipt r;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::nullopt;
    auto c = createdNamed(v.get<std::string>());
    if (!c) return std::nullopt;
    r.created.insert(*c);
  }
  if (auto a = j.find("adopted"); a != j.end()) {
    if (!a->is_array()) return std::nullopt;
    for (const auto& v : *a) {
      if (!v.is_string() || v.get<std::string>() != "openCodeMCPEntryShell") return std::nullopt;
      r.adopted.insert(Adopted::openCodeMCPEntryShell);
    }
  }
  if (auto t = j.find("trustSlots"); t != j.end()) {
    if (!t->is_array()) return std::nullopt;
    for (const auto& v : *t) {
      if (!v.is_string()) return std::nullopt;
      r.trustSlots.insert(v.get<std::string>());
    }
  }
  if (auto v = j.find("configEndedLine"); v != j.end()) {
    if (!v->is_string()) return std::nullopt;
    r.configEndedLine = v->get<std::string>();
  }
  if (auto v = j.find("appVersion"); v != j.end()) {
    if (!v->is_string()) return std::nullopt;
    r.appVersion = v->get<std::string>();
  }
  // A commit mark this build cannot read is dropped: the receipt then stands as written.
  if (auto p = j.find("pending"); p != j.end()) r.pending = pendingOf(*p);
  return r;
}

std::optional<ConnectorReceipt> ConnectorReceipt::settled() const {
  if (!pending) return *this;
  bool any = false, all = true;
  for (const auto& [path, hash] : pending->files) {
    const auto e = pending->entries.find(path);
    const bool holds = reached(path, hash, e == pending->entries.end() ? nullptr : &e->second, pending->verb);
    any = any || holds;
    all = all && holds;
  }
  ConnectorReceipt bare = *this;
  bare.pending.reset();
  if (pending->verb == PendingCommit::Verb::remove) {
    if (all) return std::nullopt;
    return bare;
  }
  if (any) return bare;
  if (!pending->previous) return std::nullopt;
  auto before = decode(*pending->previous);
  if (before) before->pending.reset();
  return before;
}

std::optional<ConnectorReceipt> ConnectorReceipt::read(const std::string& file) {
  const FileRead r = ConfigRead::read(file, 1u << 20);
  if (!r.present()) return std::nullopt;
  const auto decoded = decode(r.bytes);
  if (!decoded) return std::nullopt;
  return decoded->settled();
}

ConnectorReceipt ConnectorReceipt::readOrEmpty(const std::string& file) {
  return read(file).value_or(ConnectorReceipt{});
}

void ReceiptStore::write(const ConnectorReceipt& receipt) const {
  engine::PrivateFiles::createFolders(ConfigPath::folderOf(file_), engine::PrivateFiles::folderMode);
  // Private from the first byte on, flushed before the rename and the folder after it;
  // a temporary file a killed writer leaves is of the kind the next verb sweeps.
  AtomicWrite::write(receipt.encode(), file_, {}, engine::PrivateFiles::fileMode);
}

void ReceiptStore::remove() const noexcept {
  if (::unlink(file_.c_str()) == 0) AtomicWrite::syncFolder(ConfigPath::folderOf(file_));
}

void ReceiptStore::settle() const noexcept {
  const FileRead r = ConfigRead::read(file_, 1u << 20);
  if (!r.present()) return;
  const auto decoded = ConnectorReceipt::decode(r.bytes);
  if (!decoded || !decoded->pending) return;
  const auto settledReceipt = decoded->settled();
  if (!settledReceipt) {
    remove();
    return;
  }
  try {
    write(*settledReceipt);
  } catch (const std::exception&) {
    // Read settled all the same; the next verb tries again.
  }
}

}  // namespace quorvan::connectors
