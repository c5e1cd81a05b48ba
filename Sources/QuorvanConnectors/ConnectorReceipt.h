// ConnectorReceipt: a connector's memory of what the product created in an agent's
// files (and what it took over), so that removal takes away exactly that and nothing
// the user made. One JSON file per connector, <support>/Connectors/<id>.json, written
// with sorted keys and sorted arrays so the same receipt always gives the same bytes.
// ReceiptStore writes it atomically (0600 file in a 0700 folder) and deletes it.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A commit in flight. The receipt goes to disk with it, before the first of the
// agent's files is renamed, and is written again without it once all are; a receipt
// that still holds one was left by a process that died in between, and is settled
// from the agent's files themselves (see ConnectorReceipt::settled).
struct PendingCommit {
  enum class Verb { install, remove };
  Verb verb = Verb::install;
  // Each file the commit writes (its real path) and the SHA-256 (hexadecimal) of the
  // bytes it writes there; absent: the commit deletes the file.
  std::vector<std::pair<std::string, std::optional<std::string>>> files;
  // Per file, the entries the commit writes into it (an install) or takes out of it (a
  // removal), each holding a letter or digit: the agent may write its file again
  // between a kill and the next verb, so the commit is judged by its own entries where
  // the whole file's hash no longer matches. A file with none is judged by its hash.
  std::map<std::string, std::vector<std::string>> entries;
  // The entries of a file's bytes, as `entries` holds them: for JSON, each value it
  // holds with the path of keys to it, however the file is laid out (one line or many);
  // for any other file, its trimmed lines.
  static std::set<std::string> entryLines(std::string_view bytes);
  // An install's: the receipt from before it, encoded; absent when there was none.
  std::optional<std::string> previous;

  friend bool operator==(const PendingCommit&, const PendingCommit&) = default;
};

struct ConnectorReceipt {
  std::set<Created> created;
  std::set<Adopted> adopted;
  std::set<std::string> trustSlots;
  // Where Connect ended the config's last line (it had no final line break): the SHA-256
  // (hexadecimal) of that line, by which Disconnect knows the break wherever the file's
  // tables stand by then.
  std::optional<std::string> configEndedLine;
  std::optional<std::string> appVersion;
  std::optional<PendingCommit> pending;

  friend bool operator==(const ConnectorReceipt&, const ConnectorReceipt&) = default;

  std::string encode() const;
  // Absent when the bytes do not decode: not JSON, no "created", or an unknown name.
  static std::optional<ConnectorReceipt> decode(const std::string& bytes);
  // The receipt in the file, settled; absent when there is none (or it does not decode).
  static std::optional<ConnectorReceipt> read(const std::string& file);
  // The receipt in the file, settled, or the empty receipt when it cannot be read or decoded.
  static ConnectorReceipt readOrEmpty(const std::string& file);
  // What a receipt left with a commit in flight stands for, judged from the agent's
  // files (read, never written); absent: no receipt. An install that reached at least
  // one file keeps what it recorded, because what it created there is the product's
  // and the next connect finishes the rest; one that reached none is the receipt from
  // before it. A removal that reached every file leaves no receipt; one that did not
  // keeps the receipt, so the next disconnect can finish. Without a commit in flight,
  // the receipt itself.
  std::optional<ConnectorReceipt> settled() const;
};

class ReceiptStore {
 public:
  explicit ReceiptStore(std::string file) : file_(std::move(file)) {}
  // Throws quorvan::Error (SystemError) when the folder or the file cannot be written.
  void write(const ConnectorReceipt& receipt) const;
  // Never fails.
  void remove() const noexcept;
  // Writes a receipt left with a commit in flight as it settles (or removes it);
  // call only while holding the agent's change lock. Never fails.
  void settle() const noexcept;
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

}  // namespace quorvan::connectors
