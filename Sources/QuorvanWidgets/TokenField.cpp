#include "QuorvanWidgets/TokenField.h"

#include <QEvent>
#include <QHBoxLayout>

#include "QuorvanWidgets/StyleRoles.h"
#include "QuorvanWidgets/SymbolView.h"

namespace quorvan::widgets {

TokenField::TokenField(QString placeholder, FieldStyle style, QWidget* parent)
    : ShapeFrame(style.box, parent), style_(std::move(style)) {
  row_ = new QHBoxLayout(this);
  const auto& pad = style_.padding;
  row_->setContentsMargins(static_cast<int>(pad.left()), static_cast<int>(pad.top()), static_cast<int>(pad.right()),
                           static_cast<int>(pad.bottom()));
  row_->setSpacing(static_cast<int>(style_.spacing));
  row_->addWidget(new SymbolView("magnifyingglass", style_.glassPoints, Roles::tertiary(), this), 0, Qt::AlignVCenter);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("field");
  edit_->setFrame(false);
  edit_->setPlaceholderText(placeholder);
  edit_->setFont(Roles::font(style_.fontPoints));
  edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette pal = edit_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, Roles::primary());
  pal.setColor(QPalette::PlaceholderText, Roles::tertiary());
  edit_->setPalette(pal);
  edit_->installEventFilter(this);
  row_->addWidget(edit_, 1, Qt::AlignVCenter);
  if (style_.width > 0) setFixedWidth(static_cast<int>(style_.width));
}

void TokenField::onTextChanged(std::function<void(const QString&)> changed) {
  QObject::connect(edit_, &QLineEdit::textChanged, this, [changed = std::move(changed)](const QString& t) { changed(t); });
}

void TokenField::setTokens(QStringList tokens, TokenFace face) {
  tokens_ = std::move(tokens);
  tokenFace_ = std::move(face);
  rebuildTokens();
}

FaceButton* TokenField::tokenButton(const QString& token) const {
  for (auto* b : tokenButtons_)
    if (b->objectName() == token) return b;
  return nullptr;
}

void TokenField::addTrailing(QWidget* widget) { row_->addWidget(widget, 0, Qt::AlignVCenter); }

void TokenField::rebuildTokens() {
  for (auto* b : tokenButtons_) b->deleteLater();
  tokenButtons_.clear();
  int at = 1;  // after the magnifying glass
  for (const QString& token : tokens_) {
    auto* b = new FaceButton(tokenFace_(token), this);
    b->setObjectName(token);
    // A click anywhere on the token takes out every entry with its text.
    b->onClick([this, token] {
      tokens_.removeAll(token);
      rebuildTokens();
      if (tokensChanged_) tokensChanged_();
    });
    row_->insertWidget(at++, b, 0, Qt::AlignVCenter);
    tokenButtons_.push_back(b);
  }
}

void TokenField::showFocus(bool focused) {
  focused_ = focused;
  if (style_.focusStrokeWidth <= 0) return;
  ShapeStyle s = style_.box;
  if (focused) {
    s.stroke = style_.focusStroke;
    s.strokeWidth = style_.focusStrokeWidth;
  }
  setStyle(s);
}

bool TokenField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_) {
    if (event->type() == QEvent::FocusIn) showFocus(true);
    if (event->type() == QEvent::FocusOut) showFocus(false);
  }
  return ShapeFrame::eventFilter(watched, event);
}

}  // namespace quorvan::widgets
