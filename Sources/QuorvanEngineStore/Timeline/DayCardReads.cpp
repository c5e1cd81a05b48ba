// Day-card reads: the ledger, threads, agent threads, app totals and the presence and
// attention samples of a span, one read of the `moment` table each. Spans include both
// ends. JSON in `sub` or `sequence` that does not decode never fails a read here; a row
// whose other columns cannot be read is left out and noted.
#include <map>
#include <string>

#include "QuorvanFoundations/Json.h"
#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"
#include "QuorvanEngine/Data/PresenceMath.h"
#include "QuorvanEngineStore/internal/TimelineSupport.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::store {

using engine::Instant;
using sql::Connection;
using sql::Row;

namespace {

// The effective title: a mined title, when one is banked, replaces the window title.
constexpr const char* kTitleJoin = "LEFT JOIN mined_title mt ON mt.ref = 'm:' || m.id AND mt.title IS NOT NULL";
constexpr const char* kTitle = "COALESCE(mt.title, m.title)";

template <class T>
std::optional<T> lenientDecode(const std::optional<std::string>& text) {
  try {
    return StoreColumns::dec<T>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A day's rows repeat the same few sub and sequence texts (one per session, site or
// meeting); each distinct text is decoded once per read.
template <class T>
class DecodeMemo {
 public:
  const std::optional<T>& operator()(const std::optional<std::string>& text) {
    static const std::optional<T> none;
    if (!text) return none;
    auto it = seen_.find(*text);
    if (it == seen_.end()) it = seen_.emplace(*text, lenientDecode<T>(text)).first;
    return it->second;
  }

 private:
  std::map<std::string, std::optional<T>> seen_;
};

}  // namespace

std::vector<engine::LedgerRow> EncryptedDataStore::dayLedger(Instant from, Instant to, std::int64_t floor) {
  return db().read([&](Connection& c) {
    std::vector<engine::LedgerRow> out;
    StoreColumns::eachReadable(c, "moment", text::concat({"SELECT m.id AS id, m.at AS at, m.app AS app, ", kTitle, " AS title, m.dwell_attended AS dwell ",
                            "FROM moment m ", kTitleJoin,
                            " WHERE m.at BETWEEN ? AND ? AND m.dwell_attended >= ? ORDER BY m.at, m.id"}),
              {from.seconds, to.seconds, floor}, [&](const Row& r) {
                out.push_back({Instant(r.get<double>("at")), r.get<std::string>("app"), r.get<std::string>("title"),
                               r.get<std::int64_t>("dwell")});
              });
    return out;
  });
}

std::vector<engine::ThreadRow> EncryptedDataStore::dayThreads(Instant from, Instant to, std::int64_t cap) {
  return db().read([&](Connection& c) {
    std::vector<engine::ThreadRow> out;
    StoreColumns::eachReadable(c, "moment", text::concat({"SELECT ", kTitle, " AS title, m.app AS app, SUM(m.dwell_attended) AS dwell, ",
                            "COUNT(*) AS touches FROM moment m ", kTitleJoin,
                            " WHERE m.at BETWEEN ? AND ? AND m.dwell_attended > 0 AND ", kTitle, " <> '' AND ", kTitle,
                            " <> m.app GROUP BY ", kTitle, ", m.app ORDER BY dwell DESC LIMIT ?"}),
              {from.seconds, to.seconds, cap}, [&](const Row& r) {
                out.push_back({r.get<std::string>("title"), r.get<std::string>("app"), r.get<std::int64_t>("dwell"),
                               r.get<std::int64_t>("touches")});
              });
    return out;
  });
}

std::vector<engine::AgentThreadRow> EncryptedDataStore::dayAgentThreads(Instant from, Instant to) {
  return db().read([&](Connection& c) {
    std::vector<engine::AgentThreadRow> out;
    DecodeMemo<engine::Sub> subs;
    StoreColumns::eachReadable(c, "moment", text::concat({"SELECT m.session_id AS session, pe.entity AS parent, m.sub AS sub, ", kTitle,
                            " AS title, m.app AS app, SUM(m.dwell_attended) AS dwell, SUM(m.dwell_ai) AS ai, "
                            "COUNT(*) AS touches FROM moment m "
                            "LEFT JOIN moment_entity pe ON pe.moment = m.id AND pe.entity LIKE 'parent:%' ",
                            kTitleJoin,
                            " WHERE m.at BETWEEN ? AND ? AND m.session_id IS NOT NULL AND (m.dwell_ai > 0 OR "
                            "m.dwell_attended > 0) GROUP BY m.session_id, pe.entity, m.sub, ",
                            kTitle, ", m.app ORDER BY ai DESC, dwell DESC, ", kTitle}),
              {from.seconds, to.seconds}, [&](const Row& r) {
                const auto& sub = subs(r.get<std::optional<std::string>>("sub"));
                if (!sub) return;
                auto* agent = std::get_if<engine::Sub::Agent>(&sub->value);
                if (!agent) return;
                engine::AgentThreadRow row;
                row.tool = agent->tool;
                row.session = r.get<std::string>("session");
                if (auto parent = r.get<std::optional<std::string>>("parent")) {
                  if (auto p = engine::SessionRef::parseParent(*parent)) {
                    row.parentTool = p->tool;
                    row.parentSession = p->session;
                  }
                }
                row.title = r.get<std::string>("title");
                row.app = r.get<std::string>("app");
                row.dwell = r.get<std::int64_t>("dwell");
                row.ai = r.get<std::int64_t>("ai");
                row.touches = r.get<std::int64_t>("touches");
                out.push_back(std::move(row));
              });
    return out;
  });
}

std::vector<engine::AppDwell> EncryptedDataStore::dayAppTotals(Instant from, Instant to) {
  return db().read([&](Connection& c) {
    std::vector<engine::AppDwell> out;
    StoreColumns::eachReadable(c, "moment",
        "SELECT app, SUM(dwell_attended) AS dwell FROM moment WHERE at BETWEEN ? AND ? AND dwell_attended > 0 "
        "GROUP BY app ORDER BY dwell DESC",
        {from.seconds, to.seconds},
        [&](const Row& r) { out.push_back({r.get<std::string>("app"), r.get<std::int64_t>("dwell")}); });
    return out;
  });
}

std::vector<engine::PresenceSample> EncryptedDataStore::daySamples(Instant from, Instant to) {
  return db().read([&](Connection& c) {
    std::vector<engine::PresenceSample> out;
    DecodeMemo<engine::Sequence> sequences;
    StoreColumns::eachReadable(c, "moment",
        "SELECT id, at, app, bundle_id, dwell_attended, dwell_ai, dwell_active, focus_state, title, sequence, "
        "session_id FROM moment WHERE at BETWEEN ? AND ? ORDER BY at, id",
        {from.seconds, to.seconds}, [&](const Row& r) {
          engine::PresenceSample s;
          s.at = Instant(r.get<double>("at"));
          s.app = r.get<std::string>("app");
          s.bundleID = r.get<std::optional<std::string>>("bundle_id");
          s.dwellAttended = r.get<std::int64_t>("dwell_attended");
          s.dwellAI = r.get<std::int64_t>("dwell_ai");
          s.dwellActive = r.get<std::int64_t>("dwell_active");
          s.focusState = StoreColumns::focusState(r.get<std::string>("focus_state"));
          s.title = r.get<std::string>("title");
          s.session = r.get<std::optional<std::string>>("session_id");
          const auto& seq = sequences(r.get<std::optional<std::string>>("sequence"));
          if (seq && seq->isMeeting()) s.meeting = seq->description();
          out.push_back(std::move(s));
        });
    return out;
  });
}

std::vector<engine::AppPresence> EncryptedDataStore::dayHoursByApp(Instant from, Instant to) {
  return engine::PresenceMath::compute(daySamples(from, to), engine::PresenceSpan{from, to});
}

std::vector<engine::AttentionSample> EncryptedDataStore::attentionSamples(Instant from, Instant to) {
  return db().read([&](Connection& c) {
    std::vector<engine::AttentionSample> out;
    DecodeMemo<engine::Sub> subs;
    StoreColumns::eachReadable(c, "moment",
        "SELECT id, at, app, bundle_id, sub, dwell_active, ai_proc, focus_state FROM moment WHERE at BETWEEN ? AND ? "
        "ORDER BY at, id",
        {from.seconds, to.seconds}, [&](const Row& r) {
          engine::AttentionSample s;
          s.at = Instant(r.get<double>("at"));
          s.app = r.get<std::string>("app");
          s.bundleID = r.get<std::optional<std::string>>("bundle_id");
          const auto& sub = subs(r.get<std::optional<std::string>>("sub"));
          if (sub) {
            if (auto* url = std::get_if<engine::Sub::Url>(&sub->value)) s.url = url->value;
          }
          s.seconds = r.get<std::int64_t>("dwell_active");
          s.focused = r.get<std::string>("focus_state") == "focused";
          s.aiProc = r.get<bool>("ai_proc");
          out.push_back(std::move(s));
        });
    return out;
  });
}

std::vector<std::pair<std::string, std::int64_t>> EncryptedDataStore::attentionByWindowSub() {
  return db().read([&](Connection& c) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    std::map<std::string, std::size_t> slot;
    StoreColumns::eachReadable(c, "moment", "SELECT window, sub, SUM(dwell_attended) AS d FROM moment GROUP BY window, sub", {}, [&](const Row& r) {
      std::string window = r.get<std::optional<std::string>>("window").value_or("");
      auto subText = r.get<std::optional<std::string>>("sub");
      auto sub = lenientDecode<engine::Sub>(subText);
      if (sub && sub->isLaneOnly()) subText.reset();
      std::string key = window + std::string(1, '\0') + subText.value_or("");
      auto it = slot.find(key);
      if (it == slot.end()) {
        it = slot.emplace(key, out.size()).first;
        out.emplace_back(window + "|" + StoreColumns::subKind(subText), 0);
      }
      out[it->second].second += r.get<std::int64_t>("d");
    });
    return out;
  });
}

}  // namespace quorvan::store
