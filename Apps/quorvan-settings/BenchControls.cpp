#include "BenchControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include "BenchData.h"
#include "BenchFaces.h"
#include "QuorvanWidgets/ChoiceGroup.h"
#include "QuorvanWidgets/PullDown.h"
#include "QuorvanWidgets/ShapeFrame.h"
#include "QuorvanWidgets/SwitchToggle.h"
#include "QuorvanWidgets/SymbolView.h"
#include "QuorvanWidgets/TokenField.h"

namespace quorvan::settings {

using namespace bench;
using widgets::ChoiceGroup;
using widgets::FaceButton;
using widgets::PullDown;
using widgets::ShapeFrame;
using widgets::ShapeStyle;
using widgets::TokenField;

namespace {

QStringList list(const std::vector<std::string>& items) {
  QStringList out;
  for (const auto& s : items) out << q(s);
  return out;
}
QString countAt(int i) { return QString::number(BenchData::counts()[static_cast<std::size_t>(i)]); }

ChoiceGroup* single(const char* name, QStringList options, const QString& first, double spacing, ChoiceGroup::FaceFor face,
                    Qt::Orientation o = Qt::Horizontal) {
  auto* g = new ChoiceGroup(std::move(options), ChoiceGroup::Mode::single, o, spacing, std::move(face));
  g->setObjectName(name);
  g->setPicked(first);
  return g;
}

QWidget* row(const char* name, std::vector<QWidget*> items, int spacing) {
  auto* w = new QWidget;
  w->setObjectName(name);
  auto* box = new QHBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(spacing);
  for (auto* item : items) box->addWidget(item, 0, Qt::AlignVCenter);
  box->addStretch(1);
  w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return w;
}

// A row whose outer corners are rounded off: the two halves of the split control.
class RoundedClip final : public QWidget {
 public:
  explicit RoundedClip(double radius) : radius_(radius) {}

 protected:
  void resizeEvent(QResizeEvent*) override {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
  }

