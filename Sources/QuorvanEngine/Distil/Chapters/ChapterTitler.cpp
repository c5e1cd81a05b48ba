#include "QuorvanEngine/Distil/Chapters/ChapterTitler.h"
#include "QuorvanEngine/Distil/Chapters/ChapterTitleChore.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>

#include "QuorvanEngine/Distil/LineLedger.h"
#include "QuorvanEngine/Distil/Slices/MomentSlicer.h"
#include "QuorvanFoundations/Regex.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {

bool isNumberScalar(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

char32_t firstScalar(const std::string& character) {
  const auto s = text::scalars(character);
  return s.empty() ? U'\0' : s.front();
}

// Canonically equivalent names compare equal; order by scalar values of the NFC form.
bool nameLess(const std::string& a, const std::string& b) { return text::nfc(a) < text::nfc(b); }

bool signalRatioHolds(std::string_view title) {
  std::int64_t whiteSpace = 0;
  for (const auto& ch : text::graphemes(title))
    if (text::isWhiteSpace(firstScalar(ch))) ++whiteSpace;
  std::int64_t total = whiteSpace, good = whiteSpace;
  for (auto word : text::words(title)) {
    const auto chars = text::graphemes(word);
    const bool allNumbers =
        std::all_of(chars.begin(), chars.end(), [](const std::string& c) { return isNumberScalar(firstScalar(c)); });
    if (allNumbers) continue;
    total += static_cast<std::int64_t>(chars.size());
    const bool hasLetter =
        std::any_of(chars.begin(), chars.end(), [](const std::string& c) { return text::isLetter(firstScalar(c)); });
    if (!hasLetter) continue;
    for (const auto& c : chars) {
      const char32_t s = firstScalar(c);
      if (text::isLetter(s) || isNumberScalar(s) || c == "-" || c == "_" || c == "." || c == ":") ++good;
    }
  }
  return 10 * good >= 7 * total;
}

}  // namespace

bool ChapterTitler::defaultSane(std::string_view raw) {
  const std::string_view title = text::trimmed(raw, text::Trim::whiteSpace);
  const auto length = text::characterCount(title);
  if (length < 3 || length > 80) return false;
  const auto scalars = text::scalars(title);
  if (std::none_of(scalars.begin(), scalars.end(), [](char32_t c) { return text::isLetter(c); })) return false;
  for (const char* banned : {"\xC2\xB7", "\xC2\xAB", "\xE2\x80\xA2"})
    if (title.find(banned) != std::string_view::npos) return false;
  const std::string lowered = text::lower(title);
  if (lowered.starts_with("to:") || lowered.starts_with("from:")) return false;
  for (const char* phrase : {"on screen", "time spent", "people present", "the viewer"})
    if (lowered.find(phrase) != std::string::npos) return false;
  static const Regex clock("\\d{1,2}:\\d{2}\\s*(am|pm)?", Regex::Options{true, false, false});
  if (clock.contains(title)) return false;
  return signalRatioHolds(title);
}

std::string ChapterTitler::bare(std::string_view text) {
  for (std::string_view prefix : {"url:", "cwd:", "file:", "app:"})
    if (text.starts_with(prefix)) return std::string(text.substr(prefix.size()));
  return std::string(text);
}

std::optional<std::string> ChapterTitler::placeholder(const std::vector<std::string>& subjects) {
  if (subjects.empty()) return std::nullopt;
  return subjects.front();
}

TitleState ChapterTitler::resolve(const std::vector<std::string>& subjects, const ChapterTitleModel& model,
                                  const std::function<bool(std::string_view)>& isSane) {
  const auto answer = model.title(subjects);
  if (!answer) return TitleState::pending();
  const std::string trimmedTitle(text::trimmed(*answer, text::Trim::whiteSpace));
  if (isSane(trimmedTitle)) return TitleState::titled(trimmedTitle);
  return TitleState::pending();
}

bool ChapterTitleChore::isBlind(std::string_view name, std::string_view app) {
  const auto n = text::trimmed(name, text::Trim::spacesAndTabs);
  if (n.empty()) return true;
  const auto a = text::trimmed(app, text::Trim::spacesAndTabs);
  return text::nfc(text::lower(n)) == text::nfc(text::lower(a));
}

std::vector<std::string> ChapterTitleChore::evidenceLines(const std::vector<MemberName>& members, std::int64_t cap) {
  std::map<std::string, std::pair<std::string, std::int64_t>> byName;  // NFC key -> (name as first seen, dwell)
  for (const auto& m : members) {
    if (isBlind(m.name, m.app)) continue;
    auto& entry = byName.try_emplace(text::nfc(m.name), m.name, 0).first->second;
    entry.second += m.dwell;
  }
  std::vector<std::pair<std::string, std::int64_t>> groups;
  for (auto& [key, entry] : byName) groups.push_back(entry);
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return nameLess(a.first, b.first);
  });
  if (cap < 0) cap = 0;
  if (static_cast<std::int64_t>(groups.size()) > cap) groups.resize(static_cast<std::size_t>(cap));
  std::vector<std::string> lines;
  for (const auto& [name, dwell] : groups) {
    const std::string amount = dwell < 60 ? std::to_string(dwell) + "s" : std::to_string(dwell / 60) + "m";
    lines.push_back(amount + " \xC2\xB7 " + name);
  }
  return lines;
}

std::string ChapterTitleChore::memberNameKey(const std::vector<MemberName>& members) {
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.name);
  std::stable_sort(names.begin(), names.end(), nameLess);
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? "\n" : "") + names[i];
  return ContentKey::of(joined);
}

}  // namespace quorvan::engine
