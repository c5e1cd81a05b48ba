// SearchBenchRoot: the "Search Bench" window's whole content: twelve candidate search
// fields for the editor's rail, each on a mini rail whose memory-type counts (and, for
// the last, scope counts) narrow live as that candidate's own term is typed. Rows that
// match nothing dim in place; they never vanish or move. Cells flow into as many
// columns of at least 290 points as the window allows.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "BenchPage.h"

namespace quorvan::settings {

namespace bench {
// The small rail under every candidate: the field on top, then "MEMORIES" with one
// count row per memory type and, when asked, "SCOPES" with one per scope.
class MiniRail : public QWidget {
 public:
  MiniRail(QWidget* field, bool showScopes, QWidget* parent = nullptr);
  ~MiniRail() override;
  void setText(const QString& text);
  // The count a row shows now and whether it is dimmed (for tests and review).
  QString countOf(const QString& label) const;
  bool dimmed(const QString& label) const;

 private:
  struct Row;
  std::vector<std::unique_ptr<Row>> rows_;
};
}  // namespace bench

class SearchBenchRoot : public bench::BenchPage {
 public:
  explicit SearchBenchRoot(QWidget* parent = nullptr);
};

}  // namespace quorvan::settings
