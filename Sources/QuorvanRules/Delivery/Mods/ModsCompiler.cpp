#include "QuorvanRules/Delivery/Mods/ModsCompiler.h"

#include "QuorvanRules/Delivery/Mods/WakePacket.h"
#include "QuorvanRules/Delivery/Mods/ModReadPaths.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::rules {
namespace {

using engine::MemoryPath;
using engine::Note;

std::string joined(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

std::string connectedList(const std::vector<std::string>& routable) {
  if (routable.empty())
    return ". No runner is currently both connected and spawnable by this build, so `any` is the only value that "
           "will save.";
  return ". Routable right now: " + joined(routable, ", ") + " (preference order).";
}

std::vector<std::string_view> splitLines(std::string_view t) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto at = t.find('\n', start);
    out.push_back(t.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::string lineKey(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return text::lower(text::trimmed(line.substr(0, colon)));
}

const std::string* stringFilter(const Note& n, std::string_view key) {
  auto it = n.filters.find(std::string(key));
  return it == n.filters.end() ? nullptr : it->second.stringValue();
}

std::string m(std::int64_t id) { return "m:" + std::to_string(id); }

}  // namespace

std::optional<ModRouting> ModRouting::parse(std::string_view value) {
  auto word = MemoryPath::legalKind(value);
  if (!word) return std::nullopt;
  if (*word == anyToken) return ModRouting{};
  return ModRouting{*word};
}

std::vector<std::string> ModHarnessAvailability::routable() const {
  std::vector<std::string> out;
  for (const auto& c : conformers)
    if (connected.count(c)) out.push_back(c);
  return out;
}

ModHarnessResolution ModHarnessAvailability::resolve(const ModRouting& routing) const {
  using C = ModHarnessResolution::Case;
  if (routing.pinned) {
    const auto& id = *routing.pinned;
    if (std::find(conformers.begin(), conformers.end(), id) == conformers.end())
      return {C::noConformer, id, connected.count(id) > 0};
    return {connected.count(id) ? C::resolved : C::notConnected, id, connected.count(id) > 0};
  }
  auto r = routable();
  if (r.empty()) return {C::noRunner, "", false};
  return {C::resolved, r.front(), true};
}

std::vector<std::string> ModHarnessArgs::argv(std::string_view line) {
  std::vector<std::string> out;
  for (auto w : text::words(line)) out.emplace_back(w);
  return out;
}

namespace ModRoutingRefusal {
std::string unreadable(std::string_view raw, const std::vector<std::string>& routable) {
  return "harness: \"" + text::headScalars(raw, 80) +
         "\" is not a runner id — it is one lowercase word of [a-z0-9-], either `any` (resolve from whatever is "
         "connected) or the id of a connected runner" +
         connectedList(routable);
}
std::string notConnected(std::string_view id, const std::vector<std::string>& routable) {
  return "harness: " + std::string(id) +
         " is not connected on this computer — connectedness is MEASURED by the Connected Apps scan and never "
         "configured, so this is a statement about what is installed and wired, not about your mod. Connect " +
         std::string(id) + " in Settings → Connected Apps, or route with `any`" + connectedList(routable);
}
std::string noConformer(std::string_view id, bool connected, const std::vector<std::string>& routable) {
  if (connected)
    return "harness: " + std::string(id) + " is connected on this computer, but this build has no " + std::string(id) +
           " runner — Quorvan cannot spawn a wake run into it, so pinning it would arm a lane that can never fire" +
           connectedList(routable);
  return "harness: " + std::string(id) + " is neither connected on this computer nor a runner this build can spawn" +
         connectedList(routable);
}
std::string noRunner(std::string_view token) {
  return "harness: " + std::string(token) +
         " resolved to nothing — no runner on this computer is both connected and spawnable by this build. Connect "
         "one in Settings → Connected Apps; the run is SKIPPED, not failed, and the next trigger asks again.";
}
std::string notABehaviorField(std::string_view key) {
  return std::string(key) +
         ": is an MOD-level line and this is a behavior file — routing belongs in data.md, where a mod states it "
         "once, so two behaviors of one mod cannot disagree about which runner they are. Move the line to data.md. "
         "(It is refused rather than ignored: a routing line the daemon silently did not honour is a dead "
         "instruction dressed as a working one.)";
}
std::string misplaced(std::string_view key) {
  return std::string(key) +
         ": is written below this mod's header, where it is prose rather than a routing line — the header is the "
         "leading run of `key: value` lines (or everything above a `---` fence), and it ENDS at the first line that "
         "is neither. Move the line to the top of data.md. (It is refused rather than ignored: data.md has no "
         "mandatory field, so a header that ended early is otherwise invisible — the mod would compile clean and "
         "route `any` forever, whatever this line says.)";
}
}  // namespace ModRoutingRefusal

InstalledMod::InstalledMod(std::string s, std::string sc, std::string d, std::vector<ModBehavior> b, std::string h,
                           ModRouting r, std::string args)
    : slug(std::move(s)), scope(std::move(sc)), data(std::move(d)), behaviors(std::move(b)), hint(std::move(h)),
      harness(std::move(r)), harnessArgs(std::move(args)) {
  std::stable_sort(behaviors.begin(), behaviors.end(),
                   [](const ModBehavior& a, const ModBehavior& c) { return a.name < c.name; });
}

std::vector<std::pair<std::string, std::string>> InstalledMod::compiledFiles() const {
  std::vector<std::pair<std::string, std::string>> out{{dataPath(), data}};
  for (const auto& b : behaviors) out.emplace_back(path(b), b.text);
  return out;
}

std::vector<std::string> InstalledMod::manifestFiles() const {
  std::vector<std::string> out{std::string(ModFileKinds::dataFileName)};
  for (const auto& b : behaviors)
    if (!b.isWake()) out.push_back(b.fileName());
  return out;
}

const ModBehavior* InstalledMod::behavior(std::string_view name) const {
  for (const auto& b : behaviors)
    if (b.name == name) return &b;
  return nullptr;
}

std::vector<ModBehavior> InstalledMod::wakeBehaviors() const {
  std::vector<ModBehavior> out;
  for (const auto& b : behaviors)
    if (b.isWake()) out.push_back(b);
  return out;
}

std::string InstalledMod::render(const std::string& path, const std::string& body, std::int64_t rev) const {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto at = path.find('/', start);
    if (at == std::string::npos) at = path.size();
    if (at > start) pieces.push_back(path.substr(start, at - start));
    start = at + 1;
  }
  std::string within;
  for (std::size_t i = 1; i < pieces.size(); ++i) within += (i > 1 ? "/" : "") + pieces[i];
  std::string out = "<!-- " + slug + " \xC2\xB7 " + within + "   \xC2\xB7rev " + std::to_string(rev) + "\xC2\xB7 -->\n" + body;
  if (out.back() != '\n') out += '\n';
  return out;
}

RejectedMod::RejectedMod(std::string_view s, std::string_view sc, std::optional<std::string> b, std::string_view r)
    : slug(oneLine(s)), scope(oneLine(sc)), reason(oneLine(r)) {
  if (b) behavior = oneLine(*b);
}

std::string ModsCompiler::neutralizeTriggerLine(const std::string& t) {
  auto lines = splitLines(t);
  std::string out;
  bool done = false;
  bool walking = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line(lines[i]);
    if (walking) {
      if (text::trimmed(line) == ModHeader::fence || !ModHeader::key(line)) walking = false;
    }
    if (walking && !done && lineKey(line) == "trigger") {
      line = std::string(ignoredTriggerNote) + std::string(text::trimmed(line));
      done = true;
    }
    if (i) out += '\n';
    out += line;
  }
  return out;
}

