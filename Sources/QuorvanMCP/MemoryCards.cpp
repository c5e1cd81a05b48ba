// The memory-card renderers of search, grep, grab, memory_get_by_type and
// memory_list_types. Dates arrive as finished text and are copied unchanged.
#include "QuorvanFoundations/Text.h"
#include "QuorvanMCP/MCPBridge.h"

namespace quorvan::mcp {

namespace reply = wire::reply;

namespace {

const std::string dot = " \xC2\xB7 ";
const std::string emDash = "\xE2\x80\x94";

std::string d(std::string_view s) { return MCPBridge::defangEnvelope(s); }

std::string filterList(const std::vector<wire::FilterPair>& filters) {
  std::string out;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (i > 0) out += dot;
    const auto& f = filters[i];
    const auto* b = std::get_if<bool>(&f.value.value);
    if (b != nullptr && *b) {
      out += d(f.key);
    } else {
      out += d(f.key) + "=" + d(MCPBridge::renderFilterValue(f.value));
    }
  }
  return out;
}

std::string link(const wire::SessionLink& l) {
  std::string name = l.name ? MCPBridge::singleLine(*l.name) : std::string();
  std::string id = d(MCPBridge::singleLine(l.id));
  if (!name.empty()) return d(name) + " (" + id + ")";
  return id;
}

// Splits at every newline character; a CR LF pair counts once.
std::vector<std::string> splitLines(std::string_view input) {
  std::vector<std::string> lines(1);
  auto s = text::scalars(input);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      text::appendScalar(lines.back(), c);
    }
  }
  return lines;
}

}  // namespace

std::string MCPBridge::grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string MCPBridge::renderTrail(const std::optional<wire::SessionLink>& startedBy,
                                   const std::optional<wire::SessionLink>& mainChat) {
  if (!startedBy) return "";
  std::string out = "\n  started by: " + link(*startedBy);
  if (mainChat) out += " \xC2\xB7 main chat: " + link(*mainChat);
  return out;
}

std::string MCPBridge::renderSessionBody(const wire::SessionBody& b) {
  std::string out;
  std::vector<std::string> when;
  if (b.started) when.push_back("started " + d(*b.started));
  if (b.lastActive) when.push_back("last active " + d(*b.lastActive));
  if (!when.empty()) out += "\n  when: " + (when.size() == 2 ? when[0] + dot + when[1] : when[0]);
  if (!b.files.empty()) {
    auto n = static_cast<std::int64_t>(b.files.size());
    out += "\n  files (" + std::to_string(n);
    if (b.filesMore >= 1) out += " of " + std::to_string(n + b.filesMore);
    out += "):";
    for (const auto& f : b.files) out += "\n    " + d(f);
  }
  if (!b.tickets.empty()) {
    out += "\n  tickets: ";
    for (std::size_t i = 0; i < b.tickets.size(); ++i) out += (i > 0 ? dot : "") + d(b.tickets[i]);
    if (b.ticketsMore > 0) out += dot + "\xE2\x80\xA6 and " + std::to_string(b.ticketsMore) + " more";
  }
  if (!b.tail.empty()) {
    out += "\n  tail:";
    for (const auto& t : b.tail) out += "\n    " + d(singleLine(t));
  }
  if (b.continuesFrom) out += "\n  continues from: " + d(*b.continuesFrom);
  return out + renderTrail(b.startedBy, b.mainChat);
}

std::string MCPBridge::renderMomentBody(const wire::MomentBody& b, const std::string& id) {
  std::string out = "\n  text (" + d(b.source) + ", " + (b.cleaned ? "cleaned" : "raw, not cleaned yet") + "):";
  for (const auto& line : splitLines(b.text)) {
    std::string shown = d(dropControls(line));
    out += shown.empty() ? "\n" : "\n    " + shown;
  }
  if (b.hidden > 0)
    out += "\n    \xE2\x80\xA6 " + grouped(b.hidden) + " more characters \xC2\xB7 grab " + d(id) + " full:true";
  out += "\n  session: " + (b.sessionArtifact ? d(singleLine(*b.sessionArtifact)) : std::string("unknown"));
  return out + renderTrail(b.startedBy, b.mainChat);
}

std::string MCPBridge::renderNoteCard(const wire::Card& c) {
  std::string out = "[" + d(c.memoryKind.value_or("memory")) + "] " + d(c.id);
  if (c.title) {
    std::string title = singleLine(*c.title);
    if (!title.empty()) out += dot + "\"" + d(title) + "\"";
  }
  if (c.when) out += dot + d(*c.when);
  if (c.chapter) out += dot + d(*c.chapter);
  out += "\n  " + (c.snippet ? d(*c.snippet) : emDash);
  out += "\n  why: " + d(c.why);
  if (c.filters && !c.filters->empty()) out += "\n  filters: " + filterList(*c.filters);
  if (c.filed && !c.filed->empty()) out += "\n  filed: " + d(*c.filed);
  if (c.subagent && !c.subagent->empty()) out += "\n  by subagent: " + d(*c.subagent);
  if (c.excerpt && !c.excerpt->empty()) out += "\n  matched: " + d(*c.excerpt);
  return out;
}

