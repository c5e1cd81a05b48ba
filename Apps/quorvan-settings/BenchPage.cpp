#include "BenchPage.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "QuorvanWidgets/Hairline.h"
#include "QuorvanWidgets/StyleRoles.h"

namespace quorvan::settings::bench {

using widgets::Roles::font;
namespace Roles = widgets::Roles;

QLabel* label(const QString& text, double points, QFont::Weight weight, const QColor& ink, QWidget* parent,
              double kerning, bool monospaced) {
  auto* l = new QLabel(text, parent);
  QFont f = font(points, weight, monospaced);
  if (kerning != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, kerning);
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, ink);
  l->setPalette(pal);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QWidget* padded(QWidget* child, double left, double top, double right, double bottom) {
  auto* holder = new QWidget;
  auto* box = new QVBoxLayout(holder);
  box->setContentsMargins(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom));
  box->setSpacing(0);
  box->addWidget(child);
  return holder;
}

BenchPage::BenchPage(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* page = new QWidget;
  page->setObjectName("page");
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, Roles::windowBackground());
  page->setAutoFillBackground(true);
  page->setPalette(pal);
  setPalette(pal);
  column_ = new QVBoxLayout(page);
  column_->setContentsMargins(34, 28, 34, 28);
  column_->setSpacing(0);
  column_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  setWidget(page);
}

void BenchPage::addWidget(QWidget* widget, double bottom) {
  column_->addWidget(bottom > 0 ? padded(widget, 0, 0, 0, bottom) : widget);
}

void BenchPage::addHeader(const QString& kicker, const QString& sentence, double sentencePoints, double bottom) {
  auto* head = new QWidget;
  head->setObjectName("header");
  auto* box = new QVBoxLayout(head);
  box->setContentsMargins(0, 0, 0, static_cast<int>(bottom));
  box->setSpacing(5);
  box->addWidget(label(kicker, 11, QFont::DemiBold, Roles::secondary(), head, 0.9));
  auto* line = label(sentence, sentencePoints, QFont::Normal, Roles::tertiary(), head);
  line->setWordWrap(true);
  box->addWidget(line);
  column_->addWidget(head);
}

void BenchPage::addFamily(const QString& title, const QString& caption, double points, double top, double bottom) {
  auto* fam = new QWidget;
  fam->setObjectName("family");
  auto* box = new QVBoxLayout(fam);
  box->setContentsMargins(0, static_cast<int>(top), 0, static_cast<int>(bottom));
  box->setSpacing(4);
  box->addWidget(label(title, points, QFont::DemiBold, Roles::accent(), fam, 0.8));
  auto* line = label(caption, points, QFont::Normal, Roles::tertiary(), fam);
  line->setWordWrap(true);
  box->addWidget(line);
  column_->addWidget(fam);
}

QWidget* BenchPage::addBlock(const QString& number, const QString& title, const QString& caption, QWidget* candidate,
                             const BlockStyle& style) {
  auto* block = new QWidget;
  block->setObjectName("block " + number);
  auto* box = new QVBoxLayout(block);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* num = label(number, 12, QFont::DemiBold, Roles::tertiary(), block);
  num->setFixedWidth(static_cast<int>(style.numberWidth));
  num->setAlignment((style.numberTrailing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  auto* name = label(title, style.titlePoints, QFont::DemiBold, Roles::primary(), block);
  name->setObjectName("title");
  auto* cap = label(caption, style.captionPoints, QFont::Normal, Roles::tertiary(), block);
  cap->setObjectName("caption");
  cap->setWordWrap(true);
  // The three texts share their first baseline: smaller texts sit lower by the
  // difference of their ascents.
  const int titleAscent = QFontMetrics(name->font()).ascent();
  num->setContentsMargins(0, titleAscent - QFontMetrics(num->font()).ascent(), 0, 0);
  cap->setContentsMargins(0, titleAscent - QFontMetrics(cap->font()).ascent(), 0, 0);
  titleRow->addWidget(num, 0, Qt::AlignTop);
  titleRow->addWidget(name, 0, Qt::AlignTop);
  titleRow->addWidget(cap, 1, Qt::AlignTop);
  box->addLayout(titleRow);
  box->addSpacing(static_cast<int>(style.spacing));

  auto* holder = new QHBoxLayout;
  holder->setContentsMargins(static_cast<int>(style.inset), 0, 0, 0);
  holder->setSpacing(0);
  if (style.maxContent > 0) candidate->setMaximumWidth(static_cast<int>(style.maxContent));
  // A candidate that stretches takes the block's width (up to its cap); any other keeps
  // its own size against the leading edge.
  if (candidate->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) {
    holder->addWidget(candidate, 1);
    if (style.maxContent > 0) holder->addStretch(0);
  } else {
    holder->addWidget(candidate, 0, Qt::AlignLeft | Qt::AlignTop);
    holder->addStretch(1);
  }
  box->addLayout(holder);
  box->addSpacing(static_cast<int>(style.padding));
  box->addWidget(new widgets::Hairline(block));
  box->addSpacing(static_cast<int>(style.padding));
  column_->addWidget(block);
  return block;
}

}  // namespace quorvan::settings::bench
