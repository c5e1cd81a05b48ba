#include "QuorvanEngine/Notes/FilterValue.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace quorvan::engine {
namespace {

bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The composed (NFC) form of a text; ASCII is its own normal form.
std::string composed(const std::string& s) {
  if (isAscii(s)) return s;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return s;
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(s);
  icu::UnicodeString out = nfc->normalize(in, status);
  if (U_FAILURE(status)) return s;
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace

bool operator==(const FilterValue& a, const FilterValue& b) {
  if (a.value.index() != b.value.index()) return false;
  if (auto sa = a.stringValue()) {
    const std::string& sb = *b.stringValue();
    if (*sa == sb) return true;
    if (isAscii(*sa) && isAscii(sb)) return false;
    return composed(*sa) == composed(sb);
  }
  if (auto na = a.numberValue()) return *na == *b.numberValue();
  return *a.boolValue() == *b.boolValue();
}

}  // namespace quorvan::engine

std::size_t std::hash<quorvan::engine::FilterValue>::operator()(const quorvan::engine::FilterValue& v) const noexcept {
  const std::size_t salt = v.value.index() * 0x9e3779b97f4a7c15ULL;
  if (auto s = v.stringValue()) return salt ^ std::hash<std::string>{}(quorvan::engine::composed(*s));
  if (auto n = v.numberValue()) return salt ^ std::hash<double>{}(*n == 0 ? 0.0 : *n);
  return salt ^ std::hash<bool>{}(*v.boolValue());
}
