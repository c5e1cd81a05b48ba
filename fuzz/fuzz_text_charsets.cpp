// Arbitrary bytes into the charset readers of the text as read: the text itself, and its
// bytes carried in every form a mail names a charset in (an encoded-word, a
// quoted-printable, base64 or 7-bit body, an RFC 2231 value), in a charset the first
// byte picks, the 7-bit stateful ones among them. Nothing may crash or throw; a reading
// is the same each time it is made (a converter's state never carries over from one
// text to the next); the first reading is the text as read; a text of well-formed UTF-8
// reads as well-formed UTF-8; and the never-record words are looked for in all of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanFoundations/SearchWords.h"
#include "QuorvanFoundations/Text.h"

namespace {

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
    if (out.size() % 77 == 76) out += '\n';
  }
  if (i + 1 == bytes.size()) {
    const auto v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const auto v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string escaped(std::string_view bytes, char mark) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x21 && b < 0x7F && c != mark) {
      out += c;
    } else {
      out += mark;
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

void readAll(const std::string& text) {
  using namespace quorvan;
  const auto read = text::textAsRead(text);
  const auto again = text::textAsRead(text);
  if (read != again) __builtin_trap();
  const auto readings = text::textReadings(text);
  if (read && (readings.empty() || readings.front() != *read)) __builtin_trap();
  if (!read && !readings.empty()) __builtin_trap();
  if (text::isValidUtf8(text))
    for (const auto& r : readings)
      if (!text::isValidUtf8(r)) __builtin_trap();
  static const engine::WordList words(std::vector<std::string>{"藤堂", "pelmöra", "Ed"});
  (void)words.blocks(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr const char* charsets[] = {"ISO-2022-JP", "iso-2022-kr", "ISO-2022-CN", "UTF-7",   "HZ-GB-2312",
                                             "Shift_JIS",   "EUC-KR",      "GB18030",     "Big5",    "windows-1252",
                                             "iso-8859-1",  "UTF-8",       "UTF-16",      "x-nonesuch"};
  const std::string all(reinterpret_cast<const char*>(data), size);
  readAll(all);
  if (size == 0) return 0;
  const std::string charset = charsets[data[0] % (sizeof charsets / sizeof *charsets)];
  const std::string bytes = all.substr(1);
  readAll("Subject: =?" + charset + "?B?" + base64(bytes) + "?= =?" + charset + "?Q?" + escaped(bytes, '=') + "?=");
  const std::string header = "Content-Type: text/html; charset=\"" + charset + "\"\r\nContent-Transfer-Encoding: ";
  readAll(header + "quoted-printable\r\n\r\n" + escaped(bytes, '=') + "\r\n--b--\r\n");
  readAll("MIME-Version: 1.0\n" + header + "base64\n\n" + base64(bytes) + "\n");
  readAll(header + "7bit\n\n" + bytes);
  readAll("Content-Disposition: attachment; filename*0*=" + charset + "''" + escaped(bytes, '%') + "; filename*1*=" +
          escaped(bytes, '%'));
  return 0;
}
