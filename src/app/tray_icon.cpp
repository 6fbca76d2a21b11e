#include "app/tray_icon.hpp"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSvgRenderer>
#include <algorithm>
#include <map>
#include <tuple>

namespace zivav {
namespace {

const QColor kAmber(0xF5, 0xA6, 0x23);
const QColor kInk(0x1d, 0x24, 0x33);  // the icon's own stroke colour

std::int64_t countOf(const StateCounts& counts, AgentState state) {
    auto it = counts.find(state);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

QString badgeText(int needsYou) {
    if (needsYou <= 0) return {};
    return needsYou > 9 ? QStringLiteral("9+") : QString::number(needsYou);
}

bool panelLooksDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QImage trayIconImage(bool pairingRequested, int needsYou, int size, bool darkPanel) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFile file(pairingRequested ? QStringLiteral(":/icons/zivav-areri-attention.svg")
                                : QStringLiteral(":/icons/zivav-areri.svg"));
    file.open(QIODevice::ReadOnly);
    QByteArray svg = file.readAll();
    if (darkPanel) {
        // The same drawing in light ink with a dark halo: a dark halo under
        // dark ink is what made the glyph vanish on a dark panel.
        svg.replace("#ffffff", "#0b0d12").replace("#1d2433", "#eef1f6");
    }
    QSvgRenderer(svg).render(&painter, QRectF(0, 0, size, size));
    const QString text = badgeText(needsYou);
    if (text.isEmpty()) return image;

    // Over the sparkles, in the top-right corner: the TV itself stays whole.
    const qreal height = std::max<qreal>(9, size * 0.62);
    QFont font;
    font.setBold(true);
    font.setPixelSize(std::max(7, static_cast<int>(height * 0.78)));
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
    const qreal width = std::max(height, textWidth + height * 0.45);
    const QRectF badge(size - width, 0, width, height);
    QPainterPath pill;
    pill.addRoundedRect(badge, height / 2, height / 2);
    // A dark rim keeps amber apart from a light panel, a light one from a dark panel.
    painter.setPen(QPen(QColor(255, 255, 255, 200), std::max<qreal>(1, size / 16.0)));
    painter.setBrush(kAmber);
    painter.drawPath(pill);
    painter.setPen(kInk);
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, text);
    return image;
}

QIcon trayIcon(bool pairingRequested, int needsYou, bool darkPanel) {
    // Drawn once for each look: the count goes up and down all day.
    static std::map<std::tuple<bool, int, bool>, QIcon> drawn;
    const auto key = std::tuple(pairingRequested, std::clamp(needsYou, 0, 10), darkPanel);
    auto it = drawn.find(key);
    if (it != drawn.end()) return it->second;
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(trayIconImage(pairingRequested, needsYou, size, darkPanel)));
    return drawn.emplace(key, icon).first->second;
}

QString trayToolTip(const StateCounts& counts, const std::vector<NeedsYouAgent>& needing) {
    const auto needsYou = countOf(counts, AgentState::needsYou);
    QString tip = QStringLiteral("Zivav Areri: %1 %2 · %3 working")
                      .arg(needsYou)
                      .arg(needsYou == 1 ? QStringLiteral("needs you") : QStringLiteral("need you"))
                      .arg(countOf(counts, AgentState::working));
    constexpr std::size_t kNamed = 3;
    for (std::size_t i = 0; i < needing.size() && i < kNamed; ++i) {
        tip += QStringLiteral("\n%1 %2").arg(QString::fromStdString(needing[i].project),
                                             QString::fromStdString(needing[i].reason));
    }
    if (needing.size() > kNamed) tip += QStringLiteral("\nand %1 more").arg(needing.size() - kNamed);
    return tip;
}

}  // namespace zivav