std::variant<std::int64_t, std::string> ModsCompiler::parseMaxMutations(const ModHeader& header) {
  auto field = header.field("max-mutations");
  if (!field) return InstalledMod::defaultMaxMutations;
  auto v = ModHeader::uncommented(*field);
  if (v.empty()) return InstalledMod::defaultMaxMutations;
  for (char c : v)
    if (c < '0' || c > '9')
      return "max-mutations: \"" + v +
             "\" is not a whole number — it is this behavior's store-mutation kill ceiling, so it must be written as "
             "digits, 1 or more (omit the line entirely for the default of 50)";
  auto above = "max-mutations: " + v +
               " is above the absolute system ceiling of 100000 — no behavior may declare more, because past that "
               "number the circuit breaker is not a breaker. Lower the declared value; it is never silently clamped, "
               "so the behavior does not run until you do";
  auto n = engine::parseDecimalInt64(v);
  if (!n || *n > InstalledMod::absoluteMutationCeiling) return above;
  if (*n == 0)
    return "max-mutations: " + v +
           " would kill the run before its first store write — the ceiling must be 1 or more (omit the line entirely "
           "for the default of 50)";
  return *n;
}

std::variant<ModRouting, std::string> ModsCompiler::parseRouting(const ModHeader& header,
                                                                  const ModHarnessAvailability& availability) {
  for (std::string_view key : {"harness", "harness-args"})
    for (auto line : splitLines(header.body))
      if (line.find(':') != std::string_view::npos && lineKey(line) == key) return ModRoutingRefusal::misplaced(key);
  auto field = header.field("harness");
  if (!field) return ModRouting{};
  auto value = ModHeader::uncommented(*field);
  if (value.empty()) return ModRouting{};
  auto routing = ModRouting::parse(value);
  if (!routing) return ModRoutingRefusal::unreadable(value, availability.routable());
  auto r = availability.resolve(*routing);
  using C = ModHarnessResolution::Case;
  if (r.kind == C::notConnected) return ModRoutingRefusal::notConnected(r.runner, availability.routable());
  if (r.kind == C::noConformer) return ModRoutingRefusal::noConformer(r.runner, r.connected, availability.routable());
  return *routing;
}

