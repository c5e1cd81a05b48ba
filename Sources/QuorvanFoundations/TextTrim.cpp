#include "QuorvanFoundations/TextTrim.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quorvan::engine::text {

namespace {

bool isTrimmed(UChar32 c, bool lineBreaks) {
  if (c < 0) return false;  // an invalid sequence is kept, never trimmed
  if (c == 0x09) return true;
  const auto type = u_charType(c);
  if (type == U_SPACE_SEPARATOR) return true;
  if (!lineBreaks) return false;
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

std::string_view trimmed(std::string_view s, bool lineBreaks) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t length = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, length, c);
    if (!isTrimmed(c, lineBreaks)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (!isTrimmed(c, lineBreaks)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace quorvan::engine::text