 private:
  double radius_;
};

// --- pills, tabs and capsules ---------------------------------------------------------

QWidget* filledPills() {
  return single("FilledPills", list(BenchData::types()), "tickets", 9, [](const QString& t, int, bool on) {
    return capsule(padded({words(t, 14, on ? QFont::Medium : QFont::Normal, on ? Roles::white() : Roles::secondary())}, 0, 15, 8),
                   on ? Roles::accent() : Roles::primary(0.07));
  });
}

QWidget* outlinedPills() {
  return single("OutlinedPills", list(BenchData::types()), "notes", 9, [](const QString& t, int, bool on) {
    return capsule(padded({words(t, 14, QFont::Normal, on ? Roles::accent() : Roles::secondary())}, 0, 15, 8), Qt::transparent,
                   on ? Roles::accent() : Roles::primary(0.18), on ? 1.5 : 1.0);
  });
}

QWidget* nativeSegmented() {
  // Equal segments in a tray, the picked one raised, as the platform's own control.
  auto* tray = new ShapeFrame(ShapeStyle{ShapeStyle::Shape::rounded, 6, Roles::primary(0.06), Roles::primary(0.12), 1});
  tray->setObjectName("NativeSegmented");
  tray->setFixedWidth(420);
  auto* box = new QHBoxLayout(tray);
  box->setContentsMargins(2, 2, 2, 2);
  auto* g = single("segments", list(BenchData::types()), "notes", 0, [](const QString& t, int, bool on) {
    Face f = Face::row({words(t, 14, QFont::Normal, Roles::primary())}, 0);
    f.fixed = QSizeF(104, 24);
    f.contentAlign = Qt::AlignCenter;
    return rounded(f, 5, on ? Roles::controlBackground() : QColor(Qt::transparent), on ? Roles::primary(0.12) : QColor(Qt::transparent),
                   on ? 0.5 : 0);
  });
  box->addWidget(g);
  return tray;
}

QWidget* underlinedTabs() {
  return single("UnderlinedTabs", list(BenchData::types()), "decisions", 26, [](const QString& t, int i, bool on) {
    Face f;
    f.lines.push_back({{words(t, 16, QFont::Light, on ? Roles::primary() : Roles::secondary()),
                        words(countAt(i), 13, QFont::Light, Roles::tertiary())},
                       6});
    f.lines.push_back({{FacePart::ruleOf(2, on ? Roles::accent() : QColor(Qt::transparent))}, 0});
    f.lineSpacing = 8;
    f.lineAlign = Qt::AlignHCenter;
    return f;
  });
}

QWidget* huePerType() {
  static const Roles::Hue hues[] = {Roles::Hue::blue, Roles::Hue::purple, Roles::Hue::orange, Roles::Hue::teal};
  return single("HuePerType", list(BenchData::types()), "decisions", 10, [](const QString& t, int i, bool on) {
    const Roles::Hue h = hues[static_cast<std::size_t>(i) % 4];
    return capsule(padded({FacePart::dotOf(8, Roles::hue(h)), words(t, 14, QFont::Normal, on ? Roles::hue(h) : Roles::secondary())},
                          7, 14, 8),
                   Roles::hue(h, on ? 0.16 : 0.06));
  });
}

QWidget* highContrastCapsules() {
  return single("HighContrastCapsules", list(BenchData::types()), "notes", 10, [](const QString& t, int, bool on) {
    return capsule(padded({words(t, 14, on ? QFont::DemiBold : QFont::Normal, on ? Roles::windowBackground() : Roles::primary())}, 0,
                          16, 9),
                   on ? Roles::primary() : Roles::primary(0.06));
  });
}

QWidget* materialCapsules() {
  // Translucent fills stand in for the frosted materials; the tint behind shows through.
  auto* tint = new ShapeFrame(ShapeStyle{ShapeStyle::Shape::rounded, 13, Roles::accent(0.16), Qt::transparent, 0});
  tint->setObjectName("MaterialCapsules");
  auto* box = new QHBoxLayout(tint);
  box->setContentsMargins(14, 14, 14, 14);
  box->addWidget(single("capsules", list(BenchData::types()), "contacts", 10, [](const QString& t, int, bool on) {
    return capsule(padded({words(t, 14, QFont::Normal, on ? Roles::primary() : Roles::secondary())}, 0, 16, 9),
                   Roles::withAlpha(Roles::controlBackground(), on ? 0.85 : 0.35), Roles::primary(on ? 0.16 : 0.07), 1);
  }));
  tint->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return tint;
}

// --- chips, menus, time range and tiles -----------------------------------------------

// A pull-down whose face is drawn from the current value; choosing an item sets the value
// and redraws the face. `items` builds the menu's items from a setter.
PullDown* valueMenu(const QString& name, std::function<Face()> faceOf,
                    std::function<void(QMenu&, PullDown*)> items) {
  auto* p = new PullDown(faceOf(), {});
  p->setObjectName(name);
  p->setBuilder([p, items](QMenu& menu) { items(menu, p); });
  return p;
}

QWidget* chipThatOpens() {
  auto makeChip = [](const QString& key, const QString& first, QStringList values) {
    auto value = std::make_shared<QString>(first);
    auto faceOf = [key, value] {
      return capsule(padded({words(key + ":", 14, QFont::Normal, Roles::tertiary()),
                             words(*value, 14, QFont::Medium, Roles::primary()), symbol("chevron.down", 9, Roles::tertiary())},
                            6, 14, 8),
                     Roles::primary(0.08));
    };
    // Every item names a value: nothing in the menu clears it.
    return valueMenu(key, faceOf, [value, values, faceOf](QMenu& menu, PullDown* self) {
      for (const QString& v : values)
        QObject::connect(menu.addAction(v), &QAction::triggered, self, [self, value, v, faceOf] {
          *value = v;
          self->setFace(faceOf());
        });
    });
  };
  return row("ChipThatOpens",
             {makeChip("status", "queued", list(BenchData::statuses())),
              makeChip("track", "ingest", {"ingest", "search", "ui", "daemon"})},
             10);
}

QWidget* borderedPopup() {
  auto combo = [](const char* name, const QStringList& items, const QString& first) {
    auto* c = new QComboBox;
    c->setObjectName(name);
    c->addItems(items);
    c->setCurrentText(first);
    c->setFont(Roles::font(14));
    c->setFixedWidth(170);
    return c;
  };
  return row("BorderedPopup",
             {combo("type", list(BenchData::types()), "tickets"), combo("status", list(BenchData::statuses()), "queued")}, 12);
}

QWidget* borderlessMenu() {
  auto menuFor = [](const QString& key, QStringList values) {
    auto chosen = std::make_shared<QString>();  // empty: nothing chosen
    auto faceOf = [key, chosen] {
      return Face::row({words(chosen->isEmpty() ? key : *chosen, 14, QFont::Normal,
                              chosen->isEmpty() ? Roles::secondary() : Roles::accent()),
                        symbol("chevron.down", 10, Roles::tertiary())},
                       5);
    };
    return valueMenu(key, faceOf, [key, chosen, values, faceOf](QMenu& menu, PullDown* self) {
      QObject::connect(menu.addAction("Any " + key), &QAction::triggered, self, [self, chosen, faceOf] {
        chosen->clear();
        self->setFace(faceOf());
      });
      menu.addSeparator();
      for (const QString& v : values)
        QObject::connect(menu.addAction(v), &QAction::triggered, self, [self, chosen, v, faceOf] {
          *chosen = v;
          self->setFace(faceOf());
        });
    });
  };
  return row("BorderlessMenu", {menuFor("type", list(BenchData::types())), menuFor("status", list(BenchData::statuses()))}, 22);
}

QWidget* softTimeRange() {
  auto* tray = new ShapeFrame(ShapeStyle{ShapeStyle::Shape::rounded, 11, Roles::primary(0.05), Qt::transparent, 0});
  tray->setObjectName("SoftTimeRange");
  auto* box = new QHBoxLayout(tray);
  box->setContentsMargins(3, 3, 3, 3);
  box->addWidget(single("ranges", {"7 days", "30 days", "90 days", "all time"}, "30 days", 3, [](const QString& t, int, bool on) {
    return rounded(padded({words(t, 14, QFont::Normal, on ? Roles::primary() : Roles::secondary())}, 0, 16, 9), 8,
                   on ? Roles::primary(0.1) : QColor(Qt::transparent));
  }));
  tray->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return tray;
}

QWidget* iconTiles() {
  static const char* symbols[] = {"doc.text.fill", "checkmark.seal.fill", "scroll.fill", "person.crop.circle.fill"};
  return single("IconTiles", list(BenchData::types()), "tickets", 12, [](const QString& t, int i, bool on) {
    Face f;
    f.lines.push_back({{symbol(symbols[static_cast<std::size_t>(i) % 4], 19, on ? Roles::accent() : Roles::secondary())}, 0});
    f.lines.push_back({{words(t, 12, QFont::Normal, on ? Roles::primary() : Roles::secondary())}, 0});
    f.lineSpacing = 8;
    f.lineAlign = Qt::AlignHCenter;
    f.fixed = QSizeF(88, 74);
    f.contentAlign = Qt::AlignCenter;
    return rounded(f, 12, on ? Roles::accent(0.1) : Roles::primary(0.05));
  });
}

QWidget* countTiles() {
  return single("CountTiles", list(BenchData::types()), "tickets", 11, [](const QString& t, int i, bool on) {
    Face f;
    f.lines.push_back({{words(countAt(i), 24, QFont::Light, on ? Roles::accent() : Roles::primary())}, 0});
    f.lines.push_back({{words(t, 12, QFont::Normal, Roles::secondary())}, 0});
    f.lineSpacing = 3;
    f.padding = QMarginsF(15, 11, 15, 11);
    f.fixed = QSizeF(108, 0);
    f.contentAlign = Qt::AlignLeft | Qt::AlignVCenter;
    return rounded(f, 11, on ? Roles::accent(0.1) : Roles::primary(0.05), on ? Roles::accent(0.45) : QColor(Qt::transparent), 1.5);
  });
}

// --- facet rows --------------------------------------------------------------------------

QWidget* radioRows() {
  return single(
      "RadioRows", list(BenchData::types()), "notes", 0,
      [](const QString& t, int i, bool on) {
        Face f = Face::row({symbol(on ? "largecircle.fill.circle" : "circle", 15, on ? Roles::accent() : Roles::tertiary()),
                            words(t, 14, on ? QFont::Medium : QFont::Normal, Roles::primary()), flexible(),
                            words(countAt(i), 12, QFont::Normal, Roles::tertiary())},
                           11);
        f.padding = QMarginsF(12, 0, 12, 0);
        f.fixed = QSizeF(280, 36);
        return rounded(f, 8, on ? Roles::accent(0.09) : QColor(Qt::transparent));
      },
      Qt::Vertical);
}

QWidget* checkboxFacets() {
  auto* g = new ChoiceGroup(list(BenchData::types()), ChoiceGroup::Mode::multi, Qt::Vertical, 0, [](const QString& t, int i, bool on) {
    Face f = Face::row({symbol(on ? "checkmark.square.fill" : "square", 15, on ? Roles::accent() : Roles::tertiary()),
                        words(t, 14, QFont::Normal, Roles::primary()), flexible(),
                        words(countAt(i), 12, QFont::Normal, Roles::tertiary())},
                       10);
    f.fixed = QSizeF(260, 32);
    return f;
  });
  g->setObjectName("CheckboxFacets");
  g->setChosen({"tickets"});
  return g;
}

QWidget* switchRows() {
  auto* w = new QWidget;
  w->setObjectName("SwitchRows");
  auto* box = new QVBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(8);
  const QSet<QString> on{"notes", "tickets"};
  for (const QString r : {"notes", "decisions", "tickets"}) {
    auto* line = new QWidget(w);
    line->setFixedWidth(240);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(label(r, 14, QFont::Normal, Roles::primary(), line));
    h->addStretch(1);
    auto* s = new widgets::SwitchToggle(on.contains(r), line);
    s->setObjectName(r);
    h->addWidget(s);
    box->addWidget(line);
  }
  w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return w;
}

// --- search fields, tokens and the trail -----------------------------------------------

QWidget* splitKeyValue() {
  auto* clip = new RoundedClip(9);
  clip->setObjectName("SplitKeyValue");
  auto* box = new QHBoxLayout(clip);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto key = std::make_shared<QString>("status");
  auto value = std::make_shared<QString>("queued");
  auto keyFace = [key] {
    Face f = padded({words(*key, 14, QFont::Normal, Roles::secondary())}, 0, 14, 9);
    f.fixed = QSizeF(0, 34);
    return rounded(f, 0, Roles::primary(0.07));
  };
  auto valueFace = [value] {
    Face f = padded({words(*value, 14, QFont::Medium, Roles::primary()), symbol("chevron.down", 9, Roles::tertiary())}, 5, 14, 9);
    f.fixed = QSizeF(0, 34);
    return rounded(f, 0, Roles::accent(0.14));
  };
  auto setter = [](std::shared_ptr<QString> target, std::function<Face()> faceOf, QStringList values) {
    return [target, faceOf, values](QMenu& menu, PullDown* self) {
      for (const QString& v : values)
        QObject::connect(menu.addAction(v), &QAction::triggered, self, [self, target, v, faceOf] {
          *target = v;
          self->setFace(faceOf());
        });
    };
  };
  box->addWidget(valueMenu("key", keyFace, setter(key, keyFace, {"status", "track", "phase"})));
  auto* line = new QWidget(clip);
  line->setFixedSize(1, 34);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, Roles::primary(0.12));
  line->setPalette(pal);
  box->addWidget(line);
  box->addWidget(valueMenu("value", valueFace, setter(value, valueFace, list(BenchData::statuses()))));
  clip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return clip;
}

Face removableToken(const QString& t) {
  return rounded(padded({words(t, 14, QFont::Normal, Roles::primary()), symbol("xmark", 9, Roles::tertiary())}, 7, 13, 8), 8,
                 Roles::primary(0.08));
}

// A rebuilt row's old element may be the one whose click is running: it leaves the
// row at once (hidden, nameless) and is deleted when control is back in the loop.
void retire(QWidget* w) {
  if (!w) return;
  w->hide();
  w->setObjectName({});
  w->deleteLater();
}

Face resetFace() { return Face::row({words("reset", 12, QFont::Normal, Roles::tertiary())}, 0); }

class RemovableTokens final : public QWidget {
 public:
  RemovableTokens() {
    setObjectName("RemovableTokens");
    box_ = new QHBoxLayout(this);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(9);
    box_->setSizeConstraint(QLayout::SetFixedSize);
    rebuild();
  }

