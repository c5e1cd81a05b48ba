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

void FacePage::clearColumn() {
  while (auto* item = column_->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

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
