#include "QuorvanEngine/MeetingPlatform/MeetingTelemetry.h"
#include "QuorvanFoundations/Text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <unicode/utf8.h>
#include <zlib.h>

namespace quorvan::engine {

namespace {

constexpr std::array<std::pair<MeetingEventKind, std::string_view>, 12> kinds{{
    {MeetingEventKind::captureStart, "capture.start"},
    {MeetingEventKind::captureRefused, "capture.refused"},
    {MeetingEventKind::captureStop, "capture.stop"},
    {MeetingEventKind::captureDown, "capture.down"},
    {MeetingEventKind::captureRetry, "capture.retry"},
    {MeetingEventKind::modeDegrade, "mode.degrade"},
    {MeetingEventKind::tapAdopt, "tap.adopt"},
    {MeetingEventKind::segmentOpen, "segment.open"},
    {MeetingEventKind::segmentSeal, "segment.seal"},
    {MeetingEventKind::segmentCut, "segment.cut"},
    {MeetingEventKind::mute, "mute.flip"},
    {MeetingEventKind::mutePolicy, "mute.policy"},
}};

std::vector<std::string_view> split(std::string_view s, char sep, bool keepEmpty) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto hit = s.find(sep, start);
    const auto piece = s.substr(start, hit == std::string_view::npos ? std::string_view::npos : hit - start);
    if (keepEmpty || !piece.empty()) out.push_back(piece);
    if (hit == std::string_view::npos) break;
    start = hit + 1;
  }
  return out;
}

std::string cell(std::string_view s) {
  std::string out = text::replacedAll(s, "%", "%25");
  out = text::replacedAll(out, "\t", "%09");
  out = text::replacedAll(out, "\n", "%0A");
  return text::replacedAll(out, "=", "%3D");
}

std::string uncell(std::string_view s) {
  std::string out = text::replacedAll(std::string(s), "%09", "\t");
  out = text::replacedAll(out, "%0A", "\n");
  out = text::replacedAll(out, "%3D", "=");
  return text::replacedAll(out, "%25", "%");
}

std::string seconds(double v) {
  char buf[512];
  // Fixed notation while every digit still matters; scientific beyond that.
  const auto r = std::fabs(v) < 1e16 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                                     : std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, r.ptr);
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";  // a whole number keeps ".0"
  return out;
}

