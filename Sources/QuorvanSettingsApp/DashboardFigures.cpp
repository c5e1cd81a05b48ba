#include "QuorvanSettingsApp/DashboardFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "QuorvanFoundations/Text.h"

namespace quorvan::settings {

std::string dashTime(std::int64_t seconds) {
  const std::int64_t h = seconds / 3600;
  const std::int64_t m = (seconds % 3600) / 60;
  if (seconds < 3600) return std::to_string(m) + "m";
  if (seconds % 3600 < 60) return std::to_string(h) + "h";
  return std::to_string(h) + "h " + std::to_string(m) + "m";
}

std::string dayPart(int hour) {
  if (hour >= 5 && hour <= 7) return "early morning";
  if (hour >= 8 && hour <= 10) return "mid morning";
  if (hour == 11) return "late morning";
  if (hour == 12 || hour == 13) return "early afternoon";
  if (hour == 14 || hour == 15) return "mid afternoon";
  if (hour == 16 || hour == 17) return "late afternoon";
  if (hour >= 18 && hour <= 20) return "evening";
  if (hour >= 21 && hour <= 23) return "late evening";
  return "the small hours";
}

namespace {
// A card's time: under a minute (but some) is "<1m", so that rows and the total above
// them agree: minutes are cut, never rounded up, in both.
std::string cardTime(std::int64_t seconds) { return seconds > 0 && seconds < 60 ? "<1m" : dashTime(seconds); }

std::string shortAppName(const std::string& name) {
  const auto pieces = text::words(name);
  if (pieces.size() == 2) return std::string(pieces[1]);
  return std::string(text::trimmed(name, text::Trim::spacesAndTabs));
}
}  // namespace

std::vector<AppBar> appBars(const std::optional<std::vector<DashboardModel::AppShare>>& apps, int top) {
  std::vector<AppBar> out;
  if (!apps || apps->empty() || top <= 0) return out;
  const double max = static_cast<double>(apps->front().attended);
  if (max <= 0) return out;
  for (std::size_t i = 0; i < apps->size() && i < static_cast<std::size_t>(top); ++i) {
    const auto& a = (*apps)[i];
    out.push_back({shortAppName(a.name), static_cast<double>(a.attended) / max, cardTime(a.attended)});
  }
  return out;
}

std::vector<WebBar> webBars(const std::optional<std::vector<DashboardModel::WebSite>>& sites, int top) {
  std::vector<WebBar> out;
  if (!sites || sites->empty() || top <= 0) return out;
  const double max = static_cast<double>(sites->front().active);
  if (max <= 0) return out;
  for (std::size_t i = 0; i < sites->size() && i < static_cast<std::size_t>(top); ++i) {
    const auto& s = (*sites)[i];
    out.push_back({s.domain, static_cast<double>(s.active) / max, cardTime(s.active), s.favicon});
  }
  return out;
}

namespace {
bool appsToShow(const DashboardModel::Today& today) {
  return std::any_of(today.apps.begin(), today.apps.end(), [](const auto& a) { return !a.isBrowser && a.attended >= 1; });
}
bool sitesToShow(const DashboardModel::Web& web) {
  return std::any_of(web.sites.begin(), web.sites.end(), [](const auto& s) { return s.active >= 1; });
}
}  // namespace

DayCardFace appsFace(const std::optional<DashboardModel::Today>& today) {
  if (!today) return DayCardFace::loading();
  return appsToShow(*today) ? DayCardFace::loaded() : DayCardFace::empty("no app data");
}

DayCardFace webFace(const std::optional<DashboardModel::Web>& web) {
  if (!web) return DayCardFace::loading();
  return sitesToShow(*web) ? DayCardFace::loaded() : DayCardFace::empty("no web data");
}

DayCardFace attentionFace(const std::optional<DashboardModel::Attention>& a) {
  if (!a) return DayCardFace::loading();
  if (a->aiSeconds == 0 && a->humansSeconds == 0 && a->scrollingSeconds == 0) return DayCardFace::empty("no attention data");
  return DayCardFace::loaded();
}

std::string appsTitle(const std::optional<DashboardModel::Today>& today) {
  if (!today || !appsToShow(*today)) return "apps";
  // The apps' attended stretches merged: a call beside an editor is counted once.
  std::int64_t largest = 0;
  for (const auto& a : today->apps)
    if (!a.isBrowser) largest = std::max(largest, a.attended);
  return "apps \u00B7 " + cardTime(std::max(today->appsWorking, largest));
}

std::string webTitle(const std::optional<DashboardModel::Web>& web) {
  if (!web || !sitesToShow(*web)) return "web";
  // The browser's time holds its sites' time: the header never says less than the rows
  // under it (each cut to its minutes, or "<1m").
  std::int64_t sites = 0;
  for (const auto& s : web->sites) sites += std::max<std::int64_t>(s.active, 0);
  return "web \u00B7 " + cardTime(std::max(web->browserSeconds, sites));
}

std::optional<std::vector<DashboardModel::AppShare>> nonBrowserApps(const std::optional<DashboardModel::Today>& today) {
  if (!today) return std::nullopt;
  std::vector<DashboardModel::AppShare> out;
  for (const auto& a : today->apps)
    if (!a.isBrowser) out.push_back(a);
  return out;
}

std::string heroEyebrow(const LocalDay& day, bool isToday) {
  if (isToday) return "YOUR WORKING DAY";
  static constexpr const char* weekdays[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
  static constexpr const char* months[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                           "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
  using namespace std::chrono;
  const weekday wd{sys_days(year_month_day(year(day.year), month(day.month), std::chrono::day(day.day)))};
  return std::string(weekdays[wd.c_encoding()]) + " " + months[(day.month - 1) % 12] + " " + std::to_string(day.day) + " " +
         std::to_string(day.year);
}

std::string heroTotal(const DashboardModel::Today& today) {
  if (today.you() == 0 && today.unattended == 0) return "\u2014";
  return dashTime(60 * (today.you() / 60 + today.unattended / 60));
}

Split heroSplit(const DashboardModel::Today& today) {
  const double total = static_cast<double>(today.you()) + static_cast<double>(today.unattended);
  if (total < 1) return {};
  return {static_cast<double>(today.you()) / total, static_cast<double>(today.unattended) / total};
}

Streak streakCard(const std::optional<std::vector<DashboardModel::FocusRun>>& focus) {
  if (!focus) return {"\u2014", std::nullopt, DayCardFace::loading()};
  if (focus->empty()) return {"\u2014", std::nullopt, DayCardFace::empty("no streak data")};
  const auto& first = focus->front();
  const std::time_t at = static_cast<std::time_t>(std::floor(first.startedAt));
  std::tm local{};
  ::localtime_r(&at, &local);
  return {dashTime(first.seconds), dayPart(local.tm_hour), DayCardFace::loaded()};
}

std::string groupedNumber(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::vector<AllTimeEntry> allTimeEntries(const std::optional<wire::AllTimeTotals>& totals) {
  std::vector<AllTimeEntry> out{{AllTimeEntry::Kind::absent, 0, {}, "storage", "used"},
                                {AllTimeEntry::Kind::absent, 0, {}, "days", "running"},
                                {AllTimeEntry::Kind::absent, 0, {}, "per day", "on disk"},
                                {AllTimeEntry::Kind::absent, 0, {}, "meetings", "captured"},
                                {AllTimeEntry::Kind::absent, 0, {}, "avg CPU", "engine"}};
  if (!totals) return out;
  out[0].kind = AllTimeEntry::Kind::text;
  out[0].text = storageLabel(totals->storageBytes);
  out[1].kind = AllTimeEntry::Kind::count;
  out[1].count = totals->days;
  if (totals->days == 1) out[1].label = "day";
  out[2].kind = AllTimeEntry::Kind::text;
  out[2].text = totals->days >= 1 ? storageLabel(totals->storageBytes / totals->days) : "\u2014";
  out[3].kind = AllTimeEntry::Kind::count;
  out[3].count = totals->meetings;
  if (totals->meetings == 1) out[3].label = "meeting";
  if (auto share = totals->cpuShareText()) {
    out[4].kind = AllTimeEntry::Kind::text;
    out[4].text = std::move(*share);
  }
  return out;
}

std::string attentionWords(DashboardModel::Attention::Bucket bucket) {
  using B = DashboardModel::Attention::Bucket;
  switch (bucket) {
    case B::humans: return "Talking with Humans";
    case B::ai: return "Talking with AI";
    case B::scrolling: return "Doom Scrolling";
  }
  return {};
}

std::string glancesText(std::int64_t glances) { return std::to_string(glances) + " glances \u00B7"; }

}  // namespace quorvan::settings
