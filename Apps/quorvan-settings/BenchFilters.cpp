#include "BenchFilters.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>
#include <QEasingCurve>
#include <QPropertyAnimation>
#include <memory>

#include "BenchData.h"
#include "BenchFaces.h"
#include "QuorvanWidgets/ChoiceGroup.h"
#include "QuorvanWidgets/Hairline.h"
#include "QuorvanWidgets/PopoverPanel.h"
#include "QuorvanWidgets/PullDown.h"
#include "QuorvanWidgets/ShapeFrame.h"
#include "QuorvanWidgets/SwitchToggle.h"
#include "QuorvanWidgets/SymbolView.h"
#include "QuorvanWidgets/Theme.h"
#include "QuorvanWidgets/TokenField.h"

namespace quorvan::settings {

using namespace bench;
using widgets::ChoiceGroup;
using widgets::FaceButton;
using widgets::PullDown;
using widgets::ShapeFrame;
using widgets::ShapeStyle;

namespace {

QWidget* hrow(const char* name, int spacing, QWidget* parent = nullptr) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
  auto* box = new QHBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(spacing);
  return w;
}
QHBoxLayout* hbox(QWidget* w) { return static_cast<QHBoxLayout*>(w->layout()); }

// The chip capsule: lit (accent wash and border) while its key holds a selection.
Face chipShell(std::vector<FacePart> label, double spacing, bool active) {
  return capsule(padded(std::move(label), spacing, 14, 8), active ? Roles::accent(0.15) : Roles::primary(0.07),
                 active ? Roles::accent(0.4) : QColor(Qt::transparent), 1);
}
FacePart chevron() { return symbol("chevron.down", 9, Roles::tertiary()); }
QString countText(std::int64_t n) { return QString::number(n); }

// A key's selection as the chips hold it: owned by the candidate, or the fixed empty
// selection, which reads empty and drops every write.
struct Bound {
  std::shared_ptr<Selection> owned;  // null: the fixed empty selection
  Selection read() const { return owned ? *owned : Selection{}; }
  void write(Selection s) const {
    if (owned) *owned = std::move(s);
  }
};

enum class Summary { collapsing, fullList, badge };

std::vector<FacePart> chipLabel(Summary kind, const QString& key, const std::vector<FacetValue>& values, const Selection& chosen) {
  const auto p = picks(values, chosen);
  switch (kind) {
    case Summary::collapsing: {
      std::vector<FacePart> parts{words(p.empty() ? key : key + ":", 14, QFont::Normal, p.empty() ? Roles::secondary() : Roles::tertiary())};
      if (!p.empty()) parts.push_back(words(q(p.front()), 14, QFont::Medium, Roles::primary()));
      if (p.size() > 1) parts.push_back(words("+" + QString::number(p.size() - 1), 12, QFont::Medium, Roles::accent()));
      parts.push_back(chevron());
      return parts;
    }
    case Summary::fullList: {
      std::vector<FacePart> parts{words(p.empty() ? key : key + ":", 14, QFont::Normal, p.empty() ? Roles::secondary() : Roles::tertiary())};
      if (!p.empty()) parts.push_back(words(q(fullList(values, chosen)), 14, QFont::Medium, Roles::primary()));
      parts.push_back(chevron());
      return parts;
    }
    case Summary::badge: {
      std::vector<FacePart> parts{words(key, 14, QFont::Normal, chosen.empty() ? Roles::secondary() : Roles::primary())};
      if (!chosen.empty())
        parts.push_back(FacePart::badgeOf(QString::number(chosen.size()), Roles::font(12, QFont::Bold), Roles::white(), Roles::accent(), 17));
      parts.push_back(chevron());
      return parts;
    }
  }
  return {};
}

// One facet chip with its menu: "Any <key>", a divider, one toggle per value.
PullDown* facetChip(Summary kind, const QString& key, Bound bound) {
  const auto& values = FilterBenchData::forKey(key.toStdString());
  auto faceOf = [kind, key, bound, &values] {
    const Selection chosen = bound.read();
    const bool active = kind == Summary::badge ? !chosen.empty() : !picks(values, chosen).empty();
    return chipShell(chipLabel(kind, key, values, chosen), kind == Summary::badge ? 7 : 6, active);
  };
  auto* chip = new PullDown(faceOf(), {});
  chip->setObjectName(key);
  chip->setBuilder([chip, key, bound, faceOf, &values](QMenu& menu) {
    QObject::connect(menu.addAction("Any " + key), &QAction::triggered, chip, [chip, bound, faceOf] {
      bound.write({});
      chip->setFace(faceOf());
    });
    menu.addSeparator();
    const Selection chosen = bound.read();
    for (const auto& v : values) {
      QAction* item = menu.addAction(q(v.value) + "   " + countText(v.count));
      item->setObjectName(q(v.value));
      item->setCheckable(true);
      item->setChecked(chosen.count(v.value) != 0);
      QObject::connect(item, &QAction::toggled, chip, [chip, bound, faceOf, value = v.value](bool on) {
        Selection s = bound.read();
        if (on) s.insert(value);
        else s.erase(value);
        bound.write(std::move(s));
        chip->setFace(faceOf());
      });
    }
  });
  return chip;
}

Bound own(Selection start) { return Bound{std::make_shared<Selection>(std::move(start))}; }

QWidget* a1Collapsing() {
  auto* w = hrow("A1CollapsingChip", 10);
  hbox(w)->addWidget(facetChip(Summary::collapsing, "status", own({"queued", "building"})));
  hbox(w)->addWidget(facetChip(Summary::collapsing, "track", own({})));
  hbox(w)->addWidget(facetChip(Summary::collapsing, "kind", Bound{}));
  hbox(w)->addStretch(1);
  return w;
}

QWidget* a2FullList() {
  auto* w = hrow("A2FullListChip", 10);
  hbox(w)->addWidget(facetChip(Summary::fullList, "status", own({"queued", "building"})));
  hbox(w)->addWidget(facetChip(Summary::fullList, "track", Bound{}));
  hbox(w)->addStretch(1);
  return w;
}

QWidget* a3Badge() {
  auto* w = hrow("A3BadgeChip", 10);
  hbox(w)->addWidget(facetChip(Summary::badge, "status", own({"queued", "building", "on-hold"})));
  hbox(w)->addWidget(facetChip(Summary::badge, "kind", own({"bench"})));
  hbox(w)->addWidget(facetChip(Summary::badge, "track", Bound{}));
  hbox(w)->addStretch(1);
  return w;
}

QStringList valueTexts(const std::vector<FacetValue>& values) {
  QStringList out;
  for (const auto& v : values) out << q(v.value);
  return out;
}
std::int64_t countOf(const std::vector<FacetValue>& values, const QString& value) {
  for (const auto& v : values)
    if (q(v.value) == value) return v.count;
  return 0;
}
QSet<QString> toQSet(const Selection& s) {
  QSet<QString> out;
  for (const auto& v : s) out.insert(q(v));
  return out;
}
Selection fromQSet(const QSet<QString>& s) {
  Selection out;
  for (const auto& v : s) out.insert(v.toStdString());
  return out;
}

// The value pills of one key: each a button that toggles its value in the selection.
ChoiceGroup* valuePills(const std::string& key, double spacing, ChoiceGroup::FaceFor face, const Selection& start) {
  auto* g = new ChoiceGroup(valueTexts(FilterBenchData::forKey(key)), ChoiceGroup::Mode::multi, Qt::Horizontal, spacing, std::move(face));
  g->setObjectName(q(key));
  g->setChosen(toQSet(start));
  return g;
}

class A4InlineUnfold final : public QWidget {
 public:
  A4InlineUnfold() {
    setObjectName("A4InlineUnfold");
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    for (const std::string key : {"status", "track"}) {
      const auto& values = FilterBenchData::forKey(key);
      auto* chip = new FaceButton({}, this);
      chip->setObjectName(q(key));
      auto* pills = valuePills(key, 6, [&values](const QString& v, int, bool on) {
        return capsule(padded({words(v, 13, QFont::Normal, on ? Roles::white() : Roles::secondary()),
                               words(countText(countOf(values, v)), 12, QFont::Normal, on ? Roles::white(0.55) : Roles::tertiary())},
                              5, 10, 6),
                       on ? Roles::accent() : Roles::primary(0.06));
      }, key == "status" ? Selection{"queued"} : Selection{});
      pills->setObjectName(q(key) + " pills");
      pills->setContentsMargins(2, 0, 0, 0);
      pills->onChange([this] { refresh(); });
      chip->onClick([this, key] {
        open_ = unfoldAfterClick(open_, key);
        refresh();
      });
      box->addWidget(chip, 0, Qt::AlignVCenter);
      // The pills stand in a holder whose width is what unfolds: the chips after it
      // move along as it grows or shrinks.
      auto* holder = new QWidget(this);
      holder->setObjectName(q(key) + " fold");
      auto* h = new QHBoxLayout(holder);
      h->setContentsMargins(0, 0, 0, 0);
      h->addWidget(pills);
      holder->setVisible(false);
      box->addWidget(holder, 0, Qt::AlignVCenter);
      keys_.push_back({key, chip, pills, holder});
    }
    box->addStretch(1);
    refresh();
  }
  std::string open() const { return open_; }

