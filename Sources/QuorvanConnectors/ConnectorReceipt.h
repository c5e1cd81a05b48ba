// ConnectorReceipt: a connector's memory of what the product created in an agent's
// files (and what it took over), so that removal takes away exactly that and nothing
// the user made. One JSON file per connector, <support>/Connectors/<id>.json, written
// with sorted keys and sorted arrays so the same receipt always gives the same bytes.
// ReceiptStore writes it atomically (0600 file in a 0700 folder) and deletes it.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace quorvan::connectors {

enum class Created {
  settingsFile,
  hooksObject,
  eventArray,
  hookGroup,
  preToolEventArray,
  preToolGroup,
  mcpFile,
  mcpServersObject,
  claudeChatFile,
  claudeChatServersObject,
  codexHooksFile,
  codexHooksObject,
  codexEventArray,
  codexHookGroup,
  codexConfigFile,
  codexMCPTable,
  codexTrustTable,
  codexConfigTrailingNewline,
  cursorHooksFile,
  cursorHooksObject,
  cursorEventArray,
  cursorPreToolEventArray,
  cursorMCPFile,
  cursorMCPServersObject,
  openCodeConfigFile,
  openCodeMCPObject,
  openCodeMCPEntry,
  openCodePluginsDirectory,
  openCodePluginFile,
};
std::string toText(Created c);
std::optional<Created> createdNamed(const std::string& text);

enum class Adopted { openCodeMCPEntryShell };

struct ConnectorReceipt {
  std::set<Created> created;
  std::set<Adopted> adopted;
  std::set<std::string> trustSlots;
  std::optional<std::string> appVersion;

  friend bool operator==(const ConnectorReceipt&, const ConnectorReceipt&) = default;

  std::string encode() const;
  // Absent when the bytes do not decode: not JSON, no "created", or an unknown name.
  static std::optional<ConnectorReceipt> decode(const std::string& bytes);
  // The receipt in the file, or the empty receipt when it cannot be read or decoded.
  static ConnectorReceipt readOrEmpty(const std::string& file);
};

class ReceiptStore {
 public:
  explicit ReceiptStore(std::string file) : file_(std::move(file)) {}
  // Throws quorvan::Error (SystemError) when the folder or the file cannot be written.
  void write(const ConnectorReceipt& receipt) const;
  // Never fails.
  void remove() const noexcept;
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

}  // namespace quorvan::connectors
