// Small builders the face views share: labels in the editor's type sizes and emphasis
// levels, plain buttons, and a status strip. GUI thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <string>

namespace quorvan::faces {

QString q(const std::string& s);
std::string s(const QString& q);

enum class Ink { primary, secondary, tertiary, quaternary, accent, white };
QColor inkColour(Ink ink, double alpha = 1.0);

QLabel* text(const std::string& value, double points, Ink ink = Ink::primary, QFont::Weight weight = QFont::Normal,
             bool mono = false, bool wrap = true, QWidget* parent = nullptr);
QPushButton* plainButton(const std::string& label, double points, Ink ink, QWidget* parent = nullptr);
// A symbol ("checkmark.circle" or "exclamationmark.triangle.fill") beside a wrapping sentence.
QWidget* strip(const std::string& sentence, bool warn, QWidget* parent = nullptr);
// A symbol of the icon set as a label, in the ink given: never a glyph a font may lack.
QLabel* symbol(const std::string& name, double points, const QColor& ink, QWidget* parent = nullptr);

}  // namespace quorvan::faces
