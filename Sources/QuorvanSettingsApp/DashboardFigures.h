// DashboardFigures: the words and numbers the Stats cards print, as pure functions of
// the dashboard model's records: the one duration wording, the bar rows of the apps
// and web cards, the three-way face of a day card and its title, the hero and streak
// figures and the all-time band's five entries. Any thread; no state.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanSettingsApp/DashboardModel.h"

namespace quorvan::settings {

// "59m", "1h", "1h 1m", "25h": hours are never folded into days.
std::string dashTime(std::int64_t seconds);
// The words for an hour of the day ("early morning" ... "the small hours").
std::string dayPart(int hour);

struct AppBar {
  std::string name;
  double fraction = 0;
  std::string label;
  bool operator==(const AppBar&) const = default;
};
struct WebBar {
  std::string domain;
  double fraction = 0;
  std::string label;
  std::optional<std::vector<std::uint8_t>> favicon;
  bool operator==(const WebBar&) const = default;
};
// Rows scaled against the first element; a two-word app name shows its second word.
std::vector<AppBar> appBars(const std::optional<std::vector<DashboardModel::AppShare>>& apps, int top);
// Same for sites, whose label reads at least one minute.
std::vector<WebBar> webBars(const std::optional<std::vector<DashboardModel::WebSite>>& sites, int top);

// A day card's face: no answer yet, an answer with nothing to draw, or content.
struct DayCardFace {
  enum class Kind { empty, loading, loaded };
  Kind kind = Kind::loading;
  std::string words;  // for empty
  static DayCardFace loading() { return {Kind::loading, {}}; }
  static DayCardFace loaded() { return {Kind::loaded, {}}; }
  static DayCardFace empty(std::string w) { return {Kind::empty, std::move(w)}; }
  bool operator==(const DayCardFace&) const = default;
};
DayCardFace appsFace(const std::optional<DashboardModel::Today>& today);
DayCardFace webFace(const std::optional<DashboardModel::Web>& web);
DayCardFace attentionFace(const std::optional<DashboardModel::Attention>& attention);
std::string appsTitle(const std::optional<DashboardModel::Today>& today);
std::string webTitle(const std::optional<DashboardModel::Web>& web);
// The apps card's list: today's apps without the browsers, in the model's order.
std::optional<std::vector<DashboardModel::AppShare>> nonBrowserApps(const std::optional<DashboardModel::Today>& today);

// The hero card: its header for a day, its total and the two shares of the bar.
std::string heroEyebrow(const LocalDay& day, bool isToday);
std::string heroTotal(const DashboardModel::Today& today);
struct Split {
  double you = 0;
  double ai = 0;
  bool operator==(const Split&) const = default;
};
Split heroSplit(const DashboardModel::Today& today);

// The longest-streak card: value, tag and face.
struct Streak {
  std::string value;
  std::optional<std::string> tag;
  DayCardFace face;
  bool operator==(const Streak&) const = default;
};
Streak streakCard(const std::optional<std::vector<DashboardModel::FocusRun>>& focus);
inline constexpr std::string_view streakLabel = "today's longest uninterrupted streak";

// The all-time band: five entries, always in this order. A figure is absent (drawn
// as a faint dash), a count that counts up, or ready text.
struct AllTimeEntry {
  enum class Kind { absent, count, text };
  Kind kind = Kind::absent;
  std::int64_t count = 0;
  std::string text;
  std::string label;
  std::string sub;
  bool operator==(const AllTimeEntry&) const = default;
};
std::vector<AllTimeEntry> allTimeEntries(const std::optional<wire::AllTimeTotals>& totals);
// 1234 -> "1,234".
std::string groupedNumber(std::int64_t n);

// The attention card's words of a bucket, and its glance text ("40 glances ·").
std::string attentionWords(DashboardModel::Attention::Bucket bucket);
std::string glancesText(std::int64_t glances);

}  // namespace quorvan::settings
