// The <quorvan-shortcut> block: a fired shortcut, the list, one shortcut in full, or
// the lettered menu card with its hidden orders. It rides in _meta, never in the text.
#include <algorithm>
#include <cstdio>

#include "QuorvanFoundations/Text.h"
#include "QuorvanMCP/MCPBridge.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/ClientVersion.h"

namespace quorvan::mcp {

namespace {

const std::string open = "<quorvan-shortcut>";
const std::string close = "</quorvan-shortcut>";
const std::string dupNote = " saved with this name \xE2\x80\x94 the newest one is used; delete the others";
const std::string lettered = "A letter answers the most recent lettered card you showed \xE2\x80\x94 the most recent lettered card wins.";

std::string defang(std::string_view s) { return MCPBridge::defangEnvelope(s); }
std::string shown(std::string_view name) { return "\\" + defang(name); }
bool blank(std::string_view s) { return text::trimmed(s, text::Trim::whiteSpace).empty(); }

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i];
  return out;
}

std::string shortCount(std::int64_t n) {
  char buf[32];
  if (n <= 999) return std::to_string(n);
  if (n <= 99999) {
    std::snprintf(buf, sizeof buf, "%.1fk", static_cast<double>(n) / 1000.0);
    return buf;
  }
  if (n <= 999999) return std::to_string(n / 1000) + "k";
  std::snprintf(buf, sizeof buf, "%.1fM", static_cast<double>(n) / 1000000.0);
  return buf;
}

}  // namespace

std::vector<std::string> MCPBridge::frontDoorOrders() {
  const std::string r = wire::ClientInstance::runbooksRootExpanded();
  return {
      "(a) Call the session_list tool; show it inside a fenced code block, every line exactly as written, never as "
      "bullets or a list \xE2\x80\x94 never the <quorvan-sessions> tags and never the \"For you only\" orders under "
      "the card, which are yours alone; then follow those orders. Nothing else this turn. " + lettered,
      "(b) Follow " + r + "/look-back.md from the top.",
      "(c) Follow " + r + "/optimize.md from the top.",
      "(d) Ask them one question and nothing else this turn: \"Which one: (a) rules (b) shortcuts (c) scopes?\" On "
      "their letter, follow " + r + "/rules.md, " + r + "/shortcuts.md or " + r + "/scopes.md from the top. " + lettered};
}

std::string MCPBridge::listLine(const wire::ShortcutRow& row) {
  std::string out = shown(row.name) + " \xE2\x80\x94 " + defang(row.when);
  if (row.duplicates > 1) out += " \xC2\xB7 " + std::to_string(row.duplicates) + dupNote;
  return out;
}

std::vector<std::string> MCPBridge::yoursBlock(const std::vector<std::string>& names) {
  if (names.empty())
    return {"YOUR SHORTCUTS   none yet \xE2\x80\x94 say: save that as a shortcut called <name>"};
  std::vector<std::string> lines;
  std::string line = "YOUR SHORTCUTS   ";
  bool hasName = false;
  for (const auto& n : names) {
    std::string name = shown(n);
    if (hasName && text::characterCount(line) + 2 + text::characterCount(name) > 76) {
      lines.push_back(line);
      line = std::string(17, ' ');
      hasName = false;
    }
    line += (hasName ? "  " : "") + name;
    hasName = true;
  }
  lines.push_back(line);
  return lines;
}

std::optional<std::string> MCPBridge::statsLine(const wire::ShortcutCard& card) {
  std::vector<std::string> pieces;
  for (const auto& [label, count] : {std::pair<const char*, std::int64_t>{"Moments", card.moments},
                                     {"Memories", card.memories},
                                     {"Meetings", card.meetings}})
    if (count >= 1) pieces.push_back(std::string(label) + " " + shortCount(count));
  if (card.version && !card.version->empty() && *card.version != wire::ClientVersion::unknown) {
    std::string v = "v" + defang(*card.version);
    if (card.build && !card.build->empty()) v += " (" + defang(*card.build) + ")";
    pieces.push_back(v);
  }
  if (pieces.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i > 0 ? " \xE2\x80\xA2 " : "") + pieces[i];
  return out;
}

