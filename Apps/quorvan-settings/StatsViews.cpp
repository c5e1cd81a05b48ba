#include "StatsViews.h"

#include "DaemonBanner.h"

#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "QuorvanWidgets/CountUpLabel.h"
#include "QuorvanWidgets/DashCard.h"
#include "QuorvanWidgets/SegmentBar.h"
#include "QuorvanWidgets/SymbolIcons.h"
#include "QuorvanWidgets/SymbolView.h"
#include "QuorvanWidgets/Theme.h"

namespace quorvan::settings {

using widgets::DashAccents::ai;
using widgets::DashAccents::scroll;
using widgets::DashAccents::you;
using widgets::DashCard;
using widgets::SegmentBar;

namespace {

QString qStats(const std::string& s) { return QString::fromStdString(s); }

QColor primary(QWidget* w, double alpha) {
  QColor c = w->palette().color(QPalette::WindowText);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

QLabel* text(const std::string& s, double points, QColor colour, QWidget* parent, bool semibold = false,
             bool mono = false) {
  auto* l = new QLabel(qStats(s), parent);
  QFont f = l->font();
  f.setPointSizeF(points);
  if (semibold) f.setWeight(QFont::DemiBold);
  if (mono) f.setFamily(QStringLiteral("monospace"));
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, colour);
  l->setPalette(pal);
  return l;
}

// The monospaced section header of the apps, web, attention and usage cards.
QLabel* plainHeader(const std::string& s, QWidget* parent, bool semibold = false) {
  auto* l = text(s, 9, primary(parent, 0.55), parent, semibold, true);
  l->setObjectName(QStringLiteral("header"));
  return l;
}

QWidget* blank(QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setMinimumHeight(16);
  w->setObjectName(QStringLiteral("blank"));
  return w;
}

QWidget* emptyWords(const std::string& words, QWidget* parent) {
  auto* l = text(words, 9.5, primary(parent, 0.25), parent, false, true);
  l->setAlignment(Qt::AlignCenter);
  l->setObjectName(QStringLiteral("empty"));
  return l;
}

QWidget* faceOr(const DayCardFace& face, QWidget* parent, const std::function<QWidget*()>& loaded) {
  switch (face.kind) {
    case DayCardFace::Kind::loading: return blank(parent);
    case DayCardFace::Kind::empty: return emptyWords(face.words, parent);
    case DayCardFace::Kind::loaded: return loaded();
  }
  return blank(parent);
}

QWidget* legendKey(const QColor& colour, const std::string& s, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(7);
  auto* swatch = new QLabel(row);
  QPixmap px(9, 9);
  px.fill(Qt::transparent);
  QPainter p(&px);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colour);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(0, 0, 9, 9), 3, 3);
  p.end();
  swatch->setPixmap(px);
  h->addWidget(swatch);
  h->addWidget(text(s, 10, primary(parent, 0.6), row));
  h->addStretch(1);
  return row;
}

}  // namespace

// What each card last drew, so that a card is rebuilt only when its figures change.
struct StatsWindow::Shown {
  std::optional<std::optional<DashboardModel::Today>> today;
  std::optional<LocalDay> day;
  std::optional<bool> isToday;
  std::optional<std::optional<std::vector<DashboardModel::FocusRun>>> focus;
  std::optional<std::optional<DashboardModel::Attention>> attention;
  std::optional<std::optional<DashboardModel::Web>> web;
  std::optional<std::optional<wire::AllTimeTotals>> allTime;
  std::optional<bool> loading;
  std::optional<std::optional<DashboardModel::Today>> appsToday;
  std::optional<LocalDay> appsDay;
};