 private:
  void rebuild() {
    while (auto* item = box_->takeAt(0)) {
      retire(item->widget());
      delete item;
    }
    if (tokens_.isEmpty()) {
      auto* reset = new FaceButton(resetFace(), this);
      reset->setObjectName("reset");
      reset->onClick([this] {
        tokens_ = start();
        rebuild();
      });
      box_->addWidget(reset);
      return;
    }
    for (const QString& t : tokens_) {
      auto* b = new FaceButton(removableToken(t), this);
      b->setObjectName(t);
      b->onClick([this, t] {
        tokens_.removeAll(t);
        rebuild();
      });
      box_->addWidget(b, 0, Qt::AlignVCenter);
    }
  }
  static QStringList start() { return {"tickets", "status: queued", "/quorvan"}; }
  QHBoxLayout* box_;
  QStringList tokens_ = start();
};

widgets::FieldStyle searchFieldStyle() {
  widgets::FieldStyle s;
  s.glassPoints = 14;
  s.fontPoints = 14;
  s.spacing = 9;
  s.padding = QMarginsF(13, 10, 13, 10);
  s.box = ShapeStyle{ShapeStyle::Shape::rounded, 9, Roles::primary(0.06), Qt::transparent, 0};
  return s;
}

QWidget* tokenSearchField() {
  auto style = searchFieldStyle();
  style.width = 520;
  auto* f = new TokenField("Search memories", style);
  f->setObjectName("TokenSearchField");
  f->setTokens({"tickets", "status: queued"}, [](const QString& t) {
    return capsule(padded({words(t, 12, QFont::Normal, Roles::primary()), symbol("xmark", 8, Roles::tertiary())}, 5, 9, 4),
                   Roles::accent(0.14));
  });
  return f;
}

QWidget* searchWithSuggestions() {
  auto* w = new QWidget;
  w->setObjectName("SearchWithSuggestions");
  w->setFixedWidth(400);
  auto* box = new QVBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto* field = new TokenField("Search memories", searchFieldStyle(), w);
  field->edit()->setText("que");
  box->addWidget(field);
  auto* panel = new ShapeFrame(ShapeStyle{ShapeStyle::Shape::rounded, 9, Roles::controlBackground(), Qt::transparent, 0,
                                          false, Roles::black(0.18)},
                               w);
  panel->setObjectName("suggestions");
  auto* rows = new QVBoxLayout(panel);
  rows->setContentsMargins(0, 5, 0, 8);
  rows->setSpacing(0);
  struct Suggestion {
    const char* key;
    const char* value;
    int count;
  };
  for (const Suggestion& sug : {Suggestion{"status", "queued", 41}, Suggestion{"track", "queue-worker", 6},
                                Suggestion{"type", "tickets", 168}}) {
    Face f = Face::row({FacePart::column(sug.key, Roles::font(12), Roles::tertiary(), 54, Qt::AlignLeft),
                        words(sug.value, 14, QFont::Normal, Roles::primary()), flexible(),
                        words(QString::number(sug.count), 12, QFont::Normal, Roles::tertiary())},
                       8);
    f.padding = QMarginsF(13, 0, 13, 0);
    f.fixed = QSizeF(400, 32);
    auto* r = new FaceButton(f, panel);
    r->setInteractive(false);
    rows->addWidget(r);
  }
  auto* gap = padded(panel, 0, 7, 0, 0);
  box->addWidget(gap);
  // The panel lists every suggestion whatever the text says, while there is any text.
  field->onTextChanged([gap](const QString& t) { gap->setVisible(!t.isEmpty()); });
  w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return w;
}

class QuorvanTrail final : public QWidget {
 public:
  QuorvanTrail() {
    setObjectName("QuorvanTrail");
    box_ = new QHBoxLayout(this);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(7);
    box_->setSizeConstraint(QLayout::SetFixedSize);
    rebuild();
  }

