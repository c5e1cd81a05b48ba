#include "QuorvanSettingsApp/ConnectorWords.h"

#include <algorithm>
#include <optional>

#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::settings::ConnectorWords {

namespace {

const std::string kDash = " \u2014 ";

bool startsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// " (at byte N)" at the end of a scanner's reason: cut off, N answered.
std::optional<std::size_t> cutOffset(std::string& reason) {
  const std::string open = " (at byte ";
  const auto at = reason.rfind(open);
  if (at == std::string::npos || !endsWith(reason, ")")) return std::nullopt;
  const std::string digits = reason.substr(at + open.size(), reason.size() - at - open.size() - 1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  reason.resize(at);
  return static_cast<std::size_t>(std::stoull(digits));
}

// The line (from 1) holding the byte, when the file can still be read.
std::optional<std::size_t> lineAt(const std::string& path, std::size_t offset) {
  const auto bytes = engine::PrivateFiles::read(path);
  if (!bytes || offset > bytes->size()) return std::nullopt;
  return 1 + static_cast<std::size_t>(std::count(bytes->begin(), bytes->begin() + static_cast<long>(offset), '\n'));
}

// What is wrong with the file, said of it ("is not valid JSON"), from the connector's
// opening words; the refusal's own "so nothing was written" is said once for all.
std::string whatIsWrong(std::string head, bool& fixByHand) {
  for (const std::string tail : {", so nothing was written", " so nothing was written"})
    if (endsWith(head, tail)) head.resize(head.size() - tail.size());
  for (const std::string format : {"JSON with comments", "JSON", "TOML"})
    if (head == "this file did not read as " + format) {
      fixByHand = true;
      return "is not valid " + format;
    }
  if (startsWith(head, "this file ")) return head.substr(10);
  if (startsWith(head, "this folder ")) return "(a folder) " + head.substr(12);
  if (head == "nothing was written") return "";
  return head;
}

// Whether the words go on from the file's name ("~/x is not valid JSON"), or are a clause
// of their own ("there is no … here") that the name follows in brackets.
bool continuesFromTheName(const std::string& wrong) {
  for (const std::string verb : {"is ", "are ", "cannot ", "could ", "has ", "holds ", "was ", "does ", "did ", "(a folder) "})
    if (startsWith(wrong, verb)) return true;
  return false;
}

std::string capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

}  // namespace

std::string shownPath(const std::string& path, const std::string& home) {
  if (!home.empty() && home != "/" && startsWith(path, home) && (path.size() == home.size() || path[home.size()] == '/'))
    return "~" + path.substr(home.size());
  return path;
}

std::string refusal(const std::vector<connectors::Observation>& observations, const std::string& home) {
  if (observations.empty()) return "Nothing was changed: the app's settings could not be changed.";
  std::string out = "Nothing was changed.";
  std::optional<std::string> where;
  bool fixByHand = false;
  for (const auto& o : observations) {
    std::string head = o.text, reason;
    if (const auto dash = o.text.find(kDash); dash != std::string::npos) {
      head = o.text.substr(0, dash);
      reason = o.text.substr(dash + kDash.size());
    }
    const auto offset = cutOffset(reason);
    const std::string wrong = whatIsWrong(head, fixByHand);
    const std::string file = shownPath(o.subject, home);
    std::string sentence;
    if (wrong.empty())
      sentence = file + (reason.empty() ? "" : ": " + reason);
    else if (continuesFromTheName(wrong))
      sentence = file + " " + wrong + (reason.empty() ? "" : " (" + reason + ")");
    else
      sentence = capitalised(wrong) + " (" + file + (reason.empty() ? "" : ": " + reason) + ")";
    out += " " + sentence + ".";
    if (offset && !where) {
      const auto line = lineAt(o.subject, *offset);
      where = (line ? "line " + std::to_string(*line) + ", " : std::string()) + "byte " + std::to_string(*offset);
    }
  }
  if (fixByHand) out += " Correct the file in a text editor, then press Connect again.";
  if (where) out += " The problem is at " + *where + ".";
  return out;
}

std::vector<std::string> repairs(const connectors::ScanReport& report, const std::string& home) {
  std::vector<std::string> out;
  if (report.state != connectors::ConnectorState::drifted) return out;
  for (const auto& o : report.observations) {
    // The parts already wired say so; they need nothing.
    if (startsWith(o.text, "the Quorvan ") && o.text.find(" here runs ") != std::string::npos) continue;
    if (o.text.find("matches the Quorvan") != std::string::npos) continue;
    std::string text = o.text;
    if (startsWith(text, "the Quorvan ") && text.find(kDash) != std::string::npos)
      text = text.substr(text.find(kDash) + kDash.size());
    out.push_back(shownPath(o.subject, home) + ": " + text);
  }
  return out;
}

}  // namespace quorvan::settings::ConnectorWords
