#include "QuorvanMenuApp/MenuRows.h"

#include <algorithm>
#include <string_view>

#include "QuorvanFoundations/Text.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::menu {

namespace {
std::string productName() { return std::string(wire::ClientInstance::productName); }
}  // namespace

std::string MenuRows::notKeptLabel(wire::FrontRecording front) {
  switch (front) {
    case wire::FrontRecording::full: return text::concat({productName(), " \u2014 remembering this screen"});
    case wire::FrontRecording::titleOnly:
      return text::concat({productName(), " \u2014 keeping only this window's title, not the screen"});
    case wire::FrontRecording::blocked: return text::concat({productName(), " \u2014 not recording this (private or blocked)"});
    case wire::FrontRecording::unknown:
      return text::concat({productName(), " \u2014 not recording this (can't tell if it's private)"});
    case wire::FrontRecording::none: break;
  }
  return text::concat({productName(), " \u2014 not recording right now"});
}

TrayIcon MenuRows::icon(const MenuState& state) {
  auto look = wire::IconTrails::decide(state.alert, state.lastFront);
  if (look == wire::IconTrail::alert) return {look, state.alertLabel};
  // Setup mode keeps the calm trail, but an outline one that says why.
  if (state.unreachable) return {wire::IconTrail::hollow, state.alertLabel};
  return {look, notKeptLabel(state.lastFront)};
}

std::optional<std::string> MenuRows::symbol(RowGlyph glyph) {
  switch (glyph) {
    case RowGlyph::stats: return "chart.bar.xaxis";
    case RowGlyph::settings: return "gearshape.fill";
    case RowGlyph::checkUpdate: return "arrow.down.circle";
    default: return std::nullopt;
  }
}

std::string MenuRows::modelsTitle(const ModelsLine& line) {
  if (line.complete) return line.title + " \u2014 100%";
  if (!line.fraction) return line.title;
  const double f = std::clamp(*line.fraction, 0.0, 1.0);
  // Rounded down: the row says 100% only once the setup has finished.
  return line.title + " \u2014 " + std::to_string(static_cast<int>(f * 100)) + "%";
}

