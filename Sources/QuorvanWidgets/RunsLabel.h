// RunsLabel: one paragraph of styled runs (bold, a colour of its own, an underline, a
// background) drawn as a single text: it wraps at its width, keeps to a line limit and
// ends the last line it may show with an ellipsis when text remains. Runs without a
// colour take the label's base colour, so a caller's style reaches the plain runs
// only. Its height follows its width (heightForWidth), never squeezed.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <vector>

class QTextLayout;

namespace quorvan::widgets {

struct TextRun {
  QString text;
  bool bold = false;
  QColor colour;        // invalid: the label's base colour
  bool underline = false;
  QColor background;    // invalid: none
  QFont::Weight weight() const { return bold ? QFont::Bold : QFont::Normal; }
};

class RunsLabel : public QWidget {
 public:
  RunsLabel(std::vector<TextRun> runs, QFont font, QColor base, int maxLines = 0, QWidget* parent = nullptr);
  void setRuns(std::vector<TextRun> runs);
  const std::vector<TextRun>& runs() const { return runs_; }
  QString plainText() const;
  // How many lines it draws at a width (the limit included).
  int lineCount(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Laid;
  Laid lay(int width) const;
  std::vector<TextRun> runs_;
  QFont font_;
  QColor base_;
  int maxLines_;
};

}  // namespace quorvan::widgets
