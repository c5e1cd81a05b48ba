#include "QuorvanEngine/Transcribe/SpeakerNamingHierarchy.h"

#include <exception>
#include <set>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcribe/ActiveSpeakerBadge.h"
#include "QuorvanEngine/Transcribe/BucketAttachment.h"
#include "QuorvanEngine/Transcribe/NameCensus.h"
#include "QuorvanEngine/Transcribe/PairElimination.h"
#include "QuorvanEngine/Transcribe/WitnessNaming.h"

namespace quorvan::engine {

namespace {

constexpr std::string_view namingTag = "transcribe";
constexpr double glowLeadSeconds = 0.5;

struct Refused {
  std::string reason;
};

template <class F>
auto orRefuse(std::string_view what, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception& e) {
    throw Refused{std::string(what) + ": " + e.what()};
  }
}

std::vector<std::int64_t> idsOf(const std::vector<NamedRow>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.rowid);
  return out;
}

}  // namespace

SpeakerNamingHierarchy::SpeakerNamingHierarchy(DataStore& data, std::shared_ptr<const MeetingRosterSource> roster,
                                               StoreWriteHop hop)
    : data_(&data),
      roster_(roster ? std::move(roster) : std::make_shared<EmptyRosterSource>()),
      hop_(std::move(hop)) {}

