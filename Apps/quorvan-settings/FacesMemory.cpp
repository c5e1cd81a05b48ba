#include <QAbstractListModel>
#include <QFocusEvent>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QScrollBar>
#include <QTextLayout>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "QuorvanFoundations/Text.h"
#include "FacesCommon.h"
#include "FacesViews.h"
#include "QuorvanEditor/TypeShelf.h"
#include "QuorvanEditorFaces/EditorMemoryFace.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanWidgets/FaceButton.h"
#include "QuorvanWidgets/FlowLayout.h"
#include "QuorvanWidgets/PopoverPanel.h"
#include "QuorvanWidgets/StyleRoles.h"

namespace quorvan::faces {

namespace R = widgets::Roles;
namespace MF = MemoryFaceRules;
namespace MS = MemoriesFaceRules;

// One card of the memories list as it is drawn: its title, its scope, its filter values
// (each marked when picked) and its day.
struct MemoryCard {
  std::string title;
  std::string scope;
  bool scopePicked = false;
  std::vector<std::pair<std::string, bool>> tags;
  std::string day;
};

// The cards shown, in order. Paging appends rows (the view keeps its place); a card's
// height at the view's width is measured once and kept.
class MemoryCardsModel final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(cards_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& c = cards_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return q(c.title);
    // Read as it is drawn: the title, then its scope, its values and its day.
    if (role == Qt::AccessibleTextRole) {
      std::string words = c.title + ", " + c.scope;
      for (const auto& [tag, picked] : c.tags) words += ", " + tag;
      return q(words + ", " + c.day);
    }
    return {};
  }
  const MemoryCard& card(int row) const { return cards_[static_cast<std::size_t>(row)]; }
  // The card, moved out: only for a replace() that follows at once.
  MemoryCard takeCard(int row) { return std::move(cards_[static_cast<std::size_t>(row)]); }
  void append(std::vector<MemoryCard> more) {
    if (more.empty()) return;
    const int from = rowCount();
    beginInsertRows({}, from, from + static_cast<int>(more.size()) - 1);
    for (auto& c : more) cards_.push_back(std::move(c));
    heights_.resize(cards_.size(), -1);
    endInsertRows();
  }
  // The cards anew, with the heights already measured of those kept (-1 for new ones).
  // One reset, not row by row: assistive technology drops every row it held at once,
  // rather than asking for rows that moved.
  void replace(std::vector<MemoryCard> cards, std::vector<int> heights) {
    beginResetModel();
    cards_ = std::move(cards);
    heights_ = std::move(heights);
    endResetModel();
  }
  const std::vector<int>& keptHeights() const { return heights_; }
  void clear() {
    beginResetModel();
    cards_.clear();
    heights_.clear();
    endResetModel();
  }
  // The kept height of a row at a width; -1 when not measured at that width yet.
  int height(int row, int width) const {
    if (width != heightsWidth_) {
      heightsWidth_ = width;
      heights_.assign(cards_.size(), -1);
    }
    return heights_[static_cast<std::size_t>(row)];
  }
  void keep(int row, int height) const { heights_[static_cast<std::size_t>(row)] = height; }

 private:
  std::vector<MemoryCard> cards_;
  mutable std::vector<int> heights_;
  mutable int heightsWidth_ = -1;
};

