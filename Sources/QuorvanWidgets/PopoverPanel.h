// PopoverPanel: a small floating sheet attached under a widget (a frame of the popup
// kind, so a click outside it dismisses it, as the platform does). The owner fills
// `body()` with its content; onDismiss runs whenever the panel goes away, by a click
// outside or by close(). Nothing inside the panel closes it unless the owner says so.
#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>

class QVBoxLayout;

namespace quorvan::widgets {

class PopoverPanel : public QFrame {
 public:
  // `width` is the panel's whole width, its insets included.
  PopoverPanel(QWidget* anchor, double width, double inset);
  QVBoxLayout* body() const { return body_; }
  // Shows the panel with its top edge under the anchor's bottom edge, centred on it.
  void showUnderAnchor();
  void onDismiss(std::function<void()> dismissed) { dismissed_ = std::move(dismissed); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QPointer<QWidget> anchor_;
  QVBoxLayout* body_;
  std::function<void()> dismissed_;
};

}  // namespace quorvan::widgets