 private:
  struct Key {
    std::string key;
    FaceButton* chip;
    ChoiceGroup* pills;
    QWidget* holder;
  };
  // Unfolds or folds a key's pills: at once when motion is reduced, else with a short
  // ease-out of the holder's width.
  void fold(QWidget* holder, bool open) {
    if (holder->isVisible() == open && holder->maximumWidth() == QWIDGETSIZE_MAX) return;
    if (widgets::Theme::shared().reduceMotion()) {
      holder->setMaximumWidth(QWIDGETSIZE_MAX);
      holder->setVisible(open);
      return;
    }
    const int full = holder->sizeHint().width();
    auto* ease = new QPropertyAnimation(holder, "maximumWidth", holder);
    ease->setDuration(160);
    ease->setEasingCurve(QEasingCurve::OutCubic);
    ease->setStartValue(open ? 0 : holder->width());
    ease->setEndValue(open ? full : 0);
    if (open) {
      holder->setMaximumWidth(0);
      holder->setVisible(true);
    }
    QObject::connect(ease, &QPropertyAnimation::finished, holder, [holder, open] {
      holder->setMaximumWidth(QWIDGETSIZE_MAX);
      if (!open) holder->setVisible(false);
    });
    ease->start(QAbstractAnimation::DeleteWhenStopped);
  }
  void refresh() {
    for (auto& k : keys_) {
      const bool lit = !k.pills->chosen().isEmpty();
      const bool isOpen = open_ == k.key;
      k.chip->setFace(chipShell({words(q(k.key), 14, QFont::Normal, lit ? Roles::primary() : Roles::secondary()),
                                 symbol(isOpen ? "chevron.left" : "chevron.right", 9, Roles::tertiary())},
                                6, lit));
      fold(k.holder, isOpen);
    }
  }
  std::string open_;
  std::vector<Key> keys_;
};

class A5Popover final : public QWidget {
 public:
  A5Popover() {
    setObjectName("A5Popover");
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    chip_ = new FaceButton({}, this);
    chip_->setObjectName("status");
    chip_->onClick([this] { show(); });
    box->addWidget(chip_, 0, Qt::AlignVCenter);
    box->addWidget(label("click it", 12, QFont::Normal, Roles::tertiary(), this), 0, Qt::AlignVCenter);
    box->addStretch(1);
    refresh();
  }
  bool showing() const { return showing_; }
  widgets::PopoverPanel* panel() const { return panel_; }