std::variant<ModBehavior, std::string> ModsCompiler::parseBehavior(const std::string& name, ModFileKind kind,
                                                                   const std::string& t) {
  auto header = ModHeader::parse(t);
  if (header.field("harness")) return ModRoutingRefusal::notABehaviorField("harness");
  if (header.field("harness-args")) return ModRoutingRefusal::notABehaviorField("harness-args");
  if (!header.duplicated.empty()) return ModHeader::duplicatedRefusal(*header.duplicated.begin());
  ModBehavior b;
  b.name = name;
  b.text = t;
  if (kind == ModFileKind::behaviour) {
    b.text = neutralizeTriggerLine(t);
    b.trigger = ModTrigger{ModTrigger::InConversation{}};
  } else {
    auto field = header.field("trigger");
    if (!field) return std::string("the behavior carries no `trigger:` line — every behavior must say when it fires");
    auto parsed = ModTrigger::parse(*field);
    if (auto* e = std::get_if<ModTriggerError>(&parsed)) return e->reason();
    b.trigger = std::get<ModTrigger>(parsed);
    if (auto* ev = b.trigger.event(); ev && !engine::ModEvents::isWired(ev->event)) {
      std::vector<std::string> wired;
      for (auto e : engine::ModEvents::allCases())
        if (engine::ModEvents::isWired(e)) wired.emplace_back(engine::ModEvents::rawValue(e));
      std::sort(wired.begin(), wired.end());
      return "the trigger waits on \"" + std::string(engine::ModEvents::rawValue(ev->event)) +
             "\", which this build does not deliver — no engine moment detects it yet, so the behavior would arm "
             "and never fire. Wired events: " +
             joined(wired, ", ");
    }
  }
  b.tools = header.list("tools");
  if (b.isWake() && b.tools.empty())
    return std::string(
        "this behavior wakes the daemon but grants no tools — add a `tools:` line naming what it may use (the "
        "daemon's v1 registry is the quorvan memory tools). A wake run with no tools cannot read or write anything, "
        "so it is never what the author meant.");
  auto mm = parseMaxMutations(header);
  if (auto* refusal = std::get_if<std::string>(&mm)) return *refusal;
  b.maxMutations = std::get<std::int64_t>(mm);
  if (!b.isWake()) b.tools.clear();
  return b;
}

