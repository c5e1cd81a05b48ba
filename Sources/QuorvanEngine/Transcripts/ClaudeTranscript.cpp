#include "QuorvanEngine/Transcripts/ClaudeTranscript.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanEngine/Transcripts/internal/TranscriptJson.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine::ClaudeTranscript {

using namespace transcripts;

namespace {

constexpr std::array<std::string_view, 8> envelopeTags{
    "local-command-stdout", "local-command-stderr", "local-command-caveat", "command-name",
    "command-message",      "command-args",         "task-notification",    "system-reminder"};

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digit(char c) { return c >= '0' && c <= '9'; }
int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[at + i] - '0');
  return v;
}

}  // namespace

std::optional<Instant> utcInstant(std::string_view s) {
  if (s.size() < 20) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s.back() != 'Z') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (!digit(s[i])) return std::nullopt;
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  const int hour = number(s, 11, 2), minute = number(s, 14, 2), second = number(s, 17, 2);
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const int monthLength = month == 2 && leap ? 29 : lengths[month - 1];
  if (day > monthLength || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  double fraction = 0;
  if (s[19] == '.') {
    double weight = 0.1;
    for (std::size_t i = 20; i + 1 < s.size(); ++i) {
      if (!digit(s[i])) return std::nullopt;
      fraction += (s[i] - '0') * weight;
      weight /= 10;
    }
  } else if (s.size() != 20) {
    return std::nullopt;
  }
  const double days = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
  return Instant(static_cast<double>(hour * 3600 + minute * 60 + second) + days * 86400 + fraction);
}

std::string strippingEnvelopes(std::string_view text) {
  // One pass: the view only moves forward, each close tag is searched for from its
  // opening, and nothing is copied until the end, so the work is linear in the text.
  std::string_view rest = text::trimmed(text);
  while (true) {
    bool stripped = false;
    for (std::string_view tag : envelopeTags) {
      if (rest.size() < tag.size() + 2 || rest[0] != '<' || rest.substr(1, tag.size()) != tag ||
          rest[tag.size() + 1] != '>')
        continue;
      const std::string close = "</" + std::string(tag) + ">";
      const std::size_t at = rest.find(close, tag.size() + 2);
      if (at == std::string_view::npos) return {};  // an unclosed envelope swallows the rest
      rest = text::trimmed(rest.substr(at + close.size()));  // the end is trimmed already: only the start moves
      stripped = true;
      break;
    }
    if (!stripped) return text::wellFormed(rest);
  }
}

std::optional<TranscriptMessage> message(std::string_view line) {
  auto record = parseObject(line);
  if (!record) return std::nullopt;
  const std::string* type = stringMember(*record, "type");
  if (!type) return std::nullopt;
  auto role = transcriptRole(*type);
  if (!role) return std::nullopt;
  const std::string* stamp = stringMember(*record, "timestamp");
  if (!stamp) return std::nullopt;
  auto at = utcInstant(*stamp);
  if (!at) return std::nullopt;

  TranscriptMessage m{.at = *at, .role = *role};
  if (const std::string* id = stringMember(*record, "uuid"); id && !id->empty()) m.lineID = *id;
  if (const std::string* cwd = stringMember(*record, "cwd"); cwd && !cwd->empty() && (*cwd)[0] == '/') m.cwd = *cwd;
  const JsonValue* content = nullptr;
  if (const JsonValue* msg = objectMember(*record, "message")) content = member(*msg, "content");

  if (*role == TranscriptRole::user) {
    std::string raw;
    if (content && content->is_string()) {
      raw = content->get<std::string>();
    } else if (isArrayOfObjects(content)) {
      std::vector<std::string> parts;
      for (const auto& block : *content) {
        const std::string* bt = stringMember(block, "type");
        if (bt && *bt == "tool_result") return std::nullopt;
        if (bt && *bt == "text")
          if (const std::string* t = stringMember(block, "text"); t && !t->empty()) parts.push_back(*t);
      }
      raw = joined(parts, "\n");
    } else {
      return std::nullopt;
    }
    m.text = strippingEnvelopes(raw);
    if (m.text.empty()) return std::nullopt;
    return m;
  }

  if (!isArrayOfObjects(content)) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& block : *content) {
    const std::string* bt = stringMember(block, "type");
    if (!bt) continue;
    if (*bt == "text") {
      if (const std::string* t = stringMember(block, "text"); t && !t->empty()) parts.push_back(*t);
    } else if (*bt == "tool_use") {
      const JsonValue* input = objectMember(block, "input");
      if (!input) continue;
      if (const std::string* p = stringMember(*input, "file_path"); p && !p->empty() && (*p)[0] == '/')
        if (std::find(m.files.begin(), m.files.end(), *p) == m.files.end()) m.files.push_back(*p);
      if (const std::string* id = stringMember(*input, "id"); id && AgentSession::parseArtifact(*id))
        if (std::find(m.continues.begin(), m.continues.end(), *id) == m.continues.end()) m.continues.push_back(*id);
    }
  }
  m.text = joined(parts, "\n");
  if (m.text.empty() && m.files.empty() && m.continues.empty()) return std::nullopt;
  return m;
}

}  // namespace quorvan::engine::ClaudeTranscript