 private:
  void show() {
    if (showing_) return;  // a click while it is up leaves it up
    showing_ = true;
    panel_ = new widgets::PopoverPanel(chip_, 240, 16);
    panel_->setObjectName("popover");
    panel_->setAttribute(Qt::WA_DeleteOnClose);
    auto* header = new QWidget(panel_);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 8);
    h->addWidget(label("status", 12, QFont::DemiBold, Roles::secondary(), header));
    h->addStretch(1);
    auto* clear = new FaceButton(Face::row({words("clear", 12, QFont::Normal, Roles::accent())}, 0), header);
    clear->setObjectName("clear");
    clear->onClick([this] {
      status_.clear();
      refresh();
    });
    h->addWidget(clear);
    panel_->body()->addWidget(header);
    rows_ = new ChoiceGroup(valueTexts(FilterBenchData::status()), ChoiceGroup::Mode::multi, Qt::Vertical, 0,
                            [](const QString& v, int, bool on) {
                              Face f = Face::row({symbol(on ? "checkmark.square.fill" : "square", 14, on ? Roles::accent() : Roles::tertiary()),
                                                  words(v, 14, QFont::Normal, Roles::primary()), flexible(),
                                                  words(countText(countOf(FilterBenchData::status(), v)), 12, QFont::Normal, Roles::tertiary())},
                                                 9);
                              f.fixed = QSizeF(208, 30);
                              return f;
                            },
                            panel_);
    rows_->setObjectName("rows");
    rows_->setChosen(toQSet(status_));
    rows_->onChange([this] {
      status_ = fromQSet(rows_->chosen());
      refresh();
    });
    panel_->body()->addWidget(rows_);
    panel_->onDismiss([this] {
      panel_->setObjectName({});
      showing_ = false;
      panel_ = nullptr;
      rows_ = nullptr;
    });
    panel_->showUnderAnchor();
  }
  void refresh() {
    std::vector<FacePart> parts{words("status", 14, QFont::Normal, status_.empty() ? Roles::secondary() : Roles::primary())};
    if (!status_.empty()) parts.push_back(words(QString::number(status_.size()), 12, QFont::DemiBold, Roles::accent()));
    parts.push_back(chevron());
    chip_->setFace(chipShell(std::move(parts), 7, !status_.empty()));
    if (rows_) rows_->setChosen(toQSet(status_));
  }
  FaceButton* chip_;
  Selection status_{"queued", "building"};
  bool showing_ = false;
  widgets::PopoverPanel* panel_ = nullptr;
  ChoiceGroup* rows_ = nullptr;
};