namespace {
std::vector<std::string> wrapped(const std::string& sentence) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t width = 0;
  for (const auto word : text::words(sentence)) {
    const std::size_t w = text::characterCount(word);
    if (!line.empty() && width + 1 + w > MenuRows::statusLineWidth) {
      lines.push_back(line);
      line.clear();
      width = 0;
    }
    if (!line.empty()) {
      line += ' ';
      ++width;
    }
    line += word;
    width += w;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Where the way out begins, or npos: the part that names a log ("Its log: …", "(its
// log: …") or the sentence that says where the recovery phrase is entered, whichever
// comes first.
std::size_t logPart(const std::string& sentence) {
  std::size_t out = std::string::npos;
  for (const std::string_view marker : {std::string_view("Its log: "), std::string_view("its log: ")}) {
    auto at = sentence.rfind(marker);
    if (at == std::string::npos) continue;
    while (at > 0 && sentence[at - 1] == '(') --at;
    out = std::min(out, at);
    break;
  }
  if (const auto at = sentence.rfind(MenuRows::recoveryPlace); at != std::string::npos) {
    const auto start = sentence.rfind(". ", at);
    if (start != std::string::npos) out = std::min(out, start + 2);
  }
  return out;
}
}  // namespace

std::vector<std::string> MenuRows::statusLinesOf(const std::string& sentence) {
  auto lines = wrapped(sentence);
  if (lines.size() > statusLines) {
    std::vector<std::string> tail;
    if (const auto at = logPart(sentence); at != std::string::npos && at > 0) tail = wrapped(sentence.substr(at));
    if (tail.size() >= statusLines) tail.clear();
    lines = wrapped(sentence.substr(0, tail.empty() ? sentence.size() : logPart(sentence)));
    if (lines.size() > statusLines - tail.size()) {
      lines.resize(statusLines - tail.size());
      lines.back() += "\u2026";
    }
    lines.insert(lines.end(), tail.begin(), tail.end());
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::string MenuRows::statusText(const std::vector<MenuRow>& rows) {
  std::string out;
  for (const auto id : {RowId::status, RowId::statusMore1, RowId::statusMore2, RowId::statusMore3, RowId::statusMore4,
                        RowId::statusMore5, RowId::statusMore6, RowId::statusMore7, RowId::statusMore8,
                        RowId::statusMore9}) {
    const auto* row = find(rows, id);
    if (!row || row->title.empty()) continue;
    if (!out.empty()) out += ' ';
    out += row->title;
  }
  return out;
}

std::vector<MenuRow> MenuRows::rows(const MenuState& s) {
  const bool full = !s.setupMode;
  std::vector<MenuRow> rows;
  auto separator = [&] { rows.push_back({RowId::separator, "", full, false, RowGlyph::none, 0}); };
  rows.push_back({RowId::header, s.header, true, false, RowGlyph::none, 0});
  separator();
  rows.push_back({RowId::setup, setupTitle, s.setupMode, true, RowGlyph::none, 0});
  // The status lines can be chosen, so a walk through the menu with the arrow keys (a
  // screen reader's) reaches and reads them; choosing one opens where the state is
  // acted on.
  // While paused, the state is one row whole (what a pause keeps out is not to be cut
  // in two); what follows it (a pause the store did not take) is wrapped under it.
  std::vector<std::string> status;
  if (s.paused) {
    const auto cut = s.statusTitle.find(". ");
    status.push_back(s.statusTitle.substr(0, cut == std::string::npos ? cut : cut + 1));
    if (cut != std::string::npos)
      for (auto& line : statusLinesOf(s.statusTitle.substr(cut + 2))) status.push_back(std::move(line));
    if (status.size() > statusLines) status.resize(statusLines);
  } else {
    status = statusLinesOf(s.statusTitle);
  }
  // Shown while paused too: the state row says what a pause keeps out.
  rows.push_back({RowId::status, status[0], true, true, s.statusDot ? RowGlyph::recDot : RowGlyph::none, 0});
  const RowId more[] = {RowId::statusMore1, RowId::statusMore2, RowId::statusMore3, RowId::statusMore4,
                        RowId::statusMore5, RowId::statusMore6, RowId::statusMore7, RowId::statusMore8,
                        RowId::statusMore9};
  for (std::size_t i = 0; i < std::size(more); ++i) {
    const bool has = i + 1 < status.size();
    rows.push_back({more[i], has ? status[i + 1] : "", has, has, RowGlyph::none, 0});
  }
  // Read without a click, under the status: its two lines hold the days and what to do.
  const auto clock = s.clockBehind ? statusLinesOf(*s.clockBehind) : std::vector<std::string>{};
  const RowId clockRows[] = {RowId::clockBehind, RowId::clockBehindMore};
  for (std::size_t i = 0; i < std::size(clockRows); ++i) {
    std::string title = i < clock.size() ? clock[i] : std::string();
    // A third line's words join the second rather than go unsaid.
    if (i + 1 == std::size(clockRows))
      for (std::size_t j = i + 1; j < clock.size(); ++j) title += " " + clock[j];
    rows.push_back({clockRows[i], title, full && !title.empty(), false, RowGlyph::none, 0});
  }
  rows.push_back({RowId::models, s.models ? modelsTitle(*s.models) : "", s.models.has_value(), false, RowGlyph::none, 0});
  // Tray menus travel over D-Bus, where an indentation level does not survive: the
  // bullet in the title is what sets the pause choices apart.
  // While the daemon serves no store (it waits for a migration or for the keyring), or
  // the setup is still to finish, nothing records, so there is nothing to pause or
  // start; nor while the daemon does not answer (down, restarting, hung): a pause asked
  // then would reach no one. A migration owed while the daemon serves and records (one
  // postponed for a passing cause) leaves them: the user can still pause it.
  // Nor while the daemon holds capture over a rule it cannot read: the rows would offer
  // to pause a recording that is not going on.
  const bool records = !s.storeWaits && !s.setupUnfinished && !s.unreachable;
  const bool recording = records && !s.paused && !s.captureHeld;
  rows.push_back({RowId::startDaemon, startDaemonTitle, s.daemonDown, true, RowGlyph::none, 0});
  rows.push_back({RowId::pause15, "\u2022 Pause 15 minutes", recording, true, RowGlyph::none, 1});
  rows.push_back({RowId::pause60, "\u2022 Pause 1 hour", recording, true, RowGlyph::none, 1});
  rows.push_back({RowId::stop, "\u2022 Stop", recording, true, RowGlyph::none, 1});
  std::string resume = s.resumesAt ? "Resume Recording (auto " + *s.resumesAt + ")" : "Start Recording";
  // A pause is ended wherever the daemon answers over its store, whatever else it has to
  // say (setup unfinished, a rule it cannot read): it holds until ended, so its Resume
  // is never hidden behind another reason.
  const bool pauseEnds = !s.storeWaits && !s.unreachable && s.paused;
  rows.push_back({RowId::resume, resume, pauseEnds, true, RowGlyph::pausedRing, 0});
  separator();
  rows.push_back({RowId::stats, "Stats", full, true, RowGlyph::stats, 0});
  separator();
  rows.push_back({RowId::settings, "Settings", full, true, RowGlyph::settings, 0});
  // Where the phrase is the way out of a stop, the place it is entered, in any mode.
  // (the store key's keyring item cannot be read: no migration can open the store either).
  const bool keyUnread = s.statusTitle.find(recoveryPlace) != std::string::npos;
  rows.push_back({RowId::recovery, recoveryTitle, keyUnread, true, RowGlyph::settings, 0});
  separator();
  // A migration postponed for good fails the same way when run again: the rows offer
  // what can work instead, while this build is the one that waits for it (the red row
  // stands under the previous version too, which records as ever).
  const bool forGood = s.postponedSentence.has_value();
  const bool waitsForGood = forGood && s.migrationOwed;
  rows.push_back(
      {RowId::migrateNow, "Migrate now", full && s.migrationOwed && !forGood && !s.storeAway && !keyUnread,
       !s.migrating,
       RowGlyph::none, 0});
  rows.push_back({RowId::postponed, s.postponedSentence.value_or(""), full && forGood, false, RowGlyph::none, 0});
  rows.push_back({RowId::usePrevious,
                  s.previousBuild ? "Use the Previous Version (build " + *s.previousBuild + ")" : std::string(),
                  full && waitsForGood && s.previousBuild.has_value(), true, RowGlyph::none, 0});
  rows.push_back({RowId::showReport, "Show the Migration Report",
                  full && waitsForGood && s.migrationReport.has_value(), true, RowGlyph::none, 0});
  if (s.updateLine && full) {
    using update::UpdateMenuLine::Bar;
    using update::UpdateMenuLine::Click;
    // A bar cannot be drawn in a tray menu: its progress is in the title already.
    rows.push_back({RowId::update, s.updateLine->title, true, s.updateLine->bar.kind == Bar::Kind::none &&
                                                                 s.updateLine->click == Click::installNow,
                    RowGlyph::none, 0});
  } else {
    rows.push_back({RowId::update, "", false, false, RowGlyph::none, 0});
  }
  rows.push_back({RowId::checkUpdate, "Check for Update\u2026", full, true, RowGlyph::checkUpdate, 0});
  separator();
  rows.push_back({RowId::quit, "Quit", true, true, RowGlyph::none, 0});
  return rows;
}

const MenuRow* MenuRows::find(const std::vector<MenuRow>& rows, RowId id) {
  for (const auto& row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace quorvan::menu
