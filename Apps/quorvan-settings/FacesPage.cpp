#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "FacesViews.h"

namespace quorvan::faces {

FacePage::FacePage(EditorStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  content_ = new QWidget(scroll_);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(35, 4, 35, 32);
  column_->setSpacing(16);
  scroll_->setWidget(content_);
  outer->addWidget(scroll_);
  token_ = store_.observe([this] { scheduleRedraw(); });
}

FacePage::~FacePage() { store_.unobserve(token_); }

namespace {

// Widgets inside nested rows belong to the page, not to the row's layout: they are
// freed with it, or they would stay drawn where the old row was.
void clearLayout(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->deleteLater();
    } else if (auto* inner = item->layout()) {
      clearLayout(inner);
    }
    delete item;
  }
}

}  // namespace

void FacePage::clearColumn() { clearLayout(column_); }

// Several changes in one turn of the event loop draw once.
void FacePage::scheduleRedraw() {
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    pending_ = false;
    redraw();
  });
}

}  // namespace quorvan::faces
