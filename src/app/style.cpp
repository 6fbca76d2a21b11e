/*
 * Derives the shared fonts, plain labels, dimmed text, card fill, and divider from each widget's
 * current font and palette, so they follow the desktop theme. It also re-adds widgets to a box
 * layout in a fixed order.
 */
#include "app/style.hpp"

#include <QBoxLayout>
#include <QFrame>
#include <QPainter>

namespace zivav {

QFont fontOf(const QWidget* widget, TextStyle style) {
    QFont font = widget->font();
    // A font set in pixels reports a point size of -1, so 10 points is used instead. From a base
    // of 10, headline is 11, subheadline 9.5 and caption 9.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    switch (style) {
        case TextStyle::headline:
            font.setPointSizeF(base + 1);
            font.setWeight(QFont::DemiBold);
            break;
        case TextStyle::callout:
            font.setPointSizeF(base);
            break;
        case TextStyle::calloutSemibold:
            font.setPointSizeF(base);
            font.setWeight(QFont::DemiBold);
            break;
        case TextStyle::subheadlineSemibold:
            font.setPointSizeF(base - 0.5);
            font.setWeight(QFont::DemiBold);
            break;
        case TextStyle::caption:
            font.setPointSizeF(base - 1);
            break;
    }
    return font;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The text format is set before the text, so even the first text is never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void setSecondary(QLabel* label) {
    QPalette palette = label->palette();
    QColor text = palette.color(QPalette::WindowText);
    // Only the alpha changes, so the hue stays the theme's own.
    text.setAlphaF(0.6f);
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
}

QColor cardColor(const QPalette& palette) {
    QColor fill = palette.color(QPalette::WindowText);
    // A 7 % tint of the text colour gives a faint dark fill on light themes and a faint light one
    // on dark themes.
    fill.setAlphaF(0.07f);
    return fill;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.18f);
    palette.setColor(QPalette::WindowText, color);
    line->setPalette(palette);
    return line;
}

void placeInOrder(QBoxLayout& layout, const std::vector<QWidget*>& widgets) {
    // Every widget is taken out first, so the re-adding below yields exactly the vector's order.
    for (QWidget* widget : widgets) layout.removeWidget(widget);
    for (QWidget* widget : widgets) {
        layout.addWidget(widget);
        widget->show();  // now, so that the menu measures it at once
    }
}

void paintCard(QWidget& widget, qreal radius) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // With no pen only the fill is drawn, and antialiasing smooths the rounded corners.
    painter.setPen(Qt::NoPen);
    painter.setBrush(cardColor(widget.palette()));
    painter.drawRoundedRect(QRectF(widget.rect()), radius, radius);
}

}  // namespace zivav