QWidget* a6AlwaysOpen() {
  auto* w = new QWidget;
  w->setObjectName("A6AlwaysOpen");
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  for (const auto& [key, start] : {std::pair<std::string, Selection>{"status", {"queued", "building"}}, {"track", {"app"}}}) {
    const auto& values = FilterBenchData::forKey(key);
    auto* r = hrow("row", 8, w);
    auto* keyLabel = label(q(key), 12, QFont::Normal, Roles::tertiary(), r);
    keyLabel->setFixedWidth(48);
    hbox(r)->addWidget(keyLabel, 0, Qt::AlignVCenter);
    hbox(r)->addWidget(valuePills(key, 8, [&values](const QString& v, int, bool on) {
      return capsule(padded({words(v, 14, QFont::Normal, on ? Roles::white() : Roles::secondary()),
                             words(countText(countOf(values, v)), 12, QFont::Normal, on ? Roles::white(0.7) : Roles::tertiary())},
                            6, 12, 7),
                     on ? Roles::accent() : Roles::primary(0.06));
    }, start), 0, Qt::AlignVCenter);
    hbox(r)->addStretch(1);
    col->addWidget(r);
  }
  return w;
}

// --- flags ------------------------------------------------------------------------------

class Flag final : public QWidget {
 public:
  enum class Kind { lighting, dot };
  Flag(Kind kind, bool on) : kind_(kind), on_(on) {
    setObjectName(kind == Kind::lighting ? "B1LightingPill" : "B2DotPill");
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    pill_ = new FaceButton({}, this);
    pill_->setObjectName("urgent");
    pill_->onClick([this] {
      on_ = !on_;
      refresh();
    });
    box->addWidget(pill_, 0, Qt::AlignVCenter);
    if (kind == Kind::lighting) {
      note_ = label("", 12, QFont::Normal, Roles::tertiary(), this);
      note_->setObjectName("note");
      box->addWidget(note_, 0, Qt::AlignVCenter);
    }
    box->addStretch(1);
    refresh();
  }
  bool on() const { return on_; }

