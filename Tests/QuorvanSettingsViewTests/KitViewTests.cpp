// The kit's symbols, marks, type scale and masthead, and the settings app's pane table,
// brand art and app-icon cache, offscreen. Symbols: every name the icon set stands for
// draws from the set; an unknown name draws the missing-symbol mark, never nothing and
// never a crash.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <fstream>

#include "AppIcons.h"
#include "BrandArt.h"
#include "QuorvanSettingsApp/SettingsPanes.h"
#include "QuorvanWidgets/IconSet.h"
#include "QuorvanWidgets/Marks.h"
#include "QuorvanWidgets/Masthead.h"
#include "QuorvanWidgets/PebbleIcon.h"
#include "QuorvanWidgets/SymbolIcons.h"
#include "QuorvanWidgets/TypeScale.h"

namespace {

using namespace quorvan;
using namespace quorvan::widgets;

int inkedPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return n;
}

TEST(SymbolIcons, EveryIconSetEntryDrawsFromTheSet) {
  ASSERT_FALSE(IconSet::drawings().empty());
  for (const auto& [name, svg] : IconSet::drawings()) {
    const std::string symbol(name);
    EXPECT_EQ(SymbolIcons::source(symbol), SymbolIcons::Source::iconSet) << symbol;
    const auto text = SymbolIcons::svg(symbol, QColor(0x12, 0x34, 0x56), Qt::white);
    ASSERT_TRUE(text) << symbol;
    // The ink is filled in; nothing is left for the renderer to resolve.
    EXPECT_EQ(text->find("currentColor"), std::string::npos) << symbol;
    EXPECT_NE(text->find("#123456"), std::string::npos) << symbol;
    EXPECT_GT(inkedPixels(SymbolIcons::pixmap(symbol, 24, Qt::black, Qt::white).toImage()), 20) << symbol;
  }
  // The symbols the apps ask for by name are all in the set.
  for (const char* symbol : {"chart.bar.xaxis", "gearshape.fill", "arrow.down.circle", "lock.shield.fill", "hand.raised.fill",
                             "bolt.fill", "cpu.fill", "key.fill", "globe", "app.fill", "minus.circle.fill",
                             "eye.slash.fill", "nosign", "terminal"}) {
    EXPECT_EQ(SymbolIcons::source(symbol), SymbolIcons::Source::iconSet) << symbol;
  }
  // A symbol the set has no counterpart of keeps the kit's own drawing.
  EXPECT_EQ(SymbolIcons::source("arrow.triangle.turn.up.right.diamond.fill"), SymbolIcons::Source::ownDrawing);
}

TEST(SymbolIcons, AnUnknownNameDrawsTheMissingMark) {
  const QImage mark = SymbolIcons::pixmap("no.such.symbol", 24, Qt::black, Qt::white).toImage();
  for (const std::string& name : {std::string("no.such.symbol"), std::string(), std::string("../../etc/passwd"),
                                 std::string(4000, 'x'), std::string("quorvan.start")}) {
    EXPECT_FALSE(SymbolIcons::known(name));
    EXPECT_EQ(SymbolIcons::source(name), SymbolIcons::Source::missing);
    EXPECT_FALSE(SymbolIcons::svg(name, Qt::black, Qt::white));
    const QImage drawn = SymbolIcons::pixmap(name, 24, Qt::black, Qt::white).toImage();
    EXPECT_GT(inkedPixels(drawn), 20) << "a gap must be seen";
    EXPECT_EQ(drawn, mark);
  }
  // Painting into nothing, or into an empty box, is harmless.
  QImage empty(1, 1, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&empty);
  SymbolIcons::paint(p, QRectF(0, 0, 0, 0), "no.such.symbol", Qt::black, Qt::white);
  SymbolIcons::paint(p, QRectF(0, 0, -5, 3), "gearshape.fill", Qt::black, Qt::white);
}

TEST(MenuGlyph, DimmedSymbolsAreHalfTheInkAndUnknownOnesStillShow) {
  for (const char* symbol : {"chart.bar.xaxis", "gearshape.fill", "arrow.down.circle", "no.such.symbol"}) {
    const QIcon icon = MenuGlyph::dimmed(symbol, Qt::black);
    ASSERT_FALSE(icon.isNull()) << symbol;
    const QImage image = icon.pixmap(QSize(13, 13), 2.0).toImage();
    int strongest = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
    }
    EXPECT_GT(strongest, 60) << symbol;
    EXPECT_LE(strongest, 130) << symbol;
  }
}

