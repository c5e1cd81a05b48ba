#include "QuorvanEditorFaces/EditorModsModel.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <set>

#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::editor::EditorMods {

namespace {

using C = EditorRunOutcome::Case;

bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The shortest decimal text that reads back to the same double; whole numbers keep ".0".
std::string shortestSeconds(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, ec == std::errc() ? ptr : buf);
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

bool isEmpty(const EditorModsBoard& b) { return b.mods.empty() && b.rejected.empty() && b.runs.empty(); }

std::vector<EditorModRun> runsOf(const EditorModsBoard& board, std::string_view slug) {
  std::vector<EditorModRun> out;
  for (const auto& r : board.runs)
    if (r.mod == slug) out.push_back(r);
  return out;
}

std::vector<std::pair<std::string, std::int64_t>> filesWithRevs(const EditorInstalledMod& mod) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& f : mod.files) out.emplace_back(f, mod.rev);
  return out;
}

std::string powers(const EditorModBehavior& b) {
  if (!b.wake) return "runs in your session \xE2\x80\x94 your tools, no ceiling";
  std::string tools;
  if (b.tools && !b.tools->empty()) {
    for (std::size_t i = 0; i < b.tools->size(); ++i) tools += (i ? ", " : "") + (*b.tools)[i];
  } else {
    tools = "no tools granted";
  }
  std::string ceiling =
      b.maxMutations ? "up to " + std::to_string(*b.maxMutations) + " store changes" : "no ceiling declared";
  return tools + " \xC2\xB7 " + ceiling;
}

std::string label(const EditorModRejection& r) { return r.behavior ? r.slug + "/" + *r.behavior : r.slug; }
std::string id(const EditorModRejection& r) { return label(r) + "|" + r.reason; }
std::string lane(const EditorModRun& r) { return r.behavior.empty() ? r.mod : r.mod + "/" + r.behavior; }
std::string id(const EditorModRun& r) { return r.mod + "/" + r.behavior + "@" + shortestSeconds(r.startedAt.seconds); }

std::int64_t seconds(const EditorModRun& r) {
  double d = std::round(r.endedAt.seconds - r.startedAt.seconds);  // halves away from zero
  return d < 0 ? 0 : static_cast<std::int64_t>(d);
}

bool hasReport(const EditorModRun& r) { return r.report && !text::trimmed(*r.report, text::Trim::whiteSpace).empty(); }
bool reportTruncated(const EditorModRun& r) { return r.report && endsWith(*r.report, truncationMark); }

namespace {
bool hasDetail(const EditorModRun& r) {
  return r.detail && !text::trimmed(*r.detail, text::Trim::whiteSpace).empty() && !wentWell(r.outcome);
}
}  // namespace

bool opens(const EditorModRun& r) { return hasReport(r) || hasDetail(r); }

std::optional<std::string> environmentLine(const EditorModsBoard& board) {
  if (board.runEnvironment.empty()) return std::nullopt;
  // A daemon that sandboxes its runs says what the sandbox gave them; the board says
  // that and no more.
  if (!board.runReach.empty())
    return "A run starts its agent with only these of your session's environment variables: " +
           text::joined(board.runEnvironment, ", ") + ". " + text::joined(board.runReach, " ");
  return "A run starts its agent with only these of your session's environment variables: " +
         text::joined(board.runEnvironment, ", ") +
         ". It is given no session bus address and no runtime folder, in its environment or in the arguments "
         "and MCP configuration it is handed, and it cannot read the environment or memory of Quorvan's daemon "
         "or of quorvan-service, which look after your tokens and bus address. Quorvan answers the memory tools "
         "the run asks it for only as far as the behavior's tools: line grants, and refuses each change past its "
         "max-mutations before it is made, however the run starts Quorvan's server. What the run can still "
         "reach: it runs as you, so it can read and write your files and reach the network, read the environment "
         "of any other program of yours that does not guard its own, and find the session bus at its fixed place "
         "under /run/user (or listed in /proc/net/unix) \xE2\x80\x94 and through the bus your login keyring, "
         "while it is unlocked, and in it Quorvan's store key. With that key a run could open your memory without "
         "asking Quorvan, and there the grant does not hold: install only mods you trust as you would a program.";
}

std::optional<std::string> sandboxLine(const EditorModsBoard& board, const EditorInstalledMod& mod) {
  if (board.runSandboxTrouble.empty()) return std::nullopt;
  if (mod.unsandboxed)
    return "Runs WITHOUT a sandbox: its data.md says sandbox: off, and none can be made on this computer (" +
           board.runSandboxTrouble + "). Its runs reach what you reach; there the grant does not hold.";
  static const std::set<std::string> everyTool{"memory_get_by_type", "grab", "search", "memory_add",
                                               "memory_patch", "memory_edit_filters", "memory_edit", "memory_delete"};
  for (const auto& b : mod.behaviors) {
    if (!b.wake) continue;
    std::set<std::string> granted;
    for (const auto& t : b.tools.value_or(std::vector<std::string>{}))
      granted.insert(t.rfind("mcp__quorvan__", 0) == 0 ? t.substr(14) : t);
    bool all = true;
    for (const auto& t : everyTool) all = all && granted.count(t);
    if (!all)
      return "Does not run: its agent must start in a sandbox, and none can be made on this computer (" +
             board.runSandboxTrouble + "). To let it run without one, add the line sandbox: off to its data.md.";
  }
  return std::nullopt;
}

