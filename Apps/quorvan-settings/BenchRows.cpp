#include "BenchRows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "BenchData.h"
#include "BenchFaces.h"
#include "QuorvanWidgets/Hairline.h"
#include "QuorvanWidgets/NumberPager.h"
#include "QuorvanWidgets/ShapeFrame.h"
#include "QuorvanWidgets/TokenField.h"

namespace quorvan::settings {

using namespace bench;
using widgets::FaceButton;
using widgets::RunsLabel;
using widgets::ShapeFrame;
using widgets::ShapeStyle;
using widgets::TextRun;

namespace bench {

std::vector<TextRun> highlighted(const QString& rawText, const QString& rawTerm, const QColor& tint) {
  // Canonically equivalent spellings compare equal: both sides are composed first.
  const QString text = rawText.normalized(QString::NormalizationForm_C);
  const QString term = rawTerm.normalized(QString::NormalizationForm_C);
  if (term.isEmpty()) return {TextRun{text}};
  std::vector<TextRun> runs;
  qsizetype from = 0;
  for (;;) {
    const qsizetype at = text.indexOf(term, from, Qt::CaseInsensitive);
    if (at < 0) break;
    runs.push_back(TextRun{text.mid(from, at - from)});
    TextRun hit{text.mid(at, term.size())};
    hit.bold = true;
    hit.colour = tint;
    runs.push_back(hit);
    from = at + term.size();
  }
  runs.push_back(TextRun{text.mid(from)});
  return runs;
}

bool rowMatches(const QString& title, const QString& snippet, const QString& term) {
  if (term.isEmpty()) return true;
  const QString t = term.normalized(QString::NormalizationForm_C);
  return snippet.normalized(QString::NormalizationForm_C).contains(t, Qt::CaseInsensitive) ||
         title.normalized(QString::NormalizationForm_C).contains(t, Qt::CaseInsensitive);
}

}  // namespace bench

namespace {

QWidget* box(QBoxLayout::Direction direction, int spacing, QMargins margins = {}, QWidget* holder = nullptr) {
  auto* w = holder ? holder : new QWidget;
  auto* layout = new QBoxLayout(direction, w);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  return w;
}
QBoxLayout* lay(QWidget* w) { return static_cast<QBoxLayout*>(w->layout()); }

FaceButton* filterChip(const FilterPair& f) {
  auto* chip = new FaceButton(capsule(padded({words(q(f.key), 12, QFont::Normal, Roles::tertiary()),
                                              words(q(f.value), 12, QFont::Normal, Roles::secondary())},
                                             5, 9, 4),
                                      Roles::primary(0.07)));
  chip->setObjectName("chip " + q(f.key));
  chip->setInteractive(false);
  return chip;
}
QLabel* scopeText(const std::string& scope) { return label(q(scope), 13, QFont::Normal, Roles::tertiary(), nullptr, 0, true); }
QLabel* dayText(const std::string& day, double points) { return label(q(day), points, QFont::Normal, Roles::tertiary()); }
QLabel* dayColumn(const std::string& day, bool topPad) {
  auto* d = dayText(day, 14);
  d->setFixedWidth(56);
  d->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (topPad) d->setContentsMargins(0, 2, 0, 0);
  return d;
}
RunsLabel* title(const BenchMemory& m, int lines, const QString& term = {}, QFont::Weight weight = QFont::Normal) {
  auto* t = new RunsLabel(highlighted(q(m.title), term, Roles::accent()), Roles::font(17, weight), Roles::primary(), lines);
  t->setObjectName("title");
  return t;
}
RunsLabel* snippet(const BenchMemory& m, const QString& term) {
  auto* s = new RunsLabel(highlighted(q(m.snippet), term, Roles::accent()), Roles::font(15), Roles::secondary(), 2);
  s->setObjectName("snippet");
  return s;
}
void addStretch(QBoxLayout* l, int minimum) {
  if (minimum > 0) l->addSpacing(minimum);
  l->addStretch(1);
}
QWidget* metaLine(const BenchMemory& m, bool withDay, int topPad = 0) {
  auto* line = box(QBoxLayout::LeftToRight, 9, {0, topPad, 0, 0});
  line->setObjectName("meta");
  lay(line)->addWidget(scopeText(m.scope));
  for (const auto& f : m.filters) lay(line)->addWidget(filterChip(f));
  if (withDay) {
    addStretch(lay(line), 12);
    lay(line)->addWidget(dayText(m.day, 13));
  } else {
    lay(line)->addStretch(1);
  }
  return line;
}
ShapeFrame* card(double fillAlpha, bool outlined) {
  auto* c = new ShapeFrame(outlined ? ShapeStyle{ShapeStyle::Shape::rounded, 11, Qt::transparent, Roles::separator(), 1}
                                    : ShapeStyle{ShapeStyle::Shape::rounded, 11, Roles::primary(fillAlpha), Qt::transparent, 0});
  c->setObjectName("card");
  c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return c;
}
QWidget* list(int spacing) {
  auto* l = box(QBoxLayout::TopToBottom, spacing);
  l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return l;
}

// --- soft cards ---------------------------------------------------------------------------

enum class CardKind { metaUnder, dateTopRight, outlined };

QWidget* cards(const char* name, CardKind kind) {
  auto* l = list(9);
  l->setObjectName(name);
  for (const auto& m : RowsBenchData::memories()) {
    auto* c = card(0.05, kind == CardKind::outlined);
    box(QBoxLayout::TopToBottom, kind == CardKind::dateTopRight ? 11 : 9, {16, 16, 16, 16}, c);
    if (kind == CardKind::dateTopRight) {
      auto* top = box(QBoxLayout::LeftToRight, 16);
      lay(top)->addWidget(title(m, 2), 1, Qt::AlignTop);
      lay(top)->addWidget(dayText(m.day, 13), 0, Qt::AlignTop);
      lay(c)->addWidget(top);
      auto* foot = box(QBoxLayout::LeftToRight, 9);
      foot->setObjectName("meta");
      for (const auto& f : m.filters) lay(foot)->addWidget(filterChip(f));
      addStretch(lay(foot), 12);
      lay(foot)->addWidget(scopeText(m.scope));
      lay(c)->addWidget(foot);
    } else {
      lay(c)->addWidget(title(m, 2));
      lay(c)->addWidget(metaLine(m, true));
    }
    lay(l)->addWidget(c);
  }
  return l;
}

QWidget* twoAcross() {
  auto* grid = new QWidget;
  grid->setObjectName("A4");
  grid->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* g = new QGridLayout(grid);
  g->setContentsMargins(0, 0, 0, 0);
  g->setHorizontalSpacing(9);
  g->setVerticalSpacing(9);
  g->setColumnStretch(0, 1);
  g->setColumnStretch(1, 1);
  g->setColumnMinimumWidth(0, 10);
  g->setColumnMinimumWidth(1, 10);
  int i = 0;
  for (const auto& m : RowsBenchData::memories()) {
    auto* c = card(0.05, false);
    c->setFixedHeight(162);
    box(QBoxLayout::TopToBottom, 10, {16, 16, 16, 16}, c);
    lay(c)->addWidget(title(m, 3));
    lay(c)->addStretch(1);
    auto* foot = box(QBoxLayout::LeftToRight, 7);
    foot->setObjectName("meta");
    if (!m.filters.empty()) lay(foot)->addWidget(filterChip(m.filters.front()));
    addStretch(lay(foot), 6);
    lay(foot)->addWidget(dayText(m.day, 13));
    lay(c)->addWidget(foot);
    lay(c)->addWidget(scopeText(m.scope));
    g->addWidget(c, i / 2, i % 2, Qt::AlignTop);
    ++i;
  }
  return grid;
}

// --- leading date -------------------------------------------------------------------------

enum class DateKind { chips, words, rule, scopeColumn };

QWidget* dated(const char* name, DateKind kind) {
  auto* l = list(0);
  l->setObjectName(name);
  int i = 0;
  for (const auto& m : RowsBenchData::memories()) {
    if (kind != DateKind::rule && i++ > 0) lay(l)->addWidget(new widgets::Hairline);
    auto* r = box(QBoxLayout::LeftToRight, 20, {0, kind == DateKind::rule ? 14 : 15, 0, kind == DateKind::rule ? 14 : 15});
    r->setObjectName("row");
    if (kind == DateKind::rule) {
      // One line: date, title, a space, the first chip and the scope at the end.
      lay(r)->addWidget(dayColumn(m.day, false), 0, Qt::AlignTop);
      lay(r)->addWidget(title(m, 2, {}, QFont::Light), 1, Qt::AlignTop);
      lay(r)->addSpacing(16 - 20);
      if (!m.filters.empty()) lay(r)->addWidget(filterChip(m.filters.front()), 0, Qt::AlignTop);
      lay(r)->addWidget(scopeText(m.scope), 0, Qt::AlignTop);
      lay(l)->addWidget(r);
      lay(l)->addWidget(new widgets::Hairline);
      continue;
    }
    lay(r)->addWidget(dayColumn(m.day, true), 0, Qt::AlignTop);
    auto* body = box(QBoxLayout::TopToBottom, kind == DateKind::words ? 6 : 9);
    body->layout()->addWidget(title(m, 2));
    if (kind == DateKind::words) {
      auto* meta = box(QBoxLayout::LeftToRight, 14);
      meta->setObjectName("meta");
      lay(meta)->addWidget(scopeText(m.scope));
      if (!m.filters.empty()) {
        auto* w = label(q(filterWords(m.filters)), 13, QFont::Normal, Roles::tertiary());
        w->setObjectName("words");
        lay(meta)->addWidget(w);
      }
      lay(meta)->addStretch(1);
      body->layout()->addWidget(meta);
    } else if (kind == DateKind::scopeColumn) {
      auto* meta = box(QBoxLayout::LeftToRight, 8);
      meta->setObjectName("meta");
      for (const auto& f : m.filters) lay(meta)->addWidget(filterChip(f));
      lay(meta)->addStretch(1);
      body->layout()->addWidget(meta);
    } else {
      body->layout()->addWidget(metaLine(m, false));
    }
    lay(r)->addWidget(body, 1);
    if (kind == DateKind::scopeColumn) {
      lay(r)->addSpacing(16 - 20);
      auto* s = scopeText(m.scope);
      s->setFixedWidth(110);
      s->setAlignment(Qt::AlignRight | Qt::AlignTop);
      s->setContentsMargins(0, 3, 0, 0);
      lay(r)->addWidget(s, 0, Qt::AlignTop);
    }
    lay(l)->addWidget(r);
  }
  return l;
}

}  // namespace

// --- search rows ----------------------------------------------------------------------------

// One of the search candidates, drawn again from the term on every change.
class RowsBenchRoot::SearchRows final : public QWidget {
 public:
  enum class Kind { cards, leadingDate, titleOnly };
  SearchRows(const char* name, Kind kind) : kind_(kind) {
    setObjectName(name);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(kind == Kind::cards ? 9 : 0);
  }
  void setTerm(const QString& term) {
    auto* l = static_cast<QVBoxLayout*>(layout());
    while (auto* item = l->takeAt(0)) {
      if (auto* w = item->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    int shown = 0;
    for (const auto& m : RowsBenchData::memories()) {
      if (kind_ != Kind::titleOnly && !rowMatches(q(m.title), q(m.snippet), term)) continue;
      if (kind_ == Kind::cards) {
        auto* c = card(0.05, false);
        box(QBoxLayout::TopToBottom, 8, {16, 16, 16, 16}, c);
        lay(c)->addWidget(title(m, 2, term));
        lay(c)->addWidget(snippet(m, term));
        lay(c)->addWidget(metaLine(m, true, 2));
        l->addWidget(c);
      } else {
        if (shown > 0) l->addWidget(new widgets::Hairline);
        const bool full = kind_ == Kind::leadingDate;
        auto* r = box(QBoxLayout::LeftToRight, 20, {0, full ? 15 : 14, 0, full ? 15 : 14});
        r->setObjectName("row");
        lay(r)->addWidget(dayColumn(m.day, true), 0, Qt::AlignTop);
        auto* text = box(QBoxLayout::TopToBottom, full ? 7 : 8);
        text->layout()->addWidget(title(m, 2, term));
        if (full) text->layout()->addWidget(snippet(m, term));
        text->layout()->addWidget(metaLine(m, false, full ? 2 : 0));
        lay(r)->addWidget(text, 1);
        l->addWidget(r);
      }
      ++shown;
    }
    if (shown == 0 && kind_ != Kind::titleOnly) {
      auto* none = label("Nothing matches \"" + term + "\".", 15, QFont::Normal, Roles::tertiary(), this);
      none->setObjectName("nothing");
      none->setContentsMargins(0, 10, 0, 10);
      l->addWidget(none);
    }
    rows_ = shown;
  }
  int rows() const { return rows_; }

 private:
  Kind kind_;
  int rows_ = 0;
};

namespace {

// --- paging ----------------------------------------------------------------------------------

QWidget* loadMore() {
  auto* w = box(QBoxLayout::TopToBottom, 12);
  w->setObjectName("P2");
  w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  Face f = capsule(padded({words("Load 20 more", 15, QFont::Normal, Roles::secondary())}, 0, 20, 0), Roles::primary(0.07));
  f.fixed = QSizeF(0, 38);
  auto* button = new FaceButton(f, w);
  button->setObjectName("load");
  auto* count = label("Showing 20 of 168", 13, QFont::Normal, Roles::tertiary(), w);
  count->setObjectName("count");
  auto shown = std::make_shared<std::int64_t>(20);
  button->onClick([count, shown] {
    *shown = bench::loadMore(*shown, 20, 168);
    count->setText(QString("Showing %1 of 168").arg(*shown));
  });
  lay(w)->addWidget(button, 0, Qt::AlignHCenter);
  lay(w)->addWidget(count, 0, Qt::AlignHCenter);
  return w;
}

QWidget* runningCount() {
  auto* w = box(QBoxLayout::TopToBottom, 12);
  w->setObjectName("P3");
  w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* head = box(QBoxLayout::LeftToRight, 6);
  lay(head)->addWidget(label("168 memories", 15, QFont::Medium, Roles::primary()));
  lay(head)->addStretch(1);
  lay(head)->addWidget(label("newest first", 13, QFont::Normal, Roles::tertiary()));
  lay(w)->addWidget(head);
  lay(w)->addWidget(new widgets::Hairline);
  lay(w)->addWidget(label(QString::fromUtf8("\u2026the list simply continues, loading as you scroll."), 14, QFont::Normal, Roles::tertiary()));
  return w;
}

}  // namespace

RowsBenchRoot::RowsBenchRoot(QWidget* parent) : BenchPage(parent) {
  setObjectName("RowsBenchRoot");
  addHeader(QString::fromUtf8("RESULT ROWS \u00B7 ROUND TWO"),
            QString::fromUtf8("No type \u2014 the rail already chose it. Every row: title, scope, filters, date."), 14, 22);
  BlockStyle style;
  style.titlePoints = 14;
  style.captionPoints = 13;
  style.spacing = 13;
  style.padding = 24;
  style.maxContent = 820;
  auto family = [this](const char* heading, const char* subtitle) {
    addFamily(QString::fromUtf8(heading), QString::fromUtf8(subtitle), 13, 26, 16);
  };
  int n = 0;
  auto block = [this, &style, &n](const char* name, const char* caption, QWidget* candidate) {
    addBlock(QString::number(++n), QString::fromUtf8(name), QString::fromUtf8(caption), candidate, style);
  };
  family("SOFT CARDS", "the browse shape \u2014 a bed per memory, air between");
  block("Card, meta under title", "title leads; scope, filters and date share a quiet line", cards("A1", CardKind::metaUnder));
  block("Card, date top right", "date anchors the corner, filters sit at the foot", cards("A2", CardKind::dateTopRight));
  block("Outlined card", "a hairline bed instead of a filled one; lighter on a long page", cards("A3", CardKind::outlined));
  block("Two across", "the browse grid \u2014 more on screen, less to read per card", twoAcross());
  family("LEADING DATE", "the one you liked \u2014 time takes the left column and the eye scans it");
  block("Date, title, chips", "filters as capsules under the title", dated("B1", DateKind::chips));
  block("Date, title, words", "same shape, filters as plain words \u2014 quieter", dated("B2", DateKind::words));
  block("Date with rule", "a hairline runs under each entry, editorial feel", dated("B3", DateKind::rule));
  block("Date with scope column", "scope gets its own column on the right", dated("B4", DateKind::scopeColumn));
  family("SEARCH", "type below and watch the matches bold \u2014 the row shape must not change");

  widgets::FieldStyle fs;
  fs.glassPoints = 14;
  fs.fontPoints = 15;
  fs.spacing = 9;
  fs.padding = QMarginsF(13, 0, 13, 0);
  fs.box = ShapeStyle{ShapeStyle::Shape::capsule, 0, Roles::primary(0.07), Qt::transparent, 0};
  auto* search = new widgets::TokenField("Search term", fs);
  search->setObjectName("searchBox");
  search->setFixedSize(320, 36);
  field_ = search->edit();
  addWidget(search, 18);

  searchRows_ = {new SearchRows("S1", SearchRows::Kind::cards), new SearchRows("S2", SearchRows::Kind::leadingDate),
                 new SearchRows("S3", SearchRows::Kind::titleOnly)};
  block("Card with snippet", "the matched sentence pulled up under the title", searchRows_[0]);
  block("Leading date with snippet", "the same, in the leading-date shape", searchRows_[1]);
  block("Title match only", "no snippet; the hit is bolded in the title itself", searchRows_[2]);
  family("PAGING", "how you get to the next hundred");
  auto* pager = new widgets::NumberPager(6, "168 memories");
  pager->setObjectName("P1");
  block("Numbered pager", "classic, and it tells you how much there is", pager);
  block("Load more", "one door, no arithmetic", loadMore());
  block("Running count header", "the list just keeps going; the header keeps score", runningCount());

  search->onTextChanged([this](const QString& t) {
    for (auto* rows : searchRows_) rows->setTerm(t);
  });
  field_->setText("database");
}

QString RowsBenchRoot::term() const { return field_->text(); }
void RowsBenchRoot::setTerm(const QString& term) { field_->setText(term); }

}  // namespace quorvan::settings
