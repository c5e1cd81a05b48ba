#include "QuorvanFoundations/Text.h"
#include "EditorViews.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <map>

#include "FacesViews.h"
#include "QuorvanEditor/EditorRelevance.h"
#include "QuorvanEditor/TypeShelf.h"
#include "QuorvanWidgets/EmphasisLabel.h"
#include "QuorvanWidgets/Hairline.h"
#include "QuorvanWidgets/StyleRoles.h"
#include "QuorvanWidgets/SymbolIcons.h"
#include "QuorvanWidgets/TokenField.h"

namespace quorvan::editorview {

using editor::EditorFace;
using editor::EditorRootModel;
using editor::SearchHit;
using editor::SearchSection;
namespace Roles = widgets::Roles;

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

QLabel* text(const QString& words, double points, QFont::Weight weight, QColor ink, QWidget* parent = nullptr) {
  auto* label = new QLabel(words, parent);
  label->setFont(Roles::font(points, weight));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, ink);
  label->setPalette(pal);
  return label;
}

QLabel* symbol(const std::string& name, double points, QColor ink, QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setPixmap(widgets::SymbolIcons::pixmap(name, points, ink, Roles::windowBackground()));
  label->setFixedWidth(static_cast<int>(points + 4));
  return label;
}

// A row that is its whole hit target, with a rounded selection behind it.
class ClickRow : public QWidget {
 public:
  ClickRow(std::function<void()> click, bool selected, QWidget* parent = nullptr,
           QAccessible::Role readAs = QAccessible::Button);
  bool selected() const { return selected_; }
  QAccessible::Role readAs() const { return readAs_; }
  bool clickable() const { return static_cast<bool>(click_); }
  void click() {
    if (click_) click_();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!selected_ && !hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    if (selected_) p.fillPath(path, Roles::selectedContentBackground());
    if (hasFocus()) {
      p.setPen(QPen(selected_ ? Roles::white(0.9) : Roles::accent(), 2));
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
  }
  void focusInEvent(QFocusEvent* e) override {
    QWidget::focusInEvent(e);
    update();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QWidget::focusOutEvent(e);
    update();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && click_) {
      click_();
      return;
    }
    QWidget::keyPressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->pos()) && click_) click_();
  }

 private:
  std::function<void()> click_;
  bool selected_;
  QAccessible::Role readAs_;
};

// A click row as assistive technology reads it: a button (or a list item, a search hit)
// with its name, whose default action presses it as a click does.
class ClickRowAccessible final : public QAccessibleWidget {
 public:
  explicit ClickRowAccessible(ClickRow* row) : QAccessibleWidget(row, row->readAs()) {}
  QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    if (row()->readAs() == QAccessible::ListItem) {
      st.selectable = true;
      st.selected = row()->selected();
    }
    return st;
  }
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (row()->clickable()) names.prepend(pressAction());
    return names;
  }
  void doAction(const QString& action) override {
    if (action == pressAction()) {
      row()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  ClickRow* row() const { return static_cast<ClickRow*>(widget()); }
};

ClickRow::ClickRow(std::function<void()> click, bool selected, QWidget* parent, QAccessible::Role readAs)
    : QWidget(parent), click_(std::move(click)), selected_(selected), readAs_(readAs) {
  // Reached with Tab (a click leaves the focus where it was), drawn with a ring while
  // the keyboard is on it, and pressed with Space or Return.
  setFocusPolicy(Qt::TabFocus);
  // Registered before anything asks for the row's interface, so this one is what a
  // screen reader gets (the cache frees it with the row).
  QAccessible::registerAccessibleInterface(new ClickRowAccessible(this));
}

// The stage as assistive technology walks it: only what it shows. The faces put away
// stay its children (each keeps its state for the next visit), but hidden; Qt would
// still list them, and a list view's rows inside say "showing" by their place alone,
// so a reader would announce the cards of a face that is not on screen.
// What the stage shows: its children not put away, in the order they were made.
QObjectList onStage(const QWidget* stage) {
  QObjectList out;
  for (QObject* o : stage->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w && !w->isWindow() && !w->isHidden()) out.push_back(w);
  }
  return out;
}

