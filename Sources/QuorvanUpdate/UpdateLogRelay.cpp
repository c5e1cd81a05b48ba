#include "QuorvanUpdate/UpdateLogRelay.h"

#include <cstdio>
#include <vector>

namespace quorvan::update {

namespace {

// The UTF-8 line breaks: LF, VT, FF, CR (CR LF is one break, and leaves no empty piece
// behind once empty pieces are dropped), NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
std::size_t breakAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D) return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
    return 3;
  return 0;
}

// The length of a space or tab at i (the Unicode space separators in UTF-8), or 0.
std::size_t blankAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || c == '\t') return 1;
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && at(1) == 0xA0) return 2;                  // no-break space
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // ogham space mark
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xAF)) return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // medium mathematical space
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // ideographic space
  return 0;
}

std::string trimmedBlanks(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto n = blankAt(s, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = s.size();
  // Walk back by trying each blank length that could end at `end`.
  for (bool moved = true; moved && end > start;) {
    moved = false;
    for (std::size_t n : {1, 2, 3}) {
      if (end >= start + n && blankAt(s, end - n) == n) {
        end -= n;
        moved = true;
        break;
      }
    }
  }
  return std::string(s.substr(start, end - start));
}

}  // namespace

std::string UpdateLogRelay::joined(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size();) {
    std::size_t n = i < text.size() ? breakAt(text, i) : 1;
    if (n == 0) {
      ++i;
      continue;
    }
    auto piece = trimmedBlanks(text.substr(start, i - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    i += n;
    start = i;
  }
  std::string out;
  for (const auto& p : pieces) {
    if (!out.empty()) out += " \u00b7 ";
    out += p;
  }
  return out;
}

void UpdateLogRelay::systemLog(const std::string& line) {
  std::fprintf(stderr, "[quorvan-menu] %s\n", line.c_str());
  std::fflush(stderr);
}

UpdateLogRelay::UpdateLogRelay(std::shared_ptr<wire::QuorvanClient> client, System system)
    : UpdateLogRelay([client](const wire::ControlRequest& r) { return client->send(r); }, std::move(system)) {}

UpdateLogRelay::UpdateLogRelay(Ask ask, System system)
    : system_(std::move(system)), sender_([ask = std::move(ask)](std::string line) {
        (void)ask(wire::ControlRequest::LogUpdate{std::move(line)});  // the reply is never read
      }) {}

void UpdateLogRelay::say(std::string_view text) {
  std::string line = joined(text);
  if (system_) system_(line);
  note(std::move(line));
}

}  // namespace quorvan::update
