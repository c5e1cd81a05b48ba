// TranscriptTailer: follows agent transcript files poll by poll and hands out the new
// complete lines of each file as one TranscriptDelta. A file first seen is followed
// from its end (its history is never emitted) unless it is young enough to have no
// history or was born after this lane's last poll before the daemon stopped (every line
// of it was written while the daemon was down), or was written to since the user agreed
// to the terms, which came after that poll (its lines from the agreement on are new; see
// resumeAgreed); a torn last line is carried to the next poll; a line longer than the read
// limit is dropped whole (its bytes are skipped up to its line feed, with a trace line),
// and so is a line that mending its stray Latin-1 bytes would take past that limit;
// a truncated, replaced or rewritten file (shorter, longer or the same size: the bytes
// just before the read position no longer match what was read there) is read again
// from its own start, its deltas marked `rewritten` so that the consumer keeps once the
// lines it stored already (up to where reading had come before the rewrite, or the size
// after it if larger, so that a rewrite seen half written is kept once too); a file that cannot be stamped
// three polls in a row is forgotten (a stored position outlives that while its file
// is there); a silenced tool's files are not read and are
// forgotten, so what it writes while silenced is skipped for good.
//
// The read position a delta reaches is only staged: the consumer must answer every
// delta with exactly one commit (the lines are safely written) or rollback (read the
// same bytes again); until then the file is skipped. The positions themselves are kept
// by the consumer in the store (with the moments, see TranscriptDeltaWrite), and given
// back through resume() when the daemon starts again.
// No lock: poll, commit, rollback and reread run on one serial queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Config.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Transcripts/TranscriptExclusions.h"
#include "QuorvanEngine/Transcripts/TranscriptPosition.h"
#include "QuorvanEngine/Transcripts/TranscriptSource.h"

namespace quorvan::engine {

struct TranscriptDelta {
  TranscriptFileRef file;
  std::vector<std::string> lines;  // complete, non-blank, valid UTF-8, in file order
  Instant backdateFloor;
  bool fromStart = false;  // the first line begins at byte 0 of the file
  // Positions (TranscriptPosition::fileAt) of the delta's first byte and of the byte
  // after its last line, and how many of its batches are stored already.
  std::string startAt;
  std::string endAt;
  std::int64_t alreadyWritten = 0;
  // How many of the first lines were in the file when the tailer began following it
  // (enrolled, resumed or re-read after a rewrite): only those are judged against the
  // backdate floor. A line completed later was appended while the tailer watched, so it
  // is new whatever its date says (a clock set back keeps it).
  std::size_t datedLines = 0;
  // The lines come from a file read again after it was truncated, replaced or rewritten:
  // some of them may be stored already, from before the rewrite.
  bool rewritten = false;
  friend bool operator==(const TranscriptDelta&, const TranscriptDelta&) = default;
};

class TranscriptTailer {
 public:
  static constexpr std::int64_t shippedReadLimit = Config::Transcripts::maxReadBytes;
  static constexpr std::int64_t shippedRereadBytesPerPoll = Config::Transcripts::maxReadBytes;
  // The bytes before the read position kept to tell a rewrite from an append.
  static constexpr std::size_t rewriteWitnessBytes = 256;
  // The most bytes of a line too long to keep passed over in one poll.
  static constexpr std::int64_t skipBytesPerPoll = 256LL << 20;
  // The most files read in one poll; the others keep their stale stamp and are read by
  // the next polls. Files are read newest first (by modification time), so a session
  // that just spoke is read in the first poll that sees it, however many others wait.
  static constexpr std::size_t shippedReadsPerPoll = 256;

  TranscriptTailer(std::shared_ptr<TranscriptSource> source, std::int64_t readLimit, std::int64_t rereadBytesPerPoll,
                   std::optional<TranscriptExclusions> exclusions, std::function<double()> clock,
                   std::size_t readsPerPoll = shippedReadsPerPoll);

