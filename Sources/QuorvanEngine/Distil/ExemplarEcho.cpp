#include "QuorvanEngine/Distil/ExemplarEcho.h"

#include <unicode/uchar.h>

#include <set>
#include <vector>

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {

bool letterOrNumber(char32_t c) {
  return text::isLetter(c) || u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::vector<std::string> canonicalWords(std::string_view t) {
  std::vector<std::string> out;
  std::string word;
  for (char32_t c : text::scalars(text::lower(t))) {
    if (letterOrNumber(c)) {
      text::appendScalar(word, c);
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out;
}

bool isFiller(const std::string& word) {
  static const std::set<std::string> fillers{"fixing", "reviewing", "building", "writing", "editing", "debugging",
                                             "rescoping", "naming", "planning", "the", "a", "an", "and", "or",
                                             "of", "for", "to", "on", "in", "with", "at"};
  return fillers.contains(word);
}

}  // namespace

std::string ExemplarEcho::canonical(std::string_view t) { return joined(canonicalWords(t)); }

std::optional<std::string> ExemplarEcho::matchedExemplar(std::string_view title) {
  const auto words = canonicalWords(title);
  if (words.size() < 2) return std::nullopt;
  const std::string spaced = " " + joined(words) + " ";
  auto test = [&](std::string_view example) -> bool {
    const std::string other = " " + canonical(example) + " ";
    return spaced.find(other) != std::string::npos || other.find(spaced) != std::string::npos;
  };
  for (auto e : momentExemplars)
    if (test(e)) return std::string(e);
  for (auto e : meetingExemplars)
    if (test(e)) return std::string(e);
  return std::nullopt;
}

std::string ExemplarEcho::distinctiveBigram(std::string_view exemplar) {
  const auto words = canonicalWords(exemplar);
  if (words.size() < 2) return joined(words);
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (!isFiller(words[i]) && !isFiller(words[i + 1])) return words[i] + " " + words[i + 1];
  return words[0] + " " + words[1];
}

bool ExemplarEcho::isRejectedEcho(std::string_view title, std::string_view evidence) {
  const auto example = matchedExemplar(title);
  if (!example) return false;
  const std::string pair = " " + distinctiveBigram(*example) + " ";
  const std::string spacedEvidence = " " + canonical(evidence) + " ";
  return spacedEvidence.find(pair) == std::string::npos;
}

}  // namespace quorvan::engine
