// A replayed working day for the distillation driver: about an hour of screen,
// meeting and transcript moments with refs and sightings, fed to a store pass by pass
// on a fake 30-second clock. Used on the in-memory and on the encrypted store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanFoundations/Json.h"

namespace quorvan::testing::distilday {

inline constexpr double T0 = 1'800'000'000;

struct Entry {
  engine::Moment moment;
  std::vector<std::string> refs;
  std::vector<engine::MomentSighting> sightings;
  std::optional<double> closeAt;  // a live moment is closed then, with its dwell
  std::int64_t closeDwell = 0;
};

inline engine::Moment moment(std::int64_t id, double at, std::string app, std::int64_t dwell) {
  engine::Moment m;
  m.id = id;
  m.at = engine::Instant(T0 + at);
  m.window = engine::WindowID{"org.example." + app, 1};
  m.app = std::move(app);
  m.bundleID = m.window.bundle;
  m.title = "window " + std::to_string(id);
  m.dwellAttended = dwell;
  return m;
}

// Expected, by hand: ch:0 = {1, 2} (work on the app, 350 s), ch:1 = {3} (the docs
// project, 300 s; split from ch:0 by subject), ch:2 = {4, 5, 6} (the meeting, with its
// transcript moment), ch:3 = {7, 8} (work after the meeting, sealed once idle).
inline std::vector<Entry> day() {
  std::vector<Entry> d;
  d.push_back({moment(1, 0, "Editor", 200), {"project:github.com/acme/app"}, {}, {}, 0});
  d.push_back({moment(2, 200, "Editor", 150),
               {"project:github.com/acme/app", "ticket:acme.atlassian.net:APP-12"},
               {},
               {},
               0});
  d.push_back({moment(3, 350, "Browser", 300), {"project:github.com/acme/docs"}, {}, {}, 0});
  auto m4 = moment(4, 1500, "zoom.us", 600);
  m4.sequence = engine::Sequence::meeting("zoom.us", "123");
  d.push_back({m4,
               {"project:github.com/acme/app"},
               {{"Ada Lovelace", std::string("ada@example.com"), "attendee"}, {"Grace", std::nullopt, "tile"}},
               {},
               0});
  auto m5 = moment(5, 2100, "zoom.us", 300);
  m5.sequence = m4.sequence;
  d.push_back({m5, {}, {{"Ada Lovelace", std::string("ada@example.com"), "from"}}, {}, 0});
  auto m6 = moment(6, 2200, "claude", 0);
  m6.bundleID = engine::TranscriptIdentity::pseudoBundle("claude");
  m6.kind = engine::Moment::Kind::terminal;
  d.push_back({m6, {"session:claude:s1", "continues:claude:s0"}, {}, {}, 0});
  d.push_back({moment(7, 2500, "Editor", 100),
               {"project:github.com/acme/app", "ticket:acme.atlassian.net:APP-12"},
               {},
               {},
               0});
  auto m8 = moment(8, 2600, "Editor", 0);
  m8.focusState = engine::FocusState::live;
  d.push_back({m8, {"project:github.com/acme/app"}, {}, T0 + 2700, 60});
  return d;
}

inline constexpr double dayEnd = 3600;  // seconds after T0 the replay runs to

// Feeds the day: before each pass every moment whose time has come is appended and
// every live moment whose close time has come is closed. `pass` runs the driver.
class Replay {
 public:
  explicit Replay(engine::DataStore& store) : store_(&store), day_(day()) {}
  // Feeds another store from now on (the same file opened again after a restart).
  void retarget(engine::DataStore& store) { store_ = &store; }
  // Appends and closes what is due at `now`.
  void feed(double now) {
    while (next_ < day_.size() && day_[next_].moment.at.seconds <= now) {
      const auto& e = day_[next_++];
      store_->append(e.moment, std::nullopt, e.refs, e.sightings);
    }
    for (std::size_t i = 0; i < next_; ++i)
      if (day_[i].closeAt && *day_[i].closeAt <= now && !closed_[i]) {
        store_->close(day_[i].moment.id, day_[i].closeDwell);
        closed_[i] = true;
      }
  }
  static std::vector<double> beats() {
    std::vector<double> out;
    for (double t = 0; t <= dayEnd; t += 30) out.push_back(T0 + t);
    return out;
  }

 private:
  engine::DataStore* store_;
  std::vector<Entry> day_;
  std::size_t next_ = 0;
  bool closed_[16] = {};
};

}  // namespace quorvan::testing::distilday

namespace quorvan::testing::distilday {

// Everything the driver leaves in the store that a restart could duplicate or lose.
inline std::string dump(engine::DataStore& s) {
  std::string out;
  for (const auto& c : s.chapters()) out += json::encode(c).dump() + "\n";
  for (auto kind : {engine::EntityKind::ticket, engine::EntityKind::project, engine::EntityKind::company,
                    engine::EntityKind::channel, engine::EntityKind::artifact})
    for (const auto& e : s.entitiesByKind(kind)) {
      out += e.id + " = " + e.name;
      if (auto st = s.entityStat(e.id))
        out += " visits " + std::to_string(st->visits) + " dwell " + std::to_string(st->dwell);
      for (const auto& l : s.entityLinks(e.id)) out += " -> " + l.dst + "/" + std::string(json::rawText(l.role));
      out += "\n";
    }
  out += "affinity " + std::to_string(s.affinityWeight("project:github.com/acme/app", "ticket:acme.atlassian.net:APP-12")) +
         " " + std::to_string(s.affinityWeight("ticket:acme.atlassian.net:APP-12", "project:github.com/acme/app")) + "\n";
  for (const auto& l : s.entityLinks("artifact:claude/s1"))
    out += "artifact:claude/s1 -> " + l.dst + "/" + std::string(json::rawText(l.role)) + "\n";
  out += "ada " + s.person("person:ada@example.com").value_or("-") + "\n";
  out += "grace " + std::string(s.maybePerson("maybe:tile:Grace") ? "maybe" : "-") + "\n";
  out += "tracker " + std::string(s.tracker("APP") ? s.tracker("APP")->site : "-") + "\n";
  out += "cursor " + s.setting("distil_rev").value_or("-") + "\n";
  return out;
}

}  // namespace quorvan::testing::distilday
