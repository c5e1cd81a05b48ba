#include "BenchSearch.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "BenchData.h"
#include "BenchFaces.h"
#include "QuorvanWidgets/AdaptiveGrid.h"
#include "QuorvanWidgets/Hairline.h"
#include "QuorvanWidgets/ShapeFrame.h"
#include "QuorvanWidgets/SymbolView.h"
#include "QuorvanWidgets/TokenField.h"

namespace quorvan::settings {

using namespace bench;
using widgets::ShapeFrame;
using widgets::ShapeStyle;
using widgets::TokenField;

namespace bench {

struct MiniRail::Row {
  CountRow data;
  QLabel* label;
  QLabel* count;
};

namespace {
QWidget* railHairline() {
  auto* line = new widgets::Hairline;
  return padded(line, 0, 5, 0, 5);
}
QWidget* sectionHeader(const QString& title) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(16, 0, 16, 4);
  row->addWidget(label(title, 11, QFont::Normal, Roles::secondary(), w, 0.8));
  row->addStretch(1);
  row->addWidget(new widgets::SymbolView("plus", 11, Roles::tertiary(), w));
  return w;
}
}  // namespace

MiniRail::MiniRail(QWidget* field, bool showScopes, QWidget* parent) : QWidget(parent) {
  setObjectName("rail");
  setFixedSize(250, showScopes ? 400 : 250);
  auto* bed = new ShapeFrame(ShapeStyle{ShapeStyle::Shape::rounded, 9, Roles::controlBackground(), Roles::separator(), 1}, this);
  bed->setGeometry(0, 0, width(), height());
  auto* col = new QVBoxLayout(bed);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(field);
  auto addSection = [this, col](const QString& title, const std::vector<CountRow>& table, bool mono) {
    col->addWidget(railHairline());
    col->addWidget(sectionHeader(title));
    for (const auto& r : table) {
      auto* w = new QWidget;
      w->setObjectName(q(r.label));
      w->setFixedHeight(28);
      auto* h = new QHBoxLayout(w);
      h->setContentsMargins(18, 0, 18, 0);
      auto* name = label(q(r.label), 15, QFont::Normal, Roles::primary(), w, 0, mono);
      auto* count = label(QString::number(r.count), 12, QFont::Normal, Roles::tertiary(), w);
      count->setObjectName("count");
      h->addWidget(name);
      h->addStretch(1);
      h->addWidget(count);
      col->addWidget(w);
      rows_.push_back(std::make_unique<Row>(Row{r, name, count}));
    }
  };
  addSection("MEMORIES", SearchBenchData::rows(), false);
  if (showScopes) addSection("SCOPES", SearchBenchData::scopes(), true);
  col->addStretch(1);
}

MiniRail::~MiniRail() = default;

void MiniRail::setText(const QString& text) {
  const std::string term = text.toStdString();
  for (const auto& r : rows_) {
    const auto n = SearchBenchData::matches(term, r->data);
    r->count->setText(QString::number(n));
    QPalette pal = r->label->palette();
    pal.setColor(QPalette::WindowText, n == 0 ? Roles::tertiary() : Roles::primary());
    r->label->setPalette(pal);
  }
}

QString MiniRail::countOf(const QString& label) const {
  for (const auto& r : rows_)
    if (q(r->data.label) == label) return r->count->text();
  return {};
}

bool MiniRail::dimmed(const QString& label) const {
  for (const auto& r : rows_)
    if (q(r->data.label) == label) return r->label->palette().color(QPalette::WindowText) == Roles::tertiary();
  return false;
}

}  // namespace bench