StatsWindow::StatsWindow(SettingsSeams seams, std::function<std::time_t()> wallNow)
    : model_(std::make_unique<DashboardModel>(std::move(seams), std::move(wallNow))), shown_(std::make_unique<Shown>()) {
  setWindowTitle(QStringLiteral("Stats"));
  setObjectName(QStringLiteral("stats-window"));
  resize(800, 780);
  // The cards scroll, so a small screen can hold the window.
  setMinimumSize(640, 480);

  auto* outer = new QVBoxLayout(this);
  outer_ = outer;
  outer->setContentsMargins(0, 10, 0, 0);
  auto* nav = new QHBoxLayout();
  nav->setSpacing(10);
  nav->addStretch(1);
  prev_ = new QPushButton(QStringLiteral("\u2039"), this);
  prev_->setObjectName(QStringLiteral("nav-prev"));
  today_ = new QPushButton(QStringLiteral("TODAY"), this);
  today_->setObjectName(QStringLiteral("nav-today"));
  today_->setMinimumWidth(118);
  today_->setToolTip(QStringLiteral("Back to today"));
  today_->setAccessibleName(QStringLiteral("Jump to today"));
  next_ = new QPushButton(QStringLiteral("\u203A"), this);
  next_->setObjectName(QStringLiteral("nav-next"));
  for (auto* b : {prev_, today_, next_}) {
    b->setFlat(true);
    nav->addWidget(b);
  }
  nav->addStretch(1);
  outer->addLayout(nav);
  QObject::connect(prev_, &QPushButton::clicked, this, [this] { model_->goToPreviousDay(); });
  QObject::connect(next_, &QPushButton::clicked, this, [this] { model_->goToNextDay(); });
  QObject::connect(today_, &QPushButton::clicked, this, [this] { model_->goToToday(); });

  auto* area = new QScrollArea(this);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* page = new QWidget(area);
  auto* pageRow = new QHBoxLayout(page);
  pageRow->setContentsMargins(22, 20, 22, 22);
  auto* column = new QWidget(page);
  column->setMaximumWidth(720);
  pageRow->addWidget(column);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(16);

  hero_ = new DashCard(ai(), {1, 0}, false, 190, column);
  hero_->setObjectName(QStringLiteral("hero-card"));
  v->addWidget(hero_);
  auto* row1 = new QHBoxLayout();
  row1->setSpacing(16);
  streak_ = new DashCard(std::nullopt, {0, 0}, true, 132, column);
  streak_->setObjectName(QStringLiteral("streak-card"));
  attention_ = new DashCard(std::nullopt, {0, 0}, true, 132, column);
  attention_->setObjectName(QStringLiteral("attention-card"));
  row1->addWidget(streak_);
  row1->addWidget(attention_);
  v->addLayout(row1);
  auto* row2 = new QHBoxLayout();
  row2->setSpacing(16);
  apps_ = new DashCard(std::nullopt, {0, 0}, true, 168, column);
  apps_->setObjectName(QStringLiteral("apps-card"));
  web_ = new DashCard(std::nullopt, {0, 0}, true, 168, column);
  web_->setObjectName(QStringLiteral("web-card"));
  row2->addWidget(apps_);
  row2->addWidget(web_);
  v->addLayout(row2);
  allTime_ = new DashCard(you(), {0, 0}, false, std::nullopt, column);
  allTime_->setObjectName(QStringLiteral("alltime-card"));
  v->addSpacing(24);
  v->addWidget(allTime_);
  // The privacy line: the lock symbol, then the words in monospace, both faded.
  auto* footer = new QWidget(column);
  footer->setObjectName(QStringLiteral("footer"));
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(0, 0, 0, 0);
  footerRow->setSpacing(8);
  footerRow->addStretch(1);
  footerRow->addWidget(new widgets::SymbolView("lock.fill", 11, primary(column, 0.65), footer));
  footerRow->addWidget(text("Private on this computer. Fully encrypted.", 11 * 0.75, primary(column, 0.65), footer, false,
                            true));
  footerRow->addStretch(1);
  v->addSpacing(4);
  v->addWidget(footer);
  v->addStretch(1);
  area->setWidget(page);
  outer->addWidget(area);

  model_->onChange([this] { render(); });
  render();
}

StatsWindow::~StatsWindow() { model_->onChange({}); }

void StatsWindow::followDaemon(DaemonPulse& pulse) {
  outer_->insertWidget(0, new DaemonBanner(pulse, [this] {
    if (loadedOnce_) model_->load(false);
  }, this));
}