 private:
  void refresh() {
    if (kind_ == Kind::lighting) {
      pill_->setFace(capsule(padded({words("urgent", 14, on_ ? QFont::Medium : QFont::Normal, on_ ? Roles::white() : Roles::secondary())}, 0, 15, 8),
                             on_ ? Roles::hue(Roles::Hue::orange) : Roles::primary(0.07)));
      note_->setText(on_ ? "1 memory" : "off");
    } else {
      pill_->setFace(capsule(padded({FacePart::dotOf(7, on_ ? Roles::hue(Roles::Hue::orange) : Roles::primary(0.22)),
                                     words("urgent", 14, QFont::Normal, on_ ? Roles::primary() : Roles::secondary())},
                                    7, 14, 8),
                             Roles::primary(0.07)));
    }
  }
  Kind kind_;
  bool on_;
  FaceButton* pill_;
  QLabel* note_ = nullptr;
};

QWidget* b3LabelledSwitch() {
  auto* w = hrow("B3LabelledSwitch", 10);
  auto* s = new widgets::SwitchToggle(false, w);
  s->setObjectName("switch");
  auto* text = label("urgent only", 14, QFont::Normal, Roles::secondary(), w);
  text->setObjectName("label");
  s->onToggle([text](bool on) {
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, on ? Roles::primary() : Roles::secondary());
    text->setPalette(pal);
  });
  hbox(w)->addWidget(s, 0, Qt::AlignVCenter);
  hbox(w)->addWidget(text, 0, Qt::AlignVCenter);
  hbox(w)->addStretch(1);
  return w;
}

// --- identifiers ------------------------------------------------------------------------

QWidget* c1RowDetail() {
  auto* w = new QWidget;
  w->setObjectName("C1RowDetail");
  w->setFixedWidth(620);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto row = [w](const QString& title, const QString& commit) {
    Face f = Face::row({words(title, 14, QFont::Normal, Roles::primary()), flexible(16),
                        words(commit, 12, QFont::Normal, Roles::tertiary(), true)},
                       12);
    // The title keeps to one line: cut with an ellipsis to the room the commit leaves.
    const QFontMetricsF titleMetrics(Roles::font(14));
    const double room = 620 - 12 * 2 - 16 - QFontMetricsF(Roles::font(12, QFont::Normal, true)).horizontalAdvance(commit);
    f.lines[0].parts[0].text = titleMetrics.elidedText(title, Qt::ElideRight, room);
    f.fixed = QSizeF(620, 36);
    auto* b = new FaceButton(f, w);
    b->setInteractive(false);
    return b;
  };
  col->addWidget(row("Capture: the daemon takes microphone and meeting audio on one shared clock", "ca009ed"));
  col->addWidget(new widgets::Hairline(w));
  col->addWidget(row("Backfill writes real titles onto the old untitled memories now", "6a87a3b"));
  return w;
}

QWidget* c2JumpChip() {
  auto* w = hrow("C2JumpChip", 10);
  auto* chip = new FaceButton(capsule(padded({symbol("arrow.turn.up.left", 10, Roles::tertiary()), words("under", 14, QFont::Normal, Roles::tertiary()),
                                              words("m:480", 14, QFont::Normal, Roles::primary(), true), symbol("xmark", 9, Roles::tertiary())},
                                             7, 13, 8),
                                      Roles::primary(0.07)),
                              w);
  chip->setObjectName("chip");
  chip->setInteractive(false);
  hbox(w)->addWidget(chip, 0, Qt::AlignVCenter);
  hbox(w)->addWidget(label("a place you came from, not a menu you open", 12, QFont::Normal, Roles::tertiary(), w), 0, Qt::AlignVCenter);
  hbox(w)->addStretch(1);
  return w;
}

// --- the empty case -----------------------------------------------------------------------

widgets::TokenField* benchSearchField(const QString& placeholder) {
  widgets::FieldStyle s;
  s.padding = QMarginsF(13, 10, 13, 10);
  s.box = ShapeStyle{ShapeStyle::Shape::rounded, 9, Roles::primary(0.06), Qt::transparent, 0};
  auto* f = new widgets::TokenField(placeholder, s);
  f->setObjectName("field");
  return f;
}

