#include "QuorvanDaemon/Gateway/Doors/GatewayNotes.h"

#include <algorithm>
#include <exception>
#include <map>
#include <limits>
#include <set>

#include <unicode/uchar.h>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Notes/NoteCards.h"
#include "QuorvanEngine/Notes/NoteFilters.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanRules/Delivery/Mods/ModHeader.h"
#include "QuorvanRules/Delivery/RulesCompiler.h"
#include "QuorvanRules/Runtime/ModMutationMeter.h"
#include "QuorvanFoundations/UserFolders.h"

namespace quorvan::daemon {

namespace {

// The lane health names while memories cannot be filed.
constexpr std::string_view notesLane = "filing memories";
constexpr std::string_view kFiledOverDamage =
    "the memory was not filed: the store's search index of memories is damaged, and Quorvan is rebuilding it from "
    "the memories themselves (nothing stored is lost); file it again in a minute";

using Reply = wire::GatewayResponse;
using NR = wire::NotesRequest;
namespace nt = quorvan::text;

constexpr std::size_t kWhyMax = 4096;
constexpr std::size_t kTextMax = 32768;
constexpr std::size_t kWriterMax = 256;
constexpr std::size_t kTitleMax = 256;
constexpr std::string_view kRev = engine::MemoryPath::rulesFileRevKey;

void notesTrace(const std::string& line) {
  engine::Trace::log("notes", [&] { return line; });
}

std::size_t chars(std::string_view s) { return nt::characterCount(s); }

std::string firstChars(std::string_view s, std::size_t n) {
  auto g = nt::graphemes(s);
  std::string out;
  for (std::size_t i = 0; i < g.size() && i < n; ++i) out += g[i];
  return out;
}

std::string strip(std::string_view s) { return engine::NoteSanitizer::strip(s); }

bool hasWhitespace(std::string_view s) {
  for (char32_t c : nt::scalars(s)) {
    if (nt::isWhiteSpace(c) || nt::isLineBreak(c) || nt::isSpaceOrTab(c)) return true;
  }
  return false;
}

std::string plural(std::int64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::string lowerAscii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string idText(std::int64_t id) { return "m:" + std::to_string(id); }

const std::string kKindRefusalHead =
    "a memory's type must be a single lowercase word \u2014 letters, digits, dashes, no spaces (got '";
const std::string kWhyMissing = "why is required \u2014 one line: why this is worth keeping";
const std::string kWhyLong = "why is too long (max 4096 characters) \u2014 one line is plenty";
const std::string kTextMissing = "note text is required \u2014 write the note itself, then why it's worth keeping";
const std::string kTextLong = "note is too long (max 32768 characters)";
const std::string kTitleLong = "title is too long (max 256 characters) \u2014 a title is a short label, not the memory";

bool isFailure(const Reply& r) { return r.as<wire::reply::Failure>() || r.as<wire::reply::Unimplemented>(); }

// Counts exact, non-overlapping occurrences scanning from the start.
std::size_t occurrences(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return 0;
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

std::string lowerText(std::string_view s) { return nt::lower(s); }

}  // namespace

// ---- shared helpers -------------------------------------------------------------------------

std::optional<std::int64_t> GatewayNotes::parseID(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  auto s = text.substr(b, e - b);
  if (s.substr(0, 2) == "m:") s.remove_prefix(2);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so the most negative value fits too.
  std::int64_t v = 0;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (v < (lowest + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == lowest) return std::nullopt;
    v = -v;
  }
  return v;
}

GatewayNotes::FilterCheck GatewayNotes::validateFilters(const std::optional<wire::FilterMap>& filters) {
  engine::NoteFilters out;
  if (!filters || filters->empty()) return out;
  if (filters->size() > engine::FilterLimits::maxKeys) {
    return std::string("too many filters (max 32) \u2014 a params bag is a handful of fields");
  }
  for (const auto& [sent, value] : *filters) {
    auto key = engine::FilterKey::legal(sent);
    if (!key) {
      return "a filter key must be a single lowercase word \u2014 letters, digits, underscores, dashes, no spaces (got '" +
             sent + "')";
    }
    if (const auto* d = std::get_if<double>(&value.value)) {
      out[*key] = engine::FilterValue::number(*d);
    } else if (const auto* b = std::get_if<bool>(&value.value)) {
      out[*key] = engine::FilterValue::boolean(*b);
    } else {
      auto cleaned = strip(std::get<std::string>(value.value));
      if (cleaned.empty()) return "filter '" + *key + "' has an empty value \u2014 give it a value or drop the key";
      if (hasWhitespace(cleaned)) {
        return "filter '" + *key + "' value contains whitespace ('" + cleaned +
               "') \u2014 one fact per filter, as a single token: shorten it to one token, split it into two keys "
               "(e.g. status + commit), or put the prose in text";
      }
      if (chars(cleaned) > engine::FilterLimits::valueCeiling) {
        return "filter '" + *key +
               "' value is too long (max 40 characters) \u2014 a filter is one short token (a status, an id, a date); "
               "put prose in text";
      }
      out[*key] = engine::FilterValue::string(cleaned);
    }
  }
  return out;
}

GatewayNotes::TitleCheck GatewayNotes::validateTitle(const std::optional<std::string>& title) {
  if (!title) return std::optional<std::string>{};
  auto folded = engine::NoteCards::singleLine(strip(*title));
  if (folded.empty()) return std::optional<std::string>{};
  if (chars(folded) > kTitleMax) return kTitleLong;
  return std::optional<std::string>{folded};
}

std::optional<engine::NoteFilters> GatewayNotes::seedingRev(engine::NoteFilters filters) {
  if (filters.count(std::string(kRev))) return filters;
  if (filters.size() >= engine::FilterLimits::maxKeys) return std::nullopt;
  filters[std::string(kRev)] = engine::FilterValue::number(1);
  return filters;
}

const std::string& GatewayNotes::noRoomForRevMessage() {
  static const std::string text = "too many filters (max 32) \u2014 a rules module also carries filters." +
                                  std::string(kRev) + ", which the compiler owns and needs a slot for; drop a key";
  return text;
}

// ---- dispatch -------------------------------------------------------------------------------

Reply GatewayNotes::handle(const wire::NotesRequest& request, Instant now) const {
  if (!repo) return Reply::failure(std::string(request.verb()) + " failed: no notes store is open");
  if (rules::ModRunOrigin::current()) {
    if (auto refusal = refusedToModRun(request)) {
      rules::ModRunOrigin::refused(*refusal);
      return Reply::failure(*refusal);
    }
  }
  Reply out = std::visit(
      [&](const auto& r) -> Reply {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, NR::Write>) return write(r, now);
        else if constexpr (std::is_same_v<R, NR::Delete>) return remove(r);
        else if constexpr (std::is_same_v<R, NR::Edit>) return edit(r, now);
        else if constexpr (std::is_same_v<R, NR::Patch>) return patch(r, now);
        else if constexpr (std::is_same_v<R, NR::EditFilters>) return editFilters(r, now);
        else if constexpr (std::is_same_v<R, NR::ListPaths>) return listPaths();
        else if constexpr (std::is_same_v<R, NR::MapPath>) return mapPath(r);
        else if constexpr (std::is_same_v<R, NR::SetPath>) return setPath(r, now);
        else if constexpr (std::is_same_v<R, NR::ScopeBoard>) return scopeBoard();
        else if constexpr (std::is_same_v<R, NR::ModInstall>) {
          if (!modInstall) return Reply::failure("mod_install is unavailable \u2014 this daemon has no mod installer");
          try {
            return modInstall(r.name, r.writer, now);
          } catch (const std::exception& e) {
            return Reply::failure(std::string("mod_install failed: ") + e.what());
          }
        } else {
          if (!selfNames) return Reply::failure("self_names is unavailable \u2014 the daemon did not open");
          try {
            return r.names ? selfNames->replace(*r.names) : selfNames->read();
          } catch (const std::exception& e) {
            return Reply::failure(std::string("self_names failed: ") + e.what());
          }
        }
      },
      request.value);
  bool changes = std::holds_alternative<NR::Write>(request.value) || std::holds_alternative<NR::Delete>(request.value) ||
                 std::holds_alternative<NR::Edit>(request.value) || std::holds_alternative<NR::Patch>(request.value) ||
                 std::holds_alternative<NR::EditFilters>(request.value) ||
                 std::holds_alternative<NR::MapPath>(request.value) ||
                 std::holds_alternative<NR::ModInstall>(request.value);
  if (changes && !isFailure(out) && onMemoryChange) onMemoryChange();
  return out;
}

// ---- what no mod run may file -----------------------------------------------------------------

bool GatewayNotes::runsLater(std::string_view kind) {
  const auto legal = engine::MemoryPath::legalKind(kind);
  if (!legal) return false;
  // A mod (the mods compiler reads it and the scheduler runs it with its own grant), and
  // what the user's own agents are handed as instructions: rules, rules modules and
  // shortcuts.
  return *legal == rules::ModMemory::kind || *legal == engine::MemoryPath::ruleKind ||
         *legal == engine::MemoryPath::rulesFileKind || *legal == engine::MemoryPath::shortcutKind;
}

std::optional<std::string> GatewayNotes::refusedToModRun(const wire::NotesRequest& request) const {
  const std::string tool = [&]() -> std::string {
    if (std::holds_alternative<NR::Write>(request.value)) return "memory_add";
    if (std::holds_alternative<NR::Edit>(request.value)) return "memory_edit";
    if (std::holds_alternative<NR::Patch>(request.value)) return "memory_patch";
    if (std::holds_alternative<NR::EditFilters>(request.value)) return "memory_edit_filters";
    if (std::holds_alternative<NR::Delete>(request.value)) return "memory_delete";
    return "";
  }();
  if (tool.empty()) return std::nullopt;
  std::optional<std::string> kind;  // the kind asked for, or the kind of the memory changed
  std::optional<std::string> id;
  if (const auto* w = std::get_if<NR::Write>(&request.value)) kind = w->type;
  if (const auto* e = std::get_if<NR::Edit>(&request.value)) {
    if (e->type && runsLater(*e->type)) kind = e->type;
    id = e->id;
  }
  if (const auto* p = std::get_if<NR::Patch>(&request.value)) id = p->id;
  if (const auto* f = std::get_if<NR::EditFilters>(&request.value)) id = f->id;
  if (const auto* d = std::get_if<NR::Delete>(&request.value)) id = d->id;
  if ((!kind || !runsLater(*kind)) && id) {
    if (const auto n = parseID(*id)) {
      try {
        if (const auto note = repo->note(*n)) kind = note->kind;
      } catch (const std::exception& e) {
        // Unread, the memory could be a mod: nothing is changed.
        return "a mod run may change no memory Quorvan cannot read first (" + std::string(e.what()) + ")" +
               std::string(" \u2014 ") + tool + " was refused and nothing was changed";
      }
    }
  }
  if (!kind || !runsLater(*kind)) return std::nullopt;
  const auto legal = engine::MemoryPath::legalKind(*kind).value_or(*kind);
  // No run may file one, so whatever memory of these kinds there is was filed by no run
  // that is on: none may take it away or change it either.
  if (tool == "memory_delete")
    return "a mod run may not delete a memory of type " + legal +
           " it did not file in this run (a mod, a rule, a rules module or a shortcut is yours, or your own "
           "agents', and what runs later depends on it) \u2014 memory_delete was refused and nothing was changed; "
           "you, or an agent of yours outside a mod run, can delete it";
  return "a mod run may not create, change or enable a memory of type " + legal +
         " (a mod, a rule, a rules module or a shortcut runs later, for Quorvan or your own agents, with more than "
         "this run's grant) \u2014 " +
         tool + " was refused and nothing was changed; you, or an agent of yours outside a mod run, can file it";
}

// ---- memory_add -------------------------------------------------------------------------------

Reply GatewayNotes::write(const NR::Write& r, Instant now) const {
  auto why = strip(r.why);
  if (why.empty()) return Reply::failure(kWhyMissing);
  if (chars(why) > kWhyMax) return Reply::failure(kWhyLong);
  auto text = strip(r.text);
  if (text.empty()) return Reply::failure(kTextMissing);
  if (chars(text) > kTextMax) return Reply::failure(kTextLong);

  std::string kind(engine::MemoryPath::defaultKind);
  std::string trimmedType = text::wellFormed(text::trimmed(r.type));
  if (!trimmedType.empty()) {
    auto legal = engine::MemoryPath::legalKind(trimmedType);
    if (!legal) return Reply::failure(kKindRefusalHead + r.type + "')");
    kind = *legal;
  }

  std::string path(engine::MemoryPath::root);
  bool cleaned = false;
  if (!text::wellFormed(text::trimmed(r.path)).empty()) {
    auto n = engine::MemoryPath::normalize(r.path);
    path = n.path;
    cleaned = n.changed;
  } else if (r.session && sessions) {
    try {
      if (auto row = sessions->session(*r.session)) path = row->scopeActive;
    } catch (...) {
      // A failing lookup only costs the session's scope.
    }
  }

  std::optional<std::string> movedFrom;
  if (kind == engine::MemoryPath::shortcutKind && path != engine::MemoryPath::root) {
    movedFrom = path;
    path = std::string(engine::MemoryPath::root);
  }

  auto writer = strip(r.writer);
  if (writer.empty()) writer = "unknown";
  if (chars(writer) > kWriterMax) writer = firstChars(writer, kWriterMax);

  auto filterCheck = validateFilters(r.filters);
  if (auto* refusal = std::get_if<std::string>(&filterCheck)) return Reply::failure(*refusal);
  auto filters = std::get<engine::NoteFilters>(filterCheck);
  auto titleCheck = validateTitle(r.title);
  if (auto* refusal = std::get_if<std::string>(&titleCheck)) return Reply::failure(*refusal);
  auto title = std::get<std::optional<std::string>>(titleCheck);

  if (rulesDoor && (kind == engine::MemoryPath::ruleKind || kind == engine::MemoryPath::rulesFileKind)) {
    try {
      if (kind == engine::MemoryPath::ruleKind) {
        bool mints = rulesDoor->mintsLegacyKey(filters, std::nullopt);
        if (auto no = rulesDoor->checkRule(path, filters, mints, std::nullopt)) return Reply::failure(*no);
      } else {
        bool callerSetRev = filters.count(std::string(kRev)) > 0;
        if (auto no = rulesDoor->checkRulesFile(std::nullopt, path, text, filters, callerSetRev, std::nullopt)) {
          return Reply::failure(*no);
        }
      }
    } catch (const std::exception& e) {
      notesTrace(std::string("rules door read FAILED: ") + e.what());
      return Reply::failure(std::string("note write failed: ") + e.what());
    }
  }
  if (kind == engine::MemoryPath::rulesFileKind) {
    auto seeded = seedingRev(filters);
    if (!seeded) return Reply::failure(noRoomForRevMessage());
    filters = *seeded;
  }

  bool isNew = false;
  std::optional<std::string> nearest;
  if (path != engine::MemoryPath::root) {
    // Every path is read only for a new one (its nearest existing path is named).
    try {
      isNew = !repo->holdsPath(path);
    } catch (...) {
      isNew = true;
    }
    if (isNew) {
      std::vector<std::string> existing;
      try {
        for (const auto& c : repo->pathCounts()) existing.push_back(c.path);
      } catch (...) {
        existing.clear();
      }
      isNew = std::find(existing.begin(), existing.end(), path) == existing.end();
      if (isNew) nearest = engine::MemoryPath::nearestExisting(path, existing);
    }
  }

  std::int64_t id = 0;
  try {
    id = repo->write(text, why, writer, kind, path, filters, title, r.subagent, r.session, now);
    engine::StoreLanes::succeeded(std::string(notesLane));
  } catch (const std::exception& e) {
    engine::StoreLanes::failed(std::string(notesLane), e.what());
    notesTrace(std::string("note write FAILED: ") + e.what());
    // A damaged index is the store's to mend, and the agent is told so in words: the
    // engine's own text names a table it has no use for.
    if (engine::StoreLanes::readsAsDamage(e.what())) return Reply::failure(std::string(kFiledOverDamage));
    return Reply::failure(std::string("note write failed: ") + e.what());
  }

  notesTrace("note " + idText(id) + " written by " + writer + " as " + kind + " @ " + path + " (" +
        std::to_string(chars(text)) + "ch, why " + std::to_string(chars(why)) + "ch, " +
        plural(static_cast<std::int64_t>(filters.size()), "filter") + ")" + (isNew ? " [NEW path]" : ""));

  auto lines = echo({text, why, title}, id);
  std::string reply = "Saved ";
  if (kind != engine::MemoryPath::defaultKind) reply += kind + " ";
  reply += idText(id) + " under " + path;
  if (isNew) {
    reply += " \u2014 NEW path";
    if (nearest) reply += "; nearest existing: " + *nearest;
  }
  if (cleaned) reply += " (cleaned from \"" + r.path + "\")";
  if (movedFrom) reply += " \u2014 shortcuts are always global; filed at / (was " + *movedFrom + ")";
  reply += ".";
  // Said, not silent: what was taken out of the text as it came in.
  if (const auto n = engine::NoteSanitizer::controls(r.text))
    reply += " " + plural(static_cast<std::int64_t>(n), "control character") +
             " (terminal codes and marks that draw as nothing or as boxes) taken out of its text.";
  return Reply::text(Reply::withTrailing(reply, lines.empty() ? std::nullopt : std::optional(lines)));
}

// ---- memory_delete ------------------------------------------------------------------------------

Reply GatewayNotes::remove(const NR::Delete& r) const {
  auto id = parseID(r.id);
  if (!id) return Reply::failure("not a note id: expected m:<number>, got '" + r.id + "'");
  try {
    auto note = repo->note(*id);
    if (note && rulesDoor) {
      if (auto no = rulesDoor->checkLosingFile(*note, "delete")) return Reply::failure(*no);
    }
  } catch (const std::exception& e) {
    notesTrace(std::string("rules door read FAILED: ") + e.what());
    return Reply::failure(std::string("note delete failed: ") + e.what());
  }
  try {
    if (!repo->remove(*id)) return Reply::failure("no note " + idText(*id) + " \u2014 nothing to delete");
  } catch (const std::exception& e) {
    notesTrace(std::string("note delete FAILED: ") + e.what());
    return Reply::failure(std::string("note delete failed: ") + e.what());
  }
  notesTrace("note " + idText(*id) + " deleted");
  return wire::reply::Ok{};
}

// ---- memory_edit --------------------------------------------------------------------------------

Reply GatewayNotes::edit(const NR::Edit& r, Instant now) const {
  auto id = parseID(r.id);
  if (!id) return Reply::failure("not a memory id: expected m:<number>, got '" + r.id + "'");
  if (!r.text && !r.why && !r.type && !r.path && !r.filters && !r.title) {
    return Reply::failure("memory_edit needs text, why, type, scope, filters or title \u2014 nothing to change otherwise");
  }
  std::optional<std::string> text, why, kind, path, title;
  // The scope as sent, when the store files it under another form (cleaned or cut to
  // depth): the caller is told where the memory went rather than left to assume.
  std::optional<std::string> cleanedFrom;
  std::optional<engine::NoteFilters> filters;
  if (r.text) {
    text = strip(*r.text);
    if (text->empty()) return Reply::failure(kTextMissing);
    if (chars(*text) > kTextMax) return Reply::failure(kTextLong);
  }
  if (r.why) {
    why = strip(*r.why);
    if (why->empty()) return Reply::failure(kWhyMissing);
    if (chars(*why) > kWhyMax) return Reply::failure(kWhyLong);
  }
  if (r.type) {
    kind = engine::MemoryPath::legalKind(*r.type);
    if (!kind) return Reply::failure(kKindRefusalHead + *r.type + "')");
  }
  if (r.path) {
    auto scope = text::wellFormed(text::trimmed(strip(*r.path)));
    if (scope.empty()) {
      return Reply::failure(
          "memory_edit's 'scope' is empty \u2014 omit it to keep the current scope, or pass a new one");
    }
    auto n = engine::MemoryPath::normalize(scope);
    path = n.path;
    if (n.changed) cleanedFrom = *r.path;
  }
  if (r.filters) {
    auto check = validateFilters(r.filters);
    if (auto* refusal = std::get_if<std::string>(&check)) return Reply::failure(*refusal);
    filters = std::get<engine::NoteFilters>(check);
  }
  if (r.title) {
    title = engine::NoteCards::singleLine(strip(*r.title));
    if (chars(*title) > kTitleMax) return Reply::failure(kTitleLong);
  }

  std::optional<std::string> pathWritten = path;
  std::optional<std::string> movedFrom;
  std::optional<engine::NoteFilters> filtersWritten = filters;
  try {
    auto note = repo->note(*id);
    if (note) {
      std::string effKind = kind ? *kind : note->kind;
      std::string effPath = path ? *path : note->path;
      engine::NoteFilters effFilters = filters ? *filters : note->filters;
      bool becomesShortcut = kind && *kind == engine::MemoryPath::shortcutKind && note->kind != *kind;
      if (effKind == engine::MemoryPath::shortcutKind && effPath != engine::MemoryPath::root && (path || becomesShortcut)) {
        movedFrom = effPath;
        pathWritten = std::string(engine::MemoryPath::root);
      }
      if (rulesDoor && note->kind == engine::MemoryPath::rulesFileKind && effKind != note->kind) {
        if (auto no = rulesDoor->checkLosingFile(*note, "retype")) return Reply::failure(*no);
      }
      if (effKind == engine::MemoryPath::ruleKind && rulesDoor) {
        bool mints = rulesDoor->mintsLegacyKey(effFilters, note->filters);
        std::optional<RulesFileDoor::Was> was;
        if (note->kind == engine::MemoryPath::ruleKind) was = RulesFileDoor::Was{note->path, note->filters};
        if (auto no = rulesDoor->checkRule(effPath, effFilters, mints, was)) return Reply::failure(*no);
      }
      if (effKind == engine::MemoryPath::rulesFileKind) {
        bool wasFile = note->kind == engine::MemoryPath::rulesFileKind;
        std::string rev(kRev);
        bool callerSetRev = (filters && filters->count(rev)) ||
                            (!wasFile && (effFilters.count(rev) || note->filters.count(rev)));
        if (rulesDoor) {
          std::optional<RulesFileDoor::WasFile> was;
          if (wasFile) was = RulesFileDoor::WasFile{note->path, rulesDoor->moduleName(*note)};
          if (auto no = rulesDoor->checkRulesFile(*id, effPath, text ? *text : note->text, effFilters, callerSetRev, was)) {
            return Reply::failure(*no);
          }
        }
        engine::NoteFilters toWrite = effFilters;
        if (wasFile) {
          if (auto own = note->filters.find(rev); own != note->filters.end()) toWrite[rev] = own->second;
        } else {
          auto seeded = seedingRev(effFilters);
          if (!seeded) return Reply::failure(noRoomForRevMessage());
          toWrite = *seeded;
        }
        filtersWritten = (!filters && toWrite == note->filters) ? std::nullopt : std::optional(toWrite);
      }
    }
  } catch (const std::exception& e) {
    notesTrace(std::string("rules door read FAILED: ") + e.what());
    return Reply::failure(std::string("note edit failed: ") + e.what());
  }

  try {
    if (!repo->edit(*id, text, why, kind, pathWritten, filtersWritten, title, now)) {
      return Reply::failure("no memory " + idText(*id) + " \u2014 nothing to edit");
    }
  } catch (const std::exception& e) {
    notesTrace(std::string("note edit FAILED: ") + e.what());
    return Reply::failure(std::string("note edit failed: ") + e.what());
  }

  std::string line = "note " + idText(*id) + " edited (text " + (text ? "replaced" : "kept") + ", why " +
                     (why ? "replaced" : "kept") + ", kind " + (kind ? *kind : "kept") + ", path " +
                     (pathWritten ? *pathWritten : "kept");
  if (movedFrom) line += " [shortcut \u2192 /]";
  line += ", filters " +
          (filtersWritten ? "replaced (" + std::to_string(filtersWritten->size()) + ")" : std::string("kept")) +
          ", title " + (!title ? "kept" : title->empty() ? "cleared" : "replaced") + ")";
  notesTrace(line);

  auto lines = echo({text, why, title}, *id);
  std::optional<std::vector<std::string>> echoLines = lines.empty() ? std::nullopt : std::optional(lines);
  if (movedFrom) {
    return Reply::text(Reply::withTrailing("Updated " + idText(*id) +
                                               " \u2014 shortcuts are always global; filed at / (was " + *movedFrom +
                                               ").",
                                           echoLines));
  }
  if (cleanedFrom) {
    return Reply::text(Reply::withTrailing(
        "Updated " + idText(*id) + " \u2014 filed at " + *pathWritten + " (cleaned from \"" + *cleanedFrom + "\").",
        echoLines));
  }
  return wire::reply::NoteID{idText(*id), echoLines};
}

// ---- memory_patch -------------------------------------------------------------------------------

Reply GatewayNotes::patch(const NR::Patch& r, Instant now) const {
  auto id = parseID(r.id);
  if (!id) return Reply::failure("not a memory id: expected m:<number>, got '" + r.id + "'");
  auto field = lowerAscii(text::wellFormed(text::trimmed(r.field)));
  if (field != "text" && field != "why" && field != "title") {
    return Reply::failure("memory_patch's 'field' must be text, why or title (got '" + r.field + "')");
  }
  auto find = strip(r.find);
  if (find.empty()) return Reply::failure("memory_patch needs 'find' \u2014 the exact phrase to change");
  auto replace = strip(r.replace);
  std::optional<std::string> applied;
  auto grab = " (grab " + idText(*id) + " shows the full field)";
  auto transform = [&](const engine::Note& note) -> engine::NoteMerge {
    std::string value = field == "why" ? note.why : field == "title" ? note.title.value_or("") : note.text;
    auto count = occurrences(value, find);
    if (count == 0) {
      if (occurrences(lowerText(value), lowerText(find)) > 0) {
        return engine::NoteMerge::bounce("'" + find + "' found only with different casing in the memory's " + field +
                                         " \u2014 matching is case-sensitive; copy the exact wording" + grab);
      }
      return engine::NoteMerge::bounce("phrase not found \u2014 '" + find + "' does not appear in the memory's " + field +
                                       "; check the exact wording" + grab);
    }
    if (count > 1 && !r.replaceAll) {
      return engine::NoteMerge::bounce("'" + find + "' matches " + std::to_string(count) + " times in the memory's " +
                                       field +
                                       " \u2014 add surrounding words to make it unique, or pass replace_all to change "
                                       "every one");
    }
    auto result = text::replacedAll(value, find, replace);
    if (field == "why") {
      auto v = strip(result);
      if (v.empty()) {
        return engine::NoteMerge::bounce(
            "that patch would empty the why \u2014 why is required, one line: why this is worth keeping");
      }
      if (chars(v) > kWhyMax) return engine::NoteMerge::bounce(kWhyLong);
      if (v == note.why) return engine::NoteMerge::noChange();
      applied = v;
      return engine::NoteMerge::apply(std::nullopt, v, std::nullopt, std::nullopt);
    }
    if (field == "title") {
      auto v = engine::NoteCards::singleLine(strip(result));
      if (chars(v) > kTitleMax) return engine::NoteMerge::bounce(kTitleLong);
      if (v == note.title.value_or("")) return engine::NoteMerge::noChange();
      applied = v;
      return engine::NoteMerge::apply(std::nullopt, std::nullopt, v, std::nullopt);
    }
    auto v = strip(result);
    if (v.empty()) {
      return engine::NoteMerge::bounce(
          "that patch would empty the memory \u2014 note text is required; use memory_delete to remove the whole "
          "memory");
    }
    if (chars(v) > kTextMax) return engine::NoteMerge::bounce(kTextLong);
    if (note.kind == engine::MemoryPath::rulesFileKind) {
      auto folded = rules::RulesCompiler::oneLine(v);
      auto length = chars(folded);
      if (length > 100) {
        return engine::NoteMerge::bounce(
            "a rules module's text is its read-this-when sentence (max 100 characters, that patch makes it " +
            std::to_string(length) + ") \u2014 one line saying when to read it");
      }
    }
    if (v == note.text) return engine::NoteMerge::noChange();
    applied = v;
    return engine::NoteMerge::apply(v, std::nullopt, std::nullopt, std::nullopt);
  };
  engine::NoteMergeOutcome outcome;
  try {
    outcome = repo->editAtomic(*id, now, transform);
  } catch (const std::exception& e) {
    notesTrace(std::string("note patch FAILED: ") + e.what());
    return Reply::failure(std::string("note patch failed: ") + e.what());
  }
  switch (outcome.kind) {
    case engine::NoteMergeOutcome::Case::notFound:
      return Reply::failure("no memory " + idText(*id) + " \u2014 nothing to patch");
    case engine::NoteMergeOutcome::Case::noChange:
      notesTrace("note " + idText(*id) + " patch \u2014 no change (the field already reads that way)");
      return wire::reply::NoteID{idText(*id), std::nullopt};
    case engine::NoteMergeOutcome::Case::bounced:
      return Reply::failure(outcome.message);
    case engine::NoteMergeOutcome::Case::applied:
      break;
  }
  notesTrace("note " + idText(*id) + " patched (" + field + (replace.empty() ? ", phrase deleted" : "") + ")");
  auto lines = echo({applied}, *id);
  return wire::reply::NoteID{idText(*id), lines.empty() ? std::nullopt : std::optional(lines)};
}

// ---- memory_edit_filters ------------------------------------------------------------------------

Reply GatewayNotes::editFilters(const NR::EditFilters& r, Instant now) const {
  auto id = parseID(r.id);
  if (!id) return Reply::failure("not a memory id: expected m:<number>, got '" + r.id + "'");
  if ((!r.set || r.set->empty()) && (!r.unset || r.unset->empty())) {
    return Reply::failure(
        "memory_edit_filters needs 'set' (keys to add/change) or 'unset' (keys to remove) \u2014 nothing to do "
        "otherwise");
  }
  auto check = validateFilters(r.set);
  if (auto* refusal = std::get_if<std::string>(&check)) return Reply::failure(*refusal);
  auto set = std::get<engine::NoteFilters>(check);
  std::set<std::string> unset;
  if (r.unset) {
    for (const auto& k : *r.unset) {
      if (auto legal = engine::FilterKey::legal(k)) unset.insert(*legal);
    }
  }
  for (const auto& [k, v] : set) {
    if (unset.count(k)) {
      return Reply::failure("filter '" + k + "' is in both 'set' and 'unset' \u2014 pick one: set it to a new value, or unset it");
    }
  }
  auto merge = [&](const engine::NoteFilters& base) {
    engine::NoteFilters out;
    for (const auto& [k, v] : base) {
      if (!unset.count(k)) out[k] = v;
    }
    for (const auto& [k, v] : set) out[k] = v;
    return out;
  };
  std::string rev(kRev);
  try {
    auto note = repo->note(*id);
    if (note) {
      auto merged = merge(note->filters);
      if (note->kind == engine::MemoryPath::ruleKind && rulesDoor) {
        bool mints = rulesDoor->mintsLegacyKey(merged, note->filters);
        if (auto no = rulesDoor->checkRule(note->path, merged, mints, RulesFileDoor::Was{note->path, note->filters})) {
          return Reply::failure(*no);
        }
      } else if (note->kind == engine::MemoryPath::rulesFileKind) {
        if (unset.count(rev)) {
          return Reply::failure(
              "filters.rev cannot be unset \u2014 it is the compiler's, and a rules module without it delivers nothing");
        }
        if (rulesDoor) {
          RulesFileDoor::WasFile was{note->path, rulesDoor->moduleName(*note)};
          if (auto no = rulesDoor->checkRulesFile(*id, note->path, note->text, merged, set.count(rev) > 0, was)) {
            return Reply::failure(*no);
          }
        }
      }
    }
  } catch (const std::exception& e) {
    notesTrace(std::string("rules door read FAILED: ") + e.what());
    return Reply::failure(std::string("note edit_filters failed: ") + e.what());
  }
  engine::NoteMergeOutcome outcome;
  try {
    outcome = repo->editAtomic(*id, now, [&](const engine::Note& note) -> engine::NoteMerge {
      auto merged = merge(note.filters);
      if (merged.size() > engine::FilterLimits::maxKeys) {
        return engine::NoteMerge::bounce("too many filters (max 32) \u2014 the merged bag would hold " +
                                         std::to_string(merged.size()) + "; unset something first");
      }
      if (merged == note.filters) return engine::NoteMerge::noChange();
      return engine::NoteMerge::apply(std::nullopt, std::nullopt, std::nullopt, merged);
    });
  } catch (const std::exception& e) {
    notesTrace(std::string("note edit_filters FAILED: ") + e.what());
    return Reply::failure(std::string("note edit_filters failed: ") + e.what());
  }
  switch (outcome.kind) {
    case engine::NoteMergeOutcome::Case::notFound:
      return Reply::failure("no memory " + idText(*id) + " \u2014 nothing to edit");
    case engine::NoteMergeOutcome::Case::noChange:
      notesTrace("note " + idText(*id) + " edit_filters \u2014 no change (already in the asked-for state)");
      return wire::reply::NoteID{idText(*id), std::nullopt};
    case engine::NoteMergeOutcome::Case::bounced:
      return Reply::failure(outcome.message);
    case engine::NoteMergeOutcome::Case::applied:
      break;
  }
  notesTrace("note " + idText(*id) + " edit_filters (set " + std::to_string(set.size()) + ", unset " +
        std::to_string(unset.size()) + ")");
  return wire::reply::NoteID{idText(*id), std::nullopt};
}

// ---- scopes -------------------------------------------------------------------------------------

Reply GatewayNotes::listPaths() const {
  std::vector<engine::PathCount> rows;
  try {
    rows = repo->pathCounts();
  } catch (const std::exception& e) {
    notesTrace(std::string("scope_list_all FAILED: ") + e.what());
    return Reply::failure(std::string("scope_list_all failed: ") + e.what());
  }
  if (rows.empty()) return Reply::text("No memories filed yet \u2014 everything is at /.");
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += "\n";
    out += rows[i].path + " \u00b7 " + plural(rows[i].behaviours, "rule") + " \u00b7 " + plural(rows[i].notes, "note");
  }
  return Reply::text(out);
}

Reply GatewayNotes::scopeBoard() const {
  std::vector<engine::PathKindCount> kinds;
  std::vector<engine::PathMapping> maps;
  try {
    kinds = repo->pathKindCounts();
    maps = repo->pathMappings();
  } catch (const std::exception& e) {
    notesTrace(std::string("scope_board FAILED: ") + e.what());
    return Reply::failure(std::string("scope_board failed: ") + e.what());
  }
  std::map<std::string, std::vector<wire::KindCount>> byPath;
  std::map<std::string, std::vector<std::string>> folders;
  byPath[std::string(engine::MemoryPath::root)];
  for (const auto& k : kinds) {
    if (k.count > 0) byPath[k.path].push_back(wire::KindCount{k.kind, k.count, std::nullopt});
  }
  for (const auto& m : maps) {
    folders[m.path].push_back(m.folder);
    byPath[m.path];
  }
  std::vector<wire::ScopeBoardEntry> entries;
  for (auto& [path, list] : byPath) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return a.count != b.count ? a.count > b.count : a.kind < b.kind;
    });
    auto f = folders[path];
    std::sort(f.begin(), f.end());
    entries.push_back(wire::ScopeBoardEntry{path, f, list});
  }
  return wire::reply::ScopeBoard{{std::move(entries)}};
}

