#include "QuorvanEngine/Privacy/BrowserResources.h"

#include <zip.h>

#include <memory>

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

// --- title marks -------------------------------------------------------------------

std::optional<PrivateTitleMark> PrivateTitleMark::fromFormat(std::string_view format) {
  auto percent = format.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  auto at = format.find('@', percent);
  if (at == std::string_view::npos) return std::nullopt;
  PrivateTitleMark mark{std::string(format.substr(0, percent)), std::string(format.substr(at + 1))};
  if (mark.prefix.empty() && mark.suffix.empty()) return std::nullopt;
  return mark;
}

bool PrivateTitleMark::matches(std::string_view title) const {
  if (!title.starts_with(prefix) || !title.ends_with(suffix)) return false;
  return text::characterCount(title) >= text::characterCount(prefix) + text::characterCount(suffix) &&
         title.size() >= prefix.size() + suffix.size();
}

bool judgePrivate(const std::vector<PrivateTitleMark>& marks, std::string_view title) {
  for (const auto& m : marks)
    if (m.matches(title)) return true;
  return false;
}

// --- resource packs ------------------------------------------------------------------

namespace {

std::uint32_t u16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t u32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Strict UTF-8 (no surrogates, no overlong forms); absent when the bytes do not decode.
std::optional<std::string> utf8(const Bytes& b, std::size_t from, std::size_t to) {
  std::string out(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
  if (!text::isValidUtf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> utf16le(const Bytes& b, std::size_t from, std::size_t to) {
  if ((to - from) % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = from; i < to; i += 2) {
    char32_t u = u16(b, i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 4 > to) return std::nullopt;
      char32_t lo = u16(b, i + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    text::appendScalar(out, u);
  }
  return out;
}

struct Entry {
  std::uint32_t id;
  std::uint32_t offset;
};

std::optional<std::vector<Entry>> layout(const Bytes& b, bool wide) {
  const std::size_t header = wide ? 16 : 12;
  const std::size_t size = wide ? 8 : 6;
  const std::uint64_t n = wide ? u32(b, 8) : u16(b, 8);
  if (n == 0 || n >= 2000000) return std::nullopt;
  if (b.size() < header + (n + 1) * size) return std::nullopt;
  std::vector<Entry> out;
  out.reserve(n + 1);
  for (std::uint64_t i = 0; i <= n; ++i) {
    const std::size_t at = header + i * size;
    Entry e{wide ? u32(b, at) : u16(b, at), u32(b, at + (wide ? 4 : 2))};
    if (e.offset > b.size()) return std::nullopt;
    if (!out.empty() && e.offset < out.back().offset) return std::nullopt;
    out.push_back(e);
  }
  return out;
}

}  // namespace

std::map<std::uint32_t, std::string> PakStrings::parse(const Bytes& pack) {
  std::map<std::uint32_t, std::string> out;
  if (pack.size() < 16 || u32(pack, 0) != 5) return out;
  const bool utf16 = pack[4] == 0;
  auto entries = layout(pack, false);
  if (!entries) entries = layout(pack, true);
  if (!entries) return out;
  for (std::size_t i = 0; i + 1 < entries->size(); ++i) {
    const auto& e = (*entries)[i];
    const std::size_t end = (*entries)[i + 1].offset;
    auto text = utf16 ? utf16le(pack, e.offset, end) : utf8(pack, e.offset, end);
    if (text) out[e.id] = std::move(*text);
  }
  return out;
}

std::optional<std::uint32_t> PakStrings::findID(const std::map<std::uint32_t, std::string>& strings,
                                                std::string_view value) {
  for (const auto& [id, s] : strings)
    if (s == value) return id;
  return std::nullopt;
}

// --- ZIP archives, through libzip -----------------------------------------------------

std::vector<ZipStored::Member> ZipStored::entries(const Bytes& archive, std::string_view pathSuffix) {
  std::vector<Member> out;
  if (archive.size() < 22) return out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return out;
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!zip) {
    zip_source_free(source);
    return out;
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> hold(zip, &zip_discard);
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD)) continue;
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) continue;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) continue;
    const std::string rawName(st.name);
    Bytes nameBytes(rawName.begin(), rawName.end());
    const std::string name = utf8(nameBytes, 0, nameBytes.size()).value_or("");
    if (!std::string_view(name).ends_with(pathSuffix)) continue;
    if (st.size > 31999999) continue;
    if (st.comp_method == ZIP_CM_DEFLATE && st.size == 0) continue;
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (!file) continue;
    Bytes data(st.size);
    zip_int64_t got = 0;
    bool ok = true;
    while (ok && static_cast<zip_uint64_t>(got) < st.size) {
      zip_int64_t n = zip_fread(file, data.data() + got, st.size - static_cast<zip_uint64_t>(got));
      if (n <= 0) ok = false;
      else got += n;
    }
    zip_fclose(file);  // also checks the CRC; a short or damaged member is left out
    if (!ok || static_cast<zip_uint64_t>(got) != st.size) continue;
    out.push_back(Member{name, std::move(data)});
  }
  return out;
}

std::optional<std::string> ZipStored::fluentValue(std::string_view text, std::string_view key) {
  std::string line;
  std::optional<std::string> answer;
  bool done = false;
  const auto consider = [&] {
    if (done || line.empty()) return;
    std::string t = text::wellFormed(text::trimmed(line, text::Trim::spacesAndTabs));
    if (!std::string_view(t).starts_with(key)) return;
    std::string rest = text::wellFormed(text::trimmed(std::string_view(t).substr(key.size()), text::Trim::spacesAndTabs));
    if (rest.empty() || rest[0] != '=') return;
    rest = text::wellFormed(text::trimmed(std::string_view(rest).substr(1), text::Trim::spacesAndTabs));
    done = true;
    if (!rest.empty()) answer = std::move(rest);
  };
  for (char32_t c : text::scalars(text)) {
    if (text::isLineBreak(c)) {
      consider();
      line.clear();
    } else {
      text::appendScalar(line, c);
    }
  }
  consider();
  return answer;
}

}  // namespace quorvan::engine
