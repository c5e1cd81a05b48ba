#include "QuorvanConnectors/ClaudeChat/ClaudeChatRetirement.h"

#include <cctype>

#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanConnectors/ConfigFile/JSONEdit.h"
#include "QuorvanConnectors/ConfigFile/Transaction.h"
#include "QuorvanConnectors/HookCommand.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanFoundations/InstallLayout.h"

namespace quorvan::connectors {

namespace {

Profile profileOf(const std::string& command) {
  return command.find("dist-dev") != std::string::npos || command.find("/plumewick/quorvan") != std::string::npos
             ? Profile::dev
             : Profile::production;
}

// The names the Linux builds of the desktop app run under; never the bare "claude" of
// the command-line agent.
bool isDesktopApp(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  const std::string exe = ConfigPath::nameOf(argv[0]);
  if (exe == "claude-desktop" || exe == "Claude" || exe == "claude-desktop-bin") return true;
  for (const auto& a : argv)
    if (a.find("/claude-desktop/") != std::string::npos || a.find("/Claude/resources/app") != std::string::npos)
      return true;
  return false;
}

}  // namespace

ClaudeChatPaths ClaudeChatPaths::under(const std::string& configHome, const std::string& dataHome,
                                       const std::string& installRoot) {
  ClaudeChatPaths p;
  p.configDirectory = configHome + "/Claude";
  p.configFile = configHome + "/Claude/claude_desktop_config.json";
  p.receiptFile = engine::Instance::supportRoot(dataHome) + "/Connectors/claude-chat.json";
  p.mcpBinary = engine::InstallLayout::binDir(installRoot) + "/quorvan-mcp";
  return p;
}

std::vector<const JSONMember*> ClaudeChatConfig::ours(const JSONNode& root, Profile profile) const {
  std::vector<const JSONMember*> out;
  const JSONMember* servers = root.member("mcpServers");
  if (!servers || !servers->value.isObject()) return out;
  for (const auto& m : servers->value.members) {
    if (!m.value.isObject()) continue;
    const JSONMember* command = m.value.member("command");
    if (!command || !command->value.isString()) continue;
    const std::string& c = command->value.text;
    if ((c == paths_.mcpBinary || BundleCommand::names(c, "quorvan-mcp")) && profileOf(c) == profile) out.push_back(&m);
  }
  return out;
}

std::optional<std::string> ClaudeChatConfig::unreadableReason(const std::string& bytes, Profile profile) const {
  JSONNode root;
  try {
    root = JSONText::scan(bytes, JSONDialect::json, JSONText::keeping({"mcpServers"}));
  } catch (const JSONTextError& e) {
    return std::string(e.what());
  }
  std::vector<const JSONNode*> objects{&root};
  if (const JSONMember* servers = root.member("mcpServers"); servers && servers->value.isObject()) {
    objects.push_back(&servers->value);
    for (const JSONMember* m : ours(root, profile)) objects.push_back(&m->value);
  }
  return repeatedKeyReason(objects);
}

std::pair<std::string, std::vector<std::string>> ClaudeChatConfig::retired(const std::string& bytes,
                                                                           Profile profile) const {
  const JSONNode root = JSONText::scan(bytes, JSONDialect::json, JSONText::keeping({"mcpServers"}));
  std::vector<std::string> names;
  for (const JSONMember* m : ours(root, profile)) names.push_back(m->key);
  std::string out = bytes;
  for (const auto& n : names) out = JSONEdit::removeMember(out, {JSONStep::key("mcpServers")}, n, JSONDialect::json);
  return {out, names};
}

ClaudeChatRetirement::ClaudeChatRetirement(ClaudeChatPaths paths, Profile profile,
                                           std::function<bool()> isClaudeRunning, std::function<TimePoint()> now)
    : paths_(std::move(paths)),
      profile_(profile),
      isClaudeRunning_(isClaudeRunning ? std::move(isClaudeRunning) : [] { return claudeIsRunning(); }),
      now_(now ? std::move(now) : [] { return Clock::now(); }) {}

ConnectorOutcome ClaudeChatRetirement::retire() const {
  using Result = ConnectorOutcome::Result;
  const std::string& path = paths_.configFile;
  if (isClaudeRunning_())
    return {Result::unchanged, {{path, "Claude is running, so this file was left as it is until Claude quits"}}, {}};
  const std::string real = ConfigPath::canonical(path);
  const FileRead read = ConfigRead::read(real);
  if (read.kind == FileRead::Kind::absent) return {Result::unchanged, {{path, "there is no file here"}}, {}};
  if (read.kind == FileRead::Kind::failed)
    return {Result::refused, {{path, "this file could not be read, so nothing was written — " + read.reason}}, {}};
  const ClaudeChatConfig config(paths_);
  if (auto reason = config.unreadableReason(read.bytes, profile_))
    return {Result::refused, {{path, "this file did not read as JSON — " + *reason}}, {}};
  std::pair<std::string, std::vector<std::string>> plan;
  try {
    plan = config.retired(read.bytes, profile_);
  } catch (const Error& e) {
    return {Result::refused, {{path, std::string("nothing was written — ") + e.what()}}, {}};
  }
  const TransactionResult tx = Transaction::commit({{real, path, read.bytes, plan.first}}, now_());
  switch (tx.kind) {
    case TransactionResult::Kind::committed: {
      ConnectorOutcome out{Result::changed, tx.observations, tx.backups};
      for (const auto& n : plan.second)
        out.observations.push_back({path, "the Quorvan entry \"" + n + "\" was removed from this file"});
      return out;
    }
    case TransactionResult::Kind::changedOnDisk:
      return {Result::refused, {{path, "this file changed on disk while Quorvan was changing it, so nothing was written"}}, {}};
    case TransactionResult::Kind::refused: return {Result::refused, tx.observations, {}};
    case TransactionResult::Kind::unchanged: break;
  }
  return {Result::unchanged, {{path, "this file holds no Quorvan entry of this profile"}}, {}};
}

bool ClaudeChatRetirement::claudeIsRunning(const std::string& proc) {
  auto pids = engine::FileSeam::current().listFolder(proc);
  if (!pids) return false;
  for (const auto& pid : *pids) {
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    const FileRead cmd = ConfigRead::read(proc + "/" + pid + "/cmdline", 1u << 16);
    if (!cmd.present() || cmd.bytes.empty()) continue;
    std::vector<std::string> argv;
    std::size_t start = 0;
    while (start < cmd.bytes.size()) {
      const auto nul = cmd.bytes.find('\0', start);
      argv.push_back(cmd.bytes.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
      if (nul == std::string::npos) break;
      start = nul + 1;
    }
    if (isDesktopApp(argv)) return true;
  }
  return false;
}

}  // namespace quorvan::connectors
