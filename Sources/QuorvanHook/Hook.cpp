#include "QuorvanHook/Hook.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <ctime>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanFoundations/Text.h"
#include "QuorvanHook/FailOpenBelt.h"
#include "QuorvanHook/Harness/ContextBudget.h"
#include "QuorvanHook/Lanes/Lanes.h"
#include "QuorvanHook/MCP/MCPClient.h"
#include "QuorvanHook/Stamps.h"

extern char** environ;

namespace quorvan::hook {

namespace SlotFlag {
std::vector<std::string> knownNames() { return {"rules", "index", "recall", "pretool"}; }
std::optional<HookSlot> named(std::string_view name) {
  if (name == "rules") return HookSlot::rules;
  if (name == "index") return HookSlot::index;
  if (name == "recall") return HookSlot::recall;
  if (name == "pretool") return HookSlot::pretool;
  return std::nullopt;
}
}  // namespace SlotFlag

namespace CommandFlag {
std::optional<std::string> value(std::string_view flag, const std::vector<std::string>& arguments) {
  const std::string withEquals = std::string(flag) + "=";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    std::optional<std::string> found;
    if (arg == flag) {
      if (i + 1 >= arguments.size()) return std::nullopt;
      found = arguments[i + 1];
    } else if (arg.rfind(withEquals, 0) == 0) {
      found = arg.substr(withEquals.size());
    } else {
      continue;
    }
    if (found->empty()) return std::nullopt;
    return found;
  }
  return std::nullopt;
}
}  // namespace CommandFlag

namespace HarnessFlag {
Outcome parse(const std::vector<std::string>& arguments) {
  Outcome out;
  auto name = CommandFlag::value("--harness", arguments);
  if (!name) return out;
  out.name = *name;
  out.adapter = Harnesses::named(*name);
  out.kind = out.adapter ? Outcome::Kind::found : Outcome::Kind::unknown;
  return out;
}
}  // namespace HarnessFlag

namespace RulesCardFlag {
bool isOn(const Environment& environment) {
  auto it = environment.find("QUORVAN_RULES_CARD");
  const std::string raw = it == environment.end() ? "1" : it->second;
  const std::string value = text::lower(text::trimmed(raw, text::Trim::whiteSpace));
  return value == "1" || value == "true" || value == "yes" || value == "on";
}
}  // namespace RulesCardFlag