// A decimal integer with an optional sign, the whole text.
template <class I>
std::optional<I> integer(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  I v{};
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> floating(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint32_t fnv1a(const std::uint8_t* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

void putLE(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t getLE(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
  return v;
}

}  // namespace

std::string_view rawValue(MeetingEventKind kind) {
  for (const auto& [k, raw] : kinds)
    if (k == kind) return raw;
  return {};
}

std::optional<MeetingEventKind> meetingEventKind(std::string_view raw) {
  for (const auto& [k, r] : kinds)
    if (r == raw) return k;
  return std::nullopt;
}

std::string MeetingEventDetail::escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case ';': out += "%3B"; break;
      case '=': out += "%3D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

std::string MeetingEventDetail::unescape(std::string_view text) {
  std::string out = text::replacedAll(std::string(text), "%3B", ";");
  out = text::replacedAll(out, "%3D", "=");
  out = text::replacedAll(out, "%0A", "\n");
  return text::replacedAll(out, "%25", "%");
}

std::string MeetingEventDetail::encode(const DetailPairs& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ';';
    out += escape(pairs[i].first) + "=" + escape(pairs[i].second);
  }
  return out;
}

std::map<std::string, std::string> MeetingEventDetail::decode(std::string_view text) {
  std::map<std::string, std::string> out;
  for (const auto piece : split(text, ';', false)) {
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    out[unescape(piece.substr(0, eq))] = unescape(piece.substr(eq + 1));
  }
  return out;
}

std::string AXSnapshotCodec::text(const AXTreeSnapshot& s) {
  std::string out = "v" + std::to_string(version) + " at=" + seconds(s.at.seconds) + " pids=";
  for (std::size_t i = 0; i < s.pids.size(); ++i) out += (i ? "," : "") + std::to_string(s.pids[i]);
  out += " truncated=" + std::string(s.truncated ? "1" : "0") + " redacted=" + std::to_string(s.redactedNodes) +
         " nodes=" + std::to_string(s.nodes.size()) + "\n";
  for (const auto& n : s.nodes) {
    out += cell(n.path) + "\t" + cell(n.role);
    for (const auto& [k, v] : n.attributes) out += "\t" + cell(k) + "=" + cell(v);
    out += "\n";
  }
  return out;
}

std::optional<AXTreeSnapshot> AXSnapshotCodec::parse(std::string_view text) {
  const auto lines = split(text, '\n', true);
  const auto header = lines.front();
  if (header.empty() || header.front() != 'v') return std::nullopt;
  const auto versionWord = header.substr(1, header.find(' ') == std::string_view::npos ? std::string_view::npos
                                                                                        : header.find(' ') - 1);
  const auto v = integer<std::int64_t>(versionWord);
  if (!v || *v > version) return std::nullopt;

  std::map<std::string, std::string> fields;
  for (auto word : split(header, ' ', false)) {
    while (!word.empty() && word.front() == '=') word.remove_prefix(1);
    const auto eq = word.find('=');
    if (eq == std::string_view::npos || eq + 1 == word.size()) continue;
    fields[std::string(word.substr(0, eq))] = std::string(word.substr(eq + 1));
  }
  if (fields.empty()) return std::nullopt;
  const auto atField = fields.find("at");
  if (atField == fields.end()) return std::nullopt;
  const auto at = floating(atField->second);
  if (!at) return std::nullopt;

  AXTreeSnapshot snap;
  snap.at = Instant(*at);
  if (const auto it = fields.find("pids"); it != fields.end())
    for (const auto piece : split(it->second, ',', false))
      if (const auto pid = integer<std::int32_t>(piece)) snap.pids.push_back(*pid);
  snap.truncated = fields.count("truncated") && fields["truncated"] == "1";
  if (const auto it = fields.find("redacted"); it != fields.end())
    snap.redactedNodes = integer<std::int64_t>(it->second).value_or(0);

  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const auto cells = split(lines[i], '\t', true);
    if (cells.size() < 2) continue;
    AXNode node{uncell(cells[0]), uncell(cells[1]), {}};
    for (std::size_t c = 2; c < cells.size(); ++c) {
      const auto eq = cells[c].find('=');
      if (eq == std::string_view::npos) continue;
      node.attributes[uncell(cells[c].substr(0, eq))] = uncell(cells[c].substr(eq + 1));
    }
    snap.nodes.push_back(std::move(node));
  }
  return snap;
}

Bytes AXSnapshotCodec::encode(const AXTreeSnapshot& snapshot) {
  const std::string raw = text(snapshot);
  if (raw.empty()) throw TelemetryError::codecFailed("empty snapshot text");
  const auto* in = reinterpret_cast<const std::uint8_t*>(raw.data());
  const std::size_t n = raw.size();
  if (n > std::numeric_limits<std::uint32_t>::max()) throw TelemetryError::codecFailed("zlib encode returned 0");
  Bytes out;
  putLE(out, static_cast<std::uint32_t>(n));
  putLE(out, fnv1a(in, n));

  Bytes packed(n + n / 16 + 256);
  z_stream z{};
  std::size_t written = 0;
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&z, Z_FINISH) == Z_STREAM_END) written = z.total_out;
    deflateEnd(&z);
  }
  if (written == 0) throw TelemetryError::codecFailed("zlib encode returned 0");
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(written));
  return out;
}

AXTreeSnapshot AXSnapshotCodec::decode(const Bytes& blob) {
  if (blob.size() <= 8) throw TelemetryError::codecFailed("blob shorter than its header");
  const std::uint32_t rawSize = getLE(blob, 0);
  if (rawSize == 0 || blob[3] > 3) throw TelemetryError::codecFailed("implausible raw size " + std::to_string(rawSize));
  const std::uint32_t stored = getLE(blob, 4);

  Bytes raw(rawSize);
  z_stream z{};
  std::size_t written = 0;
  if (inflateInit2(&z, -15) == Z_OK) {
    z.next_in = const_cast<Bytef*>(blob.data() + 8);
    z.avail_in = static_cast<uInt>(blob.size() - 8);
    z.next_out = raw.data();
    z.avail_out = rawSize;
    // A stream that does not end where it should is damaged, whatever it wrote.
    written = inflate(&z, Z_FINISH) == Z_STREAM_END ? z.total_out : 0;
    inflateEnd(&z);
  }
  if (written != rawSize)
    throw TelemetryError::codecFailed("zlib decode wrote " + std::to_string(written) + " of " +
                                      std::to_string(rawSize));
  if (fnv1a(raw.data(), raw.size()) != stored) throw TelemetryError::codecFailed("snapshot checksum mismatch");
  const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (!text::isValidUtf8(text)) throw TelemetryError::codecFailed("snapshot text is not UTF-8");
  auto snap = parse(text);
  if (!snap) throw TelemetryError::codecFailed("unparseable snapshot text");
  return std::move(*snap);
}

}  // namespace quorvan::engine
