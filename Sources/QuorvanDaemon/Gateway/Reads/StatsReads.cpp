#include "QuorvanDaemon/Gateway/Reads/StatsReads.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "QuorvanFoundations/DateFormat.h"

namespace quorvan::daemon::StatsReads {

namespace {
std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

wire::GatewayResponse storageStats(engine::DataReader& reader, engine::NotesReader* notes) {
  // Each part is read on its own: a database that cannot be read now (the reel's or the
  // frames' beside the store, under a key this session does not hold) takes out its own
  // figure, named at the end, never the parts that read.
  std::vector<std::string> unread;
  const auto attempt = [&](const char* what, auto&& read) {
    try {
      read();
      return true;
    } catch (const std::exception& e) {
      unread.push_back(std::string(what) + " (" + e.what() + ")");
    } catch (...) {
      unread.push_back(what);
    }
    return false;
  };
  std::vector<engine::DayCount> days;
  const bool daysRead = attempt("the moments by day", [&] { days = reader.storageByDay(); });
  // Saved memories live beside the moments: a store of memories alone is not empty.
  std::optional<std::int64_t> saved;
  if (notes != nullptr) {
    try {
      saved = notes->noteCount();
    } catch (const engine::NoteCountUnavailable&) {
    } catch (const std::exception& e) {
      unread.push_back(std::string("the saved memories (") + e.what() + ")");
    }
  }
  engine::DistilCounts counts;
  const bool countsRead = attempt("the distilled counts", [&] { counts = reader.distilCounts(); });
  std::int64_t bytes = 0;
  attempt("the disk use", [&] { bytes = reader.storageBytes(); });
  if (unread.empty() && days.empty() && saved.value_or(0) == 0) return wire::GatewayResponse::text("Nothing stored yet.");
  std::int64_t total = 0;
  for (const auto& d : days) total += d.count;
  std::string out;
  if (daysRead) {
    out = "# storage — " + n(total) + " moments · " + n(static_cast<std::int64_t>(days.size())) + " day" +
          (days.size() == 1 ? "" : "s") + "\n";
    for (const auto& d : days) out += "- " + d.day + ": " + n(d.count) + " moments\n";
  } else {
    out = "# storage\n";
  }
  if (countsRead)
    out += "\ndistil: " + n(counts.entities) + " entities · " + n(counts.chapters) + " chapters · " +
           n(counts.persons) + " people\n";
  if (saved && *saved > 0) out += "memories: " + n(*saved) + " saved\n";
  if (bytes > 0) {
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(bytes) / 1048576.0);
    out += "disk: " + std::string(mb) + " MB\n";
  }
  for (const auto& u : unread) out += "not read now: " + u + "\n";
  return wire::GatewayResponse::text(std::move(out));
}

std::optional<std::int64_t> percent(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return std::nullopt;
  return static_cast<std::int64_t>(std::round(static_cast<double>(part) / static_cast<double>(whole) * 100.0));
}

std::string recallReport(const engine::RecallTotals& t, const engine::RecallNowTotals& meetings,
                         const std::map<std::string, engine::RecallFoundByTotals>& foundBy,
                         std::optional<std::int64_t> prompts, std::optional<std::int64_t> days) {
  const bool windowed = days && *days >= 1;
  std::string out;
  std::int64_t judged = prompts.value_or(t.promptsWithCards);
  if (judged < recallJudgeFloor) out += "too early to judge · " + n(judged) + " prompts so far\n";
  out += "# recall — " + (windowed ? "last " + n(*days) + " days" : std::string("all time")) + "\n";
  if (!prompts) {
    out += "prompts: not knowable here (the session drawer is unwired) · the percentages below use prompts with "
           "cards as the denominator\n";
  } else {
    out += "prompts: " + n(*prompts);
    if (!t.ledgerStart) {
      out += " · no card has ridden yet";
    } else {
      out += " · sessions born since " + engine::DateFormat::format(t.ledgerStart->seconds, "yyyy-MM-dd HH:mm") +
             "; earlier sessions are left out";
    }
    if (windowed) out += " · all time (a session carries one lifetime count, so it cannot be windowed)";
    out += "\n";
  }
  out += "prompts with cards: " + n(t.promptsWithCards) + "\n";
  out += "cards shown: " + n(t.shown) + " · " + n(t.distinct) + " distinct\n";
  out += "opened by the main conversation: " + n(t.opened);
  if (auto p = percent(t.opened, t.shown)) out += " · " + n(*p) + "% of cards";
  if (auto p = percent(t.opened, t.promptsWithCards)) out += " · " + n(*p) + "% of prompts with cards";
  out += "\n";
  out += "opened by subagents: " + n(t.subagentOpened) + "\n";
  if (t.unknownOpened > 0) out += "opened before subagents were counted apart: " + n(t.unknownOpened) + "\n";
  out += "meeting cards: " + n(meetings.shown) + " shown, " + n(meetings.opened) + " opened by the main conversation, " +
         n(meetings.subagentOpened) + " by subagents";
  if (meetings.unknownOpened > 0) out += ", " + n(meetings.unknownOpened) + " before subagents were counted apart";
  out += "\n";

  auto part = [&](const std::string& key) {
    engine::RecallFoundByTotals f;
    if (auto it = foundBy.find(key); it != foundBy.end()) f = it->second;
    std::string s = key + ": " + n(f.shown) + " shown · " + n(f.distinct) + " distinct · " + n(f.opened) +
                    " opened · " + n(f.subagentOpened) + " by subagents";
    if (f.unknownOpened >= 1) s += " · " + n(f.unknownOpened) + " before the split";
    return s;
  };
  std::vector<std::string> parts{part("words"), part("meaning")};
  if (!foundBy.empty()) {
    for (const char* key : {"asked", "unknown"}) {
      auto it = foundBy.find(key);
      if (it != foundBy.end() && it->second.shown >= 1) parts.push_back(part(key));
    }
  }
  out += "found by · ";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "   ·   " : "") + parts[i];
  out += "\n";
  return out;
}

wire::GatewayResponse recallStats(engine::RecallServeStore* ledger, const PromptsTotal& promptsTotal,
                                  std::optional<std::int64_t> days, engine::Instant now) {
  if (ledger == nullptr) return wire::reply::Unimplemented{"recall_stats"};
  std::optional<engine::Instant> since;
  if (days && *days >= 1) since = engine::Instant(now.seconds - static_cast<double>(*days) * 86400);
  auto totals = ledger->totals(since);
  auto meetings = ledger->nowTotals(since);
  auto foundBy = ledger->foundByTotals(since);
  std::optional<std::int64_t> prompts;
  if (promptsTotal) prompts = promptsTotal(totals.ledgerStart);
  return wire::GatewayResponse::text(recallReport(totals, meetings, foundBy, prompts, days));
}

}  // namespace quorvan::daemon::StatsReads
