// RecordingControlModel: the capture rules the daemon holds (what is recorded only as
// usage, what is never recorded) and the favicons of the site rules; adds and removes
// rules and reloads after each change, so the pane always lists the rules as the
// daemon has them. A refused change shows only through that reload; a daemon that
// cannot be read at all turns the pane to its error state (`load`, `loadError`).
//
// RuleInput and RuleGroups are the pure halves of the pane: what a typed site or word
// becomes, which rules a group lists, its one-line summary, and the duplicate check.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanSettingsApp/DesktopApps.h"
#include "QuorvanSettingsApp/PrivacyModel.h"
#include "QuorvanSettingsApp/HoldsShown.h"
#include "QuorvanSettingsApp/SettingsDoor.h"
#include "QuorvanWire/Rule.h"

namespace quorvan::settings {

// Why Chromium's windows are left out, and how to include them, as the pane says it:
// Chromium opens its pages to accessibility tools only when started with the switch, and
// Debian's launcher reads the flags to start it with from /etc/chromium.d/.
inline constexpr const char* chromiumPagesLine =
    "Chromium\u2019s pages are recorded only when Chromium is started with --force-renderer-accessibility: "
    "without it Chromium keeps its pages from accessibility tools, so Quorvan cannot read which site a Chromium "
    "window shows and leaves the window out (on Debian, put the line export "
    "CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS --force-renderer-accessibility\" in a file of its own in /etc/chromium.d/, "
    "then start Chromium again).";

// The same advice where it applies, at the top of the pane: Chromium's Debian launcher
// is installed (it reads the flags to start Chromium with from the files of
// /etc/chromium.d/) and none of those files passes the switch yet. The line to add, the
// command that adds it in a file of its own (a folder of the system's: administrator's
// rights), and why Chromium must then be started again.
namespace ChromiumAdvice {
inline constexpr const char* folder = "/etc/chromium.d";
inline constexpr const char* line = "export CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS --force-renderer-accessibility\"";
inline constexpr const char* heading = "Chromium\u2019s pages are not recorded yet";
inline constexpr const char* why =
    "Chromium keeps its pages from accessibility tools unless it is started with --force-renderer-accessibility, so "
    "Quorvan cannot read which site a Chromium window shows and leaves the window out. To include its pages, add "
    "this line to a file of its own in /etc/chromium.d/ (a system folder: this needs administrator rights):";
inline constexpr const char* commandLead = "Or run this in a terminal, which adds it:";
inline constexpr const char* restart =
    "Then quit Chromium and start it again: the switch holds only from Chromium\u2019s next start.";
// `sudo tee` writes the line into <folder>/accessibility.
std::string command(const std::string& in = folder);
// Whether `in` is there and no line of its files (comments aside) passes the switch.
bool applies(const std::string& in = folder);
}  // namespace ChromiumAdvice

namespace RuleInput {
// The web host a typed site means: trimmed, lower-cased, without a scheme, a leading
// "www." or anything from the first "/" (or "?", "#"), and without a port.
std::string domain(const std::string& text);
// `phrase` when the trimmed text holds a blank, `word` otherwise.
wire::RuleKind wordKind(const std::string& text);
// Surrounding white space and line ends removed, case kept.
std::string trimmed(const std::string& text);
// What the pane says when a picked app (a browser shortcut) can be kept out only by its
// site, `host`, which it adds under Websites instead.
std::string siteInsteadOfApp(const std::string& appName, const std::string& host);
}  // namespace RuleInput

namespace RuleGroups {
// The rules of one tier whose kind is in `kinds`, in list order (shipped and disabled
// rules included).
std::vector<wire::Rule> of(const std::vector<wire::Rule>& rules, wire::RuleTier tier,
                           const std::set<wire::RuleKind>& kinds);
// The group header's summary: "–" when empty, else the first two names joined with
// ", " and " +N" for the rest. `appName` gives an app id's display name (none when no
// installed app carries it: the id is shown).
std::string summary(const std::vector<wire::Rule>& items,
                    const std::function<std::optional<std::string>(const std::string&)>& appName);
// True when a rule of `kind` already holds `value`, ignoring case, in either tier.
bool duplicate(const std::vector<wire::Rule>& rules, wire::RuleKind kind, const std::string& value);
// What the pane says of the stored rules the daemon could not read (named as it names
// them, each with what can be read of its pattern, `shown` at the same places): they do
// not hold, and removing them is how they go; what they kept out is asked to be added
// again only as far as it can be read. None when every rule read.
std::optional<std::string> unreadableLine(const std::vector<std::string>& unreadable,
                                          const std::vector<std::string>& shown = {});
// The user's app rules that name a browser shortcut (picked before such a pick became
// its site): they never hold, as the shortcut's windows are the browser's. Each with
// the shortcut it names; the pane turns each into the rule for its site.
struct ShortcutAppRule {
  wire::Rule rule;
  DesktopApp app;
};
std::vector<ShortcutAppRule> shortcutAppRules(const std::vector<wire::Rule>& rules, const std::vector<DesktopApp>& apps);
std::string_view kindText(wire::RuleKind kind);
std::string_view tierText(wire::RuleTier tier);
}  // namespace RuleGroups

struct RecordingState {
  PaneLoad load = PaneLoad::loading;
  std::string loadError;
  std::vector<wire::Rule> rules;
  std::vector<std::string> unreadableRules;  // the rows the daemon could not read, as it names them
  std::vector<std::string> unreadableIds;    // their ids, at the same places ("" where none read)
  std::vector<std::string> unreadableShown;  // what reads of their patterns, at the same places
  std::map<std::string, wire::Bytes> siteIcons;
  // The user's pause and today's agent lines kept out, as health says them.
  HoldsShown holds;
};

class RecordingControlModel {
 public:
  using Then = std::function<void()>;
  explicit RecordingControlModel(SettingsSeams seams);
  ~RecordingControlModel();
  RecordingControlModel(const RecordingControlModel&) = delete;
  RecordingControlModel& operator=(const RecordingControlModel&) = delete;

  const RecordingState& state() const { return state_; }
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

  void load(Then then = {});
  // The value as the pane hands it (already normalised and checked for duplicates).
  void add(const std::string& value, wire::RuleKind kind, wire::RuleTier tier, Then then = {});
  void remove(const std::string& id, Then then = {});

 private:
  void loadIcons(Then then);
  void loadHolds(Then then);
  void changed();

  SettingsDoor door_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  RecordingState state_;
  std::function<void()> changed_;
};

}  // namespace quorvan::settings
