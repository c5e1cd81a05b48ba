// TokenField: the kit's search field: a magnifying glass, optional tokens (committed
// filters drawn as FaceButtons; a click anywhere on one removes it), a plain one-line
// text field that takes the remaining width, and optional trailing widgets, inside a
// painted box (a rounded rectangle or capsule with a fill, a border, and a border that
// shows only while the text field has focus). Return commits nothing: typed text stays
// where it is. With no box at all it is the bare magnifier-and-text field.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QMarginsF>
#include <QStringList>
#include <functional>

#include "QuorvanWidgets/FaceButton.h"
#include "QuorvanWidgets/ShapeFrame.h"

class QHBoxLayout;

namespace quorvan::widgets {

struct FieldStyle {
  double glassPoints = 14;
  double fontPoints = 14;
  double spacing = 9;
  QMarginsF padding;       // inside the box
  ShapeStyle box;          // fill and border; a transparent fill means no box
  QColor focusStroke = Qt::transparent;
  double focusStrokeWidth = 0;
  double width = 0;        // a fixed width for the boxed field (0: as wide as laid out)
};

class TokenField : public ShapeFrame {
 public:
  using TokenFace = std::function<Face(const QString& token)>;

  TokenField(QString placeholder, FieldStyle style, QWidget* parent = nullptr);

  QLineEdit* edit() const { return edit_; }
  QString text() const { return edit_->text(); }
  void onTextChanged(std::function<void(const QString&)> changed);

  void setTokens(QStringList tokens, TokenFace face);
  const QStringList& tokens() const { return tokens_; }
  FaceButton* tokenButton(const QString& token) const;
  void onTokensChanged(std::function<void()> changed) { tokensChanged_ = std::move(changed); }

  void addTrailing(QWidget* widget);
  bool hasFocusRing() const { return focused_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildTokens();
  void showFocus(bool focused);
  FieldStyle style_;
  QHBoxLayout* row_;
  QLineEdit* edit_;
  QStringList tokens_;
  TokenFace tokenFace_;
  std::vector<FaceButton*> tokenButtons_;
  std::function<void()> tokensChanged_;
  bool focused_ = false;
};

}  // namespace quorvan::widgets