TEST(TypeScale, HeroGlyphSizesAndFonts) {
  const std::vector<std::pair<const char*, double>> table{
      {"record.circle.fill", 25}, {"circle.lefthalf.filled", 23.5}, {"eye.slash.fill", 18}, {"nosign", 20},
      {"lock.shield.fill", 24.5}, {"cpu.fill", 24},  {"sparkles", 21.5}, {"key.fill", 19.5},
      {"rectangle.stack.fill", 21.5}, {"bolt.fill", 21.5}, {"hand.raised.fill", 24}, {"", 24}, {"KEY.FILL", 24}};
  for (const auto& [symbol, size] : table) EXPECT_EQ(TypeScale::heroGlyph(symbol), size) << symbol;
  const QFont mono = TypeScale::font(TypeScale::Role::mono);
  // Checked by what a reader sees, glyphs of one width: fontconfig leaves the spacing
  // flag out of some monospaced faces (Noto Sans Mono), so QFontInfo::fixedPitch() can
  // say false of a font whose every glyph has the same advance.
  const QFontMetricsF metrics(mono);
  const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
  EXPECT_GT(advance, 0);
  for (const char* glyphs : {"i", "l", "W", "0", ".", " ", "m"})
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QString::fromLatin1(glyphs)), advance)
        << glyphs << " in " << QFontInfo(mono).family().toStdString();
  EXPECT_DOUBLE_EQ(mono.pointSizeF(), 15 * 0.75);
  EXPECT_EQ(mono.weight(), QFont::Normal);
  const QFont hero = TypeScale::font(TypeScale::Role::hero);
  EXPECT_EQ(hero.weight(), QFont::DemiBold);
  EXPECT_DOUBLE_EQ(hero.pointSizeF(), 17 * 0.75);
  EXPECT_EQ(TypeScale::font(TypeScale::Role::masthead).weight(), QFont::DemiBold);
  EXPECT_EQ(TypeScale::font(TypeScale::Role::body).weight(), QFont::Normal);
}

