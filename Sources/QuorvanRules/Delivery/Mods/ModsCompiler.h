// The mods compiler: mod memories in, installed mods and refusals out, one sentence per
// refusal. Also the routing vocabulary (ModRouting, ModHarnessAvailability) and the
// compiled mod's files with their rev stamps. Pure functions of values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvanEngine/Notes/Note.h"
#include "QuorvanRules/Delivery/Mods/ModHeader.h"
#include "QuorvanRules/Delivery/Mods/ModTrigger.h"

namespace quorvan::rules {

struct ModRouting {
  static constexpr std::string_view anyToken = "any";
  std::optional<std::string> pinned;  // none: any
  static std::optional<ModRouting> parse(std::string_view value);
  std::string token() const { return pinned ? *pinned : std::string(anyToken); }
  friend bool operator==(const ModRouting&, const ModRouting&) = default;
};

struct ModHarnessResolution {
  enum class Case { resolved, notConnected, noConformer, noRunner } kind = Case::noRunner;
  std::string runner;
  bool connected = false;
  friend bool operator==(const ModHarnessResolution&, const ModHarnessResolution&) = default;
};

struct ModHarnessAvailability {
  std::set<std::string> connected;
  std::vector<std::string> conformers;
  std::vector<std::string> routable() const;
  ModHarnessResolution resolve(const ModRouting& routing) const;
  friend bool operator==(const ModHarnessAvailability&, const ModHarnessAvailability&) = default;
};

namespace ModHarnessArgs {
std::vector<std::string> argv(std::string_view line);
}

namespace ModRoutingRefusal {
std::string unreadable(std::string_view raw, const std::vector<std::string>& routable);
std::string notConnected(std::string_view id, const std::vector<std::string>& routable);
std::string noConformer(std::string_view id, bool connected, const std::vector<std::string>& routable);
std::string noRunner(std::string_view token);
std::string notABehaviorField(std::string_view key);
std::string misplaced(std::string_view key);
}  // namespace ModRoutingRefusal

struct ModBehavior {
  static constexpr std::string_view inConversationName = "in-conversation";
  static constexpr std::string_view automationName = "automation";
  static constexpr std::string_view directory = "behaviors";
  std::string name;
  ModTrigger trigger;
  std::string text;
  std::vector<std::string> tools;
  std::int64_t maxMutations = 50;
  std::string fileName() const { return std::string(directory) + "/" + name + ".md"; }
  bool isWake() const { return trigger.isWake(); }
  friend bool operator==(const ModBehavior&, const ModBehavior&) = default;
};

struct ModLaneID {
  std::string mod;
  std::string behavior;
  std::string description() const { return mod + "/" + behavior; }
  friend auto operator<=>(const ModLaneID&, const ModLaneID&) = default;
};

struct InstalledMod {
  static constexpr std::int64_t defaultMaxMutations = 50;
  static constexpr std::int64_t absoluteMutationCeiling = 100000;
  std::string slug;
  std::string scope;
  std::string data;
  std::vector<ModBehavior> behaviors;  // sorted by name
  std::string hint;
  ModRouting harness;
  std::string harnessArgs;
  // Its data.md says "sandbox: off": its runs may start without a sandbox where none can
  // be made on this computer.
  bool unsandboxed = false;
  // What its data.md's reads: line says its runs read, as written: absolute paths, or
  // paths under the home ("~/…"), none naming the home, a hidden place or what holds
  // one (ModReadPaths). A run's sandbox judges each again and gives it read-only.
  std::vector<std::string> reads;

  InstalledMod() = default;
  InstalledMod(std::string slug, std::string scope, std::string data, std::vector<ModBehavior> behaviors,
               std::string hint, ModRouting harness, std::string harnessArgs);
  std::string dataPath() const { return slug + "/data.md"; }
  std::string path(const ModBehavior& b) const { return slug + "/" + b.fileName(); }
  std::vector<std::pair<std::string, std::string>> compiledFiles() const;
  std::vector<std::string> manifestFiles() const;
  const ModBehavior* behavior(std::string_view name) const;
  std::vector<ModBehavior> wakeBehaviors() const;
  std::string runsDirectory() const { return slug + "/runs"; }
  std::string render(const std::string& path, const std::string& body, std::int64_t rev) const;
  friend bool operator==(const InstalledMod&, const InstalledMod&) = default;
};

struct RejectedMod {
  std::string slug;
  std::string scope;
  std::optional<std::string> behavior;
  std::string reason;
  RejectedMod() = default;
  RejectedMod(std::string_view slug, std::string_view scope, std::optional<std::string> behavior, std::string_view reason);
  std::string label() const { return behavior ? slug + "/" + *behavior : slug; }
  friend bool operator==(const RejectedMod&, const RejectedMod&) = default;
};

struct CompiledMods {
  std::vector<InstalledMod> mods;
  std::vector<RejectedMod> rejected;
  friend bool operator==(const CompiledMods&, const CompiledMods&) = default;
};

struct ModsCompiler {
  static constexpr std::string_view ignoredTriggerNote = "# ignored \xE2\x80\x94 in-conversation behaviors have no wake trigger: ";
  static CompiledMods compile(const std::vector<engine::Note>& notes, const ModHarnessAvailability& availability);
  // The behavior, or its refusal text.
  static std::variant<ModBehavior, std::string> parseBehavior(const std::string& name, ModFileKind kind,
                                                              const std::string& text);
  static std::variant<std::int64_t, std::string> parseMaxMutations(const ModHeader& header);
  static std::variant<ModRouting, std::string> parseRouting(const ModHeader& header,
                                                            const ModHarnessAvailability& availability);
  static std::string neutralizeTriggerLine(const std::string& text);

  // The wake prompt goes to the agent's tool as one command-line argument, which Linux
  // caps at 32 pages less its terminating zero (MAX_ARG_STRLEN).
  static constexpr std::size_t wakeArgumentCeiling = 32 * 4096 - 1;
  // The size of a wake prompt of `behavior` at its longest run-to-run parts, with headroom.
  static std::size_t wakePacketBytes(const InstalledMod& mod, const ModBehavior& behavior);
  // Takes out of `mod` the wake behaviors whose prompt could never be passed, refusing each.
  static void refuseUnsendableWakes(InstalledMod& mod, std::vector<RejectedMod>& rejected);
};

}  // namespace quorvan::rules