class StageAccessible final : public QAccessibleWidget {
 public:
  explicit StageAccessible(QWidget* stage) : QAccessibleWidget(stage, QAccessible::Pane) {}
  int childCount() const override { return static_cast<int>(shown().size()); }
  QAccessibleInterface* child(int index) const override {
    const auto children = shown();
    if (index < 0 || index >= children.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(children[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child || !child->object()) return -1;
    return static_cast<int>(shown().indexOf(child->object()));
  }

 private:
  QObjectList shown() const { return onStage(widget()); }
};

// Tells assistive technology that `page` left the stage's children or came onto them.
// Qt's AT-SPI bridge says so as children-changed (remove, add) on the stage: a reader
// that keeps the tree it walked (its cache of children, states and names) drops a face
// put away and takes in a face shown again, the cards inside it read anew. Hiding alone
// only turns the face's own "showing" off; the stage's children would stay as cached.
void announceOnStage(QObject* page, bool came) {
  if (!QAccessible::isActive()) return;
  QAccessibleEvent event(page, came ? QAccessible::ObjectCreated : QAccessible::ObjectDestroyed);
  QAccessible::updateAccessibility(&event);
}

// A plain holder that reads as a list (the hits of one search section), named by its heading.
QWidget* accessibleList(const QString& name) {
  auto* list = new QWidget;
  list->setAccessibleName(name);
  QAccessible::registerAccessibleInterface(new QAccessibleWidget(list, QAccessible::List));
  return list;
}

// Sends the search field's arrow, Return and Escape keys to the root while a search runs.
class SearchKeys : public QObject {
 public:
  explicit SearchKeys(EditorRootModel& model, QObject* parent) : QObject(parent), model_(model) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !model_.searching()) return QObject::eventFilter(watched, event);
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Up: model_.moveSearchSelection(editor::SearchPage::Move::up); return true;
      case Qt::Key_Down: model_.moveSearchSelection(editor::SearchPage::Move::down); return true;
      case Qt::Key_Return:
      case Qt::Key_Enter: model_.commitSearchSelection(); return true;
      case Qt::Key_Escape: model_.clearSearch(); return true;
      default: return QObject::eventFilter(watched, event);
    }
  }

 private:
  EditorRootModel& model_;
};

// A text with its matches as inverse-video blocks: bold, the inverted label colour over
// the inverted window colour.
// On a selected row (white on the selection's blue) the match is a white pill instead.
widgets::EmphasisLabel* matchLine(const std::string& words, const std::string& term, double points,
                                  QFont::Weight weight, QColor quiet, bool selected = false) {
  QString all;
  std::vector<widgets::EmphasisSpan> spans;
  const auto invert = [](QColor c) { return QColor::fromRgbF(1 - c.redF(), 1 - c.greenF(), 1 - c.blueF(), c.alphaF()); };
  for (const auto& segment : editor::SearchPage::matchSegments(words, term)) {
    const QString piece = q(segment.text);
    if (segment.matched) {
      widgets::EmphasisSpan span;
      span.start = static_cast<int>(all.size());
      span.length = static_cast<int>(piece.size());
      span.strong = true;
      span.foreground = selected ? Roles::selectedContentBackground() : invert(Roles::primary());
      span.background = selected ? Roles::white() : invert(Roles::windowBackground());
      spans.push_back(span);
    }
    all += piece;
  }
  auto* label = new widgets::EmphasisLabel(all, std::move(spans), Roles::font(points, weight), quiet);
  label->setObjectName("matchLine");
  return label;
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once (it may be the row whose click got us here), freed later.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    if (QLayout* l = item->layout()) clearLayout(l);
    delete item;
  }
}

}  // namespace

std::vector<widgets::EmphasisSpan> emphasisSpans(const editor::SearchPage::EmphasizedText& emphasized) {
  using editor::SearchPage::EmphasisColor;
  const auto colour = [](EmphasisColor role, double alpha) -> QColor {
    switch (role) {
      case EmphasisColor::none: return {};
      case EmphasisColor::white: return Roles::white(alpha);
      case EmphasisColor::primary: return Roles::primary(alpha);
      case EmphasisColor::accent: return Roles::accent(alpha);
    }
    return {};
  };
  std::vector<widgets::EmphasisSpan> out;
  for (const auto& r : emphasized.ranges) {
    widgets::EmphasisSpan span;
    span.start = r.utf16Start;
    span.length = r.utf16Length;
    span.strong = r.strong;
    span.underline = r.underline;
    span.foreground = colour(r.foreground, 1.0);
    span.background = colour(r.background, r.backgroundOpacity);
    out.push_back(span);
  }
  return out;
}

// ---- the rail --------------------------------------------------------------------------------