std::string noRunsLine(const EditorModsBoard& board, const EditorInstalledMod& mod) {
  if (!mod.behaviors.empty()) return std::string(Format::noRuns);
  for (const auto& r : board.rejected)
    if (r.slug == mod.slug && r.behavior)
      return "Nothing can fire: this mod's behaviors were refused \xE2\x80\x94 see Refused below.";
  return "Nothing can fire: this mod has no behaviors.";
}

std::string story(const EditorModRun& r) {
  if (!hasDetail(r)) return hasReport(r) ? *r.report : std::string(Format::noReport);
  if (!hasReport(r)) return *r.detail;
  return *r.detail + "\n\n" + *r.report;
}

std::string words(const EditorRunOutcome& o) {
  switch (o.kind) {
    case C::ok: return "ok";
    case C::failed: return "failed";
    case C::maxTurns: return "hit the turn cap";
    case C::circuitBroken: return "stopped \xE2\x80\x94 too many changes";
    case C::timedOut: return "timed out";
    case C::binaryNotFound: return "no runner binary";
    case C::refusedNoBackup: return "refused \xE2\x80\x94 no verified backup";
    case C::refusedTools: return "refused \xE2\x80\x94 tool not granted";
    case C::authFailure: return "sign-in needed";
    case C::skippedNoHarness: return "skipped \xE2\x80\x94 no runner";
    case C::skippedNoHarnessConsent: return "skipped \xE2\x80\x94 runner not consented";
    case C::other: return o.otherText;
  }
  return o.otherText;
}

Tone tone(const EditorRunOutcome& o) {
  switch (o.kind) {
    case C::ok: return Tone::good;
    case C::refusedNoBackup:
    case C::authFailure: return Tone::needsYou;
    case C::skippedNoHarness:
    case C::skippedNoHarnessConsent: return Tone::neutral;
    default: return Tone::fault;
  }
}

bool wentWell(const EditorRunOutcome& o) { return o.kind == C::ok; }
bool isSkip(const EditorRunOutcome& o) { return o.kind == C::skippedNoHarness || o.kind == C::skippedNoHarnessConsent; }
bool needsYou(const EditorRunOutcome& o) { return o.kind == C::refusedNoBackup || o.kind == C::authFailure; }

std::optional<std::string> emptyLine(const std::optional<EditorModsBoard>& board, bool loaded,
                                     const std::optional<std::string>& error) {
  if (error) return *error;
  if (board) {
    if (isEmpty(*board))
      return std::string(
          "No mods installed. A mod is a memory of type mod \xE2\x80\x94 a data spine plus named behaviors \xE2\x80\x94 "
          "filed at the scope it works in.");
    return std::nullopt;
  }
  if (loaded) return std::string("This world models no mods. Switch to your real data to see the registry.");
  return std::string("Reading your mods\xE2\x80\xA6");
}

std::vector<EditorModRun> orphanRuns(const EditorModsBoard& board) {
  std::set<std::string> installed;
  for (const auto& m : board.mods) installed.insert(m.slug);
  std::vector<EditorModRun> out;
  for (const auto& r : board.runs)
    if (!installed.count(r.mod)) out.push_back(r);
  return out;
}

namespace Format {

std::string when(engine::Instant at) {
  if (!std::isfinite(at.seconds)) return "";
  thread_local std::unique_ptr<icu::SimpleDateFormat> formatter;
  thread_local std::string zoneOf;
  const std::string zone = engine::SystemTimeZone::currentId();
  if (!formatter || zoneOf != zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> gen(
        icu::DateTimePatternGenerator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) return "";
    auto pattern = gen->getBestPattern(icu::UnicodeString("MMMdjmm"), status);
    if (U_FAILURE(status)) return "";
    formatter = std::make_unique<icu::SimpleDateFormat>(pattern, icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) {
      formatter.reset();
      return "";
    }
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    zoneOf = zone;
  }
  icu::UnicodeString out;
  formatter->format(at.seconds * 1000.0, out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

std::string turns(const std::optional<std::int64_t>& t) { return t ? std::to_string(*t) : "\xE2\x80\x94"; }

std::string duration(std::int64_t s) {
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
  return std::to_string(s / 3600) + "h " + std::to_string((s % 3600) / 60) + "m";
}

}  // namespace Format

}  // namespace quorvan::editor::EditorMods
