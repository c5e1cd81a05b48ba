// NumberPager: the numbered pager: a previous arrow, one round button per page number,
// a next arrow and a total line after them. The current page wears a filled accent
// circle with white digits; the others are plain digits. The arrows clamp at the first
// and last page; a number jumps straight to its page.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "QuorvanWidgets/FaceButton.h"

class QLabel;

namespace quorvan::widgets {

class NumberPager : public QWidget {
 public:
  NumberPager(int pages, QString total, QWidget* parent = nullptr);
  int page() const { return page_; }
  void setPage(int page);
  FaceButton* previous() const { return previous_; }
  FaceButton* next() const { return next_; }
  FaceButton* number(int page) const;
  void onChange(std::function<void(int)> changed) { changed_ = std::move(changed); }

 private:
  void refresh();
  int pages_;
  int page_ = 1;
  FaceButton* previous_;
  FaceButton* next_;
  std::vector<FaceButton*> numbers_;
  std::function<void(int)> changed_;
};

}  // namespace quorvan::widgets