 private:
  void rebuild() {
    while (auto* item = box_->takeAt(0)) {
      retire(item->widget());
      delete item;
    }
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      if (i > 0) box_->addWidget(new widgets::SymbolView("chevron.right", 9, Roles::tertiary(), this), 0, Qt::AlignVCenter);
      const bool last = i + 1 == steps_.size();
      auto* b = new FaceButton(rounded(padded({words(q(steps_[i]), 14, last ? QFont::Medium : QFont::Normal,
                                                     last ? Roles::primary() : Roles::secondary())},
                                              0, 12, 7),
                                       7, Roles::primary(last ? 0.09 : 0.04)),
                               this);
      b->setObjectName(q(steps_[i]));
      b->onClick([this, i] {
        steps_ = cutTrail(steps_, i);
        rebuild();
      });
      box_->addWidget(b, 0, Qt::AlignVCenter);
    }
    if (steps_.size() <= 2) {
      Face f = resetFace();
      f.padding = QMarginsF(6, 0, 0, 0);
      auto* reset = new FaceButton(f, this);
      reset->setObjectName("reset");
      reset->onClick([this] {
        steps_ = start();
        rebuild();
      });
      box_->addWidget(reset, 0, Qt::AlignVCenter);
    }
  }
  static std::vector<std::string> start() { return {"all memories", "tickets", "status: queued"}; }
  QHBoxLayout* box_;
  std::vector<std::string> steps_ = start();
};

}  // namespace

