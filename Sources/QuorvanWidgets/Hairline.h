// Hairline: a one-point rule in the separator colour, as wide (or, standing, as tall)
// as its layout gives it; the line between rows, blocks and sections.
#pragma once

#include <QWidget>

namespace quorvan::widgets {

class Hairline : public QWidget {
 public:
  explicit Hairline(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorvan::widgets