class RailView : public QWidget {
 public:
  explicit RailView(EditorRootModel& model, QWidget* parent = nullptr) : QWidget(parent), model_(model) {
    setObjectName("rail");
    setMinimumWidth(210);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 12, 8, 12);
    column->setSpacing(6);
    widgets::FieldStyle style;
    style.glassPoints = 13;
    style.fontPoints = 15;
    style.padding = QMarginsF(10, 6, 10, 6);
    style.box.shape = widgets::ShapeStyle::Shape::rounded;
    style.box.radius = 8;
    style.box.fill = Roles::primary(0.06);
    field_ = new widgets::TokenField(QStringLiteral("Search"), style, this);
    field_->setObjectName("railSearch");
    field_->edit()->setAccessibleName(QStringLiteral("Search memories"));
    field_->onTextChanged([this](const QString& t) {
      if (updating_) return;
      model_.setSearchText(t.toStdString());
    });
    field_->edit()->installEventFilter(new SearchKeys(model_, this));
    column->addWidget(field_);
    entries_ = new QVBoxLayout;
    entries_->setSpacing(0);
    column->addLayout(entries_);
    column->addStretch(1);
  }

  QLineEdit* edit() const { return field_->edit(); }
  bool expanded() const { return expanded_; }

 protected:
  // The Mods count fills in once the board is read; the store reads it at most once.
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    model_.store().loadMods();
  }

 public:

  void refresh() {
    if (field_->edit()->text().toStdString() != model_.searchText()) {
      updating_ = true;
      field_->edit()->setText(q(model_.searchText()));
      updating_ = false;
    }
    // The rows are made again: the one the keyboard was on gets the focus back.
    QString focused;
    if (auto* row = qobject_cast<QWidget*>(QApplication::focusWidget()); row && entries_->parentWidget() &&
                                                                         entries_->parentWidget()->isAncestorOf(row))
      focused = row->objectName() + QLatin1Char('\n') + row->accessibleName();
    clearLayout(entries_);
    if (!focused.isEmpty()) QTimer::singleShot(0, this, [this, focused] { refocus(focused); });
    auto& store = model_.store();
    auto* heading = new ClickRow([this] {
      model_.setFace(EditorFace::memory);
      model_.setOpenType(std::nullopt);
    }, model_.face() == EditorFace::memory && !model_.openType());
    heading->setObjectName("railMemories");
    heading->setAccessibleName(QStringLiteral("Memories"));
    auto* headRow = new QHBoxLayout(heading);
    headRow->setContentsMargins(16, 10, 8, 4);
    auto* head = text(QStringLiteral("MEMORIES"), 11, QFont::Normal, Roles::secondary());
    QFont f = head->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    head->setFont(f);
    headRow->addWidget(head);
    entries_->addWidget(heading);
    std::vector<editor::EditorCount> shelf;
    for (const auto& count : store.memoryTypeCounts()) {
      if (!editor::RailCounts::isGoverned(count.name)) shelf.push_back(count);
    }
    // Past the first few, the types wait behind a door; once opened it stays open.
    const std::size_t shown = expanded_ ? shelf.size() : std::min(shelf.size(), memoryTypesShown);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& count = shelf[i];
      const bool selected = model_.face() == EditorFace::memory && model_.openType() == count.name;
      addEntry(q(editor::TypeWords::pluralized(count.name)), "", count.count, selected, [this, name = count.name] {
        model_.setFace(EditorFace::memory);
        model_.setOpenType(name);
      });
    }
    if (shown < shelf.size()) {
      auto* door = new ClickRow([this] {
        expanded_ = true;
        refresh();
      }, false);
      door->setObjectName("railMore");
      const QString words = QStringLiteral("+%1 more").arg(static_cast<qlonglong>(shelf.size() - shown));
      door->setAccessibleName(words);
      door->setFixedHeight(24);
      auto* line = new QHBoxLayout(door);
      line->setContentsMargins(24, 0, 10, 0);
      line->addWidget(text(words, 12, QFont::Normal, Roles::tertiary()), 1);
      entries_->addWidget(door);
    }
    entries_->addWidget(new widgets::Hairline);
    // Counts never read (no daemon, or not yet loaded) are not shown as zeros.
    const bool read = !store.storeError() && (store.momentCount() || store.generation() > 0);
    for (EditorFace face : editor::kAllEditorFaces) {
      if (face == EditorFace::memory) continue;
      std::optional<std::int64_t> n;
      switch (face) {
        case EditorFace::meetings: n = store.meetingCount(); break;
        case EditorFace::moments: n = store.momentCount(); break;
        case EditorFace::rules:
          if (read) n = editor::RailCounts::rules(store.memoryTypeCounts());
          break;
        case EditorFace::mods:
          if (store.modsBoard()) n = static_cast<std::int64_t>(store.modsBoard()->mods.size());
          break;
        case EditorFace::scopes:
          if (read) n = static_cast<std::int64_t>(store.rootScope().paths().size());
          break;
        case EditorFace::memory: break;
      }
      addEntry(q(editor::title(face)), std::string(editor::symbol(face)), n, model_.face() == face,
               [this, face] { model_.setFace(face); });
      if (editor::dividerAfter(face) && face != EditorFace::scopes) entries_->addWidget(new widgets::Hairline);
    }
  }

 private:
  void refocus(const QString& key) {
    for (auto* row : findChildren<QWidget*>()) {
      if (row->focusPolicy() == Qt::NoFocus || !row->isVisible()) continue;
      if (row->objectName() + QLatin1Char('\n') + row->accessibleName() == key) {
        row->setFocus(Qt::TabFocusReason);
        return;
      }
    }
  }
  void addEntry(const QString& title, const std::string& glyph, std::optional<std::int64_t> count, bool selected,
                std::function<void()> click) {
    auto* row = new ClickRow(std::move(click), selected);
    row->setObjectName("railEntry");
    row->setAccessibleName(title);
    row->setFixedHeight(28);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(glyph.empty() ? 24 : 10, 0, 10, 0);
    line->setSpacing(8);
    if (!glyph.empty()) line->addWidget(symbol(glyph, 13, Roles::secondary()));
    line->addWidget(text(title, 13, QFont::Normal, Roles::primary()), 1);
    if (count)
      line->addWidget(text(QString::fromStdString(quorvan::text::grouped(*count)), 12, QFont::Normal,
                           selected ? Roles::white(0.85) : Roles::tertiary()));
    entries_->addWidget(row);
  }

  static constexpr std::size_t memoryTypesShown = 3;

  EditorRootModel& model_;
  widgets::TokenField* field_;
  QVBoxLayout* entries_;
  bool updating_ = false;
  bool expanded_ = false;
};

