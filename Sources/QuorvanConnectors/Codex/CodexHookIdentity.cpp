#include "QuorvanConnectors/Codex/CodexHookIdentity.h"

#include "QuorvanConnectors/ConfigFile/JSONEdit.h"
#include "QuorvanFoundations/Sha256.h"

namespace quorvan::connectors {

std::string CodexHookIdentity::canonicalJSON() const {
  const auto q = [](const std::string& s) { return JSONLiteral::quote(s); };
  std::string pairs;
  auto add = [&](const char* key, const std::string& value) {
    if (!pairs.empty()) pairs += ",";
    pairs += q(key) + ":" + value;
  };
  if (additionalContextLimit) add("additionalContextLimit", std::to_string(*additionalContextLimit));
  add("async", isAsync ? "true" : "false");
  add("command", q(command));
  if (statusMessage) add("statusMessage", q(*statusMessage));
  add("timeout", std::to_string(timeout));
  add("type", q("command"));
  std::string out = "{\"event_name\":\"user_prompt_submit\",\"hooks\":[{" + pairs + "}]";
  if (matcher) out += ",\"matcher\":" + q(*matcher);
  return out + "}";
}

std::string CodexHookIdentity::trustedHash() const { return "sha256:" + engine::Sha256::hex(canonicalJSON()); }

std::vector<CodexHookIdentity> CodexHookIdentity::legacyIdentities(const std::string& scriptsDirectory,
                                                                   std::int64_t timeout) {
  const std::pair<const char*, const char*> scripts[] = {{"rules-hook.py", "Loading Quorvan rules"},
                                                         {"prime-hook.py", "Loading Quorvan memory"},
                                                         {"quorvan-hook.py", "Loading Quorvan rules and memory"}};
  std::vector<CodexHookIdentity> out;
  for (const auto& [script, message] : scripts)
    out.push_back({"python3 " + scriptsDirectory + "/" + script, std::string(message), timeout, std::nullopt, false,
                   std::nullopt});
  return out;
}

}  // namespace quorvan::connectors
