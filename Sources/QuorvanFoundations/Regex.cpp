#include "QuorvanFoundations/Regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace quorvan::engine {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// A matcher over the UTF-8 bytes themselves, so offsets are byte offsets.
class Matcher {
 public:
  Matcher(const icu::RegexPattern& pattern, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&ut_, text.data(), static_cast<int64_t>(text.size()), &status);
    matcher_.reset(pattern.matcher(status));
    if (U_FAILURE(status) || !matcher_) throw RegexError("regular expression could not run: " + std::string(u_errorName(status)));
    matcher_->reset(&ut_);
  }
  ~Matcher() { utext_close(&ut_); }
  icu::RegexMatcher& operator*() { return *matcher_; }
  icu::RegexMatcher* operator->() { return matcher_.get(); }

 private:
  UText ut_ = UTEXT_INITIALIZER;
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

Regex::Match currentMatch(icu::RegexMatcher& m, std::string_view text) {
  Regex::Match out;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = m.groupCount();
  out.groups.reserve(static_cast<std::size_t>(n) + 1);
  for (int32_t g = 0; g <= n; ++g) {
    int64_t b = m.start64(g, status);
    int64_t e = m.end64(g, status);
    if (U_FAILURE(status) || b < 0 || e < b) {
      out.groups.emplace_back(std::nullopt);
      status = U_ZERO_ERROR;
      continue;
    }
    auto ub = static_cast<std::size_t>(b), ue = static_cast<std::size_t>(e);
    out.groups.emplace_back(Regex::Group{ub, ue, std::string(text.substr(ub, ue - ub))});
  }
  return out;
}

}  // namespace

Regex::Regex(std::string_view pattern, Options options) : pattern_(pattern) {
  uint32_t flags = 0;
  if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options.multiline) flags |= UREGEX_MULTILINE;
  if (options.dotAll) flags |= UREGEX_DOTALL;
  UErrorCode status = U_ZERO_ERROR;
  UParseError perr;
  auto c = std::make_shared<Compiled>();
  c->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), flags,
      perr, status));
  if (U_FAILURE(status) || !c->pattern)
    throw RegexError("invalid regular expression \"" + pattern_ + "\": " + u_errorName(status));
  compiled_ = std::move(c);
}

Regex::Regex(std::string_view pattern) : Regex(pattern, Options{}) {}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::contains(std::string_view text) const {
  Matcher m(*compiled_->pattern, text);
  UErrorCode status = U_ZERO_ERROR;
  return m->find(0, status) && U_SUCCESS(status);
}

bool Regex::fullMatch(std::string_view text) const {
  Matcher m(*compiled_->pattern, text);
  UErrorCode status = U_ZERO_ERROR;
  return m->matches(status) && U_SUCCESS(status);
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
  Matcher m(*compiled_->pattern, text);
  UErrorCode status = U_ZERO_ERROR;
  if (!m->find(0, status) || U_FAILURE(status)) return std::nullopt;
  return currentMatch(*m, text);
}

std::vector<Regex::Match> Regex::allMatches(std::string_view text) const {
  Matcher m(*compiled_->pattern, text);
  std::vector<Match> out;
  while (m->find()) out.push_back(currentMatch(*m, text));
  return out;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  // Replacement runs on UTF-16; offsets do not leak out of here.
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> m(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status)) throw RegexError("regular expression could not run: " + std::string(u_errorName(status)));
  icu::UnicodeString out = m->replaceAll(
      icu::UnicodeString::fromUTF8(icu::StringPiece(replacement.data(), static_cast<int32_t>(replacement.size()))),
      status);
  if (U_FAILURE(status)) throw RegexError("invalid replacement text: " + std::string(u_errorName(status)));
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace quorvan::engine
