// TranscriptPosition: where a transcript lane resumes reading one source after a
// restart, kept in the store. A file's position is the byte after its last complete
// line, with the file's inode (a replaced file is never resumed into); a SQLite
// session's is its watermark. `batchesDone` counts the batches of the delta that
// starts there which are stored already: a restart re-reads that delta and writes only
// the rest. The lanes write each position in the same store write as the moment it
// goes with, so what is stored and where reading resumes never disagree.
// Plain value; the static helpers are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanEngine/Transcripts/SQLiteWatermark.h"

namespace quorvan::engine {

struct TranscriptPosition {
  std::string key;  // the file's path, or sqliteKey(tool, session)
  std::string at;   // fileAt(...) or watermarkAt(...)
  std::int64_t batchesDone = 0;
  friend bool operator==(const TranscriptPosition&, const TranscriptPosition&) = default;

  struct FileAt {
    std::int64_t offset = 0;
    std::uint64_t inode = 0;
  };
  static std::string fileAt(std::int64_t offset, std::uint64_t inode);
  static std::optional<FileAt> parseFileAt(std::string_view at);

  // The settings under which each lane keeps when its latest poll began (seconds since
  // the epoch, as pollText writes them): the instant a restart reads new files from.
  static constexpr std::string_view filesLastPollKey = "transcripts.files.last_poll";
  static constexpr std::string_view sqliteLastPollKey = "transcripts.sqlite.last_poll";
  static std::string pollText(double seconds);
  static std::optional<double> parsePoll(std::string_view text);

  static constexpr std::string_view sqlitePrefix = "sqlite:";
  static std::string sqliteKey(const std::string& tool, const std::string& session);
  static std::string watermarkAt(const SQLiteWatermark& watermark);
  static std::optional<SQLiteWatermark> parseWatermarkAt(std::string_view at);
};

}  // namespace quorvan::engine
