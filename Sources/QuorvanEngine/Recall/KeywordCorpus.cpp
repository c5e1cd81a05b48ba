#include "QuorvanEngine/Recall/KeywordCorpus.h"

#include "QuorvanFoundations/SearchWords.h"

namespace quorvan::engine {

std::vector<std::string> KeywordCorpus::tokenize(std::string_view text) { return text::searchWords(text); }

namespace {

bool isTrimmable(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isTrimmable(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isTrimmable(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string KeywordCorpus::sliceText(const std::vector<std::string>& lines, long long lo, long long hi) {
  const auto count = static_cast<long long>(lines.size());
  if (lo < 0 || lo >= count) return "";
  if (hi > count - 1) hi = count - 1;
  if (hi < lo) return "";
  std::string out;
  for (long long i = lo; i <= hi; ++i) {
    if (i > lo) out += ' ';
    out += lines[static_cast<std::size_t>(i)];
  }
  return trimmed(out);
}

std::string KeywordCorpus::cleanSliceText(const std::vector<std::string>& lines, long long lo, long long hi) {
  return sliceText(lines, lo - 1, hi - 1);
}

std::string KeywordCorpus::effectiveTitle(const std::optional<std::string>& mined, const std::optional<std::string>& raw) {
  if (mined && !mined->empty()) return *mined;
  return raw.value_or("");
}

std::string KeywordCorpus::searchedTitle(const std::optional<std::string>& mined, const std::optional<std::string>& raw) {
  const auto shown = effectiveTitle(mined, raw);
  if (!raw || trimmed(*raw).empty() || trimmed(*raw) == trimmed(shown)) return shown;
  return shown + " \u00b7 " + *raw;
}

}  // namespace quorvan::engine
