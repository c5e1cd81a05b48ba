// DashCard: the Stats dashboard's card shell: a rounded panel (radius 15) of a flat
// translucent fill under a 14% black layer, an optional soft radial glow of an accent
// colour from one corner (fading out 260 points away), a 1-point inner edge, and its
// content padded 18 points. No title and no shadow. With a fixed height the content
// sits centred vertically, unless the card fills its height (then at the top).
// Also the dashboard's accent colours, which follow the palette's lightness.
#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace quorvan::widgets {

namespace DashAccents {
QColor you();
QColor ai();
QColor scroll();
}  // namespace DashAccents

class DashCard final : public QWidget {
 public:
  // `corner` is in fractions of the card's width and height (0,0 = top leading).
  DashCard(std::optional<QColor> tint, QPointF corner, bool fillHeight, std::optional<int> height,
           QWidget* parent = nullptr);
  // Where the card's content goes; replace it with setContent.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  const std::optional<QColor>& tint() const { return tint_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> tint_;
  QPointF corner_;
  bool fillHeight_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace quorvan::widgets