namespace {

// A card's title as drawn: at most two lines at the width given, broken between words
// (inside a word too long for a line), the second ending in an ellipsis when the title
// goes on past it.
QStringList titleLines(const QString& title, const QFont& font, int width) {
  constexpr int maxLines = 2;
  QTextLayout layout(title, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (lines.size() == maxLines - 1) {
      // The last line shown holds the rest, cut with an ellipsis where it runs out.
      const QString rest = title.mid(line.textStart()).simplified();
      lines.push_back(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
      break;
    }
    lines.push_back(title.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  if (lines.isEmpty()) lines.push_back(QString());
  return lines;
}

// Paints a card where the list view places it: its rounded ground, the title wrapped
// to the card's width, and under it the scope, the values and the day on one line.
class MemoryCardDelegate final : public QStyledItemDelegate {
 public:
  static constexpr int pad = 16, gap = 9, between = 12, metaGap = 14;
  MemoryCardDelegate(QListView* view, MemoryCardsModel* model)
      : QStyledItemDelegate(view), view_(view), model_(model),
        title_(R::font(17)), meta_(R::font(13)), mono_(R::font(13, QFont::Normal, true)) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const int width = std::max(1, view_->viewport()->width());
    int h = model_->height(index.row(), width);
    if (h < 0) {
      const auto lines = titleLines(q(model_->card(index.row()).title), title_, std::max(1, width - 2 * pad));
      const int text = static_cast<int>(lines.size()) * QFontMetrics(title_).lineSpacing();
      h = pad + text + gap + QFontMetrics(meta_).height() + pad + between;
      model_->keep(index.row(), h);
    }
    return {width, h};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const MemoryCard& c = model_->card(index.row());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF ground = QRectF(option.rect).adjusted(0, 0, 0, -between);
    QPainterPath rounded;
    rounded.addRoundedRect(ground, 11, 11);
    p->fillPath(rounded, QColor(0, 0, 0, 41));
    // The card the keyboard is on wears the focus ring (arrows move it, Page Down and End
    // scroll with it).
    if (option.state & QStyle::State_HasFocus) {
      p->setPen(QPen(R::accent(), 2));
      p->drawRoundedRect(ground.adjusted(1, 1, -1, -1), 10, 10);
    }
    const QRect inner = option.rect.adjusted(pad, pad, -pad, -between - pad);
    p->setFont(title_);
    p->setPen(inkColour(Ink::primary));
    const QStringList lines = titleLines(q(c.title), title_, std::max(1, inner.width()));
    const QFontMetrics titleMetrics(title_);
    const QRect titleBox(inner.topLeft(), QSize(inner.width(), static_cast<int>(lines.size()) * titleMetrics.lineSpacing()));
    // The lines' height leaves out marks stacked past what a font expects (a title of
    // combining marks piled on each letter): kept inside the title's own band, they never
    // cover the scope and the day under it, nor the card above.
    p->save();
    p->setClipRect(QRect(inner.left(), inner.top() - pad / 2, inner.width(), titleBox.height() + pad / 2 + gap / 2));
    for (int i = 0; i < lines.size(); ++i)
      p->drawText(inner.left(), inner.top() + i * titleMetrics.lineSpacing() + titleMetrics.ascent(), lines[i]);
    p->restore();
    const QFontMetrics metaMetrics(meta_);
    const int baseline = inner.top() + titleBox.height() + gap + QFontMetrics(meta_).ascent();
    const QString day = q(c.day);
    const int dayWidth = metaMetrics.horizontalAdvance(day);
    p->setFont(meta_);
    p->setPen(inkColour(Ink::tertiary));
    p->drawText(inner.right() - dayWidth, baseline, day);
    // The scope and the values from the left, cut where the day begins.
    int x = inner.left();
    const int end = inner.right() - dayWidth - metaGap;
    auto word = [&](const std::string& value, bool picked, const QFont& font) {
      if (x >= end) return;
      const QFontMetrics m(font);
      const QString shown = m.elidedText(q(value), Qt::ElideRight, end - x);
      p->setFont(font);
      p->setPen(inkColour(picked ? Ink::accent : Ink::tertiary));
      p->drawText(x, baseline, shown);
      x += m.horizontalAdvance(shown) + metaGap;
    };
    word(c.scope, c.scopePicked, mono_);
    for (const auto& [tag, picked] : c.tags) word(tag, picked, meta_);
    p->restore();
  }

 private:
  QListView* view_;
  MemoryCardsModel* model_;
  QFont title_, meta_, mono_;
};

}  // namespace

MemoryFaceView::MemoryFaceView(EditorStore& store, AskWriter writeAsk, QWidget* parent)
    : FacePage(store, parent), writeAsk_(std::move(writeAsk)), list_(writeAsk_) {
  setObjectName("memoryFace");
  redraw();
}

MemoryFaceView::~MemoryFaceView() { closePanel(); }

void MemoryFaceView::setAnswer(EditorAnswer answer) {
  // A longer answer read from the same rows (a page scrolled in) shares the rows the
  // cards were made from: only the rows past them are new.
  cardsMatch_ = std::min(cardsMatch_, answer.rows.sharedWith(answer_.rows));
  answer_ = std::move(answer);
  scheduleRedraw();
}

void MemoryFaceView::setAsk(const EditorAsk& ask) {
  const bool moved = !(ask == list_.ask());
  list_.askChanged(ask);
  if (moved) scheduleRedraw();
}

void MemoryFaceView::openType(const std::optional<std::string>& type) {
  openType_ = type;
  showArchived_ = false;
  // The root's rule for an opened type: its slice, no picks, one page.
  writeAsk_([type](EditorAsk& a) {
    a.type = type;
    a.filters.clear();
    a.limit = EditorAsk::page;
    a.offset = 0;
  });
  scheduleRedraw();
}

void MemoryFaceView::requestType(const std::optional<std::string>& type) {
  if (openTypeAction_) {
    openTypeAction_(type);
  } else {
    openType(type);
  }
}

std::optional<std::string> MemoryFaceView::unreadableNow() const {
  std::optional<std::string> why = store_.storeError();
  if (!why && answer_.state.kind == EditorAnswerState::Case::failed) why = answer_.state.message;
  return why;
}

bool MemoryFaceView::unreadable(QVBoxLayout* col) {
  const auto why = unreadableNow();
  if (!why) return false;
  // A failed read is said as such, never as a read still under way, with a way to ask again.
  auto* head = text("Your memories can\u2019t be read right now.", 15, Ink::primary, QFont::DemiBold);
  head->setObjectName("failedHead");
  col->addWidget(head);
  auto* l = text(*why, 15, Ink::secondary);
  l->setObjectName("stateLine");
  col->addWidget(l);
  auto* again = new QPushButton("Try again");
  again->setObjectName("tryAgain");
  again->setAutoDefault(false);
  QObject::connect(again, &QPushButton::clicked, this, [this] { store_.resetWorld(); });
  col->addWidget(again, 0, Qt::AlignLeft);
  return true;
}

void MemoryFaceView::redraw() {
  if (appendCards()) return;
  // The list made anew (a failed read, a filter key an agent's memory brought): the
  // keyboard the user had on it stays on the page and goes to the new list, rather than
  // to the next widget in the window (the search field) when the old list is hidden.
  const bool listHadKeyboard = cardsView_ && cardsView_->hasFocus();
  if (listHadKeyboard) setFocus(Qt::OtherFocusReason);
  awaitedPlace_.reset();
  growingAtEnd_ = false;
  cardsView_ = nullptr;
  cardsModel_ = nullptr;
  head_ = nullptr;
  cardIds_.clear();
  cardsMatch_ = 0;
  lastCardSeen_.clear();
  clearColumn();
  auto* col = column();
  col->setSpacing(12);
  chips_.clear();
  if (!openType_ || MF::isWorkItem(*openType_)) closePanel();
  if (!openType_) {
    auto cards = TypeShelf::rows(store_.memoryTypeCounts(), answer_);
    auto* grid = new QWidget();
    grid->setObjectName("typeGrid");
    auto* g = new QGridLayout(grid);
    g->setSpacing(12);
    int columns = std::max(1, (width() - 70 + 12) / (150 + 12));
    for (std::size_t i = 0; i < cards.size(); ++i) {
      const auto& row = cards[i];
      auto* card = new QPushButton();
      card->setFlat(true);
      card->setObjectName(q("type:" + row.name));
      // Read as it is drawn: the type, then its number of memories.
      card->setAccessibleName(q(TypeWords::pluralized(row.name) + ", " + quorvan::text::grouped(row.count)));
      card->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0,0,0,41); border-radius: 10px; }"));
      auto* v = new QVBoxLayout(card);
      v->setContentsMargins(14, 14, 14, 14);
      v->setSpacing(2);
      v->addWidget(text(quorvan::text::grouped(row.count), 22, Ink::primary, QFont::DemiBold, false, false));
      v->addWidget(text(TypeWords::pluralized(row.name), 15, Ink::secondary, QFont::Normal, false, false));
      card->setMinimumHeight(v->sizeHint().height());
      if (row.matchedNothing) card->setWindowOpacity(0.55);
      QObject::connect(card, &QPushButton::clicked, this, [this, name = row.name] { requestType(name); });
      g->addWidget(card, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    col->addWidget(grid);
    if (cards.empty() && !unreadable(col)) {
      auto* l = text(answer_.ready() ? "Nothing here yet." : "Reading your memories\u2026", 15, Ink::tertiary);
      l->setObjectName("stateLine");
      col->addWidget(l);
    }
    col->addStretch(1);
    return;
  }
  const std::string type = *openType_;
  auto* back = plainButton("\u2039 " + TypeWords::pluralized(type), 15, Ink::secondary);
  back->setObjectName("back");
  QObject::connect(back, &QPushButton::clicked, this, [this] { requestType(std::nullopt); });
  col->addWidget(back, 0, Qt::AlignLeft);
  if (MF::isWorkItem(type)) {
    if (auto cap = MF::capLine(answer_)) col->addWidget(text(*cap, 13, Ink::tertiary));
    auto grouping = MF::group(answer_.rows);
    auto section = [&](const std::string& title, const std::vector<EditorMemoryHit>& rows, bool collapsed,
                       bool toggles) {
      auto* head = plainButton((toggles ? (collapsed ? "\u25B8 " : "\u25BE ") : "") + title + "  " +
                                   std::to_string(rows.size()),
                               11, Ink::secondary);
      head->setObjectName(q("section:" + title));
      head->setEnabled(toggles);
      if (toggles)
        QObject::connect(head, &QPushButton::clicked, this, [this] {
          showArchived_ = !showArchived_;
          scheduleRedraw();
        });
      col->addWidget(head, 0, Qt::AlignLeft);
      if (collapsed) return;
      for (const auto& hit : rows) {
        auto* line = new QHBoxLayout();
        line->setSpacing(12);
        line->addWidget(text(hit.memory.title, 16, Ink::primary), 1);
        line->addWidget(text(hit.scopeID, 12, Ink::tertiary, QFont::Normal, true, false));
        col->addLayout(line);
      }
    };
    for (const auto& g : grouping.live) section(g.status, g.rows, false, false);
    if (!grouping.archived.empty()) section("archived", grouping.archived, !showArchived_, true);
    if (!unreadable(col) && answer_.ready() && answer_.rows.empty())
      col->addWidget(text("Nothing here yet.", 15, Ink::tertiary));
    col->addStretch(1);
    return;
  }
  memoriesList();
  if (listHadKeyboard && cardsView_) cardsView_->setFocus(Qt::OtherFocusReason);
}

// The memories list: the chip bar, the count line and sort words, then the cards in a
// list view that takes the rest of the page and scrolls them itself, paged in as the
// last one is scrolled into view.
void MemoryFaceView::memoriesList() {
  auto* col = column();
  head_ = listHead();
  col->addWidget(head_);
  cardsKey_ = cardsKey();
  cardIds_.clear();
  cardsMatch_ = 0;
  if (auto empty = MS::emptyText(answer_, list_.ask())) {
    auto* l = text(*empty, 15, Ink::tertiary);
    l->setObjectName("emptyText");
    col->addWidget(l);
    col->addStretch(1);
    return;
  }
  cardsView_ = new QListView();
  cardsView_->setObjectName("memoryCards");
  cardsView_->setAccessibleName(QStringLiteral("Memories"));
  cardsModel_ = new MemoryCardsModel(cardsView_);
  cardsView_->setModel(cardsModel_);
  cardsView_->setItemDelegate(new MemoryCardDelegate(cardsView_, cardsModel_));
  cardsView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  cardsView_->verticalScrollBar()->setSingleStep(24);
  cardsView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  cardsView_->setSelectionMode(QAbstractItemView::NoSelection);
  cardsView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cardsView_->setResizeMode(QListView::Adjust);
  cardsView_->setFrameShape(QFrame::NoFrame);
  cardsView_->setAutoFillBackground(false);
  cardsView_->viewport()->setAutoFillBackground(false);
  cardsView_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  cardsView_->setMinimumHeight(120);
  QObject::connect(cardsView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { watchLastCard(); });
  QObject::connect(cardsView_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { watchLastCardLater(); });
  cardsView_->viewport()->installEventFilter(this);
  cardsView_->installEventFilter(this);
  // Return (and Enter) and a double-click activate the card the keyboard is on; Space
  // does too (the event filter).
  QObject::connect(cardsView_, &QListView::activated, this, [this](const QModelIndex& index) { openCard(index.row()); });
  col->addWidget(cardsView_, 1);
  addCards();
}

QDialog* MemoryFaceView::openCard(int row) {
  if (cardSheet_) return cardSheet_;
  if (!cardsModel_ || row < 0 || static_cast<std::size_t>(row) >= cardIds_.size()) return nullptr;
  const EditorMemory memory = cardIds_[static_cast<std::size_t>(row)].first;
  const std::string scope = cardIds_[static_cast<std::size_t>(row)].second;
  auto* sheet = new QDialog(this);
  sheet->setObjectName("memorySheet");
  sheet->setWindowTitle(QStringLiteral("Memory"));
  sheet->setAccessibleName(q(MS::cardTitle(memory.title)));
  sheet->setMinimumWidth(520);
  auto* v = new QVBoxLayout(sheet);
  v->setContentsMargins(22, 22, 22, 22);
  v->setSpacing(12);
  auto* heading = text(MS::cardTitle(memory.title), 15, Ink::primary, QFont::DemiBold);
  heading->setObjectName("memorySheetTitle");
  v->addWidget(heading);
  auto* meta = text(scope + "  \u00B7  " + engine::WallClock::dayString(memory.day), 13, Ink::tertiary);
  meta->setObjectName("memorySheetMeta");
  v->addWidget(meta);
  // The whole memory, however long: its text, and its why under it, scrolled in place.
  auto* body = new QPlainTextEdit(sheet);
  body->setObjectName("memorySheetText");
  body->setReadOnly(true);
  body->setAccessibleName(QStringLiteral("Memory text"));
  body->setPlainText(q(memory.title));
  body->setMinimumHeight(260);
  v->addWidget(body, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Close"), sheet);
  close->setObjectName("memorySheetClose");
  close->setDefault(true);
  buttons->addWidget(close);
  v->addLayout(buttons);
  QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::accept);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  cardSheet_ = sheet;
  QPointer<QPlainTextEdit> shown(body);
  store_.detail(memory.id, [shown, memory](std::optional<EditorMemoryDetail> detail) {
    if (!shown || !detail) return;
    const std::string textOf = detail->body.empty() ? memory.title : detail->body;
    shown->setPlainText(q(detail->why.empty() ? textOf : textOf + "\n\nWhy: " + detail->why));
  });
  sheet->open();
  close->setFocus(Qt::OtherFocusReason);
  return sheet;
}

MemoryFaceView::HeadKey MemoryFaceView::headKey() const {
  const EditorAsk& ask = list_.ask();
  return {list_.bar(answer_), MS::countLine(ask, answer_.total, answer_.sliceTotal), MS::sortWords(ask),
          answer_.order, MS::stateStrip(answer_), answer_.state.kind == EditorAnswerState::Case::failed};
}

QWidget* MemoryFaceView::listHead() {
  headKey_ = headKey();
  const EditorAsk& ask = list_.ask();
  auto* head = new QWidget();
  head->setObjectName("listHead");
  auto* col = new QVBoxLayout(head);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(column()->spacing());
  const auto bar = list_.bar(answer_);
  col->addWidget(filterBar(bar));
  syncPanel(bar);
  auto* countRow = new QHBoxLayout();
  auto* count = text(MS::countLine(ask, answer_.total, answer_.sliceTotal), 13, Ink::tertiary, QFont::Normal, false, false);
  count->setObjectName("countLine");
  countRow->addWidget(count);
  countRow->addStretch(1);
  bool firstWord = true;
  for (auto sort : MS::sortWords(ask)) {
    if (!firstWord) countRow->addWidget(text("\u00B7", 13, Ink::quaternary, QFont::Normal, false, false));
    firstWord = false;
    auto* b = plainButton(MS::sortWord(sort), 13, sort == answer_.order ? Ink::secondary : Ink::tertiary);
    b->setObjectName(q("sort:" + MS::sortWord(sort)));
    QObject::connect(b, &QPushButton::clicked, this, [this, sort] { writeAsk_([sort](EditorAsk& a) { a.sort = sort; }); });
    countRow->addWidget(b);
  }
  col->addLayout(countRow);
  if (auto strip = MS::stateStrip(answer_)) {
    auto* l = text(*strip, 15, answer_.state.kind == EditorAnswerState::Case::failed ? Ink::secondary : Ink::tertiary);
    l->setObjectName("stateStrip");
    col->addWidget(l);
  }
  return head;
}

// What a card's drawing depends on besides its own memory: the question without its
// paging, and the order of the filter keys.
MemoryFaceView::CardsKey MemoryFaceView::cardsKey() const {
  CardsKey key{list_.ask(), {}};
  key.ask.limit = 0;
  key.ask.offset = 0;
  for (const auto& k : answer_.filterKeyCounts) key.keys.push_back(k.name);
  return key;
}

MemoryCard MemoryFaceView::cardFor(const EditorMemoryHit& hit) const {
  const EditorAsk& ask = list_.ask();
  MemoryCard card;
  card.title = MS::cardTitle(hit.memory.title);
  card.scope = hit.scopeID;
  card.scopePicked = ask.scopes.count(hit.scopeID) > 0;
  for (const auto& [k, value] : MS::orderedFilters(hit.memory, cardsKey_.keys)) {
    bool picked = false;
    if (auto it = ask.filters.find(k); it != ask.filters.end()) picked = names(it->second).count(value) > 0;
    card.tags.emplace_back(value == "true" ? k : value, picked);
  }
  card.day = engine::WallClock::dayString(hit.memory.day);
  return card;
}

// The rows of a new answer for the same question laid over the cards shown: every card
// whose memory is unchanged is kept as it was (its height measured once), new or changed
// ones are made, in the answer's order. Returns how many rows came in above the first
// card kept (none kept: nullopt).
std::optional<std::int64_t> MemoryFaceView::mergeCards() {
  const auto shown = static_cast<std::size_t>(list_.shownCount(answer_));
  // The card the keyboard is on stays the current one through the reset (a reset drops
  // it, and End or an arrow from no current card starts over at the list's first card);
  // gone from the list, the card now in its row takes it. The view does not scroll to
  // it: the place the user is at is put back after.
  std::optional<std::string> currentId;
  int currentRow = -1;
  if (const QModelIndex current = cardsView_->currentIndex();
      current.isValid() && static_cast<std::size_t>(current.row()) < cardIds_.size()) {
    currentId = cardIds_[static_cast<std::size_t>(current.row())].first.id;
    currentRow = current.row();
  }
  // A card kept is moved over, never copied: at the end of a long list every move of the
  // store merges every card shown.
  std::unordered_map<std::string, std::size_t> held;
  held.reserve(cardIds_.size());
  for (std::size_t i = 0; i < cardIds_.size(); ++i) held.emplace(cardIds_[i].first.id, i);
  const auto& heights = cardsModel_->keptHeights();
  std::vector<MemoryCard> cards;
  std::vector<int> kept;
  std::vector<std::pair<EditorMemory, std::string>> ids;
  cards.reserve(shown);
  kept.reserve(shown);
  ids.reserve(shown);
  std::optional<std::int64_t> above;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& hit = answer_.rows[i];
    const auto it = held.find(hit.memory.id);
    const bool same = it != held.end() && cardIds_[it->second].first == hit.memory && cardIds_[it->second].second == hit.scopeID;
    if (same && !above) above = static_cast<std::int64_t>(i);
    if (same) {
      const std::size_t from = it->second;
      held.erase(it);  // moved out: a second row of the same memory is made afresh
      cards.push_back(cardsModel_->takeCard(static_cast<int>(from)));
      kept.push_back(from < heights.size() ? heights[from] : -1);
      ids.push_back(std::move(cardIds_[from]));
    } else {
      cards.push_back(cardFor(hit));
      kept.push_back(-1);
      ids.emplace_back(hit.memory, hit.scopeID);
    }
  }
  cardIds_ = std::move(ids);
  cardsModel_->replace(std::move(cards), std::move(kept));
  if (currentId && !cardIds_.empty()) {
    int row = std::min(currentRow, static_cast<int>(cardIds_.size()) - 1);
    for (std::size_t i = 0; i < cardIds_.size(); ++i)
      if (cardIds_[i].first.id == *currentId) row = static_cast<int>(i);
    const bool scrolls = cardsView_->hasAutoScroll();
    cardsView_->setAutoScroll(false);
    cardsView_->selectionModel()->setCurrentIndex(cardsModel_->index(row), QItemSelectionModel::NoUpdate);
    cardsView_->setAutoScroll(scrolls);
  }
  return above;
}

// The card the user is at: the one under the pointer when it is over the list, else
// the first one in view; and how far its top is from the view's. One the new answer
// no longer lists (it fell past the rows asked for) gives way to the nearest card above
// it that stays: the list follows that one, and the rest come back under it.
QModelIndex MemoryFaceView::indexUnderPointer() const {
  auto* port = cardsView_->viewport();
  QPoint at = port->mapFromGlobal(QCursor::pos());
  if (!port->rect().contains(at)) at = QPoint(port->width() / 2, 1);
  const QModelIndex index = cardsView_->indexAt(at);
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= cardIds_.size()) return {};
  return index;
}

