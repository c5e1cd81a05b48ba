#include "QuorvanWidgets/Masthead.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "QuorvanWidgets/TypeScale.h"

namespace quorvan::widgets {

TileView::TileView(Marks::Tile tile, QWidget* parent) : QWidget(parent), tile_(std::move(tile)) {
  const int side = static_cast<int>(std::ceil(tile_.side));
  setFixedSize(side, side);
}

void TileView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Marks::paintTile(p, QPointF(0, 0), tile_);
}

EyeView::EyeView(bool dashed, double side, QColor top, QColor bottom, QWidget* parent)
    : QWidget(parent), dashed_(dashed), top_(top), bottom_(bottom) {
  const int s = static_cast<int>(std::ceil(side));
  setFixedSize(s, s);
}

void EyeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Marks::Tile plate;
  plate.side = width();
  plate.radius = width() / 4.0;
  plate.top = top_;
  plate.bottom = bottom_;
  Marks::paintTile(p, QPointF(0, 0), plate);
  Marks::paintEye(p, QRectF(rect()), dashed_, Qt::white);
}

double Masthead::glyphSide(const std::string& symbol) {
  // The designs size header glyphs for a 46-point tile; the masthead's is 64.
  const double base = symbol == Marks::startMarkSymbol ? TypeScale::iconHero : TypeScale::heroGlyph(symbol);
  return base * 64.0 / 46.0;
}

Masthead::Masthead(std::string symbol, QColor top, QColor bottom, const QString& title, const QString& subtitle,
                   QWidget* parent)
    : QWidget(parent) {
  setObjectName("masthead");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 10, 0, 7);
  column->setSpacing(8);
  Marks::Tile tile;
  tile.side = 64;
  tile.radius = 15.5;
  tile.top = top;
  tile.bottom = bottom;
  tile.glyph = glyphSide(symbol);
  tile.symbol = std::move(symbol);
  tile_ = new TileView(tile, this);
  tile_->setObjectName("mastheadTile");
  column->addWidget(tile_, 0, Qt::AlignHCenter);
  column->addSpacing(4);
  title_ = new QLabel(title, this);
  title_->setObjectName("mastheadTitle");
  title_->setFont(TypeScale::font(TypeScale::Role::masthead));
  title_->setAlignment(Qt::AlignHCenter);
  title_->setWordWrap(true);
  title_->setTextFormat(Qt::PlainText);
  column->addWidget(title_);
  if (!subtitle.isEmpty()) {
    subtitle_ = new QLabel(subtitle, this);
    subtitle_->setObjectName("mastheadSubtitle");
    subtitle_->setAlignment(Qt::AlignHCenter);
    subtitle_->setWordWrap(true);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setMaximumWidth(420);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    // Centred between stretches rather than by alignment: an aligned label gets its size
    // hint and loses its wrapped lines; here it keeps the height its width needs.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(subtitle_, 100);
    centred->addStretch(1);
    column->addLayout(centred);
  }
}

}  // namespace quorvan::widgets
