#include "BenchWorkbench.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "BenchFaces.h"
#include "BenchPage.h"
#include "QuorvanEditor/SearchPage.h"
#include "QuorvanWidgets/EmphasisLabel.h"
#include "QuorvanWidgets/Hairline.h"
#include "QuorvanWidgets/ShapeFrame.h"
#include "QuorvanWidgets/SymbolView.h"

namespace quorvan::settings {

using namespace bench;
namespace SearchPage = editor::SearchPage;
using widgets::ShapeFrame;
using widgets::ShapeStyle;

namespace {

constexpr const char* kTerm = "quorv";

struct Sample {
  const char* title;
  const char* subtitle;
};
const Sample kSamples[] = {
    {"Quorv ticket board", "ticket \u00B7 /game/tickets"},
    {"WEEKLY planning sync notes", "\u2026the export step writes each board to disk as quorv-boards.html tonight."},
};

QColor colourOf(SearchPage::EmphasisColor c, double opacity) {
  switch (c) {
    case SearchPage::EmphasisColor::none: return {};
    case SearchPage::EmphasisColor::white: return Roles::white(opacity);
    case SearchPage::EmphasisColor::primary: return Roles::primary(opacity);
    case SearchPage::EmphasisColor::accent: return Roles::accent(opacity);
  }
  return {};
}

widgets::EmphasisLabel* emphasisLabel(const char* text, SearchPage::SearchEmphasis style, bool selected, QFont font, QColor ink) {
  const auto marked = SearchPage::emphasized(text, kTerm, style, selected);
  std::vector<widgets::EmphasisSpan> spans;
  for (const auto& r : marked.ranges) {
    widgets::EmphasisSpan s;
    s.start = r.utf16Start;
    s.length = r.utf16Length;
    s.strong = r.strong;
    s.underline = r.underline;
    s.foreground = colourOf(r.foreground, 1.0);
    s.background = colourOf(r.background, r.backgroundOpacity);
    spans.push_back(s);
  }
  return new widgets::EmphasisLabel(QString::fromStdString(marked.text), std::move(spans), std::move(font), ink);
}

QWidget* benchRow(const Sample& sample, SearchPage::SearchEmphasis style, bool selected) {
  auto* row = new ShapeFrame(ShapeStyle{ShapeStyle::Shape::rounded, 6,
                                        selected ? Roles::selectedContentBackground() : QColor(Qt::transparent), Qt::transparent, 0});
  row->setObjectName(selected ? "selected" : "row");
  row->setFixedHeight(30);
  row->setMaximumWidth(560);
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(10, 0, 10, 0);
  h->setSpacing(10);
  auto* glyph = new QWidget(row);
  glyph->setFixedWidth(18);
  auto* g = new QHBoxLayout(glyph);
  g->setContentsMargins(0, 0, 0, 0);
  g->addWidget(new widgets::SymbolView("doc.text.fill", 14, selected ? Roles::white() : Roles::secondary(), glyph), 0, Qt::AlignCenter);
  h->addWidget(glyph);
  auto* title = emphasisLabel(sample.title, style, selected, Roles::font(15, QFont::Medium), selected ? Roles::white() : Roles::primary());
  title->setObjectName("title");
  auto* subtitle = emphasisLabel(sample.subtitle, style, selected, Roles::font(12), selected ? Roles::white(0.75) : Roles::tertiary());
  subtitle->setObjectName("subtitle");
  h->addWidget(title, 0);
  h->addWidget(subtitle, 1);
  return row;
}

}  // namespace

HighlightSheet::HighlightSheet(QWidget* parent) : QWidget(parent) {
  setObjectName("HighlightSheet");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(18);
  col->addWidget(label(QString::fromUtf8("SEARCH MATCH EMPHASIS \u2014 term \u201C") + kTerm + QString::fromUtf8("\u201D, pick by eye"), 11,
                       QFont::DemiBold, Roles::secondary(), this));
  for (const auto style : SearchPage::kAllSearchEmphases) {
    auto* group = new QWidget(this);
    const QString raw = QString::fromStdString(std::string(SearchPage::rawValue(style)));
    group->setObjectName(raw);
    auto* g = new QVBoxLayout(group);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(4);
    auto* name = label(raw.toUpper() + (style == SearchPage::liveEmphasis ? QString::fromUtf8("   \u2190 live") : QString()), 11,
                       QFont::DemiBold, Roles::tertiary(), group);
    name->setObjectName("label");
    g->addWidget(name);
    g->addWidget(benchRow(kSamples[0], style, false));
    g->addWidget(benchRow(kSamples[1], style, true));
    col->addWidget(group);
  }
}

const std::vector<IconSheet::Role>& IconSheet::roles() {
  static const std::vector<Role> all = {
      {"Memories tab \u2014 current: note.text (no .fill twin)",
       {"note.text", "bookmark.fill", "rectangle.stack.fill", "brain", "brain.head.profile", "sparkles", "lightbulb.fill",
        "checkmark.seal.fill", "book.closed.fill", "square.stack.3d.up.fill", "tray.full.fill", "text.book.closed.fill"}},
      {"Filled note/doc cousins (the closest to a solid note.text)",
       {"doc.text.fill", "doc.fill", "note", "text.document.fill", "doc.plaintext.fill", "doc.richtext.fill",
        "list.bullet.rectangle.fill", "text.rectangle.page"}},
      {"Scope \u2014 a place, not a folder",
       {"TEXT:/", "scope", "mappin.and.ellipse", "location.fill", "map.fill", "signpost.right.fill", "tag.fill", "at"}},
      {"Right arrows \u00B7 plain",
       {"arrow.right", "arrow.forward", "chevron.right", "chevron.right.2", "arrowtriangle.right", "arrowtriangle.right.fill",
        "play.fill", "arrow.right.to.line"}},
      {"Right arrows \u00B7 shaped",
       {"arrowshape.right", "arrowshape.right.fill", "arrowshape.turn.up.right", "arrowshape.turn.up.right.fill",
        "arrow.turn.up.right", "arrow.turn.down.right", "arrow.uturn.right", "arrow.right.to.line.compact"}},
      {"Right arrows \u00B7 boxed",
       {"arrow.right.circle", "arrow.right.circle.fill", "arrow.right.square", "arrow.right.square.fill", "chevron.right.circle",
        "chevron.right.circle.fill", "arrow.forward.circle", "arrow.forward.circle.fill"}},
      {"Scope \u2014 arrows & signposts",
       {"signpost.right.fill", "signpost.right.and.left.fill", "arrow.triangle.turn.up.right.diamond.fill",
        "arrow.triangle.branch", "arrow.turn.down.right", "arrowshape.right.fill", "location.north.fill", "paperplane.fill"}},
      {"Global",
       {"globe", "globe.americas.fill", "network", "point.3.connected.trianglepath.dotted", "circle.hexagongrid.fill", "asterisk"}},
      {"Folder", {"folder.fill", "folder", "archivebox.fill", "tray.full.fill", "square.stack.3d.up.fill", "shippingbox.fill"}},
      {"Meetings", {"film.fill", "film.stack.fill", "video.fill", "person.2.fill", "waveform", "play.rectangle.fill", "mic.fill"}},
      {"Moments",
       {"photo.fill", "photo.stack", "photo.on.rectangle.angled", "camera.fill", "square.grid.2x2.fill", "rectangle.stack.fill",
        "sparkles"}},
      {"Stacks \u00B7 fill",
       {"square.stack.fill", "square.stack.3d.up.fill", "square.stack.3d.down.right.fill", "rectangle.stack.fill",
        "photo.stack.fill", "square.3.layers.3d.down.right"}},
      {"Stacks \u00B7 outline",
       {"square.stack", "square.stack.3d.up", "square.stack.3d.down.right", "rectangle.stack", "photo.stack",
        "square.3.layers.3d"}},
  };
  return all;
}

IconSheet::IconSheet(QWidget* parent) : QWidget(parent) {
  setObjectName("IconSheet");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(18);
  for (const Role& role : roles()) {
    auto* block = new QWidget(this);
    block->setObjectName(QString::fromUtf8(role.role));
    auto* b = new QVBoxLayout(block);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(8);
    b->addWidget(label(QString::fromUtf8(role.role).toUpper(), 11, QFont::DemiBold, Roles::secondary(), block));
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(18);
    for (const char* candidate : role.candidates) {
      const QString name = QString::fromUtf8(candidate);
      auto* tile = new QWidget(block);
      tile->setObjectName(name);
      tile->setFixedWidth(104);
      auto* t = new QVBoxLayout(tile);
      t->setContentsMargins(0, 0, 0, 0);
      t->setSpacing(5);
      auto* glyph = new QWidget(tile);
      glyph->setObjectName("glyph");
      glyph->setFixedHeight(26);
      auto* gl = new QHBoxLayout(glyph);
      gl->setContentsMargins(0, 0, 0, 0);
      if (name.startsWith("TEXT:")) {
        gl->addWidget(label(name.mid(5), 22, QFont::Medium, Roles::secondary(), glyph, 0, true), 0, Qt::AlignCenter);
      } else {
        gl->addWidget(new widgets::SymbolView(candidate, 22, Roles::secondary(), glyph), 0, Qt::AlignCenter);
      }
      t->addWidget(glyph);
      auto* caption = label(name, 11, QFont::Normal, Roles::tertiary(), tile);
      caption->setObjectName("caption");
      caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      caption->setWordWrap(true);
      t->addWidget(caption);
      t->addStretch(1);
      tiles->addWidget(tile, 0, Qt::AlignTop);
    }
    tiles->addStretch(1);
    b->addLayout(tiles);
    col->addWidget(block);
  }
}

WorkbenchRoot::WorkbenchRoot(QWidget* parent) : QWidget(parent) {
  setObjectName("WorkbenchRoot");
  setMinimumSize(980, 620);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Roles::windowBackground());
  setPalette(pal);
  setAutoFillBackground(true);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);

  auto* column = new QWidget(this);
  column->setObjectName("components");
  column->setFixedWidth(220);
  QPalette colPal = column->palette();
  colPal.setColor(QPalette::Window, Roles::controlBackground());
  column->setPalette(colPal);
  column->setAutoFillBackground(true);
  auto* c = new QVBoxLayout(column);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(0);
  auto* heading = label("COMPONENTS", 11, QFont::DemiBold, Roles::secondary(), column);
  heading->setContentsMargins(14, 14, 14, 8);
  c->addWidget(heading);
  c->addWidget(new widgets::Hairline(column));
  c->addStretch(1);
  auto* empty = label("No components locked yet", 15, QFont::Normal, Roles::tertiary(), column);
  empty->setObjectName("empty");
  empty->setAlignment(Qt::AlignCenter);
  empty->setWordWrap(true);
  empty->setContentsMargins(14, 0, 14, 0);
  c->addWidget(empty);
  c->addStretch(1);
  h->addWidget(column);
  h->addWidget(new widgets::Hairline(this, Qt::Vertical));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("stage");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* stage = new QWidget;
  stage->setPalette(pal);
  stage->setAutoFillBackground(true);
  auto* s = new QVBoxLayout(stage);
  s->setContentsMargins(0, 0, 0, 0);
  s->setSpacing(0);
  s->addWidget(new HighlightSheet(stage));
  s->addWidget(padded(new widgets::Hairline, 0, 8, 0, 8));
  s->addWidget(new IconSheet(stage));
  s->addStretch(1);
  scroll->setWidget(stage);
  h->addWidget(scroll, 1);
}

}  // namespace quorvan::settings