Reply GatewayNotes::mapPath(const NR::MapPath& r) const {
  auto folder = strip(r.folder);
  if (!folder.empty() && folder[0] == '~' && (folder.size() == 1 || folder[1] == '/')) {
    folder = (home.empty() ? engine::UserFolders::current().home : home) + folder.substr(1);
  }
  folder = engine::MemoryPath::canonicalFolder(folder);
  if (folder.empty()) {
    return Reply::failure("scope_map_folder needs a folder \u2014 the absolute path of the project directory");
  }
  auto n = engine::MemoryPath::normalize(r.path);
  std::string path = n.path.empty() ? std::string(engine::MemoryPath::root) : n.path;
  try {
    repo->mapPath(folder, path);
  } catch (const std::exception& e) {
    notesTrace(std::string("scope_map_folder FAILED: ") + e.what());
    return Reply::failure(std::string("scope_map_folder failed: ") + e.what());
  }
  notesTrace("path_map " + folder + " \u2192 " + path);
  std::string out = "Mapped " + folder + " \u2192 " + path;
  if (n.changed) out += " (cleaned from \"" + r.path + "\")";
  return Reply::text(out + ".");
}

Reply GatewayNotes::setPath(const NR::SetPath& r, Instant now) const {
  if (!declared) return Reply::failure("scope_set_for_session is unavailable \u2014 this daemon keeps no session scopes");
  auto n = engine::MemoryPath::normalize(r.path);
  std::string path = n.path.empty() ? std::string(engine::MemoryPath::root) : n.path;
  auto writer = strip(r.writer);
  if (writer.empty()) writer = "unknown";
  if (chars(writer) > kWriterMax) writer = firstChars(writer, kWriterMax);
  std::optional<std::string> previous;
  try {
    previous = declared->set(writer, path, now);
  } catch (...) {
    previous.reset();
  }
  if (r.session) {
    previous.reset();
    if (sessions) {
      try {
        previous = sessions->setScope(*r.session, path, std::string(engine::SessionScopeSource::tool), now);
      } catch (...) {
        previous.reset();
      }
    }
  }
  std::string line = "set_path " + writer + " \u2192 " + path;
  if (r.session) line += " session=" + *r.session;
  if (previous) line += " (was " + *previous + ")";
  notesTrace(line);
  std::string out = "Path set: " + path;
  if (previous) out += " (was " + *previous + ")";
  if (n.changed) out += " (cleaned from \"" + r.path + "\")";
  return Reply::text(out + ".");
}

