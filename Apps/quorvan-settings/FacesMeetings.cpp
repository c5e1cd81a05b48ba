#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "FacesCommon.h"
#include "FacesViews.h"
#include "QuorvanWidgets/StyleRoles.h"

namespace quorvan::faces {

namespace R = widgets::Roles;

namespace {

// One transcript line: speaker over words, with a delete control shown on hover.
class LineRow : public QWidget {
 public:
  LineRow(MeetingsFaceModel& model, const EditorTranscript::Line& line, QWidget* parent)
      : QWidget(parent), model_(model), line_(line) {
    setObjectName(q("line:" + std::to_string(line.id)));
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* v = new QVBoxLayout();
    v->setSpacing(3);
    v->addWidget(text(line.speaker, 12, Ink::white, QFont::DemiBold));
    auto* words = text(line.text, 15, Ink::white);
    words->setObjectName("lineText");
    v->addWidget(words);
    h->addLayout(v, 1);
    trash_ = new QPushButton(QString::fromUtf8("\xF0\x9F\x97\x91"), this);
    trash_->setObjectName("deleteLine");
    trash_->setFlat(true);
    trash_->setToolTip("Delete this line");
    trash_->setEnabled(!model.deletingLine());
    h->addWidget(trash_, 0, Qt::AlignTop);
    QObject::connect(trash_, &QPushButton::clicked, this, [this] { model_.erase(line_); });
    bool hovered = model.hoveredLine() == line.id;
    trash_->setStyleSheet(hovered ? QStringLiteral("QPushButton { background: rgba(255,255,255,26); border-radius: 5px; }")
                                  : QStringLiteral("QPushButton { color: transparent; }"));
    if (model.deletingLine() == line.id) setWindowOpacity(0.4);
    dimmed_ = model.deletingLine() == line.id;
  }

 protected:
  void enterEvent(QEnterEvent*) override { model_.hover(line_.id); }
  void leaveEvent(QEvent*) override { model_.unhover(line_.id); }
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
  QPushButton* trash_ = nullptr;
  bool dimmed_ = false;
};

}  // namespace

MeetingsFaceView::MeetingsFaceView(EditorStore& store, QWidget* parent) : FacePage(store, parent), model_(store) {
  setObjectName("meetingsFace");
  model_.onChange([this] { scheduleRedraw(); });
  model_.appeared();
  redraw();
}

void MeetingsFaceView::redraw() {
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
    title->addWidget(t);
    if (auto badge = model_.overlayBadge()) title->addWidget(text(*badge, 11, Ink::white, QFont::Normal, false, false));
    title->addStretch(1);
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
      for (const auto& line : model_.transcript()->lines) v->addWidget(new LineRow(model_, line, panel));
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
      model_.dismiss();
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
