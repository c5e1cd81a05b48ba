#include "QuorvanEngine/Transcripts/TranscriptPosition.h"

#include <charconv>
#include <cmath>

namespace quorvan::engine {

namespace {

template <class Int>
std::optional<Int> whole(std::string_view text) {
  Int v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::string TranscriptPosition::fileAt(std::int64_t offset, std::uint64_t inode) {
  return std::to_string(offset) + "@" + std::to_string(inode);
}

std::optional<TranscriptPosition::FileAt> TranscriptPosition::parseFileAt(std::string_view at) {
  const auto sep = at.find('@');
  if (sep == std::string_view::npos) return std::nullopt;
  auto offset = whole<std::int64_t>(at.substr(0, sep));
  auto inode = whole<std::uint64_t>(at.substr(sep + 1));
  if (!offset || !inode || *offset < 0) return std::nullopt;
  return FileAt{*offset, *inode};
}

std::string TranscriptPosition::pollText(double seconds) {
  // Whole milliseconds: exact enough to compare with whole-second birth times, and
  // free of the locale's decimal mark.
  return std::to_string(static_cast<std::int64_t>(std::floor(seconds * 1000)));
}

std::optional<double> TranscriptPosition::parsePoll(std::string_view text) {
  auto ms = whole<std::int64_t>(text);
  if (!ms || *ms <= 0) return std::nullopt;
  return static_cast<double>(*ms) / 1000;
}

std::string TranscriptPosition::sqliteKey(const std::string& tool, const std::string& session) {
  return std::string(sqlitePrefix) + tool + ":" + session;
}

std::string TranscriptPosition::watermarkAt(const SQLiteWatermark& watermark) {
  return std::to_string(watermark.time) + " " + watermark.id;
}

std::optional<SQLiteWatermark> TranscriptPosition::parseWatermarkAt(std::string_view at) {
  const auto sep = at.find(' ');
  if (sep == std::string_view::npos) return std::nullopt;
  auto time = whole<std::int64_t>(at.substr(0, sep));
  if (!time) return std::nullopt;
  return SQLiteWatermark{*time, std::string(at.substr(sep + 1))};
}

}  // namespace quorvan::engine