namespace {

// The bare field: a magnifier and the text, with no box of its own; a candidate's box
// is the field's own style.
widgets::FieldStyle fieldStyle(double padX, double padY, ShapeStyle box) {
  widgets::FieldStyle s;
  s.glassPoints = 13;
  s.fontPoints = 15;
  s.spacing = 8;
  s.padding = QMarginsF(padX, padY, padX, padY);
  s.box = box;
  return s;
}
ShapeStyle roundedBox(double radius, QColor fill, QColor stroke = Qt::transparent, double width = 0) {
  return ShapeStyle{ShapeStyle::Shape::rounded, radius, fill, stroke, width};
}

// A candidate: its field (with whatever stands around it) on a rail of its own.
QWidget* candidate(const char* name, TokenField* field, QWidget* top, bool scopes = false) {
  field->setObjectName("box");
  auto* rail = new MiniRail(top, scopes);
  field->onTextChanged([rail](const QString& t) { rail->setText(t); });
  auto* holder = new QWidget;
  holder->setObjectName(name);
  auto* l = new QVBoxLayout(holder);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(rail, 0, Qt::AlignLeft);
  return holder;
}

QWidget* boxed(const char* name, double padX, double padY, ShapeStyle box, double outX, double outTop, double outBottom,
               const QString& placeholder = "Search") {
  auto* f = new TokenField(placeholder, fieldStyle(padX, padY, box));
  return candidate(name, f, padded(f, outX, outTop, outX, outBottom));
}

QWidget* hairlineField() {
  auto* f = new TokenField("Search", fieldStyle(0, 0, {}));
  auto* col = new QWidget;
  auto* l = new QVBoxLayout(col);
  l->setContentsMargins(0, 22, 0, 0);
  l->setSpacing(10);
  l->addWidget(padded(f, 16, 0, 16, 0));
  l->addWidget(new widgets::Hairline);
  return candidate("S3Hairline", f, col);
}

QWidget* shortcutField() {
  auto* f = new TokenField("Search", fieldStyle(10, 8, roundedBox(7, Roles::primary(0.07))));
  auto* badge = new widgets::FaceButton(rounded(padded({words(QString::fromUtf8("Ctrl+K"), 12, QFont::Normal, Roles::tertiary())}, 0, 5, 2), 4,
                                                Roles::primary(0.08)));
  badge->setObjectName("badge");
  badge->setInteractive(false);
  f->addTrailing(badge);
  return candidate("S6Shortcut", f, padded(f, 12, 20, 12, 14));
}

QWidget* focusRing() {
  auto s = fieldStyle(11, 9, roundedBox(7, Roles::primary(0.07)));
  s.focusStroke = Roles::accent(0.6);
  s.focusStrokeWidth = 2;
  auto* f = new TokenField("Search", s);
  return candidate("S9FocusRing", f, padded(f, 12, 20, 12, 14));
}

QWidget* fieldPlusTotal() {
  auto* f = new TokenField("Search", fieldStyle(11, 9, roundedBox(7, Roles::primary(0.07))));
  auto* col = new QWidget;
  auto* l = new QVBoxLayout(col);
  l->setContentsMargins(12, 20, 12, 14);
  l->setSpacing(7);
  l->addWidget(f);
  auto* total = label("28 memories", 12, QFont::Normal, Roles::tertiary(), col);
  total->setObjectName("total");
  total->setContentsMargins(3, 0, 0, 0);
  l->addWidget(total);
  f->onTextChanged([total](const QString& t) {
    total->setText(t.isEmpty() ? QStringLiteral("28 memories")
                               : QString::number(SearchBenchData::total(t.toStdString())) + " matching");
  });
  return candidate("S10FieldPlusTotal", f, col);
}

QWidget* titlebarStrip() {
  auto* f = new TokenField("Search", fieldStyle(9, 6, roundedBox(6, Roles::primary(0.07))));
  auto* strip = new QWidget;
  auto* l = new QHBoxLayout(strip);
  l->setContentsMargins(14, 14, 14, 12);
  l->setSpacing(8);
  for (auto hue : {Roles::Hue::red, Roles::Hue::yellow, Roles::Hue::green}) {
    auto* dot = new widgets::FaceButton(Face::row({FacePart::dotOf(11, Roles::hue(hue, 0.85))}, 0), strip);
    dot->setInteractive(false);
    l->addWidget(dot);
  }
  l->addSpacing(6);
  l->addWidget(f, 1);
  return candidate("S11Titlebar", f, strip);
}

QWidget* withScopes() {
  auto* f = new TokenField("Search", fieldStyle(11, 9, roundedBox(7, Roles::primary(0.07))));
  return candidate("S12WithScopes", f, padded(f, 12, 20, 12, 14), true);
}

QWidget* cell(int number, const QString& name, const QString& caption, QWidget* content) {
  auto* c = new QWidget;
  c->setObjectName("cell " + QString::number(number));
  auto* col = new QVBoxLayout(c);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  auto* head = new QHBoxLayout;
  head->setSpacing(7);
  head->addWidget(label(QString::number(number), 12, QFont::DemiBold, Roles::tertiary(), c));
  head->addWidget(label(name, 13, QFont::DemiBold, Roles::primary(), c));
  head->addStretch(1);
  col->addLayout(head);
  auto* cap = label(caption, 12, QFont::Normal, Roles::tertiary(), c);
  cap->setWordWrap(true);
  col->addWidget(cap);
  col->addWidget(content);
  col->addStretch(1);
  return c;
}

}  // namespace

