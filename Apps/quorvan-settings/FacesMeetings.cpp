#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "FacesCommon.h"
#include "FacesViews.h"
#include "QuorvanWidgets/StyleRoles.h"
#include "QuorvanWidgets/SymbolIcons.h"

namespace quorvan::faces {

namespace R = widgets::Roles;

constexpr int kWatchEvery = 5000;  // ms between looks for a meeting that ended

namespace {

// The delete control of a line: the icon set's trash, drawn while its line is hovered,
// while it holds the keyboard focus and while its line's deletion waits for the user's
// answer; transparent otherwise, though it is always there to be tabbed to and named.
class DeleteControl : public QPushButton {
 public:
  DeleteControl(bool lit, QWidget* parent) : QPushButton(parent), lit_(lit) {
    setObjectName("deleteLine");
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(22, 20);
  }
  bool drawn() const { return lit_ || hasFocus(); }
  void setLit(bool lit) {
    if (lit_ == lit) return;
    lit_ = lit;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!drawn()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(hasFocus() ? QPen(R::white(0.7), 1) : Qt::NoPen);
    p.setBrush(R::white(0.1));
    p.drawRoundedRect(box, 5, 5);
    QRectF icon(QPointF(0, 0), QSizeF(12, 12));
    icon.moveCenter(box.center());
    widgets::SymbolIcons::paint(p, icon, "trash", R::white(isEnabled() ? 0.55 : 0.3), R::black(0.8));
  }
  void focusInEvent(QFocusEvent* e) override {
    QPushButton::focusInEvent(e);
    update();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QPushButton::focusOutEvent(e);
    update();
  }

 private:
  bool lit_;
};

// One transcript line: speaker over words, with a delete control shown on hover and on
// focus, and under them, once the control is pressed, the question that confirms it.
class LineRow : public QWidget {
 public:
  LineRow(MeetingsFaceModel& model, const EditorTranscript::Line& line, QWidget* parent)
      : QWidget(parent), model_(model), line_(line) {
    setObjectName(q("line:" + std::to_string(line.id)));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    auto* h = new QHBoxLayout();
    h->setSpacing(10);
    auto* v = new QVBoxLayout();
    v->setSpacing(3);
    v->addWidget(text(line.speaker, 12, Ink::white, QFont::DemiBold));
    auto* words = text(line.text, 15, Ink::white);
    words->setObjectName("lineText");
    v->addWidget(words);
    h->addLayout(v, 1);
    const bool asking = model.confirmingLine() == line.id;
    trash_ = new DeleteControl(model.hoveredLine() == line.id || asking, this);
    trash_->setToolTip("Delete this line");
    trash_->setAccessibleName(q("Delete this line: " + line.text));
    trash_->setEnabled(!model.deletingLine());
    h->addWidget(trash_, 0, Qt::AlignTop);
    QObject::connect(trash_, &QPushButton::clicked, this, [this] { model_.askToErase(line_); });
    outer->addLayout(h);
    if (asking) {
      auto* ask = new QHBoxLayout();
      ask->setSpacing(10);
      auto* question = text("Delete this line for good? It cannot be undone.", 12, Ink::white, QFont::Normal, false, false);
      question->setObjectName("confirmQuestion");
      ask->addWidget(question);
      confirm_ = new QPushButton("Delete line", this);
      confirm_->setObjectName("confirmDelete");
      keep_ = new QPushButton("Keep line", this);
      keep_->setObjectName("keepLine");
      for (auto* b : {confirm_, keep_}) {
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        b->setFont(R::font(12));
      }
      QObject::connect(confirm_, &QPushButton::clicked, this, [this] { model_.confirmErase(); });
      QObject::connect(keep_, &QPushButton::clicked, this, [this] { model_.keepLine(); });
      ask->addWidget(confirm_);
      ask->addWidget(keep_);
      ask->addStretch(1);
      outer->addLayout(ask);
    }
    dimmed_ = model.deletingLine() == line.id;
  }
  std::int64_t rowid() const { return line_.id; }
  QPushButton* trash() const { return trash_; }
  QPushButton* keep() const { return keep_; }

