// ShapeFrame: a container that paints a shape behind its layout: a capsule or rounded
// rectangle filled with a colour and stroked inside its edge (solid or dashed), with an
// optional shadow line under it. The beds of cards, the trays of segments, the boxes
// of search fields and the rails all are one.
#pragma once

#include <QColor>
#include <QWidget>

namespace quorvan::widgets {

struct ShapeStyle {
  enum class Shape { rectangle, capsule, rounded };
  Shape shape = Shape::rounded;
  double radius = 0;
  QColor fill = Qt::transparent;
  QColor stroke = Qt::transparent;
  double strokeWidth = 0;
  bool dashed = false;
  QColor shadow = Qt::transparent;  // drawn 3 points lower, softened
};

class ShapeFrame : public QWidget {
 public:
  explicit ShapeFrame(ShapeStyle style = {}, QWidget* parent = nullptr);
  void setStyle(ShapeStyle style);
  const ShapeStyle& shapeStyle() const { return style_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ShapeStyle style_;
};

}  // namespace quorvan::widgets