  // The positions the store holds (keys of other lanes are ignored). Consulted once per
  // file when the file is first seen: a stored position that still fits the file (same
  // inode, not past its end) is resumed from, whatever the file's age, with no backdate
  // floor. Positions not used by the end of the first poll are handed out as drops.
  void resume(const std::vector<TranscriptPosition>& stored);
  // When this lane last began a poll before the daemon stopped (kept in the store; see
  // lastPollStart). A file with no stored position that was born at or after it holds
  // only lines written while the daemon was down, whatever its age: it is read from its
  // start, and its backdate floor lets through every message dated after that instant
  // (less the usual margin). Without it (a first run) only young files are.
  void resumeSince(double lastPollStart);
  // When the user agreed to the terms (the receipt's time), if this lane has not
  // polled since. A file with no stored position, modified since that instant, is read
  // from its start with a floor at exactly that instant: what an open session gained
  // after the agreement is stored, nothing older. Only for the tools in `dated`, whose
  // lines carry their own time (an undated line could not be told from history, so
  // the other tools' files are enrolled at their end as ever). A file resumed from its
  // stored position, or young, gets the same floor: nothing dated before the agreement.
  void resumeAgreed(double agreedAt, std::set<std::string> dated);
  // When the latest poll began: every file born before it was listed by that poll or
  // one before, so it is the instant to keep for resumeSince. None before a poll.
  std::optional<double> lastPollStart() const { return lastPollStart_; }
  // Positions to store that no delta carries (a file enrolled or re-baselined), and
  // keys to forget (a file forgotten or silenced); each call hands them out once.
  std::vector<TranscriptPosition> takeNotes();
  std::vector<std::string> takeDrops();

  std::vector<TranscriptDelta> poll();
  void commit(const std::string& path);
  // `batchesWritten`: how many batches of the staged delta are stored already; the
  // delta read again carries it as `alreadyWritten`.
  void rollback(const std::string& path, std::int64_t batchesWritten = 0);
  // Follows a file the store has seen (`stored` is its position there) though no listing
  // shows it any more: it is read on from that position, drawing on the shared re-read
  // budget, as a resumed file is (what it gained after the position is new; nothing
  // before it is read again). Refused for a file already followed or handed back, one
  // that cannot be stamped, or one the position no longer fits (replaced or cut).
  bool reread(const TranscriptFileRef& ref, const TranscriptPosition& stored);

  std::int64_t reads() const { return reads_; }
  std::int64_t rebaselines() const { return rebaselines_; }
  std::int64_t mendedLines() const { return mendedLines_; }
  std::size_t trackedPaths() const { return memos_.size(); }
  bool isStaged(const std::string& path) const { return pending_.count(path) > 0; }

 private:
  struct Memo {
    TranscriptFileRef ref;
    std::int64_t offset = 0;
    TranscriptFileStamp stamp;
    std::string carry;        // a torn last line, never longer than the read limit
    bool skippingLine = false;  // inside a line longer than the read limit: bytes dropped up to its line feed
    double enrolledAt = 0;
    std::int64_t misses = 0;
    bool rereading = false;
    std::int64_t lineStart = 0;       // the byte after the last complete line consumed
    std::int64_t alreadyWritten = 0;  // batches of the next delta stored already
    std::optional<double> floor;      // an exact backdate floor in place of enrolment's
    std::string witness;              // the last bytes before `offset`, as they were read
    std::int64_t seenSize = 0;        // the file's size when it began to be followed
    bool rewritten = false;           // read again from its start after a rewrite, up to rewrittenUntil
    std::int64_t rewrittenUntil = 0;  // the larger of the size after the rewrite and the offset before it
    double readAt = 0;                // when its bytes up to `offset` were last read (or enrolled)
  };
  // The last rewriteWitnessBytes bytes before `offset`, read now (empty at the start).
  std::optional<std::string> witnessAt(const std::string& path, std::int64_t offset);
  void note(const std::string& path, std::int64_t offset, std::uint64_t inode);

  void pollFile(const std::string& path, const TranscriptFileRef& ref, const std::optional<TranscriptFileStamp>& stamp,
                std::int64_t& budget, std::vector<TranscriptDelta>& out);

  std::shared_ptr<TranscriptSource> source_;
  std::function<double()> clock_;
  std::int64_t readLimit_;
  std::int64_t rereadBytesPerPoll_;
  std::size_t readsPerPoll_;
  std::size_t readsLeft_ = 0;  // of this poll
  std::optional<TranscriptExclusions> exclusions_;
  std::set<std::string> silencedLogged_;
  std::map<std::string, double> silencedAt_;  // tool -> last poll that found it silenced
  std::map<std::string, Memo> memos_;
  std::optional<double> firstPollAt_;
  std::optional<double> lastPollStart_;
  std::optional<double> since_;  // the previous run's last poll start (resumeSince)
  std::optional<double> agreedAt_;  // the terms agreed after the last poll (resumeAgreed)
  std::set<std::string> datedTools_;
  std::map<std::string, Memo> pending_;
  std::map<std::string, TranscriptPosition> resume_;  // by path, until first seen or the first poll ends
  std::map<std::string, TranscriptFileRef> rereads_;  // handed back by reread(), until first polled
  std::vector<TranscriptPosition> notes_;
  std::vector<std::string> drops_;
  std::int64_t reads_ = 0;
  std::int64_t rebaselines_ = 0;
  std::int64_t mendedLines_ = 0;
};

}  // namespace quorvan::engine