void StatsWindow::present() {
  show();
  raise();
  activateWindow();
}

void StatsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (loadedOnce_) return;
  loadedOnce_ = true;
  // The first appearance loads without emptying the page.
  model_->load(false);
}

void StatsWindow::render() {
  const bool onToday = model_->isOnToday();
  next_->setEnabled(!onToday);
  auto fade = [](QPushButton* b, double o) {
    QPalette pal = b->palette();
    QColor c = pal.color(QPalette::ButtonText);
    c.setAlphaF(static_cast<float>(o));
    pal.setColor(QPalette::ButtonText, c);
    b->setPalette(pal);
  };
  fade(today_, onToday ? 0.4 : 1.0);
  renderHero();
  renderStreak();
  renderAttention();
  renderApps();
  renderWeb();
  renderAllTime();
}

void StatsWindow::renderHero() {
  const auto& today = model_->today();
  const bool isToday = model_->isOnToday();
  if (shown_->today == today && shown_->day == model_->selectedDay() && shown_->isToday == isToday &&
      shown_->loading == model_->isLoading()) {
    return;
  }
  shown_->today = today;
  shown_->day = model_->selectedDay();
  shown_->isToday = isToday;
  shown_->loading = model_->isLoading();
  if (!today) {
    hero_->setContent(blank(hero_));
    return;
  }
  auto* box = new QWidget(hero_);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* top = new QHBoxLayout();
  top->addWidget(plainHeader(heroEyebrow(model_->selectedDay(), isToday), box, !isToday));
  top->addStretch(1);
  if (isToday) {
    auto* refresh = new QPushButton(QStringLiteral("\u21BB"), box);
    refresh->setObjectName(QStringLiteral("refresh"));
    refresh->setFlat(true);
    refresh->setToolTip(QStringLiteral("Refresh"));
    refresh->setAccessibleName(QStringLiteral("Refresh dashboard"));
    refresh->setEnabled(!model_->isLoading());
    QObject::connect(refresh, &QPushButton::clicked, this, [this] { model_->refresh(); });
    top->addWidget(refresh);
  }
  v->addLayout(top);
  // A day with nothing recorded shows its dash faded and light, not as a bold bar.
  const bool nothing = today->you() == 0 && today->unattended == 0;
  auto* total = text(heroTotal(*today), 34, primary(box, nothing ? 0.3 : 1), box, !nothing);
  total->setObjectName(QStringLiteral("hero-total"));
  v->addWidget(total);
  v->addWidget(text("you and your AI, moving things forward", 11, primary(box, 0.6), box));
  if (today->you() != 0 || today->unattended != 0) {
    const auto split = heroSplit(*today);
    auto* bar = new SegmentBar({{split.you, you(), 0.78}, {split.ai, ai(), 1.0, 0.82}}, 14, primary(box, 0.08), box);
    bar->setObjectName(QStringLiteral("hero-split"));
    v->addSpacing(10);
    v->addWidget(bar);
    auto* legend = new QHBoxLayout();
    legend->setSpacing(18);
    auto* mine = legendKey(you(), "You Working \u00B7 " + dashTime(today->you()), box);
    mine->setObjectName(QStringLiteral("legend-you"));
    auto* theirs = legendKey(ai(), "Your AI Unattended \u00B7 " + dashTime(today->unattended), box);
    theirs->setObjectName(QStringLiteral("legend-ai"));
    legend->addWidget(mine);
    legend->addWidget(theirs);
    legend->addStretch(1);
    v->addLayout(legend);
  }
  hero_->setContent(box);
}