std::optional<std::pair<std::string, int>> MemoryFaceView::cardUnderPointer() const {
  const QModelIndex index = indexUnderPointer();
  if (!index.isValid()) return std::nullopt;
  return std::pair{cardIds_[static_cast<std::size_t>(index.row())].first.id, cardsView_->visualRect(index).top()};
}

std::optional<std::pair<std::string, int>> MemoryFaceView::placeInList() const {
  const QModelIndex index = indexUnderPointer();
  if (!index.isValid()) return std::nullopt;
  const auto shown = static_cast<std::size_t>(list_.shownCount(answer_));
  std::set<std::string> staying;
  for (std::size_t i = 0; i < shown; ++i) staying.insert(answer_.rows[i].memory.id);
  for (int row = index.row(); row >= 0; --row) {
    const auto& id = cardIds_[static_cast<std::size_t>(row)].first.id;
    if (staying.count(id)) return std::pair{id, cardsView_->visualRect(cardsModel_->index(row)).top()};
  }
  return std::nullopt;
}

// A card listed again goes back where it was; one the list's end still holds too high
// (the rows under it not listed yet, while the count says more) stays awaited until they are.
void MemoryFaceView::restoreAwaitedPlace() {
  if (!awaitedPlace_) return;
  for (const auto& [memory, scope] : cardIds_) {
    if (memory.id != awaitedPlace_->first) continue;
    const auto place = *awaitedPlace_;
    awaitedPlace_.reset();
    if (!restorePlace(place) && static_cast<std::int64_t>(cardIds_.size()) < answer_.total) awaitedPlace_ = place;
    return;
  }
}