SearchBenchRoot::SearchBenchRoot(QWidget* parent) : BenchPage(parent) {
  setObjectName("SearchBenchRoot");
  addHeader("RAIL SEARCH", "Type in any of them. Counts narrow live; zero-match rows dim, never vanish or reorder.", 13, 26);
  auto* gridHolder = new QWidget;
  gridHolder->setObjectName("grid");
  auto* grid = new widgets::AdaptiveGrid(290, 26, 30, gridHolder);
  const auto p07 = Roles::primary(0.07);
  struct Cell {
    const char* name;
    const char* caption;
    QWidget* content;
  };
  const Cell cells[] = {
      {"Classic field", "top air 16", boxed("S1Classic", 10, 7, roundedBox(7, p07), 12, 16, 12)},
      {"Roomy field", "top air 28 \u2014 the breathing-room version", boxed("S2Roomy", 12, 10, roundedBox(8, p07), 14, 28, 18)},
      {"No box, hairline under", "the field is just a line of type", hairlineField()},
      {"Capsule", "fully rounded, softer than the rows below it",
       boxed("S4Capsule", 13, 9, ShapeStyle{ShapeStyle::Shape::capsule, 0, p07, Qt::transparent, 0}, 13, 20, 14)},
      {"Square corners", "4pt radius, utilitarian, closer to a code editor",
       boxed("S5Square", 10, 8, roundedBox(4, Roles::primary(0.08)), 12, 18, 13)},
      {"With Ctrl+K hint", "tells you the shortcut without a tooltip", shortcutField()},
      {"Counting placeholder", "\"Search 28 memories\" \u2014 the scale up front",
       boxed("S7CountingPlaceholder", 11, 9, roundedBox(7, p07), 12, 20, 14, "Search 28 memories")},
      {"Recessed", "an inset well; the field looks carved in",
       boxed("S8Recessed", 11, 9, roundedBox(7, Roles::black(0.16), Roles::black(0.22), 1), 12, 20, 14)},
      {"Accent focus ring", "quiet until you click into it", focusRing()},
      {"Field plus total", "a quiet line under it holding the whole count", fieldPlusTotal()},
      {"In the titlebar strip", "sits beside the traffic lights, rail starts clean", titlebarStrip()},
      {"Scopes too", "counts on the scope tree as well as the types", withScopes()},
  };
  int n = 0;
  for (const Cell& c : cells) grid->addWidget(cell(++n, QString::fromUtf8(c.name), QString::fromUtf8(c.caption), c.content));
  gridHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(gridHolder);
}

}  // namespace quorvan::settings
