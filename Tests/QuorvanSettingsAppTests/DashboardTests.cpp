// The Stats dashboard's model on a manual queue and a fake daemon that answers each
// read for the day it names: the order of the reads and what each fills, the favicon
// read, day moves, and overlapping loads that must never paint another day's figures.
// Then the cards' words and figures as tables.
#include <gtest/gtest.h>

#include <tuple>

#include <mutex>

#include "QuorvanSettingsApp/DashboardFigures.h"
#include "QuorvanSettingsApp/DashboardModel.h"

namespace {

using namespace quorvan;
using namespace quorvan::settings;
using wire::GatewayRequest;
using wire::GatewayResponse;
namespace reply = wire::reply;
using Read = wire::ReadRequest;

// Each day's figures carry the day: one app named after it, active seconds = its
// day of the month × 100, so a figure of the wrong day is visible.
class DayClient final : public wire::QuorvanClient {
 public:
  std::vector<std::string> asked;
  std::vector<GatewayRequest> requests;
  std::set<std::string> failVerbs;
  int sites = 3;
  bool blankSite = false;  // a browser page without an address, counted first
  GatewayResponse send(const GatewayRequest& r) override {
    std::lock_guard<std::mutex> hold(lock_);
    asked.emplace_back(r.verb());
    requests.push_back(r);
    if (failVerbs.count(std::string(r.verb()))) return GatewayResponse::failure("cannot reach Quorvan");
    const auto& read = std::get<Read>(r.value).value;
    if (const auto* p = std::get_if<Read::DayPresence>(&read)) {
      wire::DayPresence d;
      d.day = p->day;
      d.active = dayNumber(p->day) * 100;
      d.apps = {{"Mail", 600, 0, 600, false, {}}, {"Finder", 600, 5, 600, false, {}}, {"Code " + p->day, 900, 7, 900, false, {}},
                {"Firefox", 5000, 1, 5000, true, {}}};
      return reply::Presence{d, std::nullopt};
    }
    if (const auto* a = std::get_if<Read::AllTime>(&read)) {
      wire::AllTimeTotals t;
      t.days = a->force ? 31 : 30;
      t.meetings = 4;
      return reply::AllTime{{t}};
    }
    if (const auto* s = std::get_if<Read::DayStretches>(&read)) {
      wire::DayStretchReport rep;
      rep.day = s->day;
      rep.focus = {{1000, 2000, dayNumber(s->day), {{"Code", 600}}}};
      return reply::Stretches{{rep}};
    }
    if (const auto* a = std::get_if<Read::DayAttention>(&read)) {
      return reply::Attention{{wire::AttentionReport{a->day, dayNumber(a->day), 600, 0, 3}}};
    }
    if (const auto* w = std::get_if<Read::DayWeb>(&read)) {
      wire::WebReport rep{w->day, dayNumber(w->day) * 10, {}};
      if (blankSite) rep.sites.push_back({"", 500});
      for (int i = 0; i < sites; ++i) rep.sites.push_back({"site" + std::to_string(i) + ".org", 100 - i});
      return reply::Web{{rep}};
    }
    if (const auto* f = std::get_if<Read::Favicons>(&read)) {
      std::map<std::string, wire::Bytes> icons;
      for (const auto& h : f->hosts)
        if (h != "site1.org") icons[h] = wire::Bytes::of("png:" + h);
      return reply::Icons{{icons}};
    }
    return GatewayResponse::failure("unexpected");
  }
  static std::int64_t dayNumber(const std::string& day) { return std::stoll(day.substr(8, 2)); }