TEST(Marks, EyeOutlineAndStartMarkFollowTheirRectangles) {
  const QPainterPath eye = Marks::eyeOutline(QRectF(0, 0, 21, 13));
  EXPECT_EQ(eye.elementAt(0), QPointF(0, 6.5));
  EXPECT_EQ(eye.currentPosition(), QPointF(0, 6.5));
  bool reachesRight = false;
  for (int i = 0; i < eye.elementCount(); ++i) reachesRight |= QPointF(eye.elementAt(i)) == QPointF(21, 6.5);
  EXPECT_TRUE(reachesRight);
  // The lids peak just outside the rectangle: 0.025 of its height.
  EXPECT_NEAR(eye.boundingRect().top(), -0.025 * 13, 0.05);
  EXPECT_NEAR(eye.boundingRect().bottom(), 13 + 0.025 * 13, 0.05);

  // Only the size counts: the bar from 0.1 w and the triangle's tip at 0.94 w.
  const QPainterPath mark = Marks::startMark(QSizeF(100, 50));
  EXPECT_NEAR(mark.boundingRect().left(), 10, 0.01);
  EXPECT_NEAR(mark.boundingRect().right(), 94, 0.01);
  EXPECT_NEAR(mark.boundingRect().top(), 0.14 * 50, 0.01);
  EXPECT_TRUE(mark.contains(QPointF(17, 25)));   // in the bar
  EXPECT_FALSE(mark.contains(QPointF(32, 25)));  // between bar and triangle
  EXPECT_TRUE(mark.contains(QPointF(60, 25)));   // in the triangle

  // The solid eye fills its pupil; the dashed one leaves the middle empty.
  for (bool dashed : {false, true}) {
    QImage image(42, 26, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(2, 2);
    Marks::paintEye(p, QRectF(0, 0, 21, 13), dashed, Qt::white);
    p.end();
    EXPECT_EQ(qAlpha(image.pixel(21, 13)) > 200, !dashed) << dashed;
    EXPECT_GT(inkedPixels(image), 60);
  }
}

TEST(Masthead, TileTitleAndSubtitle) {
  const std::vector<std::pair<std::string, double>> sides{
      {"bolt.fill", 21.5 * 64 / 46}, {"hand.raised.fill", 24.0 * 64 / 46}, {"quorvan.start", 24.0 * 64 / 46}};
  for (const auto& [symbol, side] : sides) EXPECT_DOUBLE_EQ(Masthead::glyphSide(symbol), side) << symbol;

  Masthead bare("hand.raised.fill", Qt::red, Qt::red, QStringLiteral("Choose what gets remembered"), QString());
  EXPECT_EQ(bare.subtitleLabel(), nullptr);
  EXPECT_EQ(bare.titleLabel()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  EXPECT_EQ(bare.tileView()->size(), QSize(64, 64));

  Masthead full("quorvan.start", QColor(0x57, 0xbd, 0x69), QColor(0x36, 0x85, 0x47),
                QStringLiteral("A title long enough to wrap over more than one line in a narrow pane of the window"),
                QString(60, QChar('w')) + QStringLiteral(" and more words to wrap"));
  full.resize(900, 300);
  full.show();
  ASSERT_NE(full.subtitleLabel(), nullptr);
  QApplication::processEvents();
  EXPECT_LE(full.subtitleLabel()->width(), 420);
  // Every wrapped line of the subtitle has room.
  EXPECT_GE(full.subtitleLabel()->height(), full.subtitleLabel()->heightForWidth(full.subtitleLabel()->width()));
  EXPECT_GT(full.subtitleLabel()->height(), full.subtitleLabel()->fontMetrics().height() * 1.5);
  // The start mark is drawn (white) on the tile, not a missing symbol.
  const QImage tile = full.tileView()->grab().toImage();
  EXPECT_EQ(QColor(tile.pixel(QPoint(32, 32) * tile.devicePixelRatio())).lightness() > 200, true);
  QDir().mkpath(QStringLiteral(QUORVAN_VIEW_SHOTS));
  full.grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/kit-masthead.png"));
}

TEST(SettingsPanes, TableGroupsAndTitles) {
  using settings::Pane;
  namespace Panes = settings::Panes;
  EXPECT_EQ(Panes::all(), (std::vector<Pane>{Pane::privacy, Pane::recording, Pane::connected, Pane::classifier,
                                             Pane::recovery}));
  EXPECT_EQ(Panes::groups(), (std::vector<std::vector<Pane>>{{Pane::privacy, Pane::connected, Pane::recording},
                                                             {Pane::classifier, Pane::recovery}}));
  EXPECT_EQ(Panes::fromTitle("General"), Pane::privacy);
  EXPECT_EQ(Panes::fromTitle("privacy"), std::nullopt);
  EXPECT_EQ(Panes::fromTitle(""), std::nullopt);
  for (Pane p : Panes::all()) {
    EXPECT_EQ(Panes::fromTitle(Panes::look(p).title), p);
    EXPECT_EQ(SymbolIcons::source(Panes::look(p).symbol), SymbolIcons::Source::iconSet) << Panes::look(p).symbol;
  }
  EXPECT_EQ(Panes::look(Pane::connected).top, settings::ConnectedAppsTile::top);
  EXPECT_EQ(Panes::look(Pane::connected).bottom, settings::ConnectedAppsTile::bottom);
  // The tile runs from the lighter green down to the darker one.
  EXPECT_GT(settings::ConnectedAppsTile::top.green, settings::ConnectedAppsTile::bottom.green);
}

TEST(BrandArt, CatalogueTemplatesAndMissingArt) {
  namespace BA = settings::BrandArt;
  for (const auto& [id, asset] : std::vector<std::pair<std::string, std::string>>{
           {"claude-code", "claude"}, {"codex", "codex"}, {"cursor", "cursor"}, {"opencode", "opencode"}}) {
    EXPECT_EQ(BA::asset(id), asset);
  }
  EXPECT_EQ(BA::asset("claude"), std::nullopt);
  EXPECT_EQ(BA::asset(""), std::nullopt);

  QTemporaryDir dir;
  const std::string bundle = dir.path().toStdString();
  std::ofstream(bundle + "/tinted.svg")
      << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><circle cx='12' cy='12' r='9' fill='currentColor'/></svg>";
  std::ofstream(bundle + "/coloured.svg")
      << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 12'><rect width='24' height='12' fill='#ff0000'/></svg>";
  std::ofstream(bundle + "/broken.svg") << "<svg this is not";
  const auto tinted = BA::image("tinted", bundle);
  ASSERT_TRUE(tinted);
  EXPECT_TRUE(tinted->templated);
  const auto coloured = BA::image("coloured", bundle);
  ASSERT_TRUE(coloured);
  EXPECT_FALSE(coloured->templated);
  EXPECT_FALSE(BA::image("broken", bundle));
  EXPECT_FALSE(BA::image("absent", bundle));
  EXPECT_FALSE(BA::image("tinted", std::nullopt));
  EXPECT_FALSE(BA::image("../tinted", bundle));
  // A template takes the ink; a coloured mark keeps its colours, fitted with its aspect.
  const QImage green = BA::render(*tinted, 24, Qt::green).toImage();
  EXPECT_EQ(QColor(green.pixel(12, 12)), QColor(Qt::green));
  const QImage red = BA::render(*coloured, 24, Qt::green).toImage();
  EXPECT_EQ(QColor(red.pixel(12, 12)), QColor(Qt::red));
  EXPECT_EQ(qAlpha(red.pixel(12, 2)), 0);  // letterboxed above the 2:1 picture
  // The marks the app ships: each loads and is drawn in the colour around it.
  for (const char* name : {"claude", "codex", "cursor", "opencode"}) {
    const auto mark = BA::image(name, std::string(QUORVAN_SETTINGS_BUNDLE));
    ASSERT_TRUE(mark) << name;
    EXPECT_TRUE(mark->templated) << name;
    EXPECT_GT(inkedPixels(BA::render(*mark, 23, Qt::black).toImage()), 30) << name;
  }
  EXPECT_TRUE(std::ifstream(std::string(QUORVAN_SETTINGS_BUNDLE) + "/terms.html").good());
  // A connector with no catalogue entry shows its symbol.
  EXPECT_GT(inkedPixels(BA::rowIcon("no-such-agent", "terminal", 19, Qt::black).toImage()), 20);
}

TEST(AppIconCache, KeepsFoundIconsAndAsksAgainAfterAMiss) {
  std::map<std::string, int> asked;
  bool installed = false;
  settings::AppIconCache cache([&](const std::string& id) -> std::optional<QPixmap> {
    ++asked[id];
    if (id == "late.app" && !installed) return std::nullopt;
    if (id == "empty.app") return QPixmap();
    QPixmap p(16, 16);
    p.fill(Qt::blue);
    return p;
  });
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(cache.icon("firefox"));
    EXPECT_FALSE(cache.icon("late.app"));
    EXPECT_FALSE(cache.icon("empty.app"));
  }
  EXPECT_EQ(asked["firefox"], 1);
  EXPECT_EQ(asked["late.app"], 3);
  EXPECT_EQ(asked["empty.app"], 3);
  installed = true;
  EXPECT_TRUE(cache.icon("late.app"));
  EXPECT_TRUE(cache.icon("late.app"));
  EXPECT_EQ(asked["late.app"], 4);
  EXPECT_EQ(cache.size(), 2u);

  // Over desktop entries: an id no entry carries, an entry with no icon, a missing file.
  const std::vector<settings::DesktopApp> apps{{"noicon", "No Icon", ""}, {"gone", "Gone", "/no/such/icon.png"}};
  for (const char* id : {"absent", "noicon", "gone"}) EXPECT_FALSE(settings::AppIcons::fromEntries(apps, id, 1.0)) << id;
  QTemporaryDir dir;
  const QString file = dir.path() + "/icon.png";
  QImage square(32, 32, QImage::Format_ARGB32);
  square.fill(Qt::darkCyan);
  ASSERT_TRUE(square.save(file));
  const auto found = settings::AppIcons::fromEntries({{"ledger", "Ledger", file.toStdString()}}, "ledger", 1.0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), QSize(16, 16));
}

}  // namespace