// ---- the stage: search face, or face bar and face -----------------------------------------

class StageView : public QWidget {
 public:
  explicit StageView(EditorRootModel& model, QWidget* parent = nullptr) : QWidget(parent), model_(model) {
    setObjectName("stage");
    QAccessible::registerAccessibleInterface(new StageAccessible(this));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
  }

  void refresh() {
    // A face handed an answer may write the shared question back (paging, a reload after
    // a write), which announces a change while this one is being drawn: that round is
    // drawn once this one is done, never inside it.
    if (refreshing_) {
      again_ = true;
      return;
    }
    refreshing_ = true;
    do {
      again_ = false;
      draw();
    } while (again_);
    refreshing_ = false;
  }

 private:
  void draw() {
    QWidget* current = model_.searching() ? nullptr : faceView(model_.face());
    // What leaves the stage is told while it is still the stage's child (its place in the
    // tree is what a reader drops); what comes onto it, once it is shown. The face that
    // stays is told neither way: a reader keeps reading it as it was.
    const QObjectList before = onStage(this);
    for (QObject* page : before)
      if (page != current) announceOnStage(page, false);
    place(current);
    for (QObject* page : onStage(this))
      if (page != current || !before.contains(page)) announceOnStage(page, true);
  }

  void place(QWidget* current) {
    // Every face is a view of its own that keeps its state (a draft, an open sheet, the
    // moments loaded) across refreshes: it leaves the layout here without being freed,
    // and the face that stays on screen is not even hidden (its tiles stay in view).
    for (auto& [face, view] : faceViews_) {
      layout_->removeWidget(view);
      if (view != current) view->hide();
    }
    clearLayout(layout_);
    if (!current) {
      layout_->addWidget(searchFace());
      return;
    }
    // The new bar is shown at once, not when the layout's queued show reaches it: until
    // then the layout counts it as hidden and hands its height to the face, which moves
    // the face (and the card under the pointer) up and back down on every refresh.
    auto* bar = faceBar();
    layout_->addWidget(bar);
    bar->show();
    layout_->addWidget(current, 1);
    current->show();
    feed(model_.face());
  }

  // Hands the shown face the root's open type and its answer, each only when it moved.
  void feed(EditorFace face) {
    if (face == EditorFace::memory) {
      auto* memory = static_cast<faces::MemoryFaceView*>(faceViews_[face]);
      if (memory->openedType() != model_.openType()) memory->openType(model_.openType());
      memory->setAsk(model_.ask());
    }
    if (face != EditorFace::memory && face != EditorFace::moments) return;
    auto shown = model_.shown();
    auto& last = fedAnswers_[face];
    if (last && *last == shown) return;
    last = shown;
    if (face == EditorFace::memory) {
      static_cast<faces::MemoryFaceView*>(faceViews_[face])->setAnswer(std::move(shown));
    } else {
      static_cast<faces::MomentsFaceView*>(faceViews_[face])->setAnswer(shown);
    }
  }

