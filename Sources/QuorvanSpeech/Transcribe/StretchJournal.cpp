#include "QuorvanSpeech/Transcribe/StretchJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace quorvan::speech {

namespace {

// A journal of one minute of audio holds a few hundred words; anything far larger is
// not one of ours and is not read.
constexpr off_t maxJournalBytes = 16 << 20;

}  // namespace

std::string StretchJournal::line(const Entry& e) {
  nlohmann::json words = nlohmann::json::array();
  for (const auto& w : e.words) words.push_back(nlohmann::json::array({w.text, w.start, w.end}));
  return nlohmann::json{{"from", e.from}, {"to", e.to}, {"words", std::move(words)}}.dump();
}

std::optional<StretchJournal::Entry> StretchJournal::parse(const std::string& text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto from = j.find("from"), to = j.find("to"), words = j.find("words");
  if (from == j.end() || to == j.end() || words == j.end() || !from->is_number_unsigned() ||
      !to->is_number_unsigned() || !words->is_array())
    return std::nullopt;
  Entry e{from->get<std::uint64_t>(), to->get<std::uint64_t>(), {}};
  if (e.to <= e.from) return std::nullopt;
  for (const auto& w : *words) {
    if (!w.is_array() || w.size() != 3 || !w[0].is_string() || !w[1].is_number() || !w[2].is_number())
      return std::nullopt;
    e.words.push_back({w[0].get<std::string>(), w[1].get<double>(), w[2].get<double>()});
  }
  return e;
}

StretchJournal::StretchJournal(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0 || ::fchmod(fd_, 0600) != 0) {
    const std::string why = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    throw Error("cannot open the progress file " + path_ + ": " + why);
  }
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  std::string text;
  if (size > 0 && size <= maxJournalBytes) {
    text.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  // Only whole lines count; a torn tail (the run was killed mid-write) is cut off so the
  // next line starts clean. A file too large to be ours is started afresh.
  const auto lastNewline = text.rfind('\n');
  const std::size_t keep = (size > maxJournalBytes || lastNewline == std::string::npos) ? 0 : lastNewline + 1;
  if (static_cast<off_t>(keep) != size && ::ftruncate(fd_, static_cast<off_t>(keep)) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd_);
    throw Error("cannot trim the progress file " + path_ + ": " + why);
  }
  std::size_t at = 0;
  while (at < keep) {
    const std::size_t end = text.find('\n', at);
    if (auto e = parse(text.substr(at, end - at))) {
      const std::pair<std::uint64_t, std::uint64_t> span{e->from, e->to};
      done_[span] = std::move(*e);
    } else {
      ++skipped_;
    }
    at = end + 1;
  }
  ::lseek(fd_, 0, SEEK_END);
}

StretchJournal::~StretchJournal() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<StretchJournal::Entry> StretchJournal::find(std::uint64_t from, std::uint64_t to) const {
  const auto it = done_.find({from, to});
  if (it == done_.end()) return std::nullopt;
  return it->second;
}

void StretchJournal::record(const Entry& entry) {
  const std::string text = line(entry) + "\n";
  // One write: a kill lands before it, after it, or leaves a torn line the next open cuts.
  std::size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    put += static_cast<std::size_t>(n);
  }
  done_[{entry.from, entry.to}] = entry;
}

}  // namespace quorvan::speech
