// Masthead: the header of every settings pane: a 64-point tile with a white glyph (a
// symbol at the type scale's header size scaled to the tile, or the start mark), the
// title under it in the masthead font, and an optional subtitle (secondary colour, at
// most 420 points wide); all centred, the title and subtitle wrapping. No state.
// TileView: one painted tile as a widget (sidebar rows, placeholders, tier headings);
// EyeView: the tier eye glyph on a tile.
#pragma once

#include <QColor>
#include <QWidget>
#include <string>

#include "QuorvanWidgets/Marks.h"

class QLabel;

namespace quorvan::widgets {

class TileView : public QWidget {
 public:
  explicit TileView(Marks::Tile tile, QWidget* parent = nullptr);
  const Marks::Tile& tile() const { return tile_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Marks::Tile tile_;
};

// A tile of `side` points with the eye glyph (solid or dashed) centred on it.
class EyeView : public QWidget {
 public:
  EyeView(bool dashed, double side, QColor top, QColor bottom, QWidget* parent = nullptr);
  bool dashed() const { return dashed_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool dashed_;
  QColor top_;
  QColor bottom_;
};

class Masthead : public QWidget {
 public:
  Masthead(std::string symbol, QColor top, QColor bottom, const QString& title, const QString& subtitle,
           QWidget* parent = nullptr);
  // The glyph's side on the 64-point tile for a symbol name.
  static double glyphSide(const std::string& symbol);
  TileView* tileView() const { return tile_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }

 private:
  TileView* tile_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
};

}  // namespace quorvan::widgets