  // The question a face writes reaches the root only while that face is the one shown:
  // a face kept out of sight (the moments face, emptied by a write elsewhere) must not
  // move the question another face is asking.
  faces::MomentsFaceModel::AskWriter askWriter(EditorFace face) {
    return [this, face](const std::function<void(editor::EditorAsk&)>& edit) {
      if (model_.face() == face && !model_.searching()) model_.editAsk(edit);
    };
  }

  QWidget* searchFace() {
    auto* page = new QWidget;
    page->setObjectName("searchFace");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 15, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(35, 0, 35, 10);
    header->setSpacing(10);
    auto* back = new ClickRow([this] { model_.clearSearch(); }, false);
    back->setObjectName("searchBack");
    back->setAccessibleName(QStringLiteral("Close the search"));
    auto* backRow = new QHBoxLayout(back);
    backRow->setContentsMargins(6, 4, 6, 4);
    backRow->addWidget(symbol("chevron.left", 13, Roles::secondary()));
    header->addWidget(back);
    const QString term = q(model_.searchTerm());
    header->addWidget(text(QStringLiteral("Results for \u201C") + term + QStringLiteral("\u201D"), 13, QFont::Normal,
                           Roles::tertiary()));
    header->addStretch(1);
    if (const auto& ms = model_.searchMillis()) {
      auto* timing = text(QStringLiteral("memories %1 ms \u00B7 moments %2 ms").arg(ms->memory).arg(ms->moment), 12,
                          QFont::Normal, Roles::quaternary());
      timing->setObjectName("searchMillis");
      header->addWidget(timing);
    }
    column->addLayout(header);
    const auto& sections = model_.searchSections();
    if (const auto& why = model_.searchUnavailable()) {
      // Nothing was searched: say so, rather than that nothing matched.
      std::string reason = *why;
      if (!reason.empty() && reason.back() != '.') reason += '.';
      auto* cannot = text(QStringLiteral("Search can\u2019t run right now: ") + q(reason) +
                              QStringLiteral(" It runs again as soon as Quorvan answers."),
                          15, QFont::Normal, Roles::tertiary());
      cannot->setObjectName("searchUnavailable");
      cannot->setAlignment(Qt::AlignCenter);
      cannot->setWordWrap(true);
      column->addWidget(cannot, sections.empty() ? 1 : 0);
    }
    if (sections.empty()) {
      if (model_.searchUnavailable()) return page;
      if (model_.searchPending()) {
        // Asked and not answered yet: no answer is no claim that nothing matched.
        auto* searching = text(QStringLiteral("Searching\u2026"), 15, QFont::Normal, Roles::tertiary());
        searching->setObjectName("searchPending");
        searching->setAlignment(Qt::AlignCenter);
        column->addWidget(searching, 1);
        return page;
      }
      // A term the store found nothing in to search for (an emoji, a symbol): say so.
      const bool wordless = model_.searchUnsearchable();
      auto* none = text(wordless ? QString::fromStdString(editor::EditorText::unsearchableSentence(term.toStdString()))
                                 : QStringLiteral("No matches for \u201C") + term + QStringLiteral("\u201D."),
                        15, QFont::Normal, Roles::tertiary());
      none->setObjectName("searchEmpty");
      none->setAlignment(Qt::AlignCenter);
      column->addWidget(none, 1);
      return page;
    }
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The hits are the Tab stops; the area around them is not one of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget;
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(35, 0, 35, 20);
    list->setSpacing(18);
    const auto selection = model_.searchSelection();
    const auto flat = editor::SearchPage::flat(sections);
    const SearchHit* selected =
        selection && *selection >= 0 && *selection < static_cast<std::int64_t>(flat.size())
            ? &flat[static_cast<std::size_t>(*selection)]
            : nullptr;
    QWidget* selectedRow = nullptr;
    for (const auto& section : sections) {
      auto* block = new QVBoxLayout;
      block->setSpacing(4);
      // A section's hits are one list a screen reader walks, named by its heading.
      auto* hits = accessibleList(q(section.title));
      auto* hitRows = new QVBoxLayout(hits);
      hitRows->setContentsMargins(0, 0, 0, 0);
      hitRows->setSpacing(4);
      QString heading = q(section.title).toUpper();
      // A section lists a few hits of what the store found: the heading says of how many.
      const auto listed = static_cast<std::int64_t>(section.hits.size());
      if (section.total > listed)
        heading += QStringLiteral(" \u00B7 %1 of %2").arg(q(quorvan::text::grouped(listed)), q(quorvan::text::grouped(section.total)));
      auto* title = text(heading, 11, QFont::Normal, Roles::secondary());
      QFont f = title->font();
      f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
      title->setFont(f);
      title->setObjectName("searchSection");
      block->addWidget(title);
      for (const auto& hit : section.hits) {
        const bool isSelected = selected && selected->id == hit.id;
        auto* row = new ClickRow([this, hit] { model_.open(hit); }, isSelected, hits, QAccessible::ListItem);
        row->setObjectName(isSelected ? "searchRowSelected" : "searchRow");
        // Named as it reads: its title, then what the second line says of it.
        row->setAccessibleName(q(hit.subtitle.empty() ? hit.title : hit.title + ", " + hit.subtitle));
        row->setFixedHeight(30);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 0, 10, 0);
        line->setSpacing(10);
        // The selected row is white on the selection's blue, its second line too.
        line->addWidget(symbol(hit.symbol, 14, isSelected ? Roles::white(0.9) : Roles::secondary()));
        auto* titleLine = matchLine(hit.title, model_.searchTerm(), 15, QFont::Medium,
                                    isSelected ? Roles::white() : Roles::primary(), isSelected);
        titleLine->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        line->addWidget(titleLine, 0);
        if (!hit.subtitle.empty()) {
          auto* sub = matchLine(hit.subtitle, model_.searchTerm(), 12, QFont::Normal,
                                isSelected ? Roles::white(0.85) : Roles::tertiary(), isSelected);
          sub->setObjectName("matchSubtitle");
          sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
          line->addWidget(sub, 1);
        }
        line->addStretch(0);
        hitRows->addWidget(row);
        if (isSelected) selectedRow = row;
      }
      block->addWidget(hits);
      list->addLayout(block);
    }
    list->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    // The page is built afresh on every change, but while the term stays the same it
    // keeps the place the user scrolled to; a newly selected row out of sight slides in.
    if (scrollTerm_ != model_.searchTerm()) scrollValue_ = 0;
    scrollTerm_ = model_.searchTerm();
    currentScroll_ = scroll;
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, scroll](int value) {
      if (currentScroll_ == scroll) scrollValue_ = value;
    });
    // The rows have no places until the page is laid out: scroll once it has been.
    QTimer::singleShot(0, scroll, [scroll, kept = scrollValue_, row = QPointer<QWidget>(selectedRow)] {
      if (QLayout* layout = scroll->widget()->layout()) layout->activate();
      QScrollBar* bar = scroll->verticalScrollBar();
      bar->setValue(kept);
      if (!row) return;
      scroll->ensureWidgetVisible(row, 0, 0);
      const int target = bar->value();
      if (target == kept) return;
      bar->setValue(kept);
      auto* slide = new QPropertyAnimation(bar, "value", scroll);
      slide->setDuration(120);
      slide->setEasingCurve(QEasingCurve::OutCubic);
      slide->setStartValue(kept);
      slide->setEndValue(target);
      slide->start(QAbstractAnimation::DeleteWhenStopped);
    });
    return page;
  }

  QWidget* faceBar() {
    auto* bar = new QWidget;
    bar->setObjectName("faceBar");
    bar->setFixedHeight(46 + 36);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(35, 36, 35, 0);
    row->setSpacing(10);
    const EditorFace face = model_.face();
    row->addWidget(symbol(std::string(editor::symbol(face)), 14, Roles::secondary()));
    QString heading = q(editor::title(face));
    if (face == EditorFace::memory && model_.openType()) heading = q(editor::TypeWords::pluralized(*model_.openType()));
    row->addWidget(text(heading, 15, QFont::DemiBold, Roles::primary()));
    row->addStretch(1);
    if (editor::takesScopeFilter(face)) {
      const auto& picked = model_.ask().scopes;
      QString chip = picked.empty() ? QStringLiteral("All scopes")
                                    : picked.size() == 1 ? q(*picked.begin()) : QStringLiteral("%1 scopes").arg(picked.size());
      auto* button = new ClickRow({}, false);
      button->setObjectName("scopeChip");
      // The opener around it is the one Tab stop, named by what the chip says.
      button->setFocusPolicy(Qt::NoFocus);
      auto* line = new QHBoxLayout(button);
      line->setContentsMargins(10, 4, 10, 4);
      line->addWidget(symbol("network", 11, Roles::secondary()));
      line->addWidget(text(chip, 11, QFont::Normal, Roles::secondary()));
      auto* menu = new QMenu(button);
      for (const auto& path : model_.store().rootScope().paths()) {
        QAction* action = menu->addAction(q(path));
        action->setCheckable(true);
        action->setChecked(picked.count(path) > 0);
        QObject::connect(action, &QAction::triggered, button, [this, path] {
          auto scopes = model_.ask().scopes;
          if (!scopes.erase(path)) scopes.insert(path);
          model_.setScopes(scopes);
        });
      }
      menu->addSeparator();
      QObject::connect(menu->addAction(QStringLiteral("Manage scopes\u2026")), &QAction::triggered, button,
                       [this] { model_.setFace(EditorFace::scopes); });
      auto* opener = new ClickRow([button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); }, false);
      opener->setObjectName("scopeChipOpener");
      opener->setAccessibleName(QStringLiteral("Scopes: ") + chip);
      auto* openerLine = new QHBoxLayout(opener);
      openerLine->setContentsMargins(0, 0, 0, 0);
      openerLine->addWidget(button);
      row->addWidget(opener);
    }
    return bar;
  }

  // Each face is made once per store (the seeded store and the live store live as long
  // as the worlds) and kept.
  QWidget* faceView(EditorFace face) {
    auto& store = model_.store();
    if (&store != faceStore_) {
      for (auto& [f, view] : faceViews_) view->deleteLater();
      faceViews_.clear();
      fedAnswers_.clear();
      faceStore_ = &store;
    }
    if (auto it = faceViews_.find(face); it != faceViews_.end()) return it->second;
    QWidget* view = nullptr;
    switch (face) {
      case EditorFace::rules: view = new faces::RulesFaceView(store, "/", "", this); break;
      case EditorFace::mods: view = new faces::ModsFaceView(store, this); break;
      case EditorFace::scopes: view = new faces::ScopesFaceView(store, this); break;
      case EditorFace::meetings: view = new faces::MeetingsFaceView(store, this); break;
      case EditorFace::moments: view = new faces::MomentsFaceView(store, askWriter(face), this); break;
      case EditorFace::memory: {
        auto* memory = new faces::MemoryFaceView(store, askWriter(face), this);
        // The open type is the root's (the rail marks it too): a card or the back row
        // asks the root, which hands the type back down.
        memory->onOpenType([this](const std::optional<std::string>& type) { model_.setOpenType(type); });
        view = memory;
        break;
      }
    }
    view->setObjectName(QStringLiteral("face:") + q(std::string(editor::rawValue(face))));
    // The face's scrolling page is no Tab stop: it draws no focus of its own, and a
    // screen reader would hear a bare filler focused with its face. What it holds is
    // (its cards and rows, which Tab scrolls into view); a click on the page lets the
    // keys scroll it. It reads as the face it holds; so does the face itself where it
    // takes the keyboard (the Meetings face while a meeting is open over it).
    for (auto* area : view->findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (area->accessibleName().isEmpty()) area->setAccessibleName(q(editor::title(face)));
      area->setFocusPolicy(Qt::ClickFocus);
    }
    if (view->accessibleName().isEmpty()) view->setAccessibleName(q(editor::title(face)));
    faceViews_[face] = view;
    return view;
  }

  EditorRootModel& model_;
  QVBoxLayout* layout_;
  std::string scrollTerm_;
  int scrollValue_ = 0;
  QPointer<QScrollArea> currentScroll_;
  std::map<EditorFace, QWidget*> faceViews_;
  std::map<EditorFace, std::optional<editor::EditorAnswer>> fedAnswers_;
  editor::EditorStore* faceStore_ = nullptr;
  bool refreshing_ = false;
  bool again_ = false;
};