 private:
  std::mutex lock_;
};

// 9 March 2025, 15:00 local time.
std::time_t march9() {
  std::tm t{};
  t.tm_year = 125;
  t.tm_mon = 2;
  t.tm_mday = 9;
  t.tm_hour = 15;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

struct Rig {
  std::shared_ptr<DayClient> client = std::make_shared<DayClient>();
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::time_t now = march9();
  std::unique_ptr<DashboardModel> model;
  Rig() {
    SettingsSeams s;
    s.client = client;
    s.main = main;
    s.work = work;
    model = std::make_unique<DashboardModel>(s, [this] { return now; });
  }
  void settle() {
    while (work->runAll() + main->runReady() > 0) {
    }
  }
};

TEST(DashboardModel, OneLoadReadsInOrderAndFillsEveryFigure) {
  Rig rig;
  EXPECT_EQ(rig.model->selectedDay().text(), "2025-03-09");
  std::vector<std::string> filled;
  rig.model->onChange([&] {
    const auto& m = *rig.model;
    filled.push_back(std::string(m.today() ? "T" : "") + (m.allTime() ? "A" : "") + (m.todayFocus() ? "F" : "") +
                     (m.todayAttention() ? "N" : "") + (m.todayWeb() ? "W" : "") + (m.isLoading() ? "…" : ""));
  });
  rig.model->load(false);
  rig.settle();
  EXPECT_EQ(rig.client->asked, (std::vector<std::string>{"day_get_hours_by_app", "all_time_get_totals", "day_get_stretches",
                                                         "day_get_attention", "day_get_web", "favicons"}));
  EXPECT_EQ(filled, (std::vector<std::string>{"…", "T…", "TA…", "TAF…", "TAFN…", "TAFNW…", "TAFNW"}));
  const auto& today = *rig.model->today();
  // Most attended first, equal seconds by name: Firefox, then the 900 s app, Finder, Mail.
  ASSERT_EQ(today.apps.size(), 4u);
  EXPECT_EQ(today.apps[1].name, "Code 2025-03-09");
  EXPECT_EQ(today.apps[2].name, "Finder");
  EXPECT_EQ(today.apps[3].name, "Mail");
  EXPECT_EQ(today.attended, 7100);
  EXPECT_EQ(today.unattended, 13);
  EXPECT_EQ(today.active, 900);
  EXPECT_EQ(rig.model->allTime()->days, 30);
  EXPECT_EQ(rig.model->todayFocus()->front().seconds, 9);
  EXPECT_EQ(rig.model->todayAttention()->aiSeconds, 9);
  const auto& web = *rig.model->todayWeb();
  EXPECT_EQ(web.browserSeconds, 90);
  ASSERT_EQ(web.sites.size(), 3u);
  EXPECT_TRUE(web.sites[0].favicon);
  EXPECT_FALSE(web.sites[1].favicon);  // the reply had no icon for it
}

TEST(DashboardModel, FaviconsAreAskedForTheFirstEightSitesOnlyAndNotAtAllWithoutSites) {
  Rig rig;
  rig.client->sites = 12;
  rig.model->load(false);
  rig.settle();
  const auto& last = std::get<Read::Favicons>(std::get<Read>(rig.client->requests.back().value).value);
  ASSERT_EQ(last.hosts.size(), 8u);
  EXPECT_EQ(last.hosts.front(), "site0.org");
  EXPECT_FALSE(rig.model->todayWeb()->sites[8].favicon);
  EXPECT_TRUE(rig.model->todayWeb()->sites[7].favicon);

  Rig none;
  none.client->sites = 0;
  none.model->load(false);
  none.settle();
  EXPECT_EQ(none.client->asked.back(), "day_get_web");
  EXPECT_EQ(none.model->todayWeb()->browserSeconds, 90);
  EXPECT_TRUE(none.model->todayWeb()->sites.empty());

  // A page without an address is no site: no row, no icon asked for it.
  Rig blank;
  blank.client->blankSite = true;
  blank.model->load(false);
  blank.settle();
  ASSERT_EQ(blank.model->todayWeb()->sites.size(), 3u);
  EXPECT_EQ(blank.model->todayWeb()->sites.front().domain, "site0.org");
  const auto& asked = std::get<Read::Favicons>(std::get<Read>(blank.client->requests.back().value).value);
  EXPECT_EQ(asked.hosts, (std::vector<std::string>{"site0.org", "site1.org", "site2.org"}));
}

TEST(DashboardModel, AFailedReadLeavesItsFigureAbsentAndTheLoadGoesOn) {
  Rig rig;
  rig.client->failVerbs = {"day_get_hours_by_app", "favicons"};
  rig.model->load(false);
  rig.settle();
  EXPECT_FALSE(rig.model->today());
  EXPECT_TRUE(rig.model->allTime());
  EXPECT_TRUE(rig.model->todayAttention());
  ASSERT_TRUE(rig.model->todayWeb());
  for (const auto& s : rig.model->todayWeb()->sites) EXPECT_FALSE(s.favicon);
  EXPECT_FALSE(rig.model->isLoading());
}

TEST(DashboardModel, DayMovesAndTheirLimits) {
  Rig rig;
  rig.model->goToNextDay();
  rig.model->goToToday();
  rig.settle();
  EXPECT_TRUE(rig.client->asked.empty());

  rig.model->refresh();
  rig.settle();
  EXPECT_EQ(rig.model->allTime()->days, 31);  // force travels in the all-time read

  // Back over the start of the month, then to the start of February.
  for (int i = 0; i < 9; ++i) rig.model->goToPreviousDay();
  rig.settle();
  EXPECT_EQ(rig.model->selectedDay().text(), "2025-02-28");
  EXPECT_FALSE(rig.model->isOnToday());
  EXPECT_EQ(rig.model->today()->active, 2800);

  // Left open over midnight: the page stays on its day; today moves to the new one.
  rig.model->goToToday();
  rig.settle();
  EXPECT_EQ(rig.model->selectedDay().text(), "2025-03-09");
  rig.now += 24 * 3600;
  EXPECT_FALSE(rig.model->isOnToday());
  rig.model->goToToday();
  rig.settle();
  EXPECT_EQ(rig.model->selectedDay().text(), "2025-03-10");
  EXPECT_EQ(rig.model->today()->active, 1000);
}

TEST(DashboardModel, AnEarlierLoadNeverPaintsOverTheDayNowSelected) {
  Rig rig;
  rig.model->load(false);  // 9 March: its first read is held
  rig.model->goToPreviousDay();
  rig.model->goToPreviousDay();  // 7 March
  // The held reads answer late, for 9 and 8 March, while 7 March is selected.
  while (rig.work->runNext()) {
    rig.main->runReady();
    if (rig.model->today()) {
      EXPECT_EQ(rig.model->today()->active, 700);
    }
    if (rig.model->todayFocus()) {
      EXPECT_EQ(rig.model->todayFocus()->front().seconds, 7);
    }
    if (rig.model->todayWeb()) {
      EXPECT_EQ(rig.model->todayWeb()->browserSeconds, 70);
    }
  }
  rig.settle();
  EXPECT_EQ(rig.model->today()->active, 700);
  EXPECT_EQ(rig.model->todayAttention()->aiSeconds, 7);
  EXPECT_FALSE(rig.model->isLoading());
  // The superseded loads stopped after their first answer: one full load of reads.
  EXPECT_EQ(rig.client->asked.size(), 3u + 5u);
}

TEST(DashboardModel, AttentionRanking) {
  using B = DashboardModel::Attention::Bucket;
  EXPECT_EQ((DashboardModel::Attention{600, 600, 0, 0}.ranked()), (std::vector<B>{B::humans, B::ai, B::scrolling}));
  EXPECT_EQ((DashboardModel::Attention{900, 600, 0, 0}.ranked()), (std::vector<B>{B::ai, B::humans, B::scrolling}));
  EXPECT_EQ((DashboardModel::Attention{600, 600, 1200, 0}.ranked()), (std::vector<B>{B::scrolling, B::humans, B::ai}));
}

TEST(DashboardFigures, DurationsDayPartsAndSizes) {
  for (auto [s, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {59, "0m"}, {60, "1m"}, {3599, "59m"}, {3600, "1h"}, {3659, "1h"}, {3660, "1h 1m"}, {90000, "25h"}}) {
    EXPECT_EQ(dashTime(s), text) << s;
  }
  for (auto [h, words] : std::vector<std::pair<int, std::string>>{{4, "the small hours"}, {5, "early morning"},
                                                                  {11, "late morning"}, {23, "late evening"},
                                                                  {24, "the small hours"}, {-1, "the small hours"}}) {
    EXPECT_EQ(dayPart(h), words) << h;
  }
  for (auto [b, text] : std::vector<std::pair<std::int64_t, std::string>>{{0, "0 MB"},
                                                                          {1, "1 KB"},
                                                                          {524287, "512 KB"},
                                                                          {524288, "1 MB"},
                                                                          {999LL << 20, "999 MB"},
                                                                          {1048051712, "1.0 GB"},
                                                                          {5LL << 30, "5.0 GB"}}) {
    EXPECT_EQ(storageLabel(b), text) << b;
  }
  EXPECT_EQ(groupedNumber(1234567), "1,234,567");
  EXPECT_EQ(heroEyebrow({2025, 3, 7}, false), "FRIDAY MARCH 7 2025");
  EXPECT_EQ(heroEyebrow({2025, 3, 7}, true), "YOUR WORKING DAY");
}

TEST(DashboardFigures, BarsShortNamesAndFloors) {
  using A = DashboardModel::AppShare;
  const auto bars = appBars(std::vector<A>{{"Paper Notes", 7200, false}, {" Big Code Editor ", 3600, false}, {"x", 30, false}}, 4);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0], (AppBar{"Notes", 1.0, "2h"}));
  EXPECT_EQ(bars[1].name, "Big Code Editor");
  EXPECT_DOUBLE_EQ(bars[1].fraction, 0.5);
  EXPECT_EQ(bars[2].label, "<1m");
  EXPECT_TRUE(appBars(std::vector<A>{{"a", 0, false}, {"b", 0, false}}, 4).empty());
  EXPECT_TRUE(appBars(std::vector<A>{{"a", 5, false}}, 0).empty());
  EXPECT_EQ(appBars(std::vector<A>{{" Paper Notes", 5, false}}, 1)[0].name, "Notes");