// True when the card is where the place says; false when the list's end held it lower
// (too few rows under it to scroll that far) or it is not listed.
bool MemoryFaceView::restorePlace(const std::pair<std::string, int>& place) {
  for (std::size_t i = 0; i < cardIds_.size(); ++i) {
    if (cardIds_[i].first.id != place.first) continue;
    cardsView_->doItemsLayout();
    const QModelIndex index = cardsModel_->index(static_cast<int>(i));
    auto* bar = cardsView_->verticalScrollBar();
    bar->setValue(bar->value() + cardsView_->visualRect(index).top() - place.second);
    return cardsView_->visualRect(index).top() == place.second;
  }
  return false;
}

// How many rows of the answer come in above the first card shown that it keeps as it
// was (none kept: nullopt).
std::optional<std::int64_t> MemoryFaceView::rowsAboveKept() const {
  std::map<std::string, std::size_t> held;
  for (std::size_t i = 0; i < cardIds_.size(); ++i) held.emplace(cardIds_[i].first.id, i);
  for (std::size_t i = 0; i < answer_.rows.size(); ++i) {
    const auto& hit = answer_.rows[i];
    const auto it = held.find(hit.memory.id);
    if (it != held.end() && cardIds_[it->second].first == hit.memory && cardIds_[it->second].second == hit.scopeID)
      return static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

// The cards not yet in the list are appended under those that are: a card already
// shown is never made again, so paging costs only the new page.
void MemoryFaceView::addCards() {
  if (!cardsModel_) return;
  const auto shown = list_.shownCount(answer_);
  std::vector<MemoryCard> more;
  for (auto i = static_cast<std::int64_t>(cardIds_.size()); i < shown; ++i) {
    const auto& hit = answer_.rows[static_cast<std::size_t>(i)];
    more.push_back(cardFor(hit));
    cardIds_.emplace_back(hit.memory, hit.scopeID);
  }
  cardsMatch_ = cardIds_.size();
  cardsModel_->append(std::move(more));
  if (endWanted_ && cardsModel_->rowCount() > 0) {
    const QModelIndex last = cardsModel_->index(cardsModel_->rowCount() - 1);
    cardsView_->setCurrentIndex(last);
    cardsView_->scrollTo(last);
    if (static_cast<std::int64_t>(cardIds_.size()) >= std::min(list_.visibleCount(), answer_.total)) endWanted_ = false;
  }
  watchLastCardLater();
}

// A new answer for the same question: the head is drawn again and the cards follow it
// in place. A longer list that only adds rows under the cards shown appends them (the
// rest stays, and so does the scroll position); one whose rows changed (a memory filed
// or edited meanwhile) fills the list again at the same scroll position. False when the
// list must be drawn anew.
bool MemoryFaceView::appendCards() {
  if (!cardsView_ || !openType_ || MF::isWorkItem(*openType_) || unreadableNow()) return false;
  if (!(cardsKey() == cardsKey_)) return false;
  if (MS::emptyText(answer_, list_.ask())) return false;
  const auto shown = list_.shownCount(answer_);
  bool refill = shown < static_cast<std::int64_t>(cardIds_.size());
  // The rows the cards were made from, still shared by this answer, are not looked at
  // again: a page scrolled in compares only what it may have changed.
  for (std::size_t i = std::min(cardsMatch_, cardIds_.size()); i < cardIds_.size() && !refill; ++i)
    refill = answer_.rows[i].memory != cardIds_[i].first || answer_.rows[i].scopeID != cardIds_[i].second;
  auto* col = column();
  const int at = col->indexOf(head_);
  if (at < 0) return false;
  if (!(headKey() == headKey_)) {
    auto* head = listHead();
    col->insertWidget(at, head);
    head_->hide();
    head_->deleteLater();
    head_ = head;
  } else {
    syncPanel(headKey_.bar);  // a chip's panel opens or closes over the head that stays
  }
  if (refill) {
    // At its end, or grown for rows filed above while there and not yet caught up: the
    // rows under the user's card are theirs too, or the view would slide to the new end.
    // The list grows by the rows filed above before the cards are laid over, so the rows
    // this answer holds under them stay listed.
    const bool atEnd = static_cast<std::int64_t>(cardIds_.size()) >= list_.visibleCount() || growingAtEnd_;
    const auto filedAbove = rowsAboveKept();
    const bool grew = atEnd && filedAbove && *filedAbove > 0;
    if (grew) {
      list_.grewAbove(*filedAbove);
      growingAtEnd_ = true;
    }
    // The user's place is the card they are at, not a row number: rows filed above it
    // meanwhile move it down, and the view follows it.
    // A list at its very top stays there: the memories filed above come into view, as
    // the newest of the list, rather than pushing the cards shown down out of it.
    const int scrolled = cardsView_->verticalScrollBar()->value();
    const bool atTop = scrolled == 0 && !awaitedPlace_;
    const auto place = atTop ? std::nullopt : placeInList();
    const auto under = atTop ? std::nullopt : cardUnderPointer();
    const auto above = mergeCards();
    if (!above) lastCardSeen_.clear();
    addCards();
    cardsView_->doItemsLayout();
    bool reached = true;
    if (place && above) {
      reached = restorePlace(*place);
    } else {
      cardsView_->verticalScrollBar()->setValue(scrolled);
    }
    if (under && !awaitedPlace_ &&
        std::none_of(cardIds_.begin(), cardIds_.end(), [&](const auto& c) { return c.first.id == under->first; }))
      awaitedPlace_ = under;
    restoreAwaitedPlace();
    if (!awaitedPlace_ && !reached && static_cast<std::int64_t>(cardIds_.size()) < answer_.total) awaitedPlace_ = place;
    // While the card the user was at is awaited (rows filed above pushed it past the rows
    // asked for, or an answer read at a later state than the grown ask pushed it past
    // them again), the list grows by the rows filed above, so one read brings it back
    // rather than a page at a time.
    if (!grew && above && *above > 0 && awaitedPlace_) list_.grewAbove(*above);
    if (static_cast<std::int64_t>(cardIds_.size()) >= list_.visibleCount()) growingAtEnd_ = false;
    return true;
  }
  addCards();
  if (static_cast<std::int64_t>(cardIds_.size()) >= list_.visibleCount()) growingAtEnd_ = false;
  if (awaitedPlace_) {
    cardsView_->doItemsLayout();
    restoreAwaitedPlace();
  }
  return true;
}

// The last card may come into view when the list is laid out again or the view grows,
// as well as when it is scrolled.
bool MemoryFaceView::eventFilter(QObject* watched, QEvent* event) {
  const auto kind = event->type();
  if (cardsView_ && watched == cardsView_->viewport() && (kind == QEvent::Resize || kind == QEvent::Show))
    watchLastCardLater();
  // The user moving through the list themselves leaves the card they were at: it is no
  // longer awaited, and an answer that lists it again does not pull the view back to it.
  if (cardsView_ && (watched == cardsView_->viewport() || watched == cardsView_) &&
      (kind == QEvent::Wheel || kind == QEvent::KeyPress || kind == QEvent::MouseButtonPress))
    awaitedPlace_.reset();
  // The focus ring is drawn while the list holds the keyboard: the list leaving it (Tab
  // to the rail, a click elsewhere) takes the ring off the card at once, so only one
  // focus mark shows in the window.
  if (cardsView_ && watched == cardsView_ && (kind == QEvent::FocusOut || kind == QEvent::FocusIn))
    cardsView_->viewport()->update();
  // A current card is read as focused whatever has the keyboard: it is put aside while
  // the list does not hold it (a popup or a sheet over the list keeps it), and back
  // before the list's own focus handling would start over at its first card.
  if (cardsView_ && watched == cardsView_ && kind == QEvent::FocusOut) {
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    const QModelIndex current = cardsView_->currentIndex();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason && current.isValid() &&
        static_cast<std::size_t>(current.row()) < cardIds_.size()) {
      restingCard_ = cardIds_[static_cast<std::size_t>(current.row())].first.id;
      cardsView_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
  }
  if (cardsView_ && watched == cardsView_ && kind == QEvent::FocusIn && restingCard_) {
    const std::string id = *std::exchange(restingCard_, std::nullopt);
    for (std::size_t i = 0; i < cardIds_.size(); ++i) {
      if (cardIds_[i].first.id != id) continue;
      const bool scrolls = cardsView_->hasAutoScroll();
      cardsView_->setAutoScroll(false);
      cardsView_->selectionModel()->setCurrentIndex(cardsModel_->index(static_cast<int>(i)), QItemSelectionModel::NoUpdate);
      cardsView_->setAutoScroll(scrolls);
      break;
    }
  }
  if (cardsView_ && watched == cardsView_ && kind == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
      static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && cardsView_->currentIndex().isValid()) {
    openCard(cardsView_->currentIndex().row());
    return true;
  }
  if (cardsView_ && watched == cardsView_ && kind == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_End && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
    const auto before = list_.visibleCount();
    list_.toEnd(answer_);
    if (list_.visibleCount() != before) {
      endWanted_ = true;
      scheduleRedraw();
    }
  }
  return FacePage::eventFilter(watched, event);
}

void MemoryFaceView::watchLastCardLater() {
  QTimer::singleShot(0, this, [this] { watchLastCard(); });
}

void MemoryFaceView::watchLastCard() {
  if (!cardsView_ || !cardsModel_ || cardIds_.empty() || !cardsView_->isVisible()) return;
  const int last = cardsModel_->rowCount() - 1;
  if (last < 0) return;
  const QRect at = cardsView_->visualRect(cardsModel_->index(last));
  const std::string& id = cardIds_.back().first.id;
  if (!at.isValid() || !at.intersects(cardsView_->viewport()->rect())) {
    // Out of view again: coming back into view is a new appearance.
    if (lastCardSeen_ == id) lastCardSeen_.clear();
    return;
  }
  if (lastCardSeen_ == id) return;
  lastCardSeen_ = id;
  const auto before = list_.visibleCount();
  list_.cardAppeared(list_.shownCount(answer_) - 1, answer_);
  if (list_.visibleCount() != before) scheduleRedraw();
}

namespace {

widgets::FacePart words(const std::string& value, double points, QFont::Weight weight, const QColor& ink,
                        bool mono = false) {
  return widgets::FacePart::label(q(value), R::font(points, weight, mono), ink);
}

// A chip: its label, the number of its picks, a chevron; tinted while anything is picked.
widgets::Face chipFace(const std::string& label, std::int64_t picks) {
  std::vector<widgets::FacePart> parts{words(label, 15, QFont::Normal, picks > 0 ? R::primary() : R::secondary())};
  if (picks >= 1) parts.push_back(words(std::to_string(picks), 13, QFont::DemiBold, R::accent()));
  parts.push_back(widgets::FacePart::glyph("chevron.down", 10, R::tertiary()));
  auto f = widgets::Face::row(std::move(parts), 7);
  f.padding = QMarginsF(15, 9, 15, 9);
  f.shape = widgets::Face::Shape::capsule;
  f.fill = picks > 0 ? R::accent(0.14) : R::primary(0.07);
  f.stroke = picks > 0 ? R::accent(0.38) : QColor(Qt::transparent);
  f.strokeWidth = picks > 0 ? 1 : 0;
  return f;
}

// A panel row: check box, label, and the count, 32 points tall across the panel.
widgets::Face rowFace(const MemoriesChip::Row& row, bool mono) {
  auto f = widgets::Face::row({widgets::FacePart::glyph(row.on ? "checkmark.square.fill" : "square", 15,
                                                        row.on ? R::accent() : R::tertiary()),
                               words(row.label, 15, QFont::Normal, R::primary(), mono), widgets::FacePart::space(18),
                               words(quorvan::text::grouped(row.count), 13, QFont::Normal, R::tertiary())},
                              10);
  f.fixed = QSizeF(260 - 2 * 17, 32);
  return f;
}

}  // namespace

QWidget* MemoryFaceView::filterBar(const MemoriesChipBar& bar) {
  auto* holder = new QWidget();
  holder->setObjectName("filterBar");
  auto* flow = new widgets::FlowLayout(holder, 10, 10);
  chips_.clear();
  for (const auto& chip : bar.chips) {
    auto* b = new widgets::FaceButton(chipFace(chip.key, chip.pickCount), holder);
    b->setObjectName(q("chip:" + chip.key));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::StrongFocus);  // Tab reaches every chip, Space opens its panel
    b->setAccessibleName(q(chip.key));
    b->onClick([this, key = chip.key] {
      // The click that closed this chip's own panel closes it; it does not open it again.
      if (justDismissed_ == key) return;
      list_.pressChip(key);
      scheduleRedraw();
    });
    flow->addWidget(b);
    chips_[chip.key] = b;
  }
  if (bar.clear) {
    auto* clear = plainButton("clear", 13, Ink::tertiary, holder);
    clear->setObjectName("clearChips");
    QObject::connect(clear, &QPushButton::clicked, this, [this] { list_.clearAll(); });
    flow->addWidget(clear);
  }
  return holder;
}

// The open panel outlives the chip bar's redraws: it is refilled from the new answer
// and stays open; it follows the model's open key.
void MemoryFaceView::syncPanel(const MemoriesChipBar& bar) {
  const auto& open = list_.openPanel();
  const MemoriesChip* chip = nullptr;
  if (open)
    for (const auto& c : bar.chips)
      if (c.key == *open) chip = &c;
  if (!chip) {
    closePanel();
    return;
  }
  if (panel_ && panelKey_ != chip->key) closePanel();
  if (!panel_) {
    auto* anchor = chips_[chip->key];
    panel_ = new widgets::PopoverPanel(anchor, 260, 17);
    // Owned by the face, not by a chip that the next redraw replaces.
    panel_->setParent(this, panel_->windowFlags());
    panel_->setObjectName("chipPanel");
    panelKey_ = chip->key;
    fillPanel(*chip);
    panel_->onDismiss([this, key = chip->key] {
      if (panelKey_ != key) return;
      panelKey_.clear();
      if (panel_) panel_->deleteLater();
      panel_ = nullptr;
      if (list_.openPanel() != key) return;
      list_.dismissPanel();
      justDismissed_ = key;
      QTimer::singleShot(0, this, [this] { justDismissed_.reset(); });
    });
    panel_->showUnderAnchor();
    return;
  }
  fillPanel(*chip);
}

void MemoryFaceView::fillPanel(const MemoriesChip& chip) {
  auto* body = panel_->body();
  while (auto* item = body->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  if (chip.pickCount > 0) {
    auto* clearRow = new QWidget(panel_);
    auto* h = new QHBoxLayout(clearRow);
    h->setContentsMargins(0, 0, 0, 7);
    h->addStretch(1);
    auto* clear = plainButton("clear", 13, Ink::accent, clearRow);
    clear->setObjectName("panelClear");
    QObject::connect(clear, &QPushButton::clicked, this, [this, key = chip.key, scope = chip.scope] {
      if (scope) {
        list_.clearScopes();
      } else {
        list_.clearFilter(key);
      }
    });
    h->addWidget(clear);
    body->addWidget(clearRow);
  }
  for (const auto& row : chip.rows) {
    auto* b = new widgets::FaceButton(rowFace(row, chip.scope), panel_);
    b->setObjectName(q("row:" + row.label));
    b->onClick([this, key = chip.key, scope = chip.scope, label = row.label] {
      if (scope) {
        list_.toggleScope(label);
      } else {
        list_.toggleFilter(key, label, answer_);
      }
    });
    body->addWidget(b);
  }
  panel_->adjustSize();
}

void MemoryFaceView::closePanel() {
  if (!panel_) return;
  auto* p = panel_;
  panel_ = nullptr;
  panelKey_.clear();
  p->onDismiss({});
  p->hide();
  p->deleteLater();
}

}  // namespace quorvan::faces
