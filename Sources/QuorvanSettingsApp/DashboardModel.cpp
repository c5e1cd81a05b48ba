#include "QuorvanSettingsApp/DashboardModel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace quorvan::settings {

namespace reply = wire::reply;
using Read = wire::ReadRequest;

LocalDay LocalDay::containing(std::time_t at) {
  std::tm local{};
  ::localtime_r(&at, &local);
  return {local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday)};
}

LocalDay LocalDay::plusDays(int days) const {
  using namespace std::chrono;
  const sys_days moved = sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day))) +
                         std::chrono::days(days);
  const year_month_day ymd(moved);
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

std::string LocalDay::text() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year, month, day);
  return buf;
}

std::time_t LocalDay::start() const {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = static_cast<int>(month) - 1;
  local.tm_mday = static_cast<int>(day);
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::int64_t DashboardModel::Attention::seconds(Bucket of) const {
  switch (of) {
    case Bucket::humans: return humansSeconds;
    case Bucket::ai: return aiSeconds;
    case Bucket::scrolling: return scrollingSeconds;
  }
  return 0;
}

std::vector<DashboardModel::Attention::Bucket> DashboardModel::Attention::ranked() const {
  std::vector<Bucket> out{Bucket::humans, Bucket::ai, Bucket::scrolling};
  std::stable_sort(out.begin(), out.end(), [this](Bucket a, Bucket b) { return seconds(a) > seconds(b); });
  return out;
}

// One load: the day and force it was asked with, and how far it got.
struct DashboardModel::Load {
  enum class Stage { presence, allTime, stretches, attention, web, favicons, finished };
  std::uint64_t id = 0;
  bool force = false;
  LocalDay day;
  Stage stage = Stage::presence;
  Web web;  // the sites waiting for their favicons
  std::function<void()> then;
};

DashboardModel::DashboardModel(SettingsSeams seams, std::function<std::time_t()> wallNow)
    : door_(std::move(seams)), wallNow_(wallNow ? std::move(wallNow) : [] { return std::time(nullptr); }) {
  selectedDay_ = LocalDay::containing(wallNow_());
}

DashboardModel::~DashboardModel() { life_.reset(); }

void DashboardModel::changed() {
  if (changed_) changed_();
}

bool DashboardModel::isOnToday() const { return selectedDay_ == LocalDay::containing(wallNow_()); }

namespace {

// Seconds covered by the union of the stretches (overlaps counted once).
std::int64_t coveredSeconds(std::vector<std::pair<double, double>> spans) {
  std::sort(spans.begin(), spans.end());
  double total = 0, from = 0, to = 0;
  bool open = false;
  for (const auto& [start, end] : spans) {
    if (!(end > start)) continue;
    if (open && start <= to) {
      to = std::max(to, end);
      continue;
    }
    if (open) total += to - from;
    from = start;
    to = end;
    open = true;
  }
  if (open) total += to - from;
  return static_cast<std::int64_t>(total);
}

}  // namespace

DashboardModel::Today DashboardModel::todayOf(const wire::DayPresence& presence) {
  Today t;
  t.active = presence.active;
  std::vector<std::pair<double, double>> everyApp, apps;
  std::int64_t largestApp = 0;
  for (const auto& app : presence.apps) {
    t.attended += app.attended;
    t.unattended += app.unattended;
    t.apps.push_back({app.app, app.attended, app.isBrowser});
    if (!app.isBrowser) largestApp = std::max(largestApp, app.attended);
    for (const auto& i : app.intervals) {
      if (i.kind != "attended") continue;
      everyApp.emplace_back(i.start, i.end);
      if (!app.isBrowser) apps.emplace_back(i.start, i.end);
    }
  }
  // Never less than one app's own figure, so a header is never below a row under it.
  t.working = std::max(coveredSeconds(std::move(everyApp)), largestApp);
  t.appsWorking = std::max(coveredSeconds(std::move(apps)), largestApp);
  std::stable_sort(t.apps.begin(), t.apps.end(), [](const AppShare& a, const AppShare& b) {
    if (a.attended != b.attended) return a.attended > b.attended;
    return a.name < b.name;
  });
  return t;
}

void DashboardModel::clearPage() {
  today_.reset();
  allTime_.reset();
  todayFocus_.reset();
  todayAttention_.reset();
  todayWeb_.reset();
}

bool DashboardModel::current(const Load& load) const { return load.id == newestLoad_ && load.day == selectedDay_; }

void DashboardModel::load(bool force, std::function<void()> then) {
  auto l = std::make_shared<Load>();
  l->id = ++newestLoad_;
  l->force = force;
  l->day = selectedDay_;
  l->then = std::move(then);
  isLoading_ = true;
  changed();
  step(l);
}

void DashboardModel::step(const std::shared_ptr<Load>& load) {
  using Stage = Load::Stage;
  if (!current(*load)) {
    // Superseded: the newer load owns the page and the loading flag.
    if (load->then) load->then();
    return;
  }
  if (load->stage == Stage::finished) {
    isLoading_ = false;
    changed();
    if (load->then) load->then();
    return;
  }
  const std::string day = load->day.text();
  wire::GatewayRequest request;
  switch (load->stage) {
    case Stage::presence: request = Read::DayPresence{day, std::nullopt}; break;
    case Stage::allTime: request = Read::AllTime{load->force}; break;
    case Stage::stretches: request = Read::DayStretches{day}; break;
    case Stage::attention: request = Read::DayAttention{day}; break;
    case Stage::web: request = Read::DayWeb{day}; break;
    case Stage::favicons: {
      Read::Favicons f;
      for (std::size_t i = 0; i < load->web.sites.size() && i < faviconHosts; ++i) f.hosts.push_back(load->web.sites[i].domain);
      request = f;
      break;
    }
    case Stage::finished: return;
  }
  door_.ask(request, std::weak_ptr<void>(life_), [this, load](const wire::GatewayResponse& r) {
    if (!current(*load)) {
      step(load);  // ends it
      return;
    }
    switch (load->stage) {
      case Stage::presence:
        if (const auto* p = r.as<reply::Presence>()) today_ = todayOf(p->presence);
        load->stage = Stage::allTime;
        break;
      case Stage::allTime:
        if (const auto* a = r.as<reply::AllTime>()) allTime_ = a->value;
        load->stage = Stage::stretches;
        break;
      case Stage::stretches:
        if (const auto* s = r.as<reply::Stretches>()) {
          std::vector<FocusRun> runs;
          for (const auto& f : s->value.focus) {
            FocusRun run{f.seconds, {}, f.start, f.end};
            for (const auto& a : f.apps) run.apps.push_back({a.app, a.seconds});
            runs.push_back(std::move(run));
          }
          todayFocus_ = std::move(runs);
        }
        load->stage = Stage::attention;
        break;
      case Stage::attention:
        if (const auto* a = r.as<reply::Attention>()) {
          todayAttention_ = Attention{a->value.aiSeconds, a->value.humansSeconds, a->value.scrollingSeconds,
                                      a->value.scrollingGlances};
        }
        load->stage = Stage::web;
        break;
      case Stage::web:
        if (const auto* w = r.as<reply::Web>()) {
          load->web.browserSeconds = w->value.browserSeconds;
          // A page without an address has no site to name, icon to fetch or row to show.
          for (const auto& s : w->value.sites)
            if (s.domain.find_first_not_of(" \t") != std::string::npos)
              load->web.sites.push_back({s.domain, s.seconds, std::nullopt});
          if (load->web.sites.empty()) {
            todayWeb_ = load->web;
            load->stage = Stage::finished;
          } else {
            load->stage = Stage::favicons;
            step(load);
            return;  // nothing to publish until the icons are in
          }
        } else {
          load->stage = Stage::finished;
        }
        break;
      case Stage::favicons:
        if (const auto* icons = r.as<reply::Icons>()) {
          for (auto& site : load->web.sites) {
            if (auto it = icons->value.find(site.domain); it != icons->value.end()) site.favicon = it->second.data;
          }
        }
        todayWeb_ = std::move(load->web);
        load->web = {};
        load->stage = Stage::finished;
        break;
      case Stage::finished: break;
    }
    changed();
    step(load);
  });
}

void DashboardModel::refresh(std::function<void()> then) {
  clearPage();
  load(true, std::move(then));
}

void DashboardModel::moveTo(LocalDay day, std::function<void()> then) {
  selectedDay_ = day;
  clearPage();
  load(false, std::move(then));
}

void DashboardModel::goToPreviousDay(std::function<void()> then) { moveTo(selectedDay_.plusDays(-1), std::move(then)); }

void DashboardModel::goToNextDay(std::function<void()> then) {
  if (isOnToday()) {
    if (then) then();
    return;
  }
  moveTo(selectedDay_.plusDays(1), std::move(then));
}

void DashboardModel::goToToday(std::function<void()> then) {
  if (isOnToday()) {
    if (then) then();
    return;
  }
  moveTo(LocalDay::containing(wallNow_()), std::move(then));
}

}  // namespace quorvan::settings
