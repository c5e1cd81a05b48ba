// The harness contract: how one agent command-line tool (Claude Code, Codex, OpenCode)
// turns a mod run into a ModSpawn without starting anything, and how its output reads
// back as a verdict. Also the tool grant (which memory tools a mod may be given), the
// allow-list for a mod's extra `harness-args:` tokens, and the recognition of an
// authentication failure in a tool's output. Plans and verdicts are immutable values;
// everything here is safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "QuorvanRules/Runtime/ModSpawn.h"

namespace quorvan::rules {

namespace ModToolGrant {
inline constexpr std::string_view mcpServerName = "quorvan";
inline constexpr std::string_view wirePrefix = "mcp__quorvan__";
const std::set<std::string>& registry();
const std::vector<std::string>& denied();
std::string wireName(const std::string& bare);
std::string bareName(const std::string& name);
std::string opencodeWireName(const std::string& name);
struct Refusal {
  std::vector<std::string> unknown;
  std::string reason() const;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};
std::variant<std::vector<std::string>, Refusal> validate(const std::vector<std::string>& requested);
// Whether a grant (bare or wire names) holds every tool of the registry.
bool grantsEverything(const std::vector<std::string>& grant);
}  // namespace ModToolGrant

struct HarnessMCP {
  std::string serverBinary;
  std::string generatedConfigPath;
  // The daemon's runtime folder, handed to Quorvan's own MCP server alone (it finds the
  // gateway's socket there); the agent itself runs without one. Empty: not said.
  std::string runtimeFolder;
};

class HarnessArgsRefusal : public Error {
 public:
  HarnessArgsRefusal(std::vector<std::string> offending, std::string reason);
  std::vector<std::string> offending;
  std::string reason;
};

class HarnessConsentRefusal : public Error {
 public:
  HarnessConsentRefusal(std::string harness, std::string line, std::string reason);
  std::string harness, line, reason;
};

namespace HarnessArgs {
std::optional<std::string> flagName(const std::string& token);
std::vector<std::string> unpermitted(const std::vector<std::string>& tokens, const std::set<std::string>& permitted);
HarnessArgsRefusal refusal(const std::vector<std::string>& offending, const std::set<std::string>& permitted,
                           const std::string& harness);
}  // namespace HarnessArgs

namespace HarnessAuthFailure {
const std::vector<std::string>& needles();
bool looksLikeAuthFailure(const std::string& text);
}  // namespace HarnessAuthFailure

struct HarnessRunVerdict {
  std::optional<std::int64_t> turns;
  bool isError = false;
  bool hitMaxTurns = false;
  bool isAuthFailure = false;
  // The tool's output held nothing its reader recognises (not JSON, or no event of the
  // tool's at all): nothing says what the run did, whatever its exit status.
  bool unreadable = false;
  std::string text;
  std::optional<std::string> report;
};

class HarnessPlan {
 public:
  virtual ~HarnessPlan() = default;
  virtual ModHarness harness() const = 0;
  virtual std::string command() const = 0;
  virtual std::string connectorID() const = 0;
  virtual ModSpawn build(const std::string& packet, const std::vector<std::string>& grant, const HarnessMCP& mcp,
                         const std::vector<std::string>& harnessArgs, const ModSpawn::Env& parentEnvironment,
                         const std::string& command) const = 0;
  virtual HarnessRunVerdict readVerdict(const ModRunResult& result) const = 0;
  virtual std::unique_ptr<HarnessPlan> clone() const = 0;
};

namespace HarnessPlans {
const std::vector<ModHarness>& preference();
const std::vector<std::string>& conformerIDs();
std::string connectorID(ModHarness h);
}  // namespace HarnessPlans

class PacketInvalid : public Error {
 public:
  enum class Case { looksLikeAFlag, empty };
  PacketInvalid(Case c, const std::string& packet);
};

class ClaudeHarnessPlan final : public HarnessPlan {
 public:
  static constexpr int maxTurns = 40;
  static const std::set<std::string>& permittedHarnessArgs();
  ModHarness harness() const override { return ModHarness::claude; }
  std::string command() const override { return "claude"; }
  std::string connectorID() const override { return "claude-code"; }
  ModSpawn build(const std::string& packet, const std::vector<std::string>& grant, const HarnessMCP& mcp,
                 const std::vector<std::string>& harnessArgs, const ModSpawn::Env& parentEnvironment,
                 const std::string& command) const override;
  HarnessRunVerdict readVerdict(const ModRunResult& result) const override;
  std::unique_ptr<HarnessPlan> clone() const override { return std::make_unique<ClaudeHarnessPlan>(*this); }
  static HarnessRunVerdict parse(const std::string& output);
};

class CodexHarnessPlan final : public HarnessPlan {
 public:
  static constexpr std::string_view bypassFlag = "--dangerously-bypass-approvals-and-sandbox";
  static constexpr std::string_view consentLine = "harness-args: --dangerously-bypass-approvals-and-sandbox";
  CodexHarnessPlan(std::string workingDirectory, std::string codexHome);
  ModHarness harness() const override { return ModHarness::codex; }
  std::string command() const override { return "codex"; }
  std::string connectorID() const override { return "codex"; }
  ModSpawn build(const std::string& packet, const std::vector<std::string>& grant, const HarnessMCP& mcp,
                 const std::vector<std::string>& harnessArgs, const ModSpawn::Env& parentEnvironment,
                 const std::string& command) const override;
  HarnessRunVerdict readVerdict(const ModRunResult& result) const override;
  std::unique_ptr<HarnessPlan> clone() const override { return std::make_unique<CodexHarnessPlan>(*this); }
  static std::vector<std::string> unpermittedTokens(const std::vector<std::string>& args);
  static HarnessArgsRefusal harnessArgsRefusal(const std::vector<std::string>& refused);
  static HarnessConsentRefusal consentRefusal();
  static std::string cancelledMessage(std::int64_t count);
  struct Parsed {
    std::optional<std::int64_t> turns;
    bool isError = false;
    std::string finalText, errorText;
    std::int64_t mcpCallsCancelled = 0;
    std::string text;
    bool unreadable = false;  // not one JSON event of codex's in the output
  };
  static Parsed parse(const std::string& out, const std::string& err);

 private:
  std::string workingDirectory_, codexHome_;
};

class OpenCodeHarnessPlan final : public HarnessPlan {
 public:
  static constexpr std::string_view agentName = "qvwake";
  static constexpr int defaultSteps = 40, maxSteps = 1000;
  static const std::set<std::string>& permittedHarnessArgs();
  OpenCodeHarnessPlan(std::string workingDirectory, std::string configHome, std::string sessionDatabase, int steps);
  ModHarness harness() const override { return ModHarness::opencode; }
  std::string command() const override { return "opencode"; }
  std::string connectorID() const override { return "opencode"; }
  ModSpawn build(const std::string& packet, const std::vector<std::string>& grant, const HarnessMCP& mcp,
                 const std::vector<std::string>& harnessArgs, const ModSpawn::Env& parentEnvironment,
                 const std::string& command) const override;
  HarnessRunVerdict readVerdict(const ModRunResult& result) const override;
  std::unique_ptr<HarnessPlan> clone() const override { return std::make_unique<OpenCodeHarnessPlan>(*this); }
  struct Parsed {
    std::optional<std::int64_t> turns;
    bool isError = false;
    std::string finalText, errorText, text;
    bool unreadable = false;  // not one JSON event of opencode's in the output
  };
  static Parsed parse(const std::string& out);

 private:
  std::string workingDirectory_, configHome_, sessionDatabase_;
  int steps_;
};

}  // namespace quorvan::rules
