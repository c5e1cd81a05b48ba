// PullDown: a FaceButton that opens a pull-down menu under itself, the borderless menu
// button of the filter chips and the word-and-chevron menus. The face is the whole
// control (no indicator of the platform's own); the menu is built afresh from the
// owner's builder every time it is asked for, so its items always show the state at
// that moment. `menu()` hands out that freshly built menu, so tests can choose items
// without opening it.
#pragma once

#include <QMenu>
#include <functional>

#include "QuorvanWidgets/FaceButton.h"

namespace quorvan::widgets {

class PullDown : public FaceButton {
 public:
  using Builder = std::function<void(QMenu& menu)>;
  PullDown(Face face, Builder builder, QWidget* parent = nullptr);
  QMenu* menu();

 private:
  Builder builder_;
  QMenu* menu_;
};

}  // namespace quorvan::widgets
