#include "QuorvanWidgets/NumberPager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

#include "QuorvanWidgets/StyleRoles.h"

namespace quorvan::widgets {

namespace {
Face arrowFace(const QString& arrow) {
  Face f = Face::row({FacePart::label(arrow, Roles::font(17), Roles::secondary())}, 0);
  f.fixed = QSizeF(34, 34);
  f.contentAlign = Qt::AlignCenter;
  return f;
}
}  // namespace

NumberPager::NumberPager(int pages, QString total, QWidget* parent) : QWidget(parent), pages_(std::max(1, pages)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(7);
  row->setSizeConstraint(QLayout::SetFixedSize);
  previous_ = new FaceButton(arrowFace(QString(QChar(0x2039))), this);
  previous_->setObjectName("previous");
  previous_->onClick([this] { setPage(std::max(page_ - 1, 1)); });
  row->addWidget(previous_);
  for (int n = 1; n <= pages_; ++n) {
    auto* b = new FaceButton({}, this);
    b->setObjectName(QString::number(n));
    b->onClick([this, n] { setPage(n); });
    row->addWidget(b);
    numbers_.push_back(b);
  }
  next_ = new FaceButton(arrowFace(QString(QChar(0x203A))), this);
  next_->setObjectName("next");
  next_->onClick([this] { setPage(std::min(page_ + 1, pages_)); });
  row->addWidget(next_);
  auto* totalLine = new QLabel(total, this);
  totalLine->setObjectName("total");
  totalLine->setFont(Roles::font(13));
  totalLine->setStyleSheet(QString("color: %1; padding-left: 12px;").arg(Roles::tertiary().name(QColor::HexArgb)));
  row->addWidget(totalLine);
  refresh();
}

FaceButton* NumberPager::number(int page) const {
  return page >= 1 && page <= pages_ ? numbers_[static_cast<std::size_t>(page - 1)] : nullptr;
}

void NumberPager::setPage(int page) {
  page = std::clamp(page, 1, pages_);
  if (page == page_) return;
  page_ = page;
  refresh();
  if (changed_) changed_(page_);
}

void NumberPager::refresh() {
  for (int n = 1; n <= pages_; ++n) {
    const bool current = n == page_;
    Face f = Face::row({FacePart::label(QString::number(n), Roles::font(15), current ? Roles::white() : Roles::secondary())}, 0);
    f.fixed = QSizeF(34, 34);
    f.contentAlign = Qt::AlignCenter;
    f.shape = Face::Shape::circle;
    f.fill = current ? Roles::accent() : QColor(Qt::transparent);
    numbers_[static_cast<std::size_t>(n - 1)]->setFace(f);
  }
}

}  // namespace quorvan::widgets
