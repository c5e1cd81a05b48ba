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
  return j.dump(2) + "\n";
}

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
  return r;
}

ConnectorReceipt ConnectorReceipt::readOrEmpty(const std::string& file) {
  const FileRead r = ConfigRead::read(file, 1u << 20);
  if (!r.present()) return {};
  return decode(r.bytes).value_or(ConnectorReceipt{});
}

void ReceiptStore::write(const ConnectorReceipt& receipt) const {
  engine::PrivateFiles::createFolders(ConfigPath::folderOf(file_), engine::PrivateFiles::folderMode);
  // Private from the first byte on, flushed before the rename and the folder after it.
  engine::PrivateFiles::writeAtomically(file_, receipt.encode(), engine::PrivateFiles::fileMode);
}

void ReceiptStore::remove() const noexcept {
  if (::unlink(file_.c_str()) == 0) AtomicWrite::syncFolder(ConfigPath::folderOf(file_));
}

}  // namespace quorvan::connectors