ControlsBenchRoot::ControlsBenchRoot(QWidget* parent) : BenchPage(parent) {
  setObjectName("ControlsBenchRoot");
  addHeader("FILTER CONTROLS", "Twenty-one ways to pick a slice. All live \u2014 click and hover them.", 13, 26);
  const BlockStyle style;  // 20-point number column, 28-point inset, 22 points around each rule
  struct Block {
    const char* title;
    const char* caption;
    QWidget* (*make)();
  };
  const Block blocks[] = {
      {"Filled pills", "accent fill marks the choice; the rest recede", filledPills},
      {"Outlined pills", "stroke only \u2014 lighter, holds shape when unselected", outlinedPills},
      {"Native segmented", "the system's own control; zero invention, instant familiarity", nativeSegmented},
      {"Bordered popup", "the desktop's plain menu button \u2014 honest, a bit administrative", borderedPopup},
      {"Borderless menu", "same menu, no box; reads as text until you need it", borderlessMenu},
      {"Split key : value", "left half picks the key, right half the value; one object", splitKeyValue},
      {"Removable tokens", "committed filters as capsules with an x; the query made of parts", [] { return static_cast<QWidget*>(new RemovableTokens); }},
      {"Token search field", "tokens live inside the search box, Mail-style", tokenSearchField},
      {"Search with suggestions", "type, and the facets you could add drop down under it", searchWithSuggestions},
      {"Checkbox facets", "the classic faceted list, given real row height", checkboxFacets},
      {"Switch rows", "chunky, physical, unmistakably on or off", switchRows},
      {"Count-forward tiles", "the number leads, the label follows; data as the hero", countTiles},
      {"Underlined tabs", "the tab grammar the scope face already uses", underlinedTabs},
      {"Hue per type", "each type owns a colour; the eye learns them over time", huePerType},
      {"High-contrast capsules", "solid dark fill, white text; loud and certain", highContrastCapsules},
      {"Material capsules", "translucent glass; sits on any background", materialCapsules},
      {"Quorvan trail", "the whole query as one path you can click back along", [] { return static_cast<QWidget*>(new QuorvanTrail); }},
      {"Chip that opens", "a chip and a dropdown in one \u2014 click the value to change it", chipThatOpens},
      {"Radio rows", "one choice, made obvious, with counts right-aligned", radioRows},
      {"Icon tiles", "a grid of glyph-and-label tiles; browsable, not listy", iconTiles},
      {"Soft time range", "a three-way for dates, rounded and quiet", softTimeRange},
  };
  int n = 0;
  for (const Block& b : blocks) addBlock(QString::number(++n), QString::fromUtf8(b.title), QString::fromUtf8(b.caption), b.make(), style);
}

}  // namespace quorvan::settings
