// BenchPage: the page every design bench is drawn on: a vertical scroll view over the
// window background holding one leading-aligned column (34 points at the sides, 28 at
// top and bottom) of a header, family headings and numbered blocks, each block a
// number or code, a title and a caption over its live candidate, closed by a hairline.
// The benches differ only in the measures, so each passes its own BlockStyle. Also the
// small label helpers the bench views share.
#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QString>

class QVBoxLayout;

namespace quorvan::settings::bench {

struct BlockStyle {
  double numberWidth = 20;
  bool numberTrailing = true;  // numbers right-aligned in their column; codes left
  double titlePoints = 13;
  double captionPoints = 12;
  double spacing = 12;         // between the title row and the candidate
  double inset = 28;           // the candidate's leading inset
  double padding = 22;         // above and below the hairline
  double maxContent = 0;       // the candidate's widest (0: no cap)
};

class BenchPage : public QScrollArea {
 public:
  explicit BenchPage(QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }

  void addHeader(const QString& kicker, const QString& sentence, double sentencePoints, double bottom);
  void addFamily(const QString& title, const QString& caption, double points, double top, double bottom);
  // The block's frame, holding `candidate`; returns the frame.
  QWidget* addBlock(const QString& number, const QString& title, const QString& caption, QWidget* candidate,
                    const BlockStyle& style);
  void addWidget(QWidget* widget, double bottom = 0);

 private:
  QVBoxLayout* column_;
};

// A text in the system font at a size and weight, in an ink colour.
QLabel* label(const QString& text, double points, QFont::Weight weight, const QColor& ink, QWidget* parent = nullptr,
              double kerning = 0, bool monospaced = false);
// A widget that holds one child with the given margins.
QWidget* padded(QWidget* child, double left, double top, double right, double bottom);

}  // namespace quorvan::settings::bench
