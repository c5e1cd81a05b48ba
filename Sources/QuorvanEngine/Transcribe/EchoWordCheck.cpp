#include "QuorvanEngine/Transcribe/EchoWordCheck.h"

#include <algorithm>

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine::EchoWordCheck {

namespace {

// A talker's pace, for words whose stamps were not kept.
constexpr double secondsPerWord = 0.35;

char group(char c) {
  switch (c) {
    case 'b': case 'f': case 'p': case 'v': return '1';
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z': return '2';
    case 'd': case 't': return '3';
    case 'l': return '4';
    case 'm': case 'n': return '5';
    case 'r': return '6';
    default: return 0;  // vowels, h, w, y and digits carry no consonant
  }
}

std::size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<Word> lineWords(const std::string& text, double at,
                            const std::optional<std::vector<std::pair<double, double>>>& stamps) {
  const auto pieces = text::words(text);
  std::vector<Word> out;
  const bool timed = stamps && stamps->size() == pieces.size();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (timed) {
      out.push_back({(*stamps)[i].first, (*stamps)[i].second, std::string(pieces[i])});
    } else {
      out.push_back({at + secondsPerWord * double(i), at + secondsPerWord * double(i + 1), std::string(pieces[i])});
    }
  }
  return out;
}

std::string folded(std::string_view word) {
  std::string out;
  for (const char c : text::lower(word))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (static_cast<unsigned char>(c) & 0x80)) out += c;
  return out;
}

std::string sound(std::string_view word) {
  std::string out;
  for (const char c : folded(word)) {
    const char g = group(c);
    if (g && (out.empty() || out.back() != g)) out += g;
  }
  return out;
}

bool repeats(std::string_view heard, std::string_view said) {
  const std::string a = folded(heard), b = folded(said);
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const std::string sa = sound(a), sb = sound(b);
  return sa.size() >= 3 && sb.size() >= 3 && sa.front() == sb.front() && distance(sa, sb) <= 1;
}

Verdict judge(const std::vector<Word>& line, const std::vector<Word>& far,
              const std::function<bool(const Word&)>& farSpoke) {
  Verdict v;
  std::vector<std::string> kept;
  for (const auto& w : line) {
    const bool echo = (!farSpoke || farSpoke(w)) && std::any_of(far.begin(), far.end(), [&](const Word& f) {
      return w.start >= f.start - earlyWindow && w.start <= f.end + lateWindow && repeats(w.text, f.text);
    });
    if (echo) {
      ++v.echoWords;
    } else {
      kept.push_back(w.text);
    }
  }
  if (v.echoWords == 0) {
    std::vector<std::string> all;
    for (const auto& w : line) all.push_back(w.text);
    v.text = text::joined(all, " ");
    return v;
  }
  if (kept.empty() || double(kept.size()) < keptShareMin * double(line.size())) return v;
  v.text = text::joined(kept, " ");
  return v;
}

}  // namespace quorvan::engine::EchoWordCheck