void StatsWindow::renderStreak() {
  if (shown_->focus == model_->todayFocus()) return;
  shown_->focus = model_->todayFocus();
  const auto card = streakCard(model_->todayFocus());
  streak_->setContent(faceOr(card.face, streak_, [&]() -> QWidget* {
    auto* box = new QWidget(streak_);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto* value = text(card.value, 22, primary(box, 1), box, true);
    value->setObjectName(QStringLiteral("streak-value"));
    v->addWidget(value);
    v->addWidget(text(std::string(streakLabel), 10, primary(box, 0.6), box));
    if (card.tag && !card.tag->empty()) {
      auto* chip = text(*card.tag, 9, you(), box);
      chip->setObjectName(QStringLiteral("streak-tag"));
      chip->setContentsMargins(9, 4, 9, 4);
      v->addSpacing(10);
      v->addWidget(chip, 0, Qt::AlignLeft);
    }
    return box;
  }));
}

void StatsWindow::renderAttention() {
  if (shown_->attention == model_->todayAttention()) return;
  shown_->attention = model_->todayAttention();
  const auto& a = model_->todayAttention();
  attention_->setContent(faceOr(attentionFace(a), attention_, [&]() -> QWidget* {
    auto* box = new QWidget(attention_);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    v->addWidget(plainHeader("attention", box));
    const auto ranked = a->ranked();
    const std::int64_t total = a->aiSeconds + a->humansSeconds + a->scrollingSeconds;
    const double divisor = total < 2 ? 1.0 : static_cast<double>(total);
    using B = DashboardModel::Attention::Bucket;
    auto colour = [](B b) { return b == B::humans ? you() : b == B::ai ? ai() : widgets::DashAccents::scroll(); };
    std::vector<SegmentBar::Segment> segments;
    for (auto b : ranked) segments.push_back({static_cast<double>(a->seconds(b)) / divisor, colour(b), 0.78});
    auto* bar = new SegmentBar(segments, 2, primary(box, 0.08), box);
    bar->setObjectName(QStringLiteral("attention-bar"));
    v->addWidget(bar);
    int i = 0;
    for (auto b : ranked) {
      auto* line = new QWidget(box);
      line->setObjectName(QStringLiteral("attention-row-%1").arg(i++));
      auto* h = new QHBoxLayout(line);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(7);
      h->addWidget(legendKey(colour(b), attentionWords(b), line), 1);
      if (b == B::scrolling) h->addWidget(text(glancesText(a->scrollingGlances), 9.5, primary(line, 0.6), line));
      h->addWidget(text(dashTime(a->seconds(b)), 10.5, primary(line, 0.85), line));
      // Heard as one line: what the time was spent on, and how long.
      line->setAccessibleName(QString::fromStdString(attentionWords(b) + " " + dashTime(a->seconds(b))));
      v->addWidget(line);
    }
    return box;
  }));
}

void StatsWindow::renderApps() {
  // Keyed by the day too: another day's rows are new rows whose bars grow again.
  if (shown_->appsToday == model_->today() && shown_->appsDay == model_->selectedDay()) return;
  shown_->appsToday = model_->today();
  shown_->appsDay = model_->selectedDay();
  const auto& today = model_->today();
  const auto rows = appBars(nonBrowserApps(today), 4);
  apps_->setContent(faceOr(appsFace(today), apps_, [&]() -> QWidget* {
    auto* box = new QWidget(apps_);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    auto* header = plainHeader(appsTitle(today), box);
    header->setAlignment(Qt::AlignCenter);
    v->addWidget(header);
    if (rows.empty()) v->addWidget(text("\u2014", 11, primary(box, 0.3), box));
    int i = 0;
    for (const auto& r : rows) {
      auto* line = new QWidget(box);
      line->setObjectName(QStringLiteral("apps-row-%1").arg(i++));
      line->setAccessibleName(qStats("App " + r.name + ", " + r.label));
      auto* h = new QHBoxLayout(line);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(12);
      auto* name = text(r.name, 11, primary(line, 0.6), line);
      name->setFixedWidth(74);
      h->addWidget(name);
      h->addWidget(new SegmentBar({{r.fraction, you(), 0.55}}, 8, primary(line, 0.08), line), 1);
      auto* label = text(r.label, 10, primary(line, 0.6), line);
      label->setFixedWidth(52);
      label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      h->addWidget(label);
      v->addWidget(line);
    }
    return box;
  }));
}