namespace StandardInput {
std::optional<Read> readCapped(std::size_t limit, std::int64_t deadlineNanos) {
  Read out;
  char chunk[65536];
  for (;;) {
    const std::int64_t left = deadlineNanos - monotonicNanos();
    if (left <= 0) return std::nullopt;
    pollfd input{0, POLLIN, 0};
    const int ready = ::poll(&input, 1, static_cast<int>(std::min<std::int64_t>((left + 999'999) / 1'000'000, 60'000)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    // One byte past the cap tells a long input from one that is exactly the cap.
    const std::size_t room = limit + 1 - out.head.size();
    const ssize_t n = ::read(0, chunk, std::min(sizeof chunk, room));
    if (n > 0) {
      out.head.append(chunk, static_cast<std::size_t>(n));
      if (out.head.size() > limit) {
        out.head.resize(limit);
        out.overflowed = true;
        return out;  // the rest is never read: nothing past the cap costs memory or time
      }
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR && errno != EAGAIN) {
      return std::nullopt;
    }
  }
}
}  // namespace StandardInput

namespace Witness {
void warnIfCwdWitnessesDisagree(const std::optional<std::string>& payloadCwd) {
  if (!payloadCwd) return;
  char here[PATH_MAX];
  if (!::getcwd(here, sizeof here) || here[0] == '\0') return;
  auto resolved = [](const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
  };
  const std::string process = resolved(here);
  if (resolved(*payloadCwd) == process) return;
  Stderr::line("WARNING — the harness says cwd=" + *payloadCwd + " but this process is in " + process +
               ". Both lanes are scoped by the former; if they name different projects, this prompt may have "
               "been answered for the wrong one.");
}
}  // namespace Witness

namespace Hook {
namespace {

void replaceByPrefix(std::vector<std::string>& fields, std::string_view prefix, const std::string& with) {
  for (auto& f : fields)
    if (f.rfind(prefix, 0) == 0) f = with;
}

std::int64_t unixNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The default log lives in the user's logs folder, which the first writer creates.
void prepareDefaultLogFolder(const Environment& environment, const std::string& path) {
  if (environment.count("QUORVAN_HOOK_LOG")) return;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  ::mkdir(path.substr(0, slash).c_str(), 0700);
}

}  // namespace

void print(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(1, line.data() + done, line.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else return;
  }
}

Environment environmentSnapshot() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

int silence(const HarnessAdapter& adapter) {
  if (FailOpenBelt::answered.load() != 0) return 0;
  if (adapter.silence) {
    FailOpenBelt::beginReply();
    print(*adapter.silence);
  }
  FailOpenBelt::markAnswered();
  return 0;
}

int serve(const HarnessAdapter& adapter, std::optional<HookSlot> slot, const Environment& environment) {
  const Deadline deadline{kDeadlineSeconds, monotonicNanos()};
  FailOpenBelt::arm(adapter.silence, kWatchdogSeconds);
  if (auto it = environment.find("QUORVAN_HOOK_STACK_OVERFLOW_FOR_TESTS"); it != environment.end() && it->second == "1")
    StackOverflowProbe::recurse(0);

  StageClock stages;
  const std::optional<HookInput> input = stages.time("parse", [&]() -> std::optional<HookInput> {
    const auto read = StandardInput::readCapped(StandardInput::kMaxBytes,
                                                deadline.startNanos + static_cast<std::int64_t>(kDeadlineSeconds * 1e9));
    if (!read) return std::nullopt;
    if (read->overflowed) {
      Stderr::line("the agent's event is over " + std::to_string(StandardInput::kMaxBytes >> 20) +
                   " MB \u2014 injecting nothing for this prompt.");
      return std::nullopt;
    }
    return adapter.parse(read->head);
  });
  if (!input) return silence(adapter);

  Witness::warnIfCwdWitnessesDisagree(input->cwd);
  const MCPClient client(MCPBinary::resolve(environment), adapter.clientName);
  const bool cardMode = RulesCardFlag::isOn(environment);

  const LaneOutcome rules = stages.time("rules", [&] {
    return RulesLane::run(*input, cardMode, adapter.cardCeiling, adapter.cardHeadCeiling, client, deadline);
  });
  std::vector<std::string> fields = rules.fields;
  LaneOutcome memory;
  if (!slot || *slot == HookSlot::recall) {
    if (text::trimmed(input->prompt, text::Trim::whiteSpace).empty()) {
      // nothing to recall for a blank prompt
    } else if (rules.declineFast) {
      fields.push_back("cards=MISS:declined");
    } else {
      memory = stages.time("cards", [&] { return MemoryLane::run(*input, client, deadline); });
      fields.insert(fields.end(), memory.fields.begin(), memory.fields.end());
    }
  }

  std::optional<BlockSplit::Halves> halves;
  if (rules.block && rules.indexSpan) halves = BlockSplit::split(*rules.block, *rules.indexSpan);
  std::optional<std::string> rulesText;
  if (!slot) {
    rulesText = rules.block;
  } else if (*slot == HookSlot::rules) {
    rulesText = halves ? std::optional<std::string>(halves->rules) : rules.block;
  } else if (*slot == HookSlot::index) {
    if (halves) {
      rulesText = halves->index;
      fields.push_back("index=1");
    } else {
      fields.push_back(rules.indexSpan ? "index=MISS:no-span" : "index=0");
    }
  }

  std::optional<std::string> reply;
  const ContextBudget::Fitted fitted = stages.time("compose", [&] {
    auto result = ContextBudget::fit(rulesText, memory.block, memory.cardCount, memory.cardSpans,
                                     adapter.contextBudget, memory.shortcut, memory.justEnded);
    if (!result.blocks.empty()) reply = adapter.envelope(text::joined(result.blocks, "\n\n"));
    return result;
  });
  if (fitted.rulesDropped) {
    if (slot == HookSlot::index) replaceByPrefix(fields, "index=", "index=MISS:over-budget");
    else replaceByPrefix(fields, "rules=", "rules=MISS:over-budget");
  }
  if (fitted.cardsDropped >= 1) fields.push_back("trimmed=" + std::to_string(fitted.cardsDropped));
  if (fitted.shortcutDropped)
    for (auto& f : fields)
      if (f == "shortcut=1") f = "shortcut=MISS:over-budget";
  if (fitted.justEndedKept) fields.push_back("now=1");

  stages.time("write", [&] {
    if (reply) {
      FailOpenBelt::beginReply();
      print(*reply);
      FailOpenBelt::markAnswered();
    } else {
      silence(adapter);
    }
    return 0;
  });

  const std::int64_t total = deadline.elapsedMilliseconds();
  if (slot) {
    const std::string names[] = {"rules", "index", "recall", "pretool"};
    fields.insert(fields.begin(), "slot=" + names[static_cast<int>(*slot)]);
  }
  if (fields.empty()) return 0;
  const std::string path = TelemetryLine::path(environment);
  prepareDefaultLogFolder(environment, path);
  TelemetryLine::append(TelemetryLine::build(unixNanos(), total, fields, stages), path);
  return 0;
}

int run(const std::vector<std::string>& arguments) {
  try {
    return dispatch(arguments);
  } catch (...) {
    // Nothing the hook meets may fail its agent: a failure ends as the silence, if the
    // harness has one and nothing went out yet, and status 0.
    if (const auto harness = HarnessFlag::parse(arguments); harness.adapter) return silence(*harness.adapter);
    return 0;
  }
}

int dispatch(const std::vector<std::string>& arguments) {
  const Environment environment = environmentSnapshot();
  const auto harness = HarnessFlag::parse(arguments);
  const std::string known = text::joined(Harnesses::knownNames(), ", ");
  if (harness.kind == HarnessFlag::Outcome::Kind::missing) {
    Stderr::line("no --harness <name> given — injecting nothing. Known harnesses: " + known + ".");
    print(R"({"continue":true})");
    return 0;
  }
  if (harness.kind == HarnessFlag::Outcome::Kind::unknown) {
    Stderr::line("unknown harness \"" + harness.name + "\" — injecting nothing. Known harnesses: " + known + ".");
    print(R"({"continue":true})");
    return 0;
  }
  const auto slotName = CommandFlag::value("--slot", arguments);
  if (!slotName) return serve(*harness.adapter, std::nullopt, environment);
  const auto slot = SlotFlag::named(*slotName);
  if (!slot) {
    Stderr::line("unknown slot \"" + *slotName + "\" — injecting nothing. Known slots: " +
                 text::joined(SlotFlag::knownNames(), ", ") + ".");
    print(R"({"continue":true})");
    return 0;
  }
  if (*slot == HookSlot::pretool) {
    if (harness.adapter->kind == HarnessAdapter::Kind::cursor) return SessionStamp::serve(environment);
    return SubagentStamp::serve(environment);
  }
  return serve(*harness.adapter, slot, environment);
}

}  // namespace Hook
}  // namespace quorvan::hook
