// FaceButton: the kit's plain-style button whose painted face is the whole element and
// its whole hit target: pills, chips, capsules, tokens, tiles, segments, facet rows, key
// chips and page numbers are all one Face. A face is one or more lines of parts (text,
// symbol, dot, badge, flexible space, rule) stacked vertically, inset by a padding, on a
// shape (capsule, rounded rectangle or circle) with a fill and a stroke drawn inside
// its edge, so a border never grows the element. The owner sets a new face whenever
// its state changes; the button keeps no selection of its own. A face that is not
// interactive (a picture of a chip) lets clicks through. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QSizeF>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::widgets {

struct FacePart {
  enum class Kind { text, symbol, dot, badge, stretch, rule };
  Kind kind = Kind::text;
  QString text;          // text: the words; badge: its number
  std::string symbol;    // symbol: its name in SymbolIcons
  QFont font;            // text and badge
  QColor colour;         // text, symbol and badge ink; dot and rule fill
  QColor fill;           // badge circle
  double size = 0;       // symbol: point size; dot and badge: diameter; stretch: minimum; rule: height
  double width = 0;      // text: a fixed column width (0: its own width)
  Qt::Alignment align = Qt::AlignLeft;  // text inside a fixed column
  double leading = 0;    // extra space before this part

  static FacePart label(QString text, QFont font, QColor colour);
  static FacePart column(QString text, QFont font, QColor colour, double width, Qt::Alignment align);
  static FacePart glyph(std::string name, double points, QColor colour);
  static FacePart dotOf(double diameter, QColor fill);
  static FacePart badgeOf(QString text, QFont font, QColor ink, QColor fill, double diameter);
  static FacePart space(double minimum = 0);
  static FacePart ruleOf(double height, QColor fill);
};

struct FaceLine {
  std::vector<FacePart> parts;
  double spacing = 0;
};

struct Face {
  enum class Shape { none, capsule, rounded, circle };
  std::vector<FaceLine> lines;
  double lineSpacing = 0;
  Qt::Alignment lineAlign = Qt::AlignLeft;  // AlignHCenter centres each line in the content
  QMarginsF padding;
  Shape shape = Shape::none;
  double radius = 0;
  QColor fill = Qt::transparent;
  QColor stroke = Qt::transparent;
  double strokeWidth = 0;
  bool dashed = false;          // 3 on, 3 off
  QSizeF fixed;                 // a width or height above 0 fixes that side
  Qt::Alignment contentAlign = Qt::AlignLeft | Qt::AlignVCenter;  // content inside a fixed size

  // A one-line face.
  static Face row(std::vector<FacePart> parts, double spacing);
};

class FaceButton : public QAbstractButton {
 public:
  explicit FaceButton(Face face = {}, QWidget* parent = nullptr);

  void setFace(Face face);
  const Face& face() const { return face_; }
  // A picture, not a control: clicks pass to what lies beneath.
  void setInteractive(bool interactive);
  // Runs on every click (after the button's own clicked signal).
  void onClick(std::function<void()> action);
  // Everything the face says, its texts joined by spaces (for tests and accessibility).
  QString faceText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF contentSize() const;
  Face face_;
};

}  // namespace quorvan::widgets
