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
  if (pending) {
    nlohmann::json p = nlohmann::json::object();
    p["verb"] = pending->verb == PendingCommit::Verb::install ? "install" : "remove";
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [path, hash] : pending->files)
      files.push_back({{"path", path}, {"sha256", hash ? nlohmann::json(*hash) : nlohmann::json(nullptr)}});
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
  }
  if (const auto prev = p.find("previous"); prev != p.end() && prev->is_object()) out.previous = prev->dump();
  return out;
}

// Whether the file holds what the commit writes there (absent: that it is gone).
bool holdsPlanned(const std::string& path, const std::optional<std::string>& hash) {
  const FileRead r = ConfigRead::read(path);
  if (!hash) return r.kind == FileRead::Kind::absent;
  return r.present() && engine::sha256Hex(r.bytes) == *hash;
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
    const bool holds = holdsPlanned(path, hash);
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
