#include "QuorvanRules/Runtime/HarnessPlan.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "QuorvanFoundations/Text.h"

namespace quorvan::rules {

namespace {

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string quotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

std::string withoutNUL(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

std::optional<nlohmann::json> parseObjectLine(std::string_view line) {
  const auto t = text::trimmed(line, text::Trim::whiteSpace);
  if (t.empty()) return std::nullopt;
  auto j = nlohmann::json::parse(t.begin(), t.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::vector<std::string_view> linePieces(const std::string& o) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < o.size()) {
    auto end = o.find('\n', start);
    if (end == std::string::npos) end = o.size();
    if (end > start) out.emplace_back(o.data() + start, end - start);
    start = end + 1;
  }
  return out;
}

std::optional<std::string> stringAt(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

constexpr std::string_view unreadableFinal =
    "the run's final output was unreadable (truncated or malformed), so no report is banked \xE2\x80\x94 an earlier "
    "intermediate message is not this run's answer";

constexpr std::string_view codexIssue = "openai/codex issue \"MCP tool calls cancelled under codex exec\"";

void requirePacket(const std::string& packet) {
  if (packet.empty()) throw PacketInvalid(PacketInvalid::Case::empty, packet);
  if (packet[0] == '-') throw PacketInvalid(PacketInvalid::Case::looksLikeAFlag, packet);
}

}  // namespace

// ---- ModToolGrant ----

const std::set<std::string>& ModToolGrant::registry() {
  static const std::set<std::string> r{"memory_get_by_type", "grab", "search", "memory_add",
                                       "memory_patch", "memory_edit_filters", "memory_edit", "memory_delete"};
  return r;
}

const std::vector<std::string>& ModToolGrant::denied() {
  static const std::vector<std::string> d{"Bash", "Edit", "Write", "Agent", "Task", "WebFetch", "WebSearch",
                                          "ToolSearch"};
  return d;
}

std::string ModToolGrant::wireName(const std::string& bare) { return std::string(wirePrefix) + bare; }

std::string ModToolGrant::bareName(const std::string& name) {
  return name.rfind(wirePrefix, 0) == 0 ? name.substr(wirePrefix.size()) : name;
}

std::string ModToolGrant::opencodeWireName(const std::string& name) { return "quorvan_" + bareName(name); }

std::string ModToolGrant::Refusal::reason() const {
  std::vector<std::string> reg(registry().begin(), registry().end());
  return "the mod asks for " + std::to_string(unknown.size()) + " tool(s) the daemon does not grant: " +
         joined(unknown, ", ") + " \xE2\x80\x94 the v1 registry is " + joined(reg, ", ");
}

bool ModToolGrant::grantsEverything(const std::vector<std::string>& grant) {
  std::set<std::string> bare;
  for (const auto& g : grant) bare.insert(bareName(g));
  for (const auto& tool : registry())
    if (!bare.count(tool)) return false;
  return true;
}

std::variant<std::vector<std::string>, ModToolGrant::Refusal> ModToolGrant::validate(
    const std::vector<std::string>& requested) {
  std::vector<std::string> granted, refused;
  std::set<std::string> seen;
  for (const auto& name : requested) {
    const auto bare = bareName(name);
    if (registry().count(bare)) {
      if (seen.insert(bare).second) granted.push_back(wireName(bare));
    } else if (std::find(refused.begin(), refused.end(), name) == refused.end()) {
      refused.push_back(name);
    }
  }
  if (!refused.empty()) return Refusal{refused};
  return granted;
}

// ---- refusals ----

HarnessArgsRefusal::HarnessArgsRefusal(std::vector<std::string> o, std::string r)
    : Error("HarnessArgsRefusal(offending: " + quotedList(o) + ", reason: \"" + r + "\")"),
      offending(std::move(o)),
      reason(std::move(r)) {}

HarnessConsentRefusal::HarnessConsentRefusal(std::string h, std::string l, std::string r)
    : Error(r), harness(std::move(h)), line(std::move(l)), reason(std::move(r)) {}

PacketInvalid::PacketInvalid(Case c, const std::string& packet)
    : Error(c == Case::empty ? std::string("empty") : "looksLikeAFlag(\"" + packet + "\")") {}

// ---- HarnessArgs ----

std::optional<std::string> HarnessArgs::flagName(const std::string& token) {
  if (token.empty() || token[0] != '-') return std::nullopt;
  return token.substr(0, token.find('='));
}

std::vector<std::string> HarnessArgs::unpermitted(const std::vector<std::string>& tokens,
                                                  const std::set<std::string>& permitted) {
  std::vector<std::string> out;
  for (const auto& t : tokens) {
    auto flag = flagName(t);
    if (!flag) continue;
    if (permitted.empty() || !permitted.count(*flag)) out.push_back(t);
  }
  return out;
}

HarnessArgsRefusal HarnessArgs::refusal(const std::vector<std::string>& offending,
                                        const std::set<std::string>& permitted, const std::string& harness) {
  std::vector<std::string> sorted(permitted.begin(), permitted.end());
  return HarnessArgsRefusal(
      offending,
      "harness-args are an ALLOWLIST on " + harness + " \xE2\x80\x94 " + joined(offending, ", ") +
          " is not a permitted spelling, so the run is refused before a process exists. The permitted flags are " +
          joined(sorted, ", ") +
          " (values ride with their flag). Anything else \xE2\x80\x94 an unknown flag, a bundled short group, a yargs "
          "dot-notation variant, or an `=`-joined form of an unlisted flag \xE2\x80\x94 is refused by default, "
          "because a denylist of cage flags could not be finished against these parsers.");
}

// ---- HarnessAuthFailure ----

const std::vector<std::string>& HarnessAuthFailure::needles() {
  static const std::vector<std::string> n{"invalid api key", "authentication", "unauthorized", "please run /login",
                                          "oauth", "credentials", "not logged in"};
  return n;
}

bool HarnessAuthFailure::looksLikeAuthFailure(const std::string& t) {
  if (t.empty()) return false;
  const auto low = text::lower(t);
  for (const auto& n : needles())
    if (low.find(n) != std::string::npos) return true;
  return false;
}

// ---- HarnessPlans ----

const std::vector<ModHarness>& HarnessPlans::preference() { return ModHarnesses::allCases(); }

const std::vector<std::string>& HarnessPlans::conformerIDs() {
  static const std::vector<std::string> ids{"claude", "opencode", "codex"};
  return ids;
}

std::string HarnessPlans::connectorID(ModHarness h) {
  return h == ModHarness::claude ? "claude-code" : std::string(ModHarnesses::rawValue(h));
}

// ---- Claude Code ----

const std::set<std::string>& ClaudeHarnessPlan::permittedHarnessArgs() {
  static const std::set<std::string> p{"--model", "--verbose"};
  return p;
}

ModSpawn ClaudeHarnessPlan::build(const std::string& packet, const std::vector<std::string>& grant,
                                  const HarnessMCP& mcp, const std::vector<std::string>& harnessArgs,
                                  const ModSpawn::Env& parentEnvironment, const std::string& command) const {
  if (auto bad = HarnessArgs::unpermitted(harnessArgs, permittedHarnessArgs()); !bad.empty())
    throw HarnessArgs::refusal(bad, permittedHarnessArgs(), "claude");
  std::vector<std::string> args{"-p",
                                packet,
                                "--mcp-config",
                                mcp.generatedConfigPath,
                                "--strict-mcp-config",
                                "--allowedTools",
                                joined(grant, ","),
                                "--disallowedTools",
                                joined(ModToolGrant::denied(), " "),
                                "--max-turns",
                                std::to_string(maxTurns),
                                "--output-format",
                                "json",
                                // The user's hooks are for the user's own sessions: in a run
                                // Quorvan's own hook would ask for rules and recall the grant
                                // does not give, and each refusal would fail the run.
                                "--settings",
                                R"({"disableAllHooks":true})"};
  args.insert(args.end(), harnessArgs.begin(), harnessArgs.end());
  return ModSpawn(command, std::move(args), ModSpawnPlan::scrubbed(parentEnvironment, ModHarness::claude), packet,
                  ModHarness::claude, std::nullopt, {});
}

HarnessRunVerdict ClaudeHarnessPlan::readVerdict(const ModRunResult& result) const { return parse(result.stdoutText); }

HarnessRunVerdict ClaudeHarnessPlan::parse(const std::string& o) {
  HarnessRunVerdict v;
  v.text = o;
  auto j = nlohmann::json::parse(o, nullptr, false);
  v.unreadable = true;
  if (j.is_discarded()) {
    // Output cut to its head and tail still ends with the tool's result line, kept whole.
    auto end = o.find_last_not_of("\r\n");
    if (end == std::string::npos || o.find(" bytes of output cut here ") == std::string::npos) return v;
    auto start = o.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    if (start == 0) return v;
    j = nlohmann::json::parse(o.substr(start, end + 1 - start), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return v;
  }
  nlohmann::json record;
  if (j.is_object()) {
    record = j;
  } else if (j.is_array() && !j.empty() &&
             std::all_of(j.begin(), j.end(), [](const nlohmann::json& e) { return e.is_object(); })) {
    record = j.back();
  } else {
    return v;
  }
  v.unreadable = false;
  std::optional<std::string> subtype;
  std::string text;
  if (auto r = stringAt(record, "result")) {
    v.report = withoutNUL(*r);
    text = *v.report;
  } else if (record.contains("error")) {
    const auto& e = record["error"];
    text = e.is_string() ? e.get<std::string>() : e.dump();
  }
  if (auto it = record.find("num_turns"); it != record.end() && it->is_number_integer())
    v.turns = it->get<std::int64_t>();
  if (auto it = record.find("is_error"); it != record.end() && it->is_boolean()) v.isError = it->get<bool>();
  subtype = stringAt(record, "subtype");
  v.text = text.empty() ? o : text;
  if (v.report && v.report->empty()) v.report.reset();
  v.hitMaxTurns = subtype && *subtype == "error_max_turns";
  v.isAuthFailure = HarnessAuthFailure::looksLikeAuthFailure(v.text);
  return v;
}

// ---- Codex ----

CodexHarnessPlan::CodexHarnessPlan(std::string workingDirectory, std::string codexHome)
    : workingDirectory_(std::move(workingDirectory)), codexHome_(std::move(codexHome)) {
  if (codexHome_.empty() || codexHome_[0] != '/') throw Error("codexHomeNotAbsolute(\"" + codexHome_ + "\")");
}

std::vector<std::string> CodexHarnessPlan::unpermittedTokens(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  int flags = 0;
  for (const auto& a : args) {
    if (a == bypassFlag)
      ++flags;
    else
      out.push_back(a);
  }
  if (flags > 1) out.emplace_back(bypassFlag);
  return out;
}

HarnessArgsRefusal CodexHarnessPlan::harnessArgsRefusal(const std::vector<std::string>& refused) {
  return HarnessArgsRefusal(
      refused,
      "harness-args on codex are WHOLE-TOKEN-EXACT \xE2\x80\x94 the only permitted token is "
      "--dangerously-bypass-approvals-and-sandbox and nothing else, so " +
          joined(refused, ", ") +
          " is refused before a process exists. Unlike the other harnesses this flag takes NO VALUE, so nothing rides "
          "with it: an `=`-joined form, a bare token, a second copy of the flag, or any other flag would each end the "
          "run at codex's own argv parse (exit 2) with an otherwise-blank ledger row, which is why it is caught here. "
          "To consent, the line is exactly: harness-args: --dangerously-bypass-approvals-and-sandbox");
}

HarnessConsentRefusal CodexHarnessPlan::consentRefusal() {
  return HarnessConsentRefusal(
      "codex", std::string(consentLine),
      "this app routes to codex and its `harness-args:` line does not carry --dangerously-bypass-approvals-and-sandbox, "
      "so the run is SKIPPED, not failed: nothing is wrong and nothing was spawned. Under `codex exec` every MCP tool "
      "call is auto-cancelled unless that flag is present (upstream " +
          std::string(codexIssue) +
          ", open) \xE2\x80\x94 a wake run without it would start Quorvan's memory server, have every call cancelled, "
          "and still finish with a confident-looking message that did none of the work. The flag is your consent and "
          "it has a real cost: it switches OFF codex's sandbox, so the agent can write anywhere you can write and can "
          "reach the network. Quorvan's own cage still holds (the behavior's max-mutations ceiling, and the tool grant, "
          "which codex enforces itself via enabled_tools). To consent, add this line to the app's data.md header: "
          "harness-args: --dangerously-bypass-approvals-and-sandbox");
}

std::string CodexHarnessPlan::cancelledMessage(std::int64_t count) {
  return std::to_string(count) +
         " MCP tool call(s) were AUTO-CANCELLED by codex (\"user cancelled MCP tool call\") \xE2\x80\x94 Quorvan's "
         "memory server started and the agent tried to use it, and every call was refused, so this run did NONE of "
         "its memory work whatever its final message says. This is the upstream non-interactive approval bug (" +
         std::string(codexIssue) +
         ") and it means --dangerously-bypass-approvals-and-sandbox is no longer taking effect: check the app's "
         "`harness-args:` line still carries it, and whether a codex upgrade changed what it does.";
}

ModSpawn CodexHarnessPlan::build(const std::string& packet, const std::vector<std::string>& grant,
                                 const HarnessMCP& mcp, const std::vector<std::string>& harnessArgs,
                                 const ModSpawn::Env& parentEnvironment, const std::string& command) const {
  requirePacket(packet);
  if (auto bad = unpermittedTokens(harnessArgs); !bad.empty()) throw harnessArgsRefusal(bad);
  if (std::find(harnessArgs.begin(), harnessArgs.end(), bypassFlag) == harnessArgs.end()) throw consentRefusal();
  std::vector<std::string> enabled;
  for (const auto& g : grant) enabled.push_back(ModToolGrant::bareName(g));
  auto overrides = ModSpawnPlan::codexMCPArguments(mcp.serverBinary, enabled, mcp.runtimeFolder);
  std::vector<std::string> args{"exec", "--ignore-user-config", "--skip-git-repo-check", "--ephemeral", "--json",
                                "-C", workingDirectory_};
  args.insert(args.end(), overrides.begin(), overrides.end());
  args.push_back(packet);
  args.insert(args.end(), harnessArgs.begin(), harnessArgs.end());
  return ModSpawn(command, std::move(args), ModSpawnPlan::scrubbed(parentEnvironment, ModHarness::codex), packet,
                  ModHarness::codex, workingDirectory_, {{"CODEX_HOME", codexHome_}}, {}, {"CODEX_HOME"});
}

CodexHarnessPlan::Parsed CodexHarnessPlan::parse(const std::string& o, const std::string& e) {
  std::int64_t turns = 0, cancelled = 0;
  std::string last;
  std::vector<std::string> errors, retries;
  bool sawError = false, finalUnreadable = false, sawObject = false, lastParsed = false;
  for (auto piece : linePieces(o)) {
    if (text::trimmed(piece, text::Trim::whiteSpace).empty()) continue;
    auto j = parseObjectLine(piece);
    if (!j) {
      lastParsed = false;
      continue;
    }
    sawObject = lastParsed = true;
    auto type = stringAt(*j, "type");
    if (!type) continue;
    if (*type == "item.completed") {
      auto it = j->find("item");
      if (it == j->end() || !it->is_object()) continue;
      const auto& item = *it;
      auto itype = stringAt(item, "type");
      if (itype && *itype == "agent_message") {
        if (auto t = stringAt(item, "text")) {
          last = withoutNUL(*t);
          finalUnreadable = false;
        } else {
          finalUnreadable = true;
        }
      } else if (itype && *itype == "mcp_tool_call") {
        auto err = item.find("error");
        if (err == item.end() || !err->is_object()) continue;
        const auto message = stringAt(*err, "message").value_or("");
        if (text::lower(message).find("user cancelled mcp tool call") != std::string::npos) {
          ++cancelled;
          continue;
        }
        const auto tool = stringAt(item, "tool");
        const std::string toolPart = tool ? " (" + *tool + ")" : "";
        errors.push_back(message.empty() ? "a codex MCP tool call" + toolPart + " failed with no readable message"
                                         : "codex MCP tool call" + toolPart + " failed: " + message);
        sawError = true;
      }
    } else if (*type == "turn.completed") {
      ++turns;
      retries.clear();  // the stream came back: its reconnect notices were not the run's failure
    } else if (*type == "turn.failed") {
      ++turns;
      std::optional<std::string> m;
      if (auto err = j->find("error"); err != j->end()) m = stringAt(*err, "message");
      if (!m) m = stringAt(*j, "message");
      errors.push_back(m ? "codex turn failed: " + *m : "codex reported a failed turn with no readable payload");
      sawError = true;
    } else if (*type == "error") {
      auto m = stringAt(*j, "message");
      if (!m)
        if (auto err = j->find("error"); err != j->end()) m = stringAt(*err, "message");
      // Codex reports each retry of a dropped stream ("Reconnecting... 2/5 …") as an error
      // event, then goes on; only retries no completed turn follows are a failure.
      if (m && text::lower(*m).rfind("reconnecting", 0) == 0) {
        retries.push_back("codex error: " + *m);
        continue;
      }
      errors.push_back(m ? "codex error: " + *m : "codex reported an error with no readable payload");
      sawError = true;
    }
  }
  if (!retries.empty()) {
    errors.insert(errors.end(), retries.begin(), retries.end());
    sawError = true;
  }
  if (sawObject && !lastParsed) finalUnreadable = true;
  if (cancelled > 0) {
    errors.insert(errors.begin(), cancelledMessage(cancelled));
    last.clear();
  }
  if (finalUnreadable) {
    errors.emplace_back(unreadableFinal);
    last.clear();
  }
  Parsed p;
  if (turns > 0) p.turns = turns;
  p.isError = sawError || finalUnreadable || cancelled > 0;
  p.finalText = last;
  p.errorText = joined(errors, "; ");
  p.mcpCallsCancelled = cancelled;
  p.unreadable = !sawObject;
  p.text = !p.finalText.empty() ? p.finalText : !p.errorText.empty() ? p.errorText : !o.empty() ? o : e;
  return p;
}

HarnessRunVerdict CodexHarnessPlan::readVerdict(const ModRunResult& result) const {
  auto p = parse(result.stdoutText, result.stderrText);
  HarnessRunVerdict v;
  v.turns = p.turns;
  v.isError = p.isError;
  v.text = p.text;
  v.isAuthFailure = HarnessAuthFailure::looksLikeAuthFailure(p.finalText + "\n" + p.errorText);
  v.unreadable = p.unreadable;
  if (!p.finalText.empty()) v.report = p.finalText;
  return v;
}

// ---- OpenCode ----

const std::set<std::string>& OpenCodeHarnessPlan::permittedHarnessArgs() {
  static const std::set<std::string> p{"--model", "-m", "--variant", "--thinking", "--title", "--file", "-f"};
  return p;
}

OpenCodeHarnessPlan::OpenCodeHarnessPlan(std::string workingDirectory, std::string configHome,
                                         std::string sessionDatabase, int steps)
    : workingDirectory_(std::move(workingDirectory)),
      configHome_(std::move(configHome)),
      sessionDatabase_(std::move(sessionDatabase)),
      steps_(steps) {
  if (configHome_.empty() || configHome_[0] != '/') throw Error("configHomeNotAbsolute(\"" + configHome_ + "\")");
  if (sessionDatabase_ == ":memory:") throw Error("sessionDatabaseNotDurable(\"" + sessionDatabase_ + "\")");
  if (sessionDatabase_.empty() || sessionDatabase_[0] != '/')
    throw Error("sessionDatabaseNotAbsolute(\"" + sessionDatabase_ + "\")");
  if (steps_ < 1) throw Error("notPositive(" + std::to_string(steps_) + ")");
  if (steps_ > maxSteps) throw Error("absurd(" + std::to_string(steps_) + ", max: " + std::to_string(maxSteps) + ")");
}

ModSpawn OpenCodeHarnessPlan::build(const std::string& packet, const std::vector<std::string>& grant,
                                    const HarnessMCP& mcp, const std::vector<std::string>& harnessArgs,
                                    const ModSpawn::Env& parentEnvironment, const std::string& command) const {
  requirePacket(packet);
  if (auto bad = HarnessArgs::unpermitted(harnessArgs, permittedHarnessArgs()); !bad.empty())
    throw HarnessArgs::refusal(bad, permittedHarnessArgs(), "opencode");
  std::vector<std::string> allow;
  for (const auto& g : grant) allow.push_back(ModToolGrant::opencodeWireName(g));
  auto config = ModSpawnPlan::opencodeConfigContent(mcp.serverBinary, allow, steps_, std::string(agentName), mcp.runtimeFolder);
  std::vector<std::string> args{"run", "--format", "json", "--agent", std::string(agentName), "--dir",
                                workingDirectory_, packet};
  args.insert(args.end(), harnessArgs.begin(), harnessArgs.end());
  return ModSpawn(command, std::move(args), ModSpawnPlan::scrubbed(parentEnvironment, ModHarness::opencode), packet,
                  ModHarness::opencode, workingDirectory_,
                  {{"XDG_CONFIG_HOME", configHome_}, {"OPENCODE_CONFIG_CONTENT", config}, {"OPENCODE_DB", sessionDatabase_}},
                  {}, {"OPENCODE_CONFIG_CONTENT", "OPENCODE_DB"});
}

OpenCodeHarnessPlan::Parsed OpenCodeHarnessPlan::parse(const std::string& o) {
  std::int64_t steps = 0;
  std::string last;
  std::vector<std::string> errors;
  bool sawError = false, finalUnreadable = false, sawObject = false, lastSkipped = false;
  for (auto piece : linePieces(o)) {
    auto j = parseObjectLine(piece);
    lastSkipped = !j;
    if (!j) continue;
    sawObject = true;
    auto type = stringAt(*j, "type");
    if (!type) continue;
    if (*type == "text") {
      std::optional<std::string> t;
      if (auto part = j->find("part"); part != j->end()) t = stringAt(*part, "text");
      if (t) {
        last = withoutNUL(*t);
        finalUnreadable = false;
      } else {
        finalUnreadable = true;
      }
    } else if (*type == "step_finish") {
      ++steps;
    } else if (*type == "error") {
      std::vector<std::string> parts;
      if (auto err = j->find("error"); err != j->end() && err->is_object()) {
        if (auto n = stringAt(*err, "name")) parts.push_back(*n);
        if (auto d = err->find("data"); d != err->end())
          if (auto m = stringAt(*d, "message")) parts.push_back(*m);
      }
      auto line = joined(parts, ": ");
      errors.push_back(line.empty() ? "opencode reported an error with no readable payload" : line);
      sawError = true;
    }
  }
  if (lastSkipped && sawObject) finalUnreadable = true;
  if (finalUnreadable) {
    errors.emplace_back(unreadableFinal);
    last.clear();
  }
  Parsed p;
  if (steps > 0) p.turns = steps;
  p.isError = sawError || finalUnreadable;
  p.finalText = last;
  p.errorText = joined(errors, "; ");
  p.unreadable = !sawObject;
  p.text = !p.finalText.empty() ? p.finalText : !p.errorText.empty() ? p.errorText : o;
  return p;
}

HarnessRunVerdict OpenCodeHarnessPlan::readVerdict(const ModRunResult& result) const {
  auto p = parse(result.stdoutText);
  HarnessRunVerdict v;
  v.turns = p.turns;
  v.isError = p.isError;
  v.text = p.text;
  v.isAuthFailure = HarnessAuthFailure::looksLikeAuthFailure(p.finalText + "\n" + p.errorText);
  v.unreadable = p.unreadable;
  if (!p.finalText.empty()) v.report = p.finalText;
  return v;
}

}  // namespace quorvan::rules
