#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include "FacesCommon.h"
#include "FacesViews.h"
#include "QuorvanEditor/TypeShelf.h"
#include "QuorvanEditorFaces/EditorMemoryFace.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanWidgets/StyleRoles.h"

namespace quorvan::faces {

namespace R = widgets::Roles;
namespace MF = MemoryFaceRules;
namespace MS = MemoriesFaceRules;

MemoryFaceView::MemoryFaceView(EditorStore& store, AskWriter writeAsk, QWidget* parent)
    : FacePage(store, parent), writeAsk_(std::move(writeAsk)) {
  setObjectName("memoryFace");
  redraw();
}

void MemoryFaceView::setAnswer(const EditorAnswer& answer) {
  answer_ = answer;
  scheduleRedraw();
}

void MemoryFaceView::openType(const std::optional<std::string>& type) {
  openType_ = type;
  showArchived_ = false;
  visibleCount_ = 12;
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

void MemoryFaceView::redraw() {
  clearColumn();
  auto* col = column();
  col->setSpacing(12);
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
      card->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0,0,0,41); border-radius: 10px; }"));
      auto* v = new QVBoxLayout(card);
      v->setContentsMargins(14, 14, 14, 14);
      v->setSpacing(2);
      v->addWidget(text(std::to_string(row.count), 22, Ink::primary, QFont::DemiBold, false, false));
      v->addWidget(text(TypeWords::pluralized(row.name), 15, Ink::secondary, QFont::Normal, false, false));
      card->setMinimumHeight(v->sizeHint().height());
      if (row.matchedNothing) card->setWindowOpacity(0.55);
      QObject::connect(card, &QPushButton::clicked, this, [this, name = row.name] { requestType(name); });
      g->addWidget(card, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    col->addWidget(grid);
    if (cards.empty()) {
      auto* l = text(answer_.ready() ? "Nothing here yet." : "Reading your memories\xE2\x80\xA6", 15, Ink::tertiary);
      l->setObjectName("stateLine");
      col->addWidget(l);
    }
    col->addStretch(1);
    return;
  }
  const std::string type = *openType_;
  auto* back = plainButton("\xE2\x80\xB9 " + TypeWords::pluralized(type), 15, Ink::secondary);
  back->setObjectName("back");
  QObject::connect(back, &QPushButton::clicked, this, [this] { requestType(std::nullopt); });
  col->addWidget(back, 0, Qt::AlignLeft);
  if (MF::isWorkItem(type)) {
    if (auto cap = MF::capLine(answer_)) col->addWidget(text(*cap, 13, Ink::tertiary));
    auto grouping = MF::group(answer_.rows);
    auto section = [&](const std::string& title, const std::vector<EditorMemoryHit>& rows, bool collapsed,
                       bool toggles) {
      auto* head = plainButton((toggles ? (collapsed ? "\xE2\x96\xB8 " : "\xE2\x96\xBE ") : "") + title + "  " +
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
    if (answer_.ready() && answer_.rows.empty()) col->addWidget(text("Nothing here yet.", 15, Ink::tertiary));
    col->addStretch(1);
    return;
  }
  // The memories list: count line and sort words, then the cards, paged.
  EditorAsk ask = answer_.ask.value_or(EditorAsk{});
  auto* countRow = new QHBoxLayout();
  auto* count = text(MS::countLine(ask, answer_.total, answer_.sliceTotal), 13, Ink::tertiary, QFont::Normal, false, false);
  count->setObjectName("countLine");
  countRow->addWidget(count);
  countRow->addStretch(1);
  for (auto sort : MS::sortWords(ask)) {
    auto* b = plainButton(MS::sortWord(sort), 13, sort == answer_.order ? Ink::secondary : Ink::tertiary);
    b->setObjectName(q("sort:" + MS::sortWord(sort)));
    QObject::connect(b, &QPushButton::clicked, this, [this, sort] {
      visibleCount_ = 12;
      writeAsk_([sort](EditorAsk& a) {
        a.sort = sort;
        a.limit = EditorAsk::page;
      });
    });
    countRow->addWidget(b);
  }
  col->addLayout(countRow);
  if (auto strip = MS::stateStrip(answer_)) col->addWidget(text(*strip, 15, Ink::tertiary));
  std::vector<std::string> keys;
  for (const auto& k : answer_.filterKeyCounts) keys.push_back(k.name);
  auto shown = static_cast<std::int64_t>(answer_.rows.size());
  for (std::int64_t i = 0; i < shown; ++i) {
    const auto& hit = answer_.rows[static_cast<std::size_t>(i)];
    auto* card = new QFrame();
    card->setObjectName("memoryRow");
    card->setStyleSheet(QStringLiteral("#memoryRow { background: rgba(0,0,0,41); border-radius: 11px; }"));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(9);
    v->addWidget(text(hit.memory.title, 17, Ink::primary));
    auto* meta = new QHBoxLayout();
    meta->setSpacing(14);
    meta->addWidget(text(hit.scopeID, 13, ask.scopes.count(hit.scopeID) ? Ink::accent : Ink::tertiary, QFont::Normal,
                         true, false));
    for (const auto& [k, value] : MS::orderedFilters(hit.memory, keys))
      meta->addWidget(text(value == "true" ? k : value, 13, Ink::tertiary, QFont::Normal, false, false));
    meta->addStretch(1);
    meta->addWidget(text(engine::WallClock::dayString(hit.memory.day), 13, Ink::tertiary, QFont::Normal, false, false));
    v->addLayout(meta);
    col->addWidget(card);
  }
  if (auto empty = MS::emptyText(answer_, ask)) col->addWidget(text(*empty, 15, Ink::tertiary));
  col->addStretch(1);
}

}  // namespace quorvan::faces