void StatsWindow::renderWeb() {
  if (shown_->web == model_->todayWeb()) return;
  shown_->web = model_->todayWeb();
  const auto& web = model_->todayWeb();
  web_->setContent(faceOr(webFace(web), web_, [&]() -> QWidget* {
    auto* box = new QWidget(web_);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    auto* header = plainHeader(webTitle(web), box);
    header->setAlignment(Qt::AlignCenter);
    v->addWidget(header);
    std::optional<std::vector<DashboardModel::WebSite>> sites;
    if (web) sites = web->sites;
    const auto rows = webBars(sites, 8);
    if (rows.empty()) v->addWidget(text("\u2014", 11, primary(box, 0.3), box));
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& r = rows[i];
      auto* entry = new QWidget(box);
      entry->setObjectName(QStringLiteral("web-entry-%1").arg(i));
      entry->setToolTip(qStats(r.domain));
      entry->setAccessibleName(qStats(r.domain + ", " + r.label));
      auto* h = new QHBoxLayout(entry);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(8);
      auto* icon = new QLabel(entry);
      icon->setFixedSize(18, 18);
      QImage image;
      if (r.favicon) image = QImage::fromData(r.favicon->data(), static_cast<int>(r.favicon->size()));
      if (!image.isNull()) {
        icon->setPixmap(QPixmap::fromImage(image.scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        icon->setObjectName(QStringLiteral("favicon"));
      } else {
        // The globe symbol of the icon set: an emoji globe needs a font most desktops lack.
        icon->setPixmap(widgets::SymbolIcons::pixmap("globe", 16, primary(entry, 0.5), Qt::transparent,
                                                     entry->devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        icon->setObjectName(QStringLiteral("globe"));
      }
      h->addWidget(icon);
      // The site by name beside its icon (a missing icon is a plain globe), then its time.
      auto* domain = text(r.domain, 10, primary(entry, 0.85), entry);
      domain->setObjectName(QStringLiteral("domain"));
      domain->setText(domain->fontMetrics().elidedText(qStats(r.domain), Qt::ElideMiddle, 150));
      h->addWidget(domain);
      h->addWidget(text(r.label, 10, primary(entry, 0.6), entry));
      h->addStretch(1);
      grid->addWidget(entry, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    v->addLayout(grid);
    return box;
  }));
}

void StatsWindow::renderAllTime() {
  if (shown_->allTime == model_->allTime()) return;
  shown_->allTime = model_->allTime();
  auto* box = new QWidget(allTime_);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  v->addWidget(plainHeader("usage", box));
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  int i = 0;
  for (const auto& e : allTimeEntries(model_->allTime())) {
    if (i > 0) {
      auto* divider = new QFrame(box);
      divider->setFrameShape(QFrame::VLine);
      divider->setFixedHeight(40);
      row->addWidget(divider);
    }
    auto* col = new QWidget(box);
    col->setObjectName(QStringLiteral("alltime-%1").arg(i++));
    auto* c = new QVBoxLayout(col);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(3);
    QLabel* figure = nullptr;
    switch (e.kind) {
      case AllTimeEntry::Kind::absent: figure = text("\u2014", 17, primary(col, 0.3), col); break;
      case AllTimeEntry::Kind::text: figure = text(e.text, 17, primary(col, 0.72), col); break;
      case AllTimeEntry::Kind::count: {
        auto* count = new widgets::CountUpLabel(e.count, "", [](std::int64_t n) { return groupedNumber(n); }, col);
        QFont f = count->font();
        f.setPointSizeF(17);
        count->setFont(f);
        figure = count;
        break;
      }
    }
    figure->setObjectName(QStringLiteral("figure"));
    c->addWidget(figure);
    c->addWidget(text(e.label, 8.5, primary(col, 0.6), col));
    c->addWidget(text(e.sub, 7.5, primary(col, 0.4), col, false, true));
    row->addWidget(col, 1);
  }
  v->addLayout(row);
  allTime_->setContent(box);
}

}  // namespace quorvan::settings