// ---- root and host ---------------------------------------------------------------------------

EditorRootView::EditorRootView(editor::EditorStore& store, kit::MainQueue& main, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<EditorRootModel>(store, main)) {
  setObjectName("editorRoot");
  setFont(Roles::font(15));
  // Its columns scroll, so a small screen can hold it.
  setMinimumSize(760, 540);
  auto* split = new QHBoxLayout(this);
  split->setContentsMargins(0, 0, 0, 0);
  split->setSpacing(0);
  rail_ = new RailView(*model_, this);
  rail_->setFixedWidth(225);
  split->addWidget(rail_);
  split->addWidget(new widgets::Hairline(this, Qt::Vertical));
  stage_ = new StageView(*model_, this);
  split->addWidget(stage_, 1);
  model_->onChange([this] { refresh(); });
  refresh();
  model_->start();
  // Agents and the capture write while the window is open: the daemon says when the
  // memories moved, and every face reads again then. At rest nothing is asked; off
  // screen (hidden, minimized) the last word waits until the window is back.
  listening_ = StoreMoves::shared().listen([this](std::int64_t generation, bool held) {
    told_ = std::make_pair(generation, held);
    handTold();
  });
}

EditorRootView::~EditorRootView() {
  listening_.reset();
  model_->onChange({});
}