// ---- the bare id echo ---------------------------------------------------------------------------

std::vector<std::string> GatewayNotes::echo(const std::vector<std::optional<std::string>>& texts,
                                            std::int64_t own) const {
  return BareIdEcho::lines(texts, own, [&](std::int64_t id) -> std::optional<std::string> {
    try {
      auto note = repo->note(id);
      if (!note) return std::nullopt;
      auto title = engine::NoteCards::singleLine(note->title.value_or(""));
      return title.empty() ? engine::NoteCards::fallbackTitle(note->text) : title;
    } catch (...) {
      return std::nullopt;
    }
  });
}

namespace {

bool isWordChar(const std::string& cluster) {
  auto s = nt::scalars(cluster);
  if (s.empty()) return false;
  char32_t c = s[0];
  if (c == U'_') return true;
  if (nt::isLetter(c)) return true;
  int cat = nt::category(c);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

bool isWhite(const std::string& cluster) {
  auto s = nt::scalars(cluster);
  return !s.empty() && nt::isWhiteSpace(s[0]);
}

}  // namespace

std::vector<std::int64_t> BareIdEcho::bareIDs(std::string_view text) {
  auto g = nt::graphemes(text);
  std::set<std::int64_t> found;
  std::size_t i = 0;
  while (i < g.size()) {
    if (g[i] != "m") {
      ++i;
      continue;
    }
    if (i > 0 && isWordChar(g[i - 1])) {
      ++i;
      continue;
    }
    std::size_t start = i + 1;
    if (start < g.size() && g[start] == ":") ++start;
    std::size_t end = start;
    std::string digits;
    while (end < g.size() && g[end].size() == 1 && g[end][0] >= '0' && g[end][0] <= '9') digits += g[end++];
    if (digits.empty()) {
      ++i;
      continue;
    }
    i = end;
    if (end < g.size() && isWordChar(g[end])) continue;
    std::size_t k = end;
    while (k < g.size() && isWhite(g[k])) ++k;
    if (k < g.size() && g[k] == "(") continue;
    if (auto id = GatewayNotes::parseID(digits)) found.insert(*id);
  }
  return {found.begin(), found.end()};
}

std::vector<std::string> BareIdEcho::lines(const std::vector<std::optional<std::string>>& texts,
                                           std::optional<std::int64_t> own,
                                           const std::function<std::optional<std::string>(std::int64_t)>& title) {
  std::set<std::int64_t> ids;
  for (const auto& t : texts) {
    if (!t || t->empty()) continue;
    for (auto id : bareIDs(*t)) ids.insert(id);
  }
  if (own) ids.erase(*own);
  std::vector<std::string> out;
  for (auto id : ids) {
    auto name = title ? title(id) : std::nullopt;
    if (name) {
      if (chars(*name) > 80) *name = firstChars(*name, 79) + "\u2026";
      out.push_back("bare id in what you just wrote: m:" + std::to_string(id) + " is '" + *name + "'");
    } else {
      out.push_back("bare id in what you just wrote: m:" + std::to_string(id) + " does not exist");
    }
  }
  return out;
}

}  // namespace quorvan::daemon
