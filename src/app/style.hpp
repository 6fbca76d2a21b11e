// The few text styles and colours the menu and the panel share, derived from
// the platform's font and palette so they follow the desktop's theme.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <vector>

class QBoxLayout;

namespace zivav {

enum class TextStyle { headline, callout, calloutSemibold, subheadlineSemibold, caption };

QFont fontOf(const QWidget* widget, TextStyle style);

// A label that shows its text as it is: text from files or the network is
// never read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent);

// Dims a label's text to the secondary tone of the palette.
void setSecondary(QLabel* label);

// The faint fill behind a request view.
QColor cardColor(const QPalette& palette);
// Fills `widget` with that colour, its corners rounded by `radius`.
void paintCard(QWidget& widget, qreal radius);

// Puts `widgets` in `layout` in this order and shows them; one already there
// moves (added again without leaving, it would be counted twice).
void placeInOrder(QBoxLayout& layout, const std::vector<QWidget*>& widgets);

// A thin horizontal divider line.
QWidget* divider(QWidget* parent);

}  // namespace zivav