bool EditorRootView::onScreen() const {
  const QWidget* top = window();
  return isVisible() && top && !(top->windowState() & Qt::WindowMinimized);
}

void EditorRootView::handTold() {
  if (!told_ || !onScreen()) return;
  const auto [generation, held] = *told_;
  told_.reset();
  model_->store().storeMoved(generation, held);
}

void EditorRootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window's own state changes (minimized, restored) are the window's events.
  if (QWidget* top = window(); top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    if (top && top != this) top->installEventFilter(this);
  }
  handTold();
}

bool EditorRootView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show))
    QTimer::singleShot(0, this, [this] { handTold(); });
  return QWidget::eventFilter(watched, event);
}

StoreMoves& StoreMoves::shared() {
  static StoreMoves moves;
  return moves;
}

void StoreMoves::arrived(std::int64_t generation, bool held) {
  // A copy: a listener may drop its token while it is told.
  const auto listeners = listeners_;
  for (const auto& [key, listener] : listeners)
    if (listeners_.count(key) && listener) listener(generation, held);
}

std::shared_ptr<void> StoreMoves::listen(Listener listener) {
  const int key = next_++;
  listeners_[key] = std::move(listener);
  return std::shared_ptr<void>(nullptr, [this, key](void*) { listeners_.erase(key); });
}

