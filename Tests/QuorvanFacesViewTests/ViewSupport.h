// Shared bits of the face view tests: running posted work, finding widgets by name,
// and saving one picture per face for review.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QAbstractButton>
#include <QGlyphRun>
#include <QLabel>
#include <QTextLayout>
#include <QWidget>
#include <string>
#include <vector>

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

// The texts of labels and buttons under a widget that draw a missing-glyph box: a
// character that neither the label's font nor any fallback font holds.
inline std::vector<std::string> missingGlyphs(QWidget* root) {
  std::vector<std::string> out;
  auto check = [&](const QString& words, const QFont& font) {
    if (words.isEmpty()) return;
    QTextLayout layout(words, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const auto& run : layout.glyphRuns())
      for (auto glyph : run.glyphIndexes())
        if (glyph == 0) {
          out.push_back(words.toStdString());
          return;
        }
  };
  for (auto* l : root->findChildren<QLabel*>())
    if (l->isVisibleTo(root) && l->textFormat() == Qt::PlainText) check(l->text(), l->font());
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (b->isVisibleTo(root)) check(b->text(), b->font());
  return out;
}

}  // namespace quorvan::faces::testing