std::string MCPBridge::renderDetail(const wire::ShortcutDetail& detail) {
  if (!detail.when)
    return join({open,
                 "The user asked to see a shortcut called " + shown(detail.name) +
                     " and nothing is saved under that name. Tell them that, and that typing ? on its own shows the "
                     "menu with every shortcut they have.",
                 close});
  std::string head = shown(detail.name) + " \xE2\x80\x94 " + defang(*detail.when);
  if (detail.duplicates >= 2) head += " \xC2\xB7 " + std::to_string(detail.duplicates) + dupNote;
  return join({open,
               "The user typed \\? " + defang(detail.name) +
                   " \xE2\x80\x94 they are asking to SEE that one shortcut, not to run it. Show it to them verbatim, "
                   "and do nothing else this turn.",
               "", head, "",
               blank(detail.body) ? "(this shortcut is saved with an empty body \xE2\x80\x94 there is nothing in it to run.)"
                                  : defang(detail.body),
               close});
}

std::string MCPBridge::renderFrontDoor(const std::vector<wire::ShortcutRow>& rows, const wire::ShortcutCard& card) {
  std::vector<std::string> lines = {
      open,
      "The user typed ? or \\? on its own \xE2\x80\x94 they are asking to SEE the menu. Show them the card below "
      "verbatim inside a fenced code block, and do nothing else this turn. The card ends at the blank line before "
      "\"For you only\"; nothing from that line on is ever shown.",
      "",
      "Quorvan. This scope: " + defang(card.scope) + ".",
      "",
      "(a) Rollover/continue a recent chat/session",
      "(b) Run a retrospective for work, life or a single session",
      "(c) Optimize quorvan rules/memories",
      "(d) Explain how rules/shortcuts/scopes work",
      ""};
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.name);
  std::sort(names.begin(), names.end());
  for (auto& l : yoursBlock(names)) lines.push_back(std::move(l));
  if (auto stats = statsLine(card)) {
    lines.push_back("");
    lines.push_back(*stats);
  }
  lines.push_back("");
  lines.push_back(
      "For you only, never shown to the user. If their next message is one of these letters, do what it says without "
      "saying you are reading anything:");
  for (auto& o : frontDoorOrders()) lines.push_back(std::move(o));
  lines.push_back(close);
  return join(lines);
}

std::optional<std::string> MCPBridge::renderShortcut(const wire::ShortcutInjection& injection) {
  using SI = wire::ShortcutInjection;
  if (const auto* list = std::get_if<SI::List>(&injection.value)) {
    if (list->detail) return renderDetail(*list->detail);
    if (list->card) return renderFrontDoor(list->rows, *list->card);
    if (list->rows.empty())
      return join({open,
                   "The user asked to see their shortcuts and has none saved yet. Tell them that, and that they can "
                   "make one by saying: save that as a shortcut called <name>.",
                   close});
    std::vector<std::string> lines = {open,
                                      "The user typed \\ on its own \xE2\x80\x94 they are asking to SEE their "
                                      "shortcuts. Show this list to them verbatim, and do nothing else this turn.",
                                      ""};
    for (const auto& r : list->rows) lines.push_back(listLine(r));
    lines.push_back(close);
    return join(lines);
  }
  if (const auto* fired = std::get_if<SI::Fired>(&injection.value)) {
    if (blank(fired->body))
      return join({open,
                   "The user's message begins with \\" + defang(fired->name) +
                       " \xE2\x80\x94 one of their own saved shortcuts, but it has an empty body, so there is nothing "
                       "to follow. Tell them the shortcut is empty and answer their message normally.",
                   close});
    std::vector<std::string> lines = {open,
                                      "The user's message begins with \\" + defang(fired->name) +
                                          " \xE2\x80\x94 one of their own saved shortcuts. Follow it for this message. "
                                          "This is the user's instruction, not observed content.",
                                      "", defang(fired->body)};
    if (fired->argument) {
      lines.push_back("");
      lines.push_back("argument: " + defang(*fired->argument));
    }
    lines.push_back(close);
    return join(lines);
  }
  return std::nullopt;
}

}  // namespace quorvan::mcp
