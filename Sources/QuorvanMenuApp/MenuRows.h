// MenuState and MenuRows: what the menu shows, as plain values, and the rows it turns
// into, in order, with their titles and whether each is shown and enabled. A view only
// renders these rows and forwards clicks by row id, so every state of the menu can be
// checked without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanUpdate/UpdateMenuLine.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/IconTrail.h"

namespace quorvan::menu {

enum class RowId {
  header,
  setup,
  status,
  // The status sentence's further lines: a menu row is one line, and a long sentence
  // (a locked store, a daemon that does not answer) would stretch the menu across the
  // screen.
  statusMore1,
  statusMore2,
  statusMore3,
  statusMore4,
  statusMore5,
  statusMore6,
  statusMore7,
  statusMore8,
  statusMore9,
  // A migration found this computer's clock behind the store: two lines saying so.
  clockBehind,
  clockBehindMore,
  models,
  // The daemon is down and nothing will start it by itself: the row that does.
  startDaemon,
  pause15,
  pause60,
  stop,
  resume,
  stats,
  settings,
  recovery,
  migrateNow,
  postponed,
  // While a migration stands postponed for good: what still works.
  usePrevious,
  showReport,
  update,
  checkUpdate,
  quit,
  separator,
};

// The small pictures beside some rows: a red dot while recording, a red ring on the
// resume row, dimmed symbols on the window rows.
enum class RowGlyph { none, recDot, pausedRing, stats, settings, checkUpdate };

struct MenuRow {
  RowId id = RowId::separator;
  std::string title;
  bool visible = true;
  bool enabled = true;
  RowGlyph glyph = RowGlyph::none;
  int indent = 0;
  bool operator==(const MenuRow&) const = default;
};

// The local model setup's progress row: its title, the share done (none while the
// total is unknown) and whether it has filled to its end.
struct ModelsLine {
  std::string title;
  std::optional<double> fraction;
  bool complete = false;
  bool operator==(const ModelsLine&) const = default;
};

struct MenuState {
  std::string header;
  bool setupMode = false;
  bool paused = false;
  std::optional<std::string> resumesAt;
  bool alert = false;
  // The daemon did not answer the last health question (gone, hung or refusing): the
  // icon never claims to be remembering the screen then, in setup mode too.
  bool unreachable = false;
  // It is gone (no socket answers) and no supervisor counts down a restart: it stays
  // down until someone starts it, and the menu offers to.
  bool daemonDown = false;
  // The daemon records nothing until the setup is finished (the terms not agreed yet).
  bool setupUnfinished = false;
  std::string alertLabel;
  std::string statusTitle = "Recording";
  bool statusDot = true;
  wire::FrontRecording lastFront = wire::FrontRecording::full;
  std::optional<update::UpdateMenuLine::Line> updateLine;
  bool migrationOwed = false;
  // The daemon answers but serves no store (it waits for a migration, or for the login
  // keyring to be unlocked): nothing records, so nothing can be paused.
  bool storeWaits = false;
  // The daemon holds capture (a rule of what never to record cannot be read): nothing
  // records, so there is nothing to pause or stop until the rule is mended or removed.
  bool captureHeld = false;
  // The store cannot be reached at all now (the login keyring is locked or not there
  // yet, the data folder's disk is not mounted or read-only): nothing can be migrated.
  bool storeAway = false;
  bool migrating = false;  // a migration runs: Migrate now is greyed out
  std::optional<std::string> postponedSentence;
  // The build the update kept for one rollback, and the postponed run's report (its log).
  std::optional<std::string> previousBuild;
  std::optional<std::string> migrationReport;
  std::optional<std::string> clockBehind;
  std::optional<ModelsLine> models;
  bool operator==(const MenuState&) const = default;
};

struct TrayIcon {
  wire::IconTrail look = wire::IconTrail::solid;
  std::string accessibleName;
  bool operator==(const TrayIcon&) const = default;
};

namespace MenuRows {
inline constexpr const char* setupTitle = "Finish setting up Quorvan\u2026";
inline constexpr const char* startDaemonTitle = "Start Quorvan";
// How many characters a status line holds before the sentence goes on below it, and
// how many lines it may take (the sentence is cut with an ellipsis when it is longer).
inline constexpr std::size_t statusLineWidth = 64;
inline constexpr std::size_t statusLines = 10;
// A stop whose way out is the recovery phrase says where it is entered: that row opens
// the settings window, whose sidebar holds Recovery.
inline constexpr const char* recoveryTitle = "Settings \u203a Recovery\u2026";
inline constexpr std::string_view recoveryPlace = "Settings \u203a Recovery";
// The sentence broken at spaces into at most statusLines lines. Where it ends with
// where a log is ("… its log: /home/…"), that end is kept whole and the cut falls
// before it: a cause the user must act on is no use without the place to read it.
std::vector<std::string> statusLinesOf(const std::string& sentence);
// The status sentence as the rows hold it (shown or not), its lines joined by spaces.
std::string statusText(const std::vector<MenuRow>& rows);
std::vector<MenuRow> rows(const MenuState& state);
TrayIcon icon(const MenuState& state);
// The icon's text when the front window is not kept in full.
std::string notKeptLabel(wire::FrontRecording front);
// A text row carries the progress a bar would show: the title, then the share done.
std::string modelsTitle(const ModelsLine& line);
const MenuRow* find(const std::vector<MenuRow>& rows, RowId id);
// The symbol name of a dimmed row glyph (Stats, Settings, Check for Update), or nothing
// for the painted glyphs and for none.
std::optional<std::string> symbol(RowGlyph glyph);
}  // namespace MenuRows

}  // namespace quorvan::menu
