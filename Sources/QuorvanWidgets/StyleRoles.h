// StyleRoles: the colours the painted controls ask for by role (the accent, the ink
// at the primary, secondary, tertiary and quaternary levels, the window, control and
// selection backgrounds, the separator, and the named system hues), so that a control
// written once follows the light or dark palette through Theme. GUI thread only.
#pragma once

#include <QColor>
#include <QFont>

namespace quorvan::widgets::Roles {

QColor accent(double alpha = 1.0);
// The primary ink (text and symbols) at an opacity: used at full strength for text and
// at a few percent as the washes behind pills, fields and cards.
QColor primary(double alpha = 1.0);
QColor secondary();
QColor tertiary();
QColor quaternary();
QColor white(double alpha = 1.0);
QColor black(double alpha = 1.0);
QColor windowBackground();
QColor controlBackground();
QColor separator();
QColor selectedContentBackground();

enum class Hue { blue, purple, orange, teal, red, yellow, green };
QColor hue(Hue which, double alpha = 1.0);
// `base` at another opacity (its own alpha multiplied).
QColor withAlpha(QColor base, double alpha);

// The system font at a size in points (one point is one logical pixel here, as on the
// platform the designs were drawn for), a weight and optionally the monospaced design.
QFont font(double points, QFont::Weight weight = QFont::Normal, bool monospaced = false);

}  // namespace quorvan::widgets::Roles