 protected:
  // Hovering changes this row's look only: the row lights its own control, and the
  // model just remembers the line for the next time the rows are built.
  void enterEvent(QEnterEvent*) override {
    model_.hover(line_.id);
    trash_->setLit(true);
  }
  void leaveEvent(QEvent*) override {
    model_.unhover(line_.id);
    trash_->setLit(model_.confirmingLine() == line_.id);
  }
  void paintEvent(QPaintEvent* e) override {
    QWidget::paintEvent(e);
    if (dimmed_) {
      QPainter p(this);
      p.fillRect(rect(), R::black(0.5));
    }
  }

 private:
  MeetingsFaceModel& model_;
  EditorTranscript::Line line_;
  DeleteControl* trash_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* keep_ = nullptr;
  bool dimmed_ = false;
};

}  // namespace

MeetingsFaceView::MeetingsFaceView(EditorStore& store, QWidget* parent) : FacePage(store, parent), model_(store) {
  setObjectName("meetingsFace");
  model_.onChange([this] { scheduleRedraw(); });
  model_.appeared();
  watch_ = new QTimer(this);
  watch_->setInterval(kWatchEvery);
  QObject::connect(watch_, &QTimer::timeout, this, [this] { model_.watch(); });
  redraw();
}

void MeetingsFaceView::showEvent(QShowEvent* e) {
  FacePage::showEvent(e);
  if (shown_) model_.appeared();  // built on screen: the constructor read the list already
  shown_ = true;
  watch_->start();
}

void MeetingsFaceView::hideEvent(QHideEvent* e) {
  FacePage::hideEvent(e);
  watch_->stop();
}

void MeetingsFaceView::redraw() {
  // A redraw builds every row anew; the keyboard focus stays on the control it was on.
  std::optional<std::int64_t> focusedLine;
  QString focusedControl;
  if (auto* f = QApplication::focusWidget(); f && isAncestorOf(f)) {
    for (QWidget* w = f; w && w != this; w = w->parentWidget()) {
      if (auto* row = dynamic_cast<LineRow*>(w)) {
        focusedLine = row->rowid();
        focusedControl = f->objectName();
        break;
      }
    }
  }
  clearColumn();
  auto* col = column();
  col->setContentsMargins(35, 14, 24, 24);
  col->setSpacing(4);
  setFocusPolicy(model_.open() ? Qt::StrongFocus : Qt::NoFocus);
  if (model_.open()) {
    // The overlay: the meeting's header and its transcript on a dark backdrop.
    auto* panel = new QFrame();
    panel->setObjectName("overlay");
    panel->setAttribute(Qt::WA_NoMousePropagation);
    panel->setStyleSheet(QStringLiteral("#overlay { background: rgba(0,0,0,209); }"));
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(26, 20, 26, 20);
    v->setSpacing(8);
    auto* title = new QHBoxLayout();
    title->setSpacing(9);
    auto* t = text(model_.overlayTitle(), 20, Ink::white, QFont::DemiBold);
    t->setObjectName("overlayTitle");
    // The title takes the row's width and wraps only when it needs more.
    title->addWidget(t, 1);
    if (auto badge = model_.overlayBadge())
      title->addWidget(text(*badge, 11, Ink::white, QFont::Normal, false, false), 0, Qt::AlignTop);
    v->addLayout(title);
    auto* meta = text(model_.overlayMeta(), 12, Ink::white);
    meta->setObjectName("overlayMeta");
    v->addWidget(meta);
    if (model_.deleteError()) {
      auto* err = text(*model_.deleteError(), 12, Ink::white);
      err->setObjectName("deleteError");
      v->addWidget(err);
    }
    if (auto state = model_.transcriptState()) {
      auto* s = text(*state, 15, Ink::white);
      s->setObjectName("transcriptState");
      s->setContentsMargins(0, 40, 0, 40);
      v->addWidget(s);
    } else {
      const auto& lines = model_.transcript()->lines;
      LineRow *same = nullptr, *next = nullptr, *asking = nullptr;
      for (const auto& line : lines) {
        auto* row = new LineRow(model_, line, panel);
        v->addWidget(row);
        if (model_.confirmingLine() == line.id) asking = row;
        if (focusedLine && line.id == *focusedLine) same = row;
        if (focusedLine && !next && line.id > *focusedLine) next = row;
      }
      QWidget* target = nullptr;
      if (same) target = same->findChild<QPushButton*>(focusedControl);
      // A question just asked takes the focus on its safe answer (unless the focus is on
      // one of its answers already); a line that went hands the focus to the next line.
      if (asking && (same != asking || target == same->trash())) target = asking->keep();
      if (!target && same) target = same->trash();
      if (!target && next) target = next->trash();
      // After the new rows are shown: a widget not yet shown takes no focus.
      if (target) QTimer::singleShot(0, target, [target] { target->setFocus(Qt::OtherFocusReason); });
    }
    v->addStretch(1);
    col->addWidget(panel, 1);
    return;
  }
  col->addWidget(text("Meetings", 22, Ink::primary, QFont::Bold));
  auto* sub = text(model_.subheading(), 12, model_.showsError() ? Ink::primary : Ink::secondary);
  sub->setObjectName("subheading");
  sub->setContentsMargins(0, 0, 0, 10);
  col->addWidget(sub);
  if (model_.showsError()) {
    col->addStretch(1);
    return;
  }
  if (auto empty = model_.emptyText()) {
    auto* e = text(*empty, 15, Ink::tertiary);
    e->setObjectName("emptyText");
    col->addWidget(e);
    col->addStretch(1);
    return;
  }
  for (const auto& m : model_.meetings()) {
    auto* card = new QPushButton();
    card->setFlat(true);
    card->setObjectName(q("meeting:" + m.id));
    card->setAccessibleName(q("Open the meeting: " + MeetingsFaceModel::cardTitle(m) + " \u00B7 " +
                              MeetingsText::lineCount(m.lines)));
    card->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0,0,0,41); border-radius: 11px; text-align: left; }"));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(7);
    auto* first = new QHBoxLayout();
    first->setSpacing(9);
    first->addWidget(text(MeetingsFaceModel::cardTitle(m), 17, Ink::primary, QFont::DemiBold, false, false));
    if (m.title && m.titleSource) first->addWidget(text(*m.titleSource, 11, Ink::tertiary, QFont::Normal, false, false));
    first->addStretch(1);
    first->addWidget(text(m.app(), 12, Ink::tertiary, QFont::Normal, false, false));
    v->addLayout(first);
    auto* second = new QHBoxLayout();
    second->setSpacing(14);
    second->addWidget(text(MeetingsText::spanLabel(m), 12, Ink::tertiary, QFont::Normal, false, false));
    second->addWidget(text(m.duration, 12, Ink::tertiary, QFont::Normal, false, false));
    second->addWidget(text(MeetingsText::whoLabel(m.speakers), 12, Ink::tertiary, QFont::Normal, false, false));
    second->addStretch(1);
    second->addWidget(text(MeetingsText::lineCount(m.lines), 12, Ink::tertiary, QFont::Normal, false, false));
    v->addLayout(second);
    card->setMinimumHeight(v->sizeHint().height());
    QObject::connect(card, &QPushButton::clicked, this, [this, m] { model_.openMeeting(m); });
    col->addWidget(card);
    col->addSpacing(6);
  }
  col->addStretch(1);
}

void MeetingsFaceView::keyPressEvent(QKeyEvent* e) {
  if (!model_.open()) return e->ignore();
  switch (e->key()) {
    case Qt::Key_Escape:
      // Escape first answers an open question with "keep", then closes the meeting.
      if (model_.confirmingLine()) {
        model_.keepLine();
      } else {
        model_.dismiss();
      }
      return e->accept();
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
      return e->accept();
    default:
      return e->ignore();
  }
}

void MeetingsFaceView::mousePressEvent(QMouseEvent* e) {
  if (model_.open()) {
    model_.dismiss();
    return e->accept();
  }
  e->ignore();
}

}  // namespace quorvan::faces
