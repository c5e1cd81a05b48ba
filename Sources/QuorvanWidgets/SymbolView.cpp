#include "QuorvanWidgets/SymbolView.h"

#include <QPainter>
#include <cmath>

#include "QuorvanWidgets/StyleRoles.h"
#include "QuorvanWidgets/SymbolIcons.h"

namespace quorvan::widgets {

SymbolView::SymbolView(std::string name, double points, QColor ink, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), ink_(ink) {
  const int side = static_cast<int>(std::ceil(points));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(std::string name, QColor ink) {
  name_ = std::move(name);
  ink_ = ink;
  update();
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  SymbolIcons::paint(p, QRectF(rect()), name_, ink_, Roles::windowBackground());
}

}  // namespace quorvan::widgets