std::size_t ModsCompiler::wakePacketBytes(const InstalledMod& mod, const ModBehavior& behavior) {
  // The parts that change from run to run, at their longest: a run id, a start and a
  // last-success stamp, a long zone name and the receipt's path.
  static const std::string runID = "00000000-0000-0000-0000-000000000000";
  const engine::Instant at(4102444799);  // 2099-12-31, a long weekday and month
  return WakePacket::render(mod, behavior, runID, at, at, "America/Argentina/ComodRivadavia",
                            mod.runsDirectory() + "/20991231T235959Z-" + behavior.name + "-" + runID + ".json")
             .size() +
         256;  // headroom for what the render adds that these stand-ins do not show
}

void ModsCompiler::refuseUnsendableWakes(InstalledMod& mod, std::vector<RejectedMod>& rejected) {
  std::vector<ModBehavior> kept;
  for (auto& b : mod.behaviors) {
    std::size_t bytes = 0;
    if (b.isWake()) {
      try {
        bytes = wakePacketBytes(mod, b);
      } catch (const std::exception&) {
        bytes = 0;  // a stamp ICU cannot render here: the run itself falls back to a plain prompt
      }
    }
    if (bytes > wakeArgumentCeiling) {
      rejected.emplace_back(mod.slug, mod.scope, b.name,
                            "its wake prompt (this mod's data.md and this behavior's text, in full) comes to about " +
                                std::to_string((bytes + 1023) / 1024) +
                                " KiB, and an agent's command line takes at most 128 KiB in one argument on Linux, so "
                                "it could never run \xE2\x80\x94 shorten data.md or this behavior (text in "
                                "non-Latin scripts takes two to four bytes a character)");
      continue;
    }
    kept.push_back(std::move(b));
  }
  mod.behaviors = std::move(kept);
}