QWidget* e1SearchOnly() {
  auto* w = hrow("E1SearchOnly", 0);
  w->setFixedWidth(460);
  hbox(w)->addWidget(benchSearchField("Search notes"));
  return w;
}

QWidget* e2SearchHint() {
  auto* w = new QWidget;
  w->setObjectName("E2SearchHint");
  w->setFixedWidth(460);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(9);
  col->addWidget(benchSearchField("Search notes"));
  auto* hint = label("Notes carry no filters yet. Add one to a note and it appears here.", 12, QFont::Normal, Roles::tertiary(), w);
  hint->setObjectName("hint");
  col->addWidget(hint);
  return w;
}

QWidget* e3DormantDoor() {
  auto* w = hrow("E3DormantDoor", 12);
  w->setFixedWidth(600);
  hbox(w)->addWidget(benchSearchField("Search notes"), 1);
  Face door = capsule(padded({symbol("line.3.horizontal.decrease", 11, Roles::tertiary()), words("no filters", 14, QFont::Normal, Roles::tertiary())},
                             6, 14, 8),
                      Qt::transparent, Roles::primary(0.13), 1);
  door.dashed = true;
  auto* d = new FaceButton(door, w);
  d->setObjectName("door");
  d->setInteractive(false);
  hbox(w)->addWidget(d, 0, Qt::AlignVCenter);
  return w;
}

}  // namespace

FiltersBenchRoot::FiltersBenchRoot(QWidget* parent) : BenchPage(parent) {
  setObjectName("FiltersBenchRoot");
  addHeader("FILTERS \u00B7 ROUND TWO", "Type lives in the rail. These are filters only, and a key takes several values at once.", 13, 8);
  BlockStyle style;
  style.numberWidth = 24;
  style.numberTrailing = false;
  style.inset = 32;
  style.padding = 20;
  auto family = [this](const char* title, const char* caption) {
    addFamily(QString::fromUtf8(title), QString::fromUtf8(caption), 12, 22, 16);
  };
  auto block = [this, &style](const char* code, const char* title, const char* caption, QWidget* candidate) {
    addBlock(code, QString::fromUtf8(title), QString::fromUtf8(caption), candidate, style);
  };
  family("A \u00B7 FACET", "few values, many memories \u2014 status, track, kind. Multi-select.");
  block("A1", "Chip menu, collapsing label", "shows the first pick, then +N; never grows wide", a1Collapsing());
  block("A2", "Chip menu, full list", "names every pick; honest but the width moves", a2FullList());
  block("A3", "Chip menu, count badge", "just how many are on; the calmest of the three", a3Badge());
  block("A4", "Key opens its values inline", "click the key, its pills unfold in the bar", new A4InlineUnfold);
  block("A5", "Popover panel", "a small floating sheet with checkboxes and counts", new A5Popover);
  block("A6", "Always-open pill group", "nothing hidden; costs a row per key", a6AlwaysOpen());
  family("B \u00B7 FLAG", "present or absent, no values at all \u2014 urgent. One toggle.");
  block("B1", "Lighting pill", "off is quiet, on is filled; a single tap", new Flag(Flag::Kind::lighting, false));
  block("B2", "Dot pill", "a lamp beside the word; state without a fill change", new Flag(Flag::Kind::dot, true));
  block("B3", "Labelled switch", "unmistakable, but heavy beside chips", b3LabelledSwitch());
  family("C \u00B7 IDENTIFIER", "one value per memory, all distinct \u2014 commit, parent, moment. A link, not a filter.");
  block("C1", "Row detail", "it belongs on the memory, not in the filter bar", c1RowDetail());
  block("C2", "Jump chip", "when one IS set, it reads as a place you came from", c2JumpChip());
  family("EMPTY", "most types carry no filters. What does the bar do then?");
  block("E1", "Search only", "no bar at all; the honest answer for notes and rules", e1SearchOnly());
  block("E2", "Search plus hint", "one quiet line so the absence is explained", e2SearchHint());
  block("E3", "Dormant filter door", "a door that opens nothing yet, but promises later", e3DormantDoor());
}

}  // namespace quorvan::settings
