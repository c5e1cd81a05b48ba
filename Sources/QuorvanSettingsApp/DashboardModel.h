// DashboardModel: the Stats window's one source of figures: a selected local day
// (presence by app, focus runs, the attention split, web time by site with favicons)
// and the all-time totals, read from the daemon. No timer and no cache: it loads when
// the window shows, on refresh and on every change of day.
//
// A load sends its reads one after another (each bounded by SettingsDoor) and publishes
// every figure as its answer lands, so the cards fill in order. Loads may overlap (a
// day move while an earlier load still waits); every reply is keyed by the load and the
// day that asked for it, and a reply of a load that is no longer the newest, or of a
// day no longer selected, is dropped and ends that load: a slow answer never paints
// another day's numbers. A read that fails leaves its figure as it was: absent after a
// day move or a refresh (which empty the page), the last answer on a reload of the
// same day, so a daemon that stops answering never blanks what the window showed.
// Everything runs on the main queue.
#pragma once

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanSettingsApp/SettingsDoor.h"

namespace quorvan::settings {

// A local calendar day, the only kind of day the dashboard knows.
struct LocalDay {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  bool operator==(const LocalDay&) const = default;
  // The local day that holds a moment, in the process's time zone.
  static LocalDay containing(std::time_t at);
  // The day before or after (calendar arithmetic, no clock involved).
  LocalDay plusDays(int days) const;
  // "yyyy-MM-dd".
  std::string text() const;
  // Local midnight that starts the day.
  std::time_t start() const;
};

class DashboardModel {
 public:
  // One app's time on the day: the seconds the user attended it, the figure the
  // agents' day_get_hours_by_app gives for it (a call counts while it runs, typed into
  // or not).
  struct AppShare {
    std::string name;
    std::int64_t attended = 0;
    bool isBrowser = false;
    bool operator==(const AppShare&) const = default;
  };
  // `attended` and `unattended` are the apps' sums; `working` is the user's own time, the
  // stretches the user attended any app merged (so a call beside an editor is counted
  // once), never less than the active seconds; `appsWorking` the same over the apps
  // that are not browsers.
  struct Today {
    std::int64_t attended = 0;
    std::int64_t unattended = 0;
    std::int64_t active = 0;
    std::vector<AppShare> apps;
    std::int64_t working = 0;
    std::int64_t appsWorking = 0;
    bool operator==(const Today&) const = default;
    // The user's seconds of the working day.
    std::int64_t you() const { return std::max(working, active); }
  };
  struct AppSlice {
    std::string app;
    std::int64_t seconds = 0;
    bool operator==(const AppSlice&) const = default;
  };
  struct FocusRun {
    std::int64_t seconds = 0;
    std::vector<AppSlice> apps;
    double startedAt = 0;
    double endedAt = 0;
    bool operator==(const FocusRun&) const = default;
  };
  struct Attention {
    enum class Bucket { humans = 0, ai = 1, scrolling = 2 };
    std::int64_t aiSeconds = 0;
    std::int64_t humansSeconds = 0;
    std::int64_t scrollingSeconds = 0;
    std::int64_t scrollingGlances = 0;
    bool operator==(const Attention&) const = default;
    std::int64_t seconds(Bucket of) const;
    // Most seconds first; equal seconds keep humans, ai, scrolling.
    std::vector<Bucket> ranked() const;
  };
  struct WebSite {
    std::string domain;
    std::int64_t active = 0;
    std::optional<std::vector<std::uint8_t>> favicon;
    bool operator==(const WebSite&) const = default;
  };
  struct Web {
    std::int64_t browserSeconds = 0;
    std::vector<WebSite> sites;
    bool operator==(const Web&) const = default;
  };

  // The favicon request names at most this many sites: the web card shows eight.
  static constexpr std::size_t faviconHosts = 8;

  // `wallNow` is the wall clock (seconds since 1970); the selected day starts as the
  // local day holding its first reading.
  DashboardModel(SettingsSeams seams, std::function<std::time_t()> wallNow = {});
  ~DashboardModel();
  DashboardModel(const DashboardModel&) = delete;
  DashboardModel& operator=(const DashboardModel&) = delete;

  const std::optional<Today>& today() const { return today_; }
  const std::optional<wire::AllTimeTotals>& allTime() const { return allTime_; }
  const std::optional<std::vector<FocusRun>>& todayFocus() const { return todayFocus_; }
  const std::optional<Attention>& todayAttention() const { return todayAttention_; }
  const std::optional<Web>& todayWeb() const { return todayWeb_; }
  bool isLoading() const { return isLoading_; }
  const LocalDay& selectedDay() const { return selectedDay_; }
  // Read against the wall clock each time, so it turns false after midnight by itself.
  bool isOnToday() const;
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

  // One load of the selected day; `then` runs when it ends (or is superseded).
  void load(bool force, std::function<void()> then = {});
  void refresh(std::function<void()> then = {});
  void goToPreviousDay(std::function<void()> then = {});
  void goToNextDay(std::function<void()> then = {});
  void goToToday(std::function<void()> then = {});

  // The model's records of the daemon's reports.
  static Today todayOf(const wire::DayPresence& presence);

 private:
  struct Load;
  void step(const std::shared_ptr<Load>& load);
  bool current(const Load& load) const;
  void clearPage();
  void moveTo(LocalDay day, std::function<void()> then);
  void changed();

  SettingsDoor door_;
  std::function<std::time_t()> wallNow_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::optional<Today> today_;
  std::optional<wire::AllTimeTotals> allTime_;
  std::optional<std::vector<FocusRun>> todayFocus_;
  std::optional<Attention> todayAttention_;
  std::optional<Web> todayWeb_;
  bool isLoading_ = false;
  LocalDay selectedDay_;
  std::uint64_t newestLoad_ = 0;
  std::function<void()> changed_;
};

}  // namespace quorvan::settings