QLineEdit* EditorRootView::searchField() const { return rail_->edit(); }

namespace {

bool isTabStop(const QWidget* w, const QWidget* root) {
  return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(root) && !w->focusProxy();
}

// Depth first, each level's widgets by their place: by line (their middles within a few
// pixels of each other share a line), then from the left.
void collectTabStops(QWidget* parent, const QWidget* root, QWidgetList& out) {
  QWidgetList children;
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w && !w->isWindow() && w->isVisibleTo(root)) children.push_back(w);
  }
  std::stable_sort(children.begin(), children.end(), [](const QWidget* a, const QWidget* b) {
    const int la = a->geometry().center().y() / 8, lb = b->geometry().center().y() / 8;
    if (la != lb) return la < lb;
    return a->geometry().left() < b->geometry().left();
  });
  for (QWidget* w : children) {
    if (isTabStop(w, root)) out.push_back(w);
    collectTabStops(w, root, out);
  }
}

}  // namespace

QWidgetList EditorRootView::tabStops() const {
  QWidgetList out;
  collectTabStops(const_cast<EditorRootView*>(this), this, out);
  return out;
}

bool EditorRootView::focusNextPrevChild(bool next) {
  const QWidgetList stops = tabStops();
  QWidget* at = QApplication::focusWidget();
  while (at && at != this && !stops.contains(at)) at = at->parentWidget();
  const auto index = at && at != this ? stops.indexOf(at) : -1;
  if (stops.isEmpty() || index < 0) {
    if (!stops.isEmpty() && !at) {
      stops[next ? 0 : stops.size() - 1]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
    return QWidget::focusNextPrevChild(next);
  }
  const auto to = index + (next ? 1 : -1);
  if (to < 0 || to >= stops.size()) {
    // Past either end: whatever the window holds around the editor (its banner), then
    // round to the other end.
    QWidget* from = next ? stops.last() : stops.first();
    const auto step = [next](QWidget* w) { return next ? w->nextInFocusChain() : w->previousInFocusChain(); };
    for (QWidget* w = step(from); w && w != from; w = step(w)) {
      if (w->window() != window() || isAncestorOf(w) || w == this) continue;
      if (isTabStop(w, window())) {
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
      }
    }
    stops[next ? 0 : stops.size() - 1]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void EditorRootView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget()); button && isAncestorOf(button)) {
      button->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void EditorRootView::refresh() {
  rail_->refresh();
  stage_->refresh();
}

EditorHost::EditorHost(editor::EditorWorlds& worlds, kit::MainQueue& main, QWidget* parent)
    : QWidget(parent), worlds_(worlds), main_(main) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  token_ = worlds_.observe([this] { rebuild(); });
  seedShown_ = !editor::isSeed(worlds_.world());  // forces the first build
  rebuild();
}

EditorHost::~EditorHost() { worlds_.unobserve(token_); }

void EditorHost::rebuild() {
  const bool seed = editor::isSeed(worlds_.world());
  // Between two demo worlds the root stays: the seeded store underneath changes.
  if (root_ && seed == seedShown_) return;
  seedShown_ = seed;
  if (root_) {
    layout_->removeWidget(root_);
    delete root_;
  }
  root_ = new EditorRootView(worlds_.store(), main_, this);
  layout_->addWidget(root_);
}


}  // namespace quorvan::editorview
