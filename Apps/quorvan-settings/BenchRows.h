// RowsBenchRoot: the "Rows Bench" window's whole content: fourteen candidate result-row
// designs in four families (soft cards, leading date, search, paging) drawn over the
// five sample memories. One search box feeds its term to the three search rows, which
// are drawn again on every keystroke; the pagers keep their own page and count.
// `highlighted` is the rows' emphasis: every case-insensitive occurrence of the term,
// left to right and never overlapping, bold in the tint.
#pragma once

#include <QColor>
#include <QString>
#include <vector>

#include "BenchPage.h"
#include "QuorvanWidgets/RunsLabel.h"

class QLineEdit;

namespace quorvan::settings {

namespace bench {
std::vector<widgets::TextRun> highlighted(const QString& text, const QString& term, const QColor& tint);
// Whether a memory's title or snippet holds the term (all of them for the empty term).
bool rowMatches(const QString& title, const QString& snippet, const QString& term);
}  // namespace bench

class RowsBenchRoot : public bench::BenchPage {
 public:
  explicit RowsBenchRoot(QWidget* parent = nullptr);
  QString term() const;
  void setTerm(const QString& term);

 private:
  class SearchRows;
  std::vector<SearchRows*> searchRows_;
  QLineEdit* field_ = nullptr;
};

}  // namespace quorvan::settings
