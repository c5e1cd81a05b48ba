#include "QuorvanWidgets/PullDown.h"

namespace quorvan::widgets {

PullDown::PullDown(Face face, Builder builder, QWidget* parent)
    : FaceButton(std::move(face), parent), builder_(std::move(builder)), menu_(new QMenu(this)) {
  onClick([this] { menu()->popup(mapToGlobal(QPoint(0, height()))); });
}

QMenu* PullDown::menu() {
  menu_->clear();
  builder_(*menu_);
  return menu_;
}

}  // namespace quorvan::widgets
