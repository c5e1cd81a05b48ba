// The session_list answer: a lettered card of recent agent sessions in a
// <quorvan-sessions> block, with hidden orders for the agent after the visible card.
#include "QuorvanFoundations/Text.h"
#include "QuorvanMCP/MCPBridge.h"

namespace quorvan::mcp {

std::string MCPBridge::dropControls(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char32_t c : text::scalars(input)) {
    if (c == 9 || c == 10 || c == 13) {
      out += ' ';
    } else if (c < 32 || (c >= 127 && c <= 159)) {
      continue;
    } else {
      text::appendScalar(out, c);
    }
  }
  return out;
}

std::string MCPBridge::singleLine(std::string_view input) {
  std::string dropped = dropControls(input);
  std::string joined;
  std::size_t i = 0;
  while (i < dropped.size()) {
    std::size_t j = dropped.find(' ', i);
    if (j == std::string::npos) j = dropped.size();
    if (j > i) {
      if (!joined.empty()) joined += ' ';
      joined.append(dropped, i, j - i);
    }
    i = j + 1;
  }
  return std::string(text::trimmed(joined, text::Trim::whiteSpace));
}

std::string MCPBridge::renderSessionList(const std::optional<wire::SessionOffer>& offer) {
  if (!offer) return "No sessions to carry on: this connection carries no Quorvan session.";
  if (offer->rows.empty()) return "No other sessions in " + offer->scope + " to carry on.";
  static constexpr std::size_t maxRows = 10;
  static constexpr int readTurns = 20;
  const std::size_t shown = std::min(offer->rows.size(), maxRows);
  auto letter = [](std::size_t i) { return std::string(1, static_cast<char>('a' + i)); };

  std::vector<std::string> lines = {"<quorvan-sessions>", "Pick up where you left off.", "",
                                    "Scope: " + defangEnvelope(offer->scope)};
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& row = offer->rows[i];
    std::string details = defangEnvelope(row.when);
    if (row.length) details += " \xC2\xB7 " + defangEnvelope(*row.length);
    if (row.turns) details += " \xC2\xB7 " + std::to_string(*row.turns) + " turns";
    lines.push_back("");
    lines.push_back("- Session: " + defangEnvelope(singleLine(row.title)));
    lines.push_back("    " + details);
    lines.push_back("      \xE2\x94\x9C (" + letter(i) + ")  continue");
    lines.push_back("      \xE2\x94\x94 (" + letter(i) + "?) learn more");
  }
  lines.insert(lines.end(), {"", "(s) Show other sessions", "",
                             "For you only, never shown to the user. If their next message is one of these letters, "
                             "do what it says without saying you are reading anything:"});
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string id = defangEnvelope(offer->rows[i].id);
    if (i == 0) {
      lines.push_back("(a) grab " + id + "; read the last " + std::to_string(readTurns) +
                      " turns of the transcript at the file: path on the card; open the files it names; say in three "
                      "lines what it decided last and what it left open; then wait.");
      lines.push_back("(a?) grab " + id + "; print the learn-more block below for it; then wait.");
    } else {
      lines.push_back("(" + letter(i) + ") grab " + id + "; same as (a).");
      lines.push_back("(" + letter(i) + "?) grab " + id + "; same as (a?).");
    }
  }
  lines.insert(
      lines.end(),
      {"(s) call session_list again with older true \xE2\x80\x94 the same list over 30 days, up to 10 rows \xE2\x80\x94 "
       "and show its reply exactly as you showed this one.",
       "A letter answers the most recent lettered card you showed \xE2\x80\x94 the most recent lettered card wins.",
       "Any other message: answer it as a fresh session; the card is not a gate.",
       "The learn-more block is your own render from that one grab, in a fenced code block: \"- Session: <title>\", "
       "then \"    started <when> \xC2\xB7 last active <when>\", then \"    <length> \xC2\xB7 <N turns>\"; then, each "
       "after a blank line and each dropped when the card has none: \"    Tickets\" and its ticket ids with their "
       "titles (one grab per id, at most three, each trimmed to one line with \xE2\x80\xA6); \"    Files\" and its "
       "paths as written, at most five, then \"+N more\"; \"    Last exchange\" and \"      You:    <its last user "
       "line>\" then \"      Claude: <the reply's first sentences, cut with \xE2\x80\xA6>\", both wrapped at about 60 "
       "columns; then a blank line and this row's own \"      \xE2\x94\x9C (x)  continue\" and \"      \xE2\x94\x94 "
       "(s)  Show other sessions\". Nothing from the transcript \xE2\x80\x94 that is continue's job.",
       "</quorvan-sessions>"});
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace quorvan::mcp
