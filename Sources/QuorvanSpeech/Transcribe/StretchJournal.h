// StretchJournal: the stretches of one recording the recogniser has finished, kept in a
// file as it goes, so that a run stopped at its time bound (or killed) is continued by
// the next run over the same audio instead of starting again: a finished stretch is
// read back, never decoded twice, and every word it gave is kept. The daemon names one
// file per segment's audio and removes it once the segment's lines are stored.
//
// One JSON object per line, {"from":<first sample>,"to":<end sample>,"words":[[word,
// start, end], ...]}, written with one append per stretch, so a kill leaves at most a
// torn last line, which the next open cuts off. A line that cannot be read is skipped
// (and decoded again). The file is owner-only: it holds what the user said.
// One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanSpeech/Transcribe/Recognizer.h"

namespace quorvan::speech {

class StretchJournal {
 public:
  // Reads what an earlier run finished and opens the file for appending (creating it
  // owner-only). Throws Error when it cannot be opened.
  explicit StretchJournal(std::string path);
  ~StretchJournal();
  StretchJournal(const StretchJournal&) = delete;
  StretchJournal& operator=(const StretchJournal&) = delete;

  struct Entry {
    std::uint64_t from = 0, to = 0;
    std::vector<RecognizedWord> words;
  };

  // The stretch [from, to) (samples) when an earlier run finished it.
  std::optional<Entry> find(std::uint64_t from, std::uint64_t to) const;
  // Appends a finished stretch. A failed write only costs its resumption: the run goes on.
  void record(const Entry& entry);

  // Lines read back at open, and lines skipped as unreadable.
  std::size_t finished() const { return done_.size(); }
  std::size_t skipped() const { return skipped_; }

  // One line of the file (without its newline), and its reading; nothing for a line
  // that is not one.
  static std::string line(const Entry& entry);
  static std::optional<Entry> parse(const std::string& line);

 private:
  std::string path_;
  int fd_ = -1;
  std::map<std::pair<std::uint64_t, std::uint64_t>, Entry> done_;
  std::size_t skipped_ = 0;
};

}  // namespace quorvan::speech
