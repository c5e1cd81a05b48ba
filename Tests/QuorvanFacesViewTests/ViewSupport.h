// Shared bits of the face view tests: running posted work, finding widgets by name,
// and saving one picture per face for review.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QWidget>
#include <string>

namespace quorvan::faces::testing {

inline void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

inline void shot(QWidget* w, const char* name) {
  w->resize(900, 700);
  w->show();
  settle();
  QDir().mkpath(QStringLiteral(QUORVAN_VIEW_SHOTS));
  w->grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/") + QString::fromUtf8(name) + ".png");
}

// Every label's text under a widget, joined with line feeds.
inline std::string allText(QWidget* root) {
  std::string out;
  for (auto* l : root->findChildren<QLabel*>())
    if (l->isVisibleTo(root)) out += l->text().toStdString() + "\n";
  return out;
}

}  // namespace quorvan::faces::testing