  using W = DashboardModel::WebSite;
  const auto web = webBars(std::vector<W>{{"a.org", 3661, std::nullopt}, {"b.org", 30, std::nullopt}}, 8);
  EXPECT_EQ(web[0].label, "1h 1m");
  EXPECT_EQ(web[1].label, "<1m");
  EXPECT_NEAR(web[1].fraction, 30.0 / 3661, 1e-9);
}

TEST(DashboardFigures, CardFacesAndTitles) {
  using T = DashboardModel::Today;
  using W = DashboardModel::Web;
  EXPECT_EQ(appsFace(std::nullopt), DayCardFace::loading());
  EXPECT_EQ(appsTitle(std::nullopt), "apps");
  const T browsersOnly{0, 0, 0, {{"Firefox", 5000, true}}};
  EXPECT_EQ(appsFace(browsersOnly), DayCardFace::empty("no app data"));
  EXPECT_EQ(appsTitle(browsersOnly), "apps");
  const T some{0, 0, 0, {{"a", 0, false}, {"b", 30, false}, {"Firefox", 5000, true}}};
  EXPECT_EQ(appsFace(some), DayCardFace::loaded());
  EXPECT_EQ(appsTitle(some), "apps \u00B7 <1m");
  EXPECT_EQ(webFace(W{300, {{"a.org", 0, std::nullopt}}}), DayCardFace::empty("no web data"));
  EXPECT_EQ(webTitle(W{300, {{"a.org", 0, std::nullopt}}}), "web");
  // Never less than the rows under it, nor than its sites' sum: two sites of under a
  // minute each are "<1m" rows under a total that holds both.
  EXPECT_EQ(webTitle(W{0, {{"a.org", 1, std::nullopt}}}), "web \u00B7 <1m");
  EXPECT_EQ(webTitle(W{60, {{"a.org", 400, std::nullopt}, {"b.org", 200, std::nullopt}}}), "web \u00B7 10m");
  const W twoShort{0, {{"a.org", 40, std::nullopt}, {"b.org", 35, std::nullopt}}};
  EXPECT_EQ(webTitle(twoShort), "web \u00B7 1m");
  for (const auto& bar : webBars(twoShort.sites, 8)) EXPECT_EQ(bar.label, "<1m");
  EXPECT_EQ(attentionFace(DashboardModel::Attention{0, 0, 0, 40}), DayCardFace::empty("no attention data"));

  // The working day counts a call the user attended without typing, once where it ran
  // beside another app, and the apps card gives each app the figure the agents' tools
  // give (its attended seconds); a day of typing alone reads as before.
  {
    using P = wire::DayPresence;
    const auto app = [](std::string name, std::vector<std::pair<double, double>> spans, std::int64_t active,
                        bool browser = false) {
      P::App a{std::move(name), 0, 0, active, browser, {}};
      for (auto [from, to] : spans) {
        a.attended += static_cast<std::int64_t>(to - from);
        a.intervals.push_back({from, to, "attended"});
      }
      return a;
    };
    struct Case {
      const char* name;
      std::vector<P::App> apps;
      std::int64_t active;
      std::string total, title, firstBar;
    };
    for (const auto& c : std::vector<Case>{
             {"a five-minute call in front, typed into for two", {app("Zoom", {{0, 360}}, 0), app("Pierpad", {{0, 300}}, 120)},
              120, "6m", "apps \u00B7 6m", "6m"},
             {"an editor, then a call", {app("Editor", {{0, 60}}, 60), app("Zoom", {{100, 400}}, 0)}, 60, "6m",
              "apps \u00B7 6m", "5m"},
             {"typing alone", {app("Editor", {{0, 600}}, 600)}, 600, "10m", "apps \u00B7 10m", "10m"},
             {"a browser's time is the day's, not the apps card's",
              {app("Editor", {{0, 120}}, 120), app("Firefox", {{120, 720}}, 600, true)}, 720, "12m", "apps \u00B7 2m",
              "2m"}}) {
      P presence{"2025-03-09", c.apps, c.active};
      const auto today = DashboardModel::todayOf(presence);
      EXPECT_EQ(heroTotal(today), c.total) << c.name;
      EXPECT_EQ(appsTitle(today), c.title) << c.name;
      const auto bars = appBars(nonBrowserApps(today), 4);
      ASSERT_FALSE(bars.empty()) << c.name;
      EXPECT_EQ(bars.front().label, c.firstBar) << c.name;
    }
  }
  EXPECT_EQ(heroTotal(T{0, 0, 0, {}}), "\u2014");
  EXPECT_EQ(heroTotal(T{0, 90, 90, {}}), "2m");
  EXPECT_EQ(heroSplit(T{0, 90, 90, {}}), (Split{0.5, 0.5}));
  EXPECT_EQ(streakCard(std::nullopt).face, DayCardFace::loading());
  EXPECT_EQ(streakCard(std::vector<DashboardModel::FocusRun>{}).face, DayCardFace::empty("no streak data"));
  const auto s = streakCard(std::vector<DashboardModel::FocusRun>{{5400, {}, static_cast<double>(march9() - 9 * 3600), 0}});
  EXPECT_EQ(s.value, "1h 30m");
  EXPECT_EQ(s.tag, "early morning");
}