std::string MCPBridge::renderCard(const wire::Card& c) {
  if (c.kind == "note") return renderNoteCard(c);
  std::string out = "[" + c.kind + "] " + c.id;
  if (c.when) out += dot + *c.when;
  if (c.chapter) out += dot + *c.chapter;
  std::string snippet = c.snippet.value_or(emDash);
  if (c.kind == "session" && c.snippet) snippet = d(singleLine(snippet));
  out += "\n  " + snippet;
  if (c.session) out += renderSessionBody(*c.session);
  if (c.locator) out += "\n  file: " + *c.locator;
  if (c.excerpt && !c.excerpt->empty()) out += "\n  matched: \"" + *c.excerpt + "\"";
  if (c.body) out += renderMomentBody(*c.body, c.id);
  out += "\n  why: " + (c.why.empty() ? emDash : c.why);
  return out;
}

std::string MCPBridge::renderCompactRow(const wire::Card& c) {
  std::string out = d(c.id);
  if (c.title) {
    std::string title = singleLine(*c.title);
    if (!title.empty()) out += dot + "\"" + d(title) + "\"";
  }
  if (c.filters && !c.filters->empty()) out += dot + filterList(*c.filters);
  if (c.when) out += dot + d(*c.when);
  return out;
}

Json MCPBridge::cards(const wire::GatewayResponse& r, bool windowed) {
  // A plain sentence in place of cards: the daemon saying why there can be none.
  if (const auto* t = std::get_if<reply::Text>(&r.value)) return textContent(t->value);
  const auto* list = std::get_if<reply::Cards>(&r.value);
  if (list == nullptr) return fallback(r);
  if (list->value.empty())
    return textContent(windowed ? "No matches \xE2\x80\x94 nothing matched in that time window." : "No matches.");
  std::string out;
  for (std::size_t i = 0; i < list->value.size(); ++i) out += (i > 0 ? "\n\n" : "") + renderCard(list->value[i]);
  return textContent(out);
}

Json MCPBridge::thing(const wire::GatewayResponse& r) {
  // A plain sentence in place of the thing: the daemon saying why there is none.
  if (const auto* said = std::get_if<reply::Text>(&r.value)) return textContent(said->value);
  const auto* t = std::get_if<reply::Thing>(&r.value);
  if (t == nullptr) return fallback(r);
  return textContent(t->value ? renderCard(*t->value) : "No such thing.");
}

Json MCPBridge::byType(const wire::GatewayResponse& r, const std::string& type) {
  if (const auto* said = std::get_if<reply::Text>(&r.value)) return textContent(said->value);
  const auto* k = std::get_if<reply::KindCards>(&r.value);
  if (k == nullptr) return fallback(r);
  const std::string word = d(text::lower(text::trimmed(type, text::Trim::whiteSpace)));
  const std::string scope = d(k->scope);
  if (k->cards.empty()) return textContent("no " + word + " memories under " + scope);
  std::string out = std::to_string(k->cards.size()) + " " + word + " memor" + (k->cards.size() == 1 ? "y" : "ies") +
                    " under " + scope + ":\n\n";
  for (std::size_t i = 0; i < k->cards.size(); ++i) out += (i > 0 ? "\n" : "") + renderCompactRow(k->cards[i]);
  return textContent(out);
}

Json MCPBridge::listTypes(const wire::GatewayResponse& r) {
  if (const auto* said = std::get_if<reply::Text>(&r.value)) return textContent(said->value);
  const auto* k = std::get_if<reply::KindTypes>(&r.value);
  if (k == nullptr) return fallback(r);
  const std::string scope = d(k->scope);
  if (k->types.empty()) return textContent("no memory types under " + scope);
  std::string out = std::to_string(k->types.size()) + " type" + (k->types.size() == 1 ? "" : "s") + " under " + scope +
                    ": ";
  for (std::size_t i = 0; i < k->types.size(); ++i) {
    const auto& t = k->types[i];
    out += (i > 0 ? dot : "") + d(t.kind) + " (" + std::to_string(t.count) + ")";
    if (t.filters && !t.filters->empty()) {
      out += " [";
      for (std::size_t j = 0; j < t.filters->size(); ++j)
        out += (j > 0 ? ", " : "") + d((*t.filters)[j].key) + "(" + std::to_string((*t.filters)[j].count) + ")";
      out += "]";
    }
  }
  return textContent(out);
}

}  // namespace quorvan::mcp