CompiledMods ModsCompiler::compile(const std::vector<Note>& notes, const ModHarnessAvailability& availability) {
  std::vector<const Note*> kept;
  for (const auto& n : notes)
    if (n.kind == ModMemory::kind) kept.push_back(&n);
  std::stable_sort(kept.begin(), kept.end(), [](const Note* a, const Note* b) { return a->id < b->id; });
  struct Group {
    const Note* data = nullptr;
    std::vector<std::string> problems;
    std::map<std::string, std::pair<const Note*, ModFileKind>> behaviors;
    std::vector<std::pair<std::string, std::string>> behaviorProblems;
  };
  std::map<std::pair<std::string, std::string>, Group> groups;  // (scope, slug)
  std::vector<const Note*> slugless;
  for (const Note* n : kept) {
    const std::string* rawSlug = stringFilter(*n, ModMemory::modKey);
    auto slug = rawSlug ? ModMemory::slug(*rawSlug) : std::nullopt;
    if (!slug) {
      slugless.push_back(n);
      continue;
    }
    auto& g = groups[{n->path, *slug}];
    const std::string* rawFile = stringFilter(*n, ModMemory::fileKey);
    if (!rawFile) {
      g.problems.push_back(m(n->id) + " carries no `filters.file` — a mod memory must say which file it is (data | "
                                      "behavior | behaviour | automation)");
      continue;
    }
    auto kind = ModFileKinds::of(*rawFile);
    if (!kind) {
      g.problems.push_back(m(n->id) + " has an unknown `filters.file` value \"" + *rawFile +
                           "\" — the legal values are data, behavior, behaviour, automation");
      continue;
    }
    if (*kind == ModFileKind::data) {
      if (!g.data) g.data = n;
      else
        g.problems.push_back("two memories claim data.md (" + m(g.data->id) + " and " + m(n->id) +
                             ") — the key is (scope, mod, file) and a duplicate makes the compiled file depend on row "
                             "order");
      continue;
    }
    std::string rawName;
    if (auto compat = ModFileKinds::compatBehaviorName(*kind)) {
      rawName = *compat;
    } else if (const std::string* nm = stringFilter(*n, ModMemory::nameKey)) {
      rawName = *nm;
    } else {
      g.behaviorProblems.emplace_back(m(n->id), m(n->id) + " is a `behavior` memory with no `filters.name` — every "
                                                          "behavior is named, because the name is its file on disk and "
                                                          "the word `quorvan-ctl mods` prints");
      continue;
    }
    auto name = ModMemory::behaviorName(rawName);
    if (!name || name->size() > ModMemory::slugCeiling) {
      g.behaviorProblems.emplace_back(text::headScalars(rawName, 24),
                                      "\"" + text::headScalars(rawName, 80) +
                                          "\" is not a behavior name — one lowercase word of [a-z0-9-], at most 64 "
                                          "characters (it becomes a file name under behaviors/)");
      continue;
    }
    if (auto it = g.behaviors.find(*name); it != g.behaviors.end()) {
      g.behaviorProblems.emplace_back(*name, "two memories claim the behavior \"" + *name + "\" (" +
                                                 m(it->second.first->id) + " and " + m(n->id) +
                                                 ") — the key is (scope, mod, file, name) and a duplicate makes the "
                                                 "compiled file depend on row order");
      g.behaviors.erase(it);
      continue;
    }
    bool problem = std::any_of(g.behaviorProblems.begin(), g.behaviorProblems.end(),
                               [&](const auto& p) { return p.first == *name; });
    if (problem) continue;
    g.behaviors.emplace(*name, std::make_pair(n, *kind));
  }
  std::map<std::string, std::set<std::string>> claims;
  for (const auto& [key, g] : groups) claims[key.second].insert(key.first);

  CompiledMods out;
  for (auto& [key, g] : groups) {
    const auto& [scope, slug] = key;
    const auto& scopes = claims[slug];
    if (scopes.size() > 1) {
      std::vector<std::string> list(scopes.begin(), scopes.end());
      out.rejected.emplace_back(slug, scope, std::nullopt,
                                "the slug \"" + slug + "\" is claimed at " + std::to_string(scopes.size()) +
                                    " scopes (" + joined(list, ", ") + ") and the compiled root is flat (mods/" + slug +
                                    "/) — every claimant is rejected; rename one mod or move them to one scope");
      continue;
    }
    if (slug.size() > ModMemory::slugCeiling) {
      out.rejected.emplace_back(slug.substr(0, 24) + "\xE2\x80\xA6", scope, std::nullopt,
                                "the slug is " + std::to_string(text::characterCount(slug)) +
                                    " characters — the ceiling is 64, because it becomes a directory name and a card tag");
      continue;
    }
    if (!g.problems.empty()) {
      out.rejected.emplace_back(slug, scope, std::nullopt, g.problems.front());
      continue;
    }
    if (!g.data) {
      out.rejected.emplace_back(slug, scope, std::nullopt,
                                "no data.md — it is the mandatory spine (L8); behaviors are optional, it is not");
      continue;
    }
    auto header = ModHeader::parse(g.data->text);
    if (!header.duplicated.empty()) {
      out.rejected.emplace_back(slug, scope, std::nullopt, ModHeader::duplicatedRefusal(*header.duplicated.begin()));
      continue;
    }
    auto routing = parseRouting(header, availability);
    if (auto* refusal = std::get_if<std::string>(&routing)) {
      out.rejected.emplace_back(slug, scope, std::nullopt, *refusal);
      continue;
    }
    for (const auto& [name, reason] : g.behaviorProblems) out.rejected.emplace_back(slug, scope, name, reason);
    std::vector<ModBehavior> behaviors;
    for (const auto& [name, entry] : g.behaviors) {
      auto parsed = parseBehavior(name, entry.second, entry.first->text);
      if (auto* b = std::get_if<ModBehavior>(&parsed)) behaviors.push_back(std::move(*b));
      else out.rejected.emplace_back(slug, scope, name, std::get<std::string>(parsed));
    }
    auto hintField = header.field("hint");
    std::string hint = oneLine(hintField ? *hintField : "the " + slug + " mod");
    auto argsField = header.field("harness-args");
    std::string args = argsField ? oneLine(ModHeader::uncommented(*argsField)) : std::string();
    auto sandboxField = header.field("sandbox");
    const std::string sandbox = sandboxField ? text::lower(oneLine(ModHeader::uncommented(*sandboxField))) : "";
    if (sandbox != "" && sandbox != "on" && sandbox != "off") {
      out.rejected.emplace_back(slug, scope, std::nullopt,
                                "sandbox: " + sandbox +
                                    " is not a setting — write sandbox: off to let this mod's runs start "
                                    "without a sandbox where none can be made, or leave the line out");
      continue;
    }
    std::vector<std::string> reads;
    std::string badRead, readRefusal;
    if (auto readsField = header.field("reads")) {
      const std::string line = oneLine(ModHeader::uncommented(*readsField));
      for (std::size_t from = 0; from <= line.size();) {
        auto to = line.find(',', from);
        if (to == std::string::npos) to = line.size();
        const std::string path(text::trimmed(std::string_view(line).substr(from, to - from), text::Trim::spacesAndTabs));
        from = to + 1;
        if (path.empty()) continue;
        const bool absolute = path[0] == '/' || path == "~" || path.rfind("~/", 0) == 0;
        if (!absolute || path.find("/../") != std::string::npos ||
            (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0)) {
          badRead = path;
          break;
        }
        // The place it names, as a run would be given it: never the home, a hidden place
        // or what holds one.
        if (auto why = ModReadPaths::refusal(path, ModReadPlaces::current())) {
          readRefusal = "reads: " + path + " " + *why;
          break;
        }
        if (reads.size() == ModReadPaths::most) {
          readRefusal = "reads: names more than " + std::to_string(ModReadPaths::most) +
                        " places, more than a run is given \xE2\x80\x94 name the folders that hold them";
          break;
        }
        reads.push_back(path);
      }
    }
    if (!readRefusal.empty()) {
      out.rejected.emplace_back(slug, scope, std::nullopt, readRefusal);
      continue;
    }
    if (!badRead.empty()) {
      out.rejected.emplace_back(slug, scope, std::nullopt,
                                "reads: " + badRead +
                                    " is not a path its runs can be given — write absolute paths (/srv/notes) "
                                    "or paths under your home (~/projects/app), separated by commas");
      continue;
    }
    InstalledMod mod(slug, scope, g.data->text, std::move(behaviors), hint, std::get<ModRouting>(routing), args);
    mod.unsandboxed = sandbox == "off";
    mod.reads = std::move(reads);
    refuseUnsendableWakes(mod, out.rejected);
    out.mods.push_back(std::move(mod));
  }
  for (const Note* n : slugless)
    out.rejected.emplace_back("?", n->path, std::nullopt,
                              m(n->id) + " is a `mod` memory with no readable `filters.mod` slug — a slug is one "
                                         "lowercase word of [a-z0-9-] (it becomes a directory name and a card tag)");
  std::stable_sort(out.mods.begin(), out.mods.end(),
                   [](const InstalledMod& a, const InstalledMod& b) { return a.slug < b.slug; });
  std::stable_sort(out.rejected.begin(), out.rejected.end(), [](const RejectedMod& a, const RejectedMod& b) {
    return std::make_tuple(a.slug, a.scope, a.behavior.value_or("")) <
           std::make_tuple(b.slug, b.scope, b.behavior.value_or(""));
  });
  return out;
}

}  // namespace quorvan::rules
