// SymbolView: one symbol of SymbolIcons as a widget of its own, a square of the given
// point size in an ink colour. An empty area stays for a name the table lacks.
#pragma once

#include <QColor>
#include <QWidget>
#include <string>

namespace quorvan::widgets {

class SymbolView : public QWidget {
 public:
  SymbolView(std::string name, double points, QColor ink, QWidget* parent = nullptr);
  void setSymbol(std::string name, QColor ink);
  const std::string& symbol() const { return name_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  QColor ink_;
};

}  // namespace quorvan::widgets