std::optional<NamingCounts> SpeakerNamingHierarchy::operator()(
    const std::string& meeting, const std::vector<VoiceBucket>& joined, const std::vector<ThemBucketRow>& rows,
    const std::map<std::int64_t, std::vector<WordStamp>>& timings, const std::vector<RowBucket>& rowBucket,
    bool reName) const {
  DataStore& data = *data_;
  try {
    NamingCounts counts;

    // 1. Structural roster: names a tile or the participants panel showed.
    std::vector<RosterEntry> entries;
    try {
      entries = data.nameRoster(meeting);
    } catch (const std::exception&) {
    }
    const auto structural = SelfNameGap::structural(entries);

    // 2-3. Stamps: the badge record when it names anybody, else the glow record.
    const auto badgeRows = orRefuse("badgeStamps", [&] { return data.badgeStamps(meeting); });
    const bool fromBadge = std::any_of(badgeRows.begin(), badgeRows.end(), [](const auto& s) { return !s.name.empty(); });
    std::vector<GlowStamp> stamps;
    if (fromBadge) {
      stamps = ActiveSpeakerBadge::expand(badgeRows);
      counts.stampSource = "badge";
    } else {
      counts.stampSource = "glow";
      // The highlight lags the voice; a glow stamp is moved back to when the voice began.
      for (auto s : orRefuse("glowStamps", [&] { return data.glowStamps(meeting); })) {
        s.at = Instant(s.at.seconds - glowLeadSeconds);
        stamps.push_back(std::move(s));
      }
      if (!structural.empty()) {
        // Glow guard: a name no tile or panel ever held is OCR debris, not a person.
        std::map<std::string, std::string> byKey;
        for (const auto& n : structural)
          if (auto k = NameCensus::normKey(n); !k.empty()) byKey.emplace(std::move(k), n);
        std::vector<GlowStamp> kept;
        for (auto& s : stamps)
          if (const auto it = byKey.find(NameCensus::normKey(s.name)); it != byKey.end())
            kept.push_back({s.at, it->second});
        const auto before = static_cast<std::int64_t>(stamps.size());
        const auto dropped = before - static_cast<std::int64_t>(kept.size());
        counts.stampsDropped = dropped;
        stamps = std::move(kept);
        if (dropped >= 1)
          Trace::log(namingTag, [&] {
            return "glow guard (m:1547) — dropped " + std::to_string(dropped) + " of " + std::to_string(before) +
                   " glow stamp(s) for " + meeting + ": no tile or panel sighting ever held that name";
          });
      }
    }
    counts.stamps = static_cast<std::int64_t>(stamps.size());

    // 4. Bucket vote.
    std::vector<std::string> order;
    for (const auto& b : joined) order.push_back(b.id);
    const auto decisions = BucketAttachment::decide(BucketAttachment::tally(stamps, joined), order);

    // 5-6. Self names and the names a witness may give.
    std::set<std::string> selves;
    for (const auto& s : orRefuse("selfNames", [&] { return data.selfNames(); })) selves.insert(text::lower(s));
    std::set<std::string> eligible;
    for (const auto& d : decisions)
      if (d.name && !selves.count(text::lower(*d.name))) eligible.insert(*d.name);

    // 7. Witness naming.
    std::vector<SpanRow> pieces;
    std::vector<BadgeDirect::Row> badgePieces;
    for (const auto& r : rows) {
      Instant start = r.at, end = r.at;
      if (const auto it = timings.find(r.rowid); it != timings.end() && !it->second.empty()) {
        start = it->second.front().start;
        end = it->second.back().end;
      }
      pieces.push_back({r.rowid, start, end, r.speaker});
      badgePieces.push_back({r.rowid, r.at, start, end, r.speaker});
    }
    const auto witnessed = WitnessNaming::nameRows(pieces, stamps, eligible);
    const auto witnessedIdList = idsOf(witnessed);
    const std::set<std::int64_t> witnessedIds(witnessedIdList.begin(), witnessedIdList.end());

    // 8. Vote rows not already witnessed.
    std::map<std::int64_t, std::optional<std::string>> bucketOf;
    for (const auto& rb : rowBucket) bucketOf.emplace(rb.rowid, rb.bucket);
    std::vector<BucketAttachment::Row> voteRows;
    for (const auto& r : rows) {
      const auto it = bucketOf.find(r.rowid);
      voteRows.push_back({r.rowid, it == bucketOf.end() ? std::nullopt : it->second, r.speaker});
    }
    std::vector<NamedRow> voted;
    for (auto& v : BucketAttachment::nameRows(voteRows, decisions))
      if (!witnessedIds.count(v.rowid)) voted.push_back(std::move(v));
    const auto votedIdList = idsOf(voted);
    const std::set<std::int64_t> votedIds(votedIdList.begin(), votedIdList.end());

    // 9-10. Quarantine and the far side of a two-person call.
    bool quarantined = true;
    try {
      quarantined = data.namingQuarantined(meeting);
    } catch (const std::exception&) {
    }
    auto farSide = PairElimination::farSide(structural, selves);
    if (quarantined && farSide) {
      Trace::log(namingTag, [&] {
        return "1:1 elimination stood down for " + meeting +
               " — naming quarantine (an erasure thinned this meeting's roster; the rows stay unnamed rather than "
               "guessed)";
      });
      farSide.reset();
    }

    // 11-12. Direct badge naming.
    std::optional<std::string> laneMode;
    try {
      laneMode = data.badgeLaneMode(meeting);
    } catch (const std::exception&) {
    }
    std::vector<NamedRow> badgeNamed;
    if (fromBadge) {
      if (farSide) {
        Trace::log(namingTag, [&] {
          return "badge-direct stood down for " + meeting +
                 " — this is a 1:1 and layer 2.5's elimination owns it (m:680: the badge names GROUPS; a two-person "
                 "call is arithmetic, not inference). Certainty outranks the hold geometry.";
        });
      } else if (!ActiveSpeakerBadge::isFine(laneMode, badgeRows)) {
        Trace::log(namingTag, [&] {
          const std::string reason =
              laneMode ? "lane marker '" + *laneMode + "'"
                       : "no lane marker; detected cadence " +
                             std::string(ActiveSpeakerBadge::cadenceText(ActiveSpeakerBadge::cadence(badgeRows)));
          return "badge-direct stood down for " + meeting + " — " + reason +
                 "; this record is not fine-grained enough to name a row from a hold. Vote/elimination/roster run "
                 "exactly as they did before the badge-direct slice.";
        });
      } else {
        std::vector<NamedRow> candidates;
        try {
          const auto never = data.neverTracks();
          const std::set<std::string> blocked(never.begin(), never.end());
          std::vector<SpanRow> spans;
          for (auto& s : BadgeDirect::spans(badgePieces))
            if (!witnessedIds.count(s.rowid)) spans.push_back(std::move(s));
          candidates = BadgeDirect::nameRows(spans, ActiveSpeakerBadge::holds(badgeRows), selves, blocked);
          for (const auto& c : candidates)
            if (!votedIds.count(c.rowid)) badgeNamed.push_back(c);
        } catch (const std::exception& e) {
          Trace::log(namingTag, [&] {
            return "badge-direct stood down for " + meeting + " — never_track read failed (" + e.what() +
                   "); the covered rows keep whatever the vote gave them rather than risk a forgotten name";
          });
        }
        Trace::log(namingTag, [&] {
          return "badge-direct consistency — " + std::to_string(BadgeDirect::disagreements(candidates, voted).size()) +
                 " disagreement(s) with the bucket vote for " + meeting +
                 "; THE VOTE WINS each (badge-direct is additive-only and never changes a vote-named row). Health "
                 "signal, never a block.";
        });
      }
    }

    // 13-14. Pair elimination over whatever nobody named.
    std::set<std::int64_t> alreadyNamed = witnessedIds;
    for (const auto& b : badgeNamed) alreadyNamed.insert(b.rowid);
    alreadyNamed.insert(votedIds.begin(), votedIds.end());
    std::vector<SpeakerRow> speakerRows;
    for (const auto& r : rows) speakerRows.push_back({r.rowid, r.speaker});
    const auto eliminated = PairElimination::nameRows(speakerRows, alreadyNamed, farSide);

    // 15-16. Roster correction and the write.
    std::vector<NamedRow> names = witnessed;
    names.insert(names.end(), badgeNamed.begin(), badgeNamed.end());
    names.insert(names.end(), voted.begin(), voted.end());
    names.insert(names.end(), eliminated.begin(), eliminated.end());
    const auto corrected = RosterDictionary::correctAll(std::move(names), roster_->roster(meeting));
    std::vector<SpeakerAssignment> writes;
    for (const auto& c : corrected) writes.push_back({c.rowid, c.name});
    counts.named = orRefuse("setUtteranceSpeakers",
                            [&] { return hop_.run([&] { return data.setUtteranceSpeakers(meeting, writes); }); });

    // 17. The user's own lines, when the roster shows exactly one own name.
    std::vector<std::string> selfInRoster;
    for (const auto& n : structural)
      if (selves.count(text::lower(n))) selfInRoster.push_back(n);
    if (selfInRoster.size() == 1) {
      try {
        StoreLanes::tried("naming meeting speakers",
                          [&] { return hop_.run([&] { return data.setSelfSpeaker(meeting, selfInRoster.front()); }); });
      } catch (const std::exception& e) {
        Trace::log("store", [&] { return "PERSIST FAILED — the self speaker for " + meeting + ": " + e.what(); });
      }
    }

    counts.witnessed = static_cast<std::int64_t>(witnessed.size());
    counts.badgeNamed = static_cast<std::int64_t>(badgeNamed.size());
    counts.voted = static_cast<std::int64_t>(voted.size());
    counts.eliminated = static_cast<std::int64_t>(eliminated.size());
    counts.structuralRoster = static_cast<std::int64_t>(structural.size());
    return counts;
  } catch (const Refused& refused) {
    if (reName) {
      Trace::log(namingTag, [&] {
        return "name again — the store refused the naming half for " + meeting + " (" + refused.reason +
               "); 0 row(s) named, NO attempt burned and the done marker untouched (no helper ran and no audio is "
               "retained by this call, so none of the permanent-failure sentence would be true here)";
      });
    } else {
      diarizeHardFail(data, hop_, meeting, refused.reason);
    }
    return std::nullopt;
  }
}

}  // namespace quorvan::engine
