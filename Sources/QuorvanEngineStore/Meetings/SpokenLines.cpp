// Spoken lines: writing a meeting segment's lines (with word timings), paging and
// searching them, the per-meeting line list, and the speaker and voice-bucket
// assignments of diarization. Every line lives in the full-text table and in the
// per-meeting sidecar index, kept equal inside each write.
#include <algorithm>
#include <set>
#include <string>

#include "QuorvanEngine/Data/Transcript.h"
#include "QuorvanEngine/Data/TranscriptWriteError.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Meetings/MeetingSQL.h"
#include "QuorvanEngineStore/Meetings/WordTimings.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"
#include "QuorvanEngineStore/internal/TimelineSupport.h"

namespace quorvan::store {

using engine::Instant;
using engine::Utterance;
using sql::Connection;
using sql::Row;

namespace {

void checkStream(const std::string& stream) {
  if (!engine::Transcript::isStream(stream)) throw engine::TranscriptWriteError::invalidStream(stream);
}

// One line and its sidecar row; answers the new rowid.
std::int64_t insertLine(Connection& c, const std::string& meeting, const std::string& text, const std::string& stream,
                        const std::optional<std::string>& speaker, Instant at, std::int64_t segment) {
  c.execute(
      "INSERT INTO utterance_text (text, meeting, stream, speaker, at, segment, bucket) VALUES (?, ?, ?, ?, ?, ?, "
      "NULL)",
      {text, meeting, stream, speaker, at.seconds, segment});
  std::int64_t rowid = c.lastInsertRowid();
  c.execute("INSERT INTO utterance_meeting (meeting, at, stream, speaker, rowid) VALUES (?, ?, ?, ?, ?)",
            {meeting, at.seconds, stream, speaker, rowid});
  return rowid;
}

Utterance utteranceFrom(const Row& r) {
  Utterance u;
  u.rowid = r.get<std::int64_t>("rowid");
  u.text = r.get<std::string>("text");
  u.meeting = r.get<std::string>("meeting");
  u.stream = r.get<std::string>("stream");
  u.speaker = r.get<std::optional<std::string>>("speaker");
  u.at = Instant(r.get<double>("at"));
  u.bucket = r.get<std::optional<std::string>>("bucket");
  return u;
}

}  // namespace

// ---- writes --------------------------------------------------------------------------

void EncryptedDataStore::putUtterance(const std::string& meeting, const std::string& text, const std::string& stream,
                                      const std::optional<std::string>& speaker, Instant at, std::int64_t segment) {
  checkStream(stream);
  db().write([&](Connection& c) {
    if (speaker && timeline::forgotten(c, *speaker)) return;
    insertLine(c, meeting, text, stream, speaker, at, segment);
  });
  if (auto ti = textIndex()) ti->changed(engine::TextKey::meeting(meeting));
}

void EncryptedDataStore::replaceUtterances(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                           const std::vector<engine::UtteranceLine>& lines) {
  std::vector<engine::TimedUtteranceLine> timed;
  timed.reserve(lines.size());
  for (const auto& l : lines) timed.push_back({l.text, l.speaker, l.at, std::nullopt});
  replaceUtterances(meeting, stream, segment, timed);
}

void EncryptedDataStore::replaceUtterances(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                           const std::vector<engine::TimedUtteranceLine>& timed) {
  checkStream(stream);
  db().write([&](Connection& c) {
    const char* oldRows =
        "(SELECT rowid FROM utterance_text WHERE meeting = ? AND stream = ? AND segment = ?)";
    c.execute(std::string("DELETE FROM utterance_words WHERE rowid IN ") + oldRows, {meeting, stream, segment});
    c.execute(std::string("DELETE FROM utterance_meeting WHERE rowid IN ") + oldRows, {meeting, stream, segment});
    c.execute("DELETE FROM utterance_text WHERE meeting = ? AND stream = ? AND segment = ?", {meeting, stream, segment});
    for (const auto& line : timed) {
      if (line.speaker && timeline::forgotten(c, *line.speaker)) continue;
      std::int64_t rowid = insertLine(c, meeting, line.text, stream, line.speaker, line.at, segment);
      if (line.words && !line.words->empty()) {
        c.execute("INSERT OR REPLACE INTO utterance_words (meeting, rowid, timings) VALUES (?, ?, ?)",
                  {meeting, rowid, WordTimings::encode(*line.words)});
      }
    }
  });
  if (auto ti = textIndex()) ti->changed(engine::TextKey::meeting(meeting));
}

// ---- reads ---------------------------------------------------------------------------

std::vector<Utterance> EncryptedDataStore::utterances(const std::string& meeting,
                                                     const std::optional<engine::UtteranceCursor>& after,
                                                     std::int64_t limit) {
  return db().read([&](Connection& c) -> std::vector<Utterance> {
    std::vector<std::int64_t> keys =
        after ? c.column<std::int64_t>(meetings::utterancePageKeysAfterSQL,
                                       {meeting, after->at.seconds, after->at.seconds, after->rowid, limit})
              : c.column<std::int64_t>(meetings::utterancePageKeysSQL, {meeting, limit});
    if (keys.empty()) return {};
    std::vector<Utterance> page;
    timeline::inChunks(keys, [&](const std::string& marks, const sql::Arguments& args) {
      StoreColumns::eachReadable(c, "utterance_text", "SELECT rowid, text, meeting, stream, speaker, at, bucket FROM utterance_text WHERE rowid IN (" +
                    marks + ")",
                args, [&](const Row& r) { page.push_back(utteranceFrom(r)); });
    });
    std::sort(page.begin(), page.end(), [](const Utterance& a, const Utterance& b) {
      if (a.at.seconds != b.at.seconds) return a.at.seconds < b.at.seconds;
      return a.rowid < b.rowid;
    });
    return page;
  });
}

std::vector<Utterance> EncryptedDataStore::utteranceSearch(const engine::Match& match,
                                                          const std::optional<std::string>& speaker,
                                                          std::optional<Instant> from, std::optional<Instant> to,
                                                          std::int64_t limit) {
  if (match.string.empty()) return {};
  std::string sql =
      "SELECT rowid, text, meeting, stream, speaker, at, bucket, bm25(utterance_text) AS r FROM utterance_text "
      "WHERE utterance_text MATCH ?";
  sql::Arguments args{match.string};
  if (speaker) {
    sql += " AND speaker = ?";
    args.emplace_back(*speaker);
  }
  if (from) {
    sql += " AND at >= ?";
    args.emplace_back(from->seconds);
  }
  if (to) {
    sql += " AND at <= ?";
    args.emplace_back(to->seconds);
  }
  sql += " ORDER BY r, at, rowid LIMIT ?";
  args.emplace_back(limit);
  return db().read([&](Connection& c) {
    std::vector<Utterance> out;
    StoreColumns::eachReadable(c, "utterance_text", sql, args, [&](const Row& r) { out.push_back(utteranceFrom(r)); });
    return out;
  });
}

std::vector<engine::MeetingLine> EncryptedDataStore::meetingLines(const std::string& meeting) {
  return db().read([&](Connection& c) { return meetings::meetingLines(c, meeting); });
}

std::optional<Instant> EncryptedDataStore::lastSpokenAt(const std::string& meeting) {
  auto v = db().read(
      [&](Connection& c) { return c.scalar<double>("SELECT MAX(at) FROM utterance_meeting WHERE meeting = ?", {meeting}); });
  if (!v) return std::nullopt;
  return Instant(*v);
}

std::optional<std::string> EncryptedDataStore::speakerAt(const std::string& meeting, Instant at) {
  return db().read([&](Connection& c) {
    return c.scalar<std::string>(
        "SELECT speaker FROM reel_text WHERE meeting = ? AND speaker IS NOT NULL AND at BETWEEN ? AND ? "
        "ORDER BY abs(at - ?), at LIMIT 1",
        {meeting, at.seconds - 2, at.seconds + 2, at.seconds});
  });
}

std::optional<std::int64_t> EncryptedDataStore::momentAt(const std::string& meeting, Instant at) {
  auto sequence = StoreColumns::sequenceJSON(meeting);
  if (!sequence) return std::nullopt;
  return db().read([&](Connection& c) -> std::optional<std::int64_t> {
    if (auto id = c.scalar<std::int64_t>("SELECT id FROM moment WHERE sequence = ? AND at <= ? ORDER BY at DESC LIMIT 1",
                                         {*sequence, at.seconds})) {
      return id;
    }
    return c.scalar<std::int64_t>("SELECT id FROM moment WHERE sequence = ? AND at > ? ORDER BY at LIMIT 1",
                                  {*sequence, at.seconds});
  });
}

// ---- speakers and voice buckets ------------------------------------------------------

std::vector<engine::ThemBucketRow> EncryptedDataStore::themBucketRows(const std::string& meeting) {
  return db().read([&](Connection& c) {
    std::vector<engine::ThemBucketRow> out;
    StoreColumns::eachReadable(c, "utterance_text", 
        "SELECT rowid, at, speaker, bucket, text FROM utterance_text WHERE meeting = ? AND stream = 'them' "
        "ORDER BY at, rowid",
        {meeting}, [&](const Row& r) {
          out.push_back({r.get<std::int64_t>(0), Instant(r.get<double>(1)), r.get<std::optional<std::string>>(2),
                         r.get<std::optional<std::string>>(3), r.get<std::string>(4)});
        });
    return out;
  });
}

std::map<std::int64_t, std::vector<engine::WordStamp>> EncryptedDataStore::themWordStamps(const std::string& meeting) {
  return db().read([&](Connection& c) {
    std::map<std::int64_t, std::vector<engine::WordStamp>> out;
    StoreColumns::eachReadable(c, "utterance_words", 
        "SELECT w.rowid AS rid, w.timings AS timings FROM utterance_words w JOIN utterance_text u ON u.rowid = w.rowid "
        "WHERE w.meeting = ? AND u.meeting = ? AND u.stream = 'them'",
        {meeting, meeting}, [&](const Row& r) {
          auto words = WordTimings::decode(r.get<std::string>("timings"));
          if (!words.empty()) out[r.get<std::int64_t>("rid")] = std::move(words);
        });
    return out;
  });
}

std::int64_t EncryptedDataStore::setUtteranceBuckets(const std::string& meeting,
                                                     const std::vector<engine::BucketAssignment>& buckets) {
  return setUtteranceBuckets(meeting, buckets, std::nullopt);
}

std::int64_t EncryptedDataStore::setUtteranceBuckets(const std::string& meeting,
                                                     const std::vector<engine::BucketAssignment>& buckets,
                                                     const std::optional<std::vector<engine::VoiceBucket>>& spans) {
  if (buckets.empty() && !spans) return 0;
  return db().write([&](Connection& c) {
    std::int64_t count = 0;
    for (const auto& b : buckets) {
      c.execute("UPDATE utterance_text SET bucket = ? WHERE rowid = ? AND meeting = ? AND stream = 'them'",
                {b.bucket, b.rowid, meeting});
      count += c.changes();
    }
    if (spans) {
      c.execute("DELETE FROM bucket_span WHERE meeting = ?", {meeting});
      for (const auto& bucket : *spans) {
        for (const auto& s : bucket.spans) {
          c.execute("INSERT INTO bucket_span (meeting, bucket, start, end) VALUES (?, ?, ?, ?)",
                    {meeting, bucket.id, s.start.seconds, s.end.seconds});
        }
      }
    }
    return count;
  });
}

std::vector<engine::VoiceBucket> EncryptedDataStore::bucketSpans(const std::string& meeting) {
  return db().read([&](Connection& c) {
    std::vector<engine::VoiceBucket> out;
    std::map<std::string, std::size_t> slot;
    StoreColumns::eachReadable(c, "bucket_span", "SELECT bucket, start, end FROM bucket_span WHERE meeting = ? ORDER BY start, bucket, end", {meeting},
              [&](const Row& r) {
                auto id = r.get<std::string>(0);
                auto it = slot.find(id);
                if (it == slot.end()) {
                  it = slot.emplace(id, out.size()).first;
                  out.push_back({id, {}});
                }
                out[it->second].spans.push_back({Instant(r.get<double>(1)), Instant(r.get<double>(2))});
              });
    return out;
  });
}

std::int64_t EncryptedDataStore::setUtteranceSpeakers(const std::string& meeting,
                                                      const std::vector<engine::SpeakerAssignment>& speakers) {
  if (speakers.empty()) return 0;
  std::int64_t count = db().write([&](Connection& c) {
    std::int64_t n = 0;
    for (const auto& s : speakers) {
      std::optional<std::string> name = s.speaker;
      if (name && timeline::forgotten(c, *name)) name.reset();
      c.execute("UPDATE utterance_text SET speaker = ? WHERE rowid = ? AND meeting = ? AND stream = 'them'",
                {name, s.rowid, meeting});
      n += c.changes();
      c.execute("UPDATE utterance_meeting SET speaker = ? WHERE rowid = ? AND meeting = ? AND stream = 'them'",
                {name, s.rowid, meeting});
    }
    return n;
  });
  if (count > 0) refreshMeetingRow(meeting);
  return count;
}

std::int64_t EncryptedDataStore::setSelfSpeaker(const std::string& meeting, const std::string& name) {
  std::int64_t count = db().write([&](Connection& c) {
    std::optional<std::string> value = name;
    if (timeline::forgotten(c, name)) value.reset();
    c.execute("UPDATE utterance_text SET speaker = ? WHERE meeting = ? AND stream = 'me' AND speaker IS NOT ?",
              {value, meeting, value});
    std::int64_t n = c.changes();
    c.execute("UPDATE utterance_meeting SET speaker = ? WHERE meeting = ? AND stream = 'me'", {value, meeting});
    return n;
  });
  if (count > 0) refreshMeetingRow(meeting);
  return count;
}

std::vector<std::string> EncryptedDataStore::voiceBucketOrder(const std::string& meeting) {
  return db().read([&](Connection& c) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto& b : c.column<std::string>(
             "SELECT bucket FROM utterance_text WHERE meeting = ? AND stream = 'them' AND bucket IS NOT NULL "
             "AND speaker IS NULL ORDER BY at, rowid",
             {meeting})) {
      if (seen.insert(b).second) out.push_back(std::move(b));
    }
    return out;
  });
}

}  // namespace quorvan::store