TEST(DashboardFigures, AllTimeBand) {
  const auto absent = allTimeEntries(std::nullopt);
  ASSERT_EQ(absent.size(), 5u);
  for (const auto& e : absent) EXPECT_EQ(e.kind, AllTimeEntry::Kind::absent);
  EXPECT_EQ(absent[4].label, "avg CPU");

  wire::AllTimeTotals t;
  t.storageBytes = 10LL << 20;
  t.days = 0;
  t.cpuMs = 1234;
  t.cpuWallMs = 100000;
  auto e = allTimeEntries(t);
  EXPECT_EQ(e[2].kind, AllTimeEntry::Kind::text);
  EXPECT_EQ(e[2].text, "\u2014");
  EXPECT_EQ(e[4].text, "1.2%");
  t.days = 5;
  t.cpuWallMs = 0;
  e = allTimeEntries(t);
  EXPECT_EQ(e[2].text, "2 MB");
  EXPECT_EQ(e[4].kind, AllTimeEntry::Kind::absent);

  // One of a thing is said in the singular, any other count in the plural.
  for (const auto& [n, meetings, days] : std::vector<std::tuple<std::int64_t, std::string, std::string>>{
           {0, "meetings", "days"}, {1, "meeting", "day"}, {2, "meetings", "days"}, {11, "meetings", "days"}}) {
    t.meetings = n;
    t.days = n;
    e = allTimeEntries(t);
    EXPECT_EQ(e[3].label, meetings) << n;
    EXPECT_EQ(e[1].label, days) << n;
    EXPECT_EQ(e[3].sub, "captured");
  }
}

}  // namespace
