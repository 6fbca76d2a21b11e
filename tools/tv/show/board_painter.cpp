/*
 * Paints the TV board with QPainter, for a window or an offscreen image alike. paintScene fills
 * the dirty area with the background and takes its layout from sceneLayout. It then draws the
 * header, each tile whose cell meets that area, the "+N more" cell, the empty-board message and
 * the banner. Last, it draws either the pairing overlay or the permission prompt over everything.
 * Each tile's colours come from tilePalette, and its words from paintTileText, drawn directly or
 * through a TileCache layer keyed by tileKey plus cell and font sizes, so a pulsing tile repaints
 * its fill without laying out its words again.
 */
#include "board_painter.hpp"

#include <QFontMetrics>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "model/graphemes.hpp"

namespace zivav::tv {
namespace {

// Colours shared by every painter here; blended mixes over kBackground, so a contrast measured
// through it is measured against the colour paintScene fills.
const QColor kBackground(0x10, 0x14, 0x18);
const QColor kTile(0x1e, 0x25, 0x2c);
const QColor kText(0xf2, 0xf4, 0xf6);
const QColor kSecondary(0x9a, 0xa4, 0xae);
const QColor kLost(0x6b, 0x72, 0x79);

// One colour per state, used for the stripe, the border, the header dots and the "Allow this TV"
// line; the return after the switch covers a value none of the four cases name.
QColor stateColor(AgentState state) {
    switch (state) {
        case AgentState::needsYou:
            return {0xff, 0x9f, 0x0a};
        case AgentState::working:
            return {0x32, 0xd7, 0x4b};
        case AgentState::waiting:
            return {0x64, 0xd2, 0xff};
        case AgentState::idle:
            return {0x8e, 0x8e, 0x93};
    }
    return kSecondary;
}

// Secondary text on the amber of a tile that calls for you (grey would sink into it).
const QColor kOnAmber(0xd8, 0xd0, 0xc0);

// Linear blend per channel: t = 0 gives a, t = 1 gives b, t = 0.25 a quarter of the way; fromRgbF
// with no alpha argument makes the result opaque.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The size is clamped to at least 1 pixel, so a scaled size that rounds down to 0 still makes a
// usable font.
QFont font(int px, bool bold = false) {
    QFont f;
    f.setPixelSize(std::max(1, px));
    f.setBold(bold);
    return f;
}

// Names come from files and the network: one line, no control characters.
QString oneLine(QString line) {
    // Names come from the network: no bidirectional control may turn the sentence around them.
    line.removeIf([](QChar c) {
        // Embeddings, overrides, isolates and their terminators are removed by direction class;
        // the left-to-right, right-to-left and Arabic letter marks are matched by code point,
        // since their classes are not among those listed.
        switch (c.direction()) {
            case QChar::DirLRE:
            case QChar::DirLRO:
            case QChar::DirRLE:
            case QChar::DirRLO:
            case QChar::DirPDF:
            case QChar::DirLRI:
            case QChar::DirRLI:
            case QChar::DirFSI:
            case QChar::DirPDI:
                return true;
            default:
                return c.unicode() == 0x200E || c.unicode() == 0x200F || c.unicode() == 0x061C;
        }
    });
    // What is left of the controls, and the line and paragraph separators, is replaced rather than
    // removed, so a newline in a name shows as a visible mark instead of breaking the line or
    // joining two words.
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = QChar(0xfffd);
        }
    }
    return line;
}
// The std::string overload decodes the name as UTF-8 before cleaning it.
QString oneLine(const std::string& text) {
    return oneLine(QString::fromStdString(text));
}

// Draws `text` in `rect`, cut with an ellipsis when it does not fit.
void drawLine(QPainter& p, const QRect& rect, const QString& text, const QFont& f, const QColor& color,
              Qt::Alignment align = Qt::AlignLeft) {
    // Vertical centring is always added, so `align` only picks the horizontal side; the elided
    // text is measured with the same font it is drawn in.
    p.setFont(f);
    p.setPen(color);
    p.drawText(rect, static_cast<int>(align | Qt::AlignVCenter),
               QFontMetrics(f).elidedText(text, Qt::ElideRight, rect.width()));
}

// One separator for fitting, drawPair and the permission line, so what fitting measures is what
// drawLine draws.
QString joined(const QStringList& parts) {
    return parts.join(QStringLiteral("  ·  "));
}

// As many of `parts` as fit `width`, from the first; the last one shown may be
// cut, if enough of it is left to be read. The first is kept in any case (and
// cut by drawLine when it must be).
QString fitting(const QStringList& parts, const QFont& f, int width) {
    // Tries the first n parts, n from all down to two: the whole prefix if it fits, otherwise the
    // first n - 1 whole with the n-th cut into what remains. For example, with {"needs you",
    // "Bash", "Studio"} where only the first two fit whole, "Studio" is cut into the room after
    // "needs you  ·  Bash  ·  "; if that leaves "St…", n drops to 2 and "needs you  ·  Bash" is
    // returned.
    const QFontMetrics fm(f);
    constexpr int kReadable = 4;  // characters of a cut part, before its "…"
    for (qsizetype n = parts.size(); n > 1; --n) {
        const QString whole = joined(parts.first(n));
        if (fm.horizontalAdvance(whole) <= width) return whole;
        const QString before = joined(parts.first(n - 1)) + QStringLiteral("  ·  ");
        const QString cut = fm.elidedText(parts[n - 1], Qt::ElideRight, width - fm.horizontalAdvance(before));
        // The size counts the "…" too, so a kept cut part shows at least four of its own
        // characters.
        if (cut.size() > kReadable) return before + cut;
    }
    // One part, or no part that could be added: the first alone, empty for an empty list.
    return parts.value(0);
}

// `left`'s parts that fit what `right`, drawn whole at the right end, leaves.
void drawPair(QPainter& p, const QRect& rect, const QStringList& left, const QString& right, const QFont& f,
              const QColor& leftColor, const QColor& rightColor) {
    const QFontMetrics fm(f);
    // The extra pixel keeps rounding in the metrics from eliding `right`, and no gap is reserved
    // when there is nothing on the right. For a 600-pixel rect and a right part 60 pixels wide,
    // the left gets 600 - 61 - gap.
    const int rightWidth = right.isEmpty() ? 0 : fm.horizontalAdvance(right) + 1;
    const int gap = right.isEmpty() ? 0 : fm.horizontalAdvance(QStringLiteral("   "));
    const int leftWidth = std::max(0, rect.width() - rightWidth - gap);
    // `right` gets a rect exactly its own width at the right end, so it is drawn whole; only the
    // left parts give way.
    drawLine(p, QRect(rect.right() + 1 - rightWidth, rect.top(), rightWidth, rect.height()), right, f, rightColor,
             Qt::AlignRight);
    drawLine(p, QRect(rect.left(), rect.top(), leftWidth, rect.height()), fitting(left, f, leftWidth), f, leftColor);
}

// The largest size from `px` down to `minPx` at which `text` fits `width`.
QFont fittingFont(const QString& text, int px, int minPx, int width, bool bold) {
    // Shrinks by a tenth per step, in integers, and stops at minPx even if the text is still too
    // wide, leaving drawLine to cut it. From 56 with a minimum of 28: 56, 50, 45, 40, 36, 32, 28.
    QFont f = font(px, bold);
    while (px > minPx && QFontMetrics(f).horizontalAdvance(text) > width) {
        px = std::max(minPx, px * 9 / 10);
        f.setPixelSize(px);
    }
    return f;
}

// The header band is inset by twice the margin and holds, from the left, the four state counts,
// the lost count, then reconnecting names pressed against the clock at the right end.
void paintHeader(QPainter& p, const QSize& size, const BoardLayout& l, const Scene& scene) {
    // ceil keeps small scales from rounding the type down: at scale 1 the text is 36 pixels, its
    // dot 24, with 12 pixels between dot and words and 36 after each item.
    const int px = static_cast<int>(std::ceil(36 * l.scale));
    const int m = l.margin * 2;
    const QRect band(m, 0, size.width() - 2 * m, l.header);
    const QFont f = font(px, true);
    const QFontMetrics fm(f);
    p.setFont(f);
    static const char* const kWords[] = {"need you", "working", "waiting", "idle"};
    static const AgentState kStates[] = {AgentState::needsYou, AgentState::working, AgentState::waiting,
                                         AgentState::idle};
    int x = band.left();
    const int dot = px * 2 / 3;
    for (int i = 0; i < 4; ++i) {
        const int n = scene.board.counts[static_cast<std::size_t>(i)];
        // Index i reads counts in the same order as kWords and kStates. Only one needs-you agent
        // takes the singular: 1 gives "1 needs you", 2 gives "2 need you", and 0 gives "0 need
        // you" with a grey dot and grey words.
        const QString word = i == 0 && n == 1 ? QStringLiteral("needs you") : QString::fromLatin1(kWords[i]);
        const QString text = QString::number(n) + " " + word;
        p.setPen(Qt::NoPen);
        p.setBrush(n > 0 ? stateColor(kStates[i]) : kLost);
        p.drawEllipse(QRect(x, band.center().y() - dot / 2, dot, dot));
        x += dot + px / 3;
        p.setPen(n > 0 ? kText : kSecondary);
        // Each count gets a rect exactly as wide as its words, so counts are never cut; x then
        // moves past them.
        p.drawText(QRect(x, band.top(), fm.horizontalAdvance(text) + 1, band.height()), Qt::AlignVCenter, text);
        x += fm.horizontalAdvance(text) + px;
    }
    if (scene.board.lost > 0) {
        // Agents of computers being reconnected: counted apart, their state is a last known one.
        const QString text = QString::number(scene.board.lost) + QStringLiteral(" lost");
        p.setPen(Qt::NoPen);
        p.setBrush(kLost);
        p.drawEllipse(QRect(x, band.center().y() - dot / 2, dot, dot));
        x += dot + px / 3;
        p.setPen(kSecondary);
        p.drawText(QRect(x, band.top(), fm.horizontalAdvance(text) + 1, band.height()), Qt::AlignVCenter, text);
        x += fm.horizontalAdvance(text) + px;
    }
    // The clock is measured whole, so only the reconnecting note gives way when the band is full.
    const int clockWidth = fm.horizontalAdvance(scene.clock) + 1;
    drawLine(p, QRect(band.right() - clockWidth, band.top(), clockWidth, band.height()), scene.clock, f, kText,
             Qt::AlignRight);
    if (!scene.board.reconnecting.empty()) {
        QStringList names;
        for (const auto& name : scene.board.reconnecting) names << oneLine(name);
        // The note takes the room between the last count and the clock, keeping one text size
        // clear of the clock, and sits against the clock by right alignment.
        const QRect note(x, band.top(), band.right() - clockWidth - px - x, band.height());
        drawLine(p, note, names.join(", ") + QStringLiteral(" reconnecting…"),
                 font(static_cast<int>(std::ceil(28 * l.scale))), kSecondary, Qt::AlignRight);
    }
}

int stripeWidth(const BoardLayout& l) {
    // Scaled from the base text size of 28: 9 pixels in the full layout and 6 condensed at 28; at
    // 42 the full stripe is lround(13.5) = 14.
    return static_cast<int>(std::lround((l.condensed ? 6 : 9) * l.textPx / 28.0));
}

// The words of a tile, in `r`.
void paintTileText(QPainter& p, const BoardLayout& l, const Tile& t, const QRect& r, bool showComputer) {
    const AgentState state = t.agent.state;
    // Pulse 0 here matters for the cache: tileKey does not hold the pulse, so a cached layer stays
    // right only while its words' colours do not depend on it.
    const TilePalette palette = tilePalette(state, t.lost, 0);  // the words' colours do not pulse
    const int pad = static_cast<int>(std::lround(14 * l.textPx / 28.0));
    // The words start after the stripe and a pad of 14 base pixels, and stop a pad short of the
    // right edge.
    const QRect inner = r.adjusted(stripeWidth(l) + pad, 0, -pad, 0);
    const QColor textColor = palette.title, statusColor = palette.status, secondary = palette.secondary;
    const QString project = oneLine(t.agent.project);
    const QString computer = showComputer ? oneLine(t.computer) : QString();
    const QString age = ageText(t.ageSeconds);
    // What an agent that needs you waits for says more than the state's name.
    QStringList status;
    // A lost tile says so first. A lost working agent shows only "reconnecting…"; a lost agent
    // that needs you and waits for something shows "reconnecting…" then what it waits for, since
    // the state and tool would be last known ones.
    if (t.lost) status << QStringLiteral("reconnecting…");
    if (state == AgentState::needsYou && !t.waitingFor.empty()) {
        status << oneLine(t.waitingFor);
    } else {
        if (!t.lost) status << stateText(state);
        if (t.agent.currentTool && !t.lost) status << oneLine(*t.agent.currentTool);
    }

    const QString source = QString::fromUtf8(rawValue(t.agent.source));
    if (l.condensed) {
        // In the condensed layout everything is on one row: bold project, then the status parts
        // and the computer, then source and age at the right end.
        if (!computer.isEmpty()) status << computer;
        // The project takes what its name needs, between a quarter and three
        // fifths of the line, and leaves the rest to what the agent does; the
        // status gives up its last parts first. Which tool the agent is goes
        // at the end with its age, apart from what it does.
        const QFont bold = font(l.textPx, true);
        // For an inner width of 800 the project gets between 200 and 480 pixels; a name 150 pixels
        // wide, plus two pads of 14, takes the minimum of 200.
        const int projectWidth = std::clamp(QFontMetrics(bold).horizontalAdvance(project) + 2 * pad, inner.width() / 4,
                                            inner.width() * 3 / 5);
        // One pad less than its share, so the project never touches the status.
        drawLine(p, QRect(inner.left(), r.top(), projectWidth - pad, r.height()), project, bold, textColor);
        // What the agent does or waits for comes before which tool it is.
        const QFontMetrics fm(font(l.textPx));
        const QString withSource = source + QStringLiteral("  ") + age;
        // The room the status has if the source is shown beside the age; when the joined status is
        // wider, only the age is shown, and the status keeps the source's room.
        const int room = inner.width() - projectWidth - fm.horizontalAdvance(withSource + QStringLiteral("   "));
        const bool fits = fm.horizontalAdvance(status.join(QString::fromUtf8(" \u00b7 "))) <= room;
        drawPair(p, QRect(inner.left() + projectWidth, r.top(), inner.width() - projectWidth, r.height()), status,
                 fits ? withSource : age, font(l.textPx), statusColor, secondary);
    } else {
        // The full layout has three rows, title, status and details, each 1.25 times its type size
        // and centred together: titlePx 40 and textPx 28 give rows of 50, 35 and 35, so in a
        // 200-pixel cell they start 40 pixels down.
        const int titleHeight = static_cast<int>(l.titlePx * 1.25), lineHeight = static_cast<int>(l.textPx * 1.25);
        const int top = r.top() + (r.height() - titleHeight - 2 * lineHeight) / 2;
        // Which tool the agent is, in small type in the corner: it matters less than what it does.
        const QFont small = font(std::max(12, l.textPx * 2 / 3));
        // The source sits in the top right corner, half a pad down, as wide as its words plus a
        // pad.
        const QRect sourceRect(inner.right() - QFontMetrics(small).horizontalAdvance(source) - pad, r.top() + pad / 2,
                               QFontMetrics(small).horizontalAdvance(source) + pad, QFontMetrics(small).height());
        drawLine(p, sourceRect, source, small, secondary, Qt::AlignRight);
        // A long project name gets smaller before it gets cut; it leaves the
        // corner to the source only where they would meet.
        const int titleWidth = sourceRect.bottom() >= top ? inner.width() - sourceRect.width() : inner.width();
        drawLine(p, QRect(inner.left(), top, titleWidth, titleHeight), project,
                 fittingFont(project, l.titlePx, l.textPx, titleWidth, true), textColor);
        // Status and age share one bold row in the same colour; details and the computer share the
        // next, in the secondary colour.
        drawPair(p, QRect(inner.left(), top + titleHeight, inner.width(), lineHeight), status, age,
                 font(l.textPx, true), statusColor, statusColor);
        // The count first: a long branch name is cut, the count is not.
        QStringList details;
        if (t.agent.subagents > 0) {
            details << QString::number(t.agent.subagents) + (t.agent.subagents == 1 ? " subagent" : " subagents");
        }
        if (t.agent.branch) details << oneLine(*t.agent.branch);
        drawPair(p, QRect(inner.left(), top + titleHeight + lineHeight, inner.width(), lineHeight), details, computer,
                 font(l.textPx), secondary, secondary);
    }
}

void paintTile(QPainter& p, const BoardLayout& l, const Tile& t, const QRect& r, const Scene& scene, TileCache* cache) {
    // Everything in a tile is sized from this unit: textPx 28 gives 1, so a 12-unit corner radius
    // is 12 pixels.
    const double u = l.textPx / 28.0;  // one base pixel at this tile's size
    const TilePalette palette = tilePalette(t.agent.state, t.lost, scene.pulse);
    // save and restore keep this tile's opacity and clip from reaching the next tile or the
    // overlay.
    p.save();
    p.setOpacity(palette.opacity);
    QPainterPath shape;
    const double radius = 12 * u;
    shape.addRoundedRect(QRectF(r), radius, radius);
    p.fillPath(shape, palette.fill);
    // The edge is never dimmed: a lost computer's agent that needed you stays amber.
    p.setOpacity(1);
    if (palette.border) {
        // Inside the cell: a tile is redrawn by its cell alone, and a border
        // reaching past it would stay behind when the tile moves.
        const double pen = std::max(2.0, 3 * u);
        QPainterPath border;
        border.addRoundedRect(QRectF(r).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), radius - pen / 2,
                              radius - pen / 2);
        p.strokePath(border, QPen(palette.edge, pen));
    }
    // The stripe is clipped to the rounded shape, so its left corners follow the tile's curve.
    p.setClipPath(shape);
    p.fillRect(QRect(r.left(), r.top(), stripeWidth(l), r.height()), palette.edge);
    p.setClipping(false);
    // Words, direct or cached, are drawn at the tile's opacity like its fill; the layer itself is
    // painted at full opacity and dimmed only when drawImage composes it, as in the direct path.
    p.setOpacity(palette.opacity);
    if (cache == nullptr) {
        paintTileText(p, l, t, r, scene.board.showComputer);
    } else {
        // A layer is only right for the words and sizes it was drawn at, so the cell size and both
        // type sizes join tileKey. The map entry is per computer and agent id, so each agent keeps
        // one layer, redrawn only when this key changes.
        const std::string key = tileKey(t, scene.board.showComputer) + '\x1e' + std::to_string(r.width()) + 'x' +
                                std::to_string(r.height()) + '/' + std::to_string(l.titlePx) + '/' +
                                std::to_string(l.textPx);
        auto& [drawnKey, layer] = cache->layers[t.computer + '\x1f' + t.agent.id];
        if (drawnKey != key) {
            drawnKey = key;
            // The layer is allocated in device pixels and tagged with the ratio, so text stays
            // sharp on dense screens while drawImage still places it at logical size.
            const qreal ratio = p.device()->devicePixelRatioF();
            layer = QImage(r.size() * ratio, QImage::Format_ARGB32_Premultiplied);
            layer.setDevicePixelRatio(ratio);
            // Transparent, so the fill and stripe already painted show through around the words.
            layer.fill(Qt::transparent);
            QPainter text(&layer);
            text.setRenderHint(QPainter::TextAntialiasing);
            // Shifting by the cell's corner lets paintTileText use the same cell coordinates as
            // when it draws directly.
            text.translate(-r.topLeft());
            paintTileText(text, l, t, r, scene.board.showComputer);
        }
        p.drawImage(r.topLeft(), layer);
    }
    p.restore();
}

// Dims the board and draws the rounded panel an overlay stands on.
void paintPanel(QPainter& p, const QSize& size, double scale, const QRect& panel) {
    // Black at alpha 190 over the whole screen dims the board, whatever the dirty area was.
    p.fillRect(QRect(QPoint(0, 0), size), QColor(0, 0, 0, 190));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(panel), 24 * scale, 24 * scale);
    p.fillPath(shape, QColor(0x26, 0x2d, 0x35));
}

void paintOverlay(QPainter& p, const QSize& size, const BoardLayout& l, const Overlay& o) {
    const double s = l.scale;
    // Two thirds of the screen, centred: on 1920 by 1080 the panel is 1280 by 720 at (320, 180).
    const QRect panel(size.width() / 6, size.height() / 6, size.width() * 2 / 3, size.height() * 2 / 3);
    paintPanel(p, size, s, panel);
    const int text = static_cast<int>(std::ceil(36 * s)), big = static_cast<int>(std::ceil(48 * s));
    const int pad = static_cast<int>(48 * s);
    const QRect inner = panel.adjusted(pad, pad, -pad, -pad);
    const int line = static_cast<int>(big * 1.4);
    const QString hintCancel = QStringLiteral("Escape: cancel");
    auto bottomHint = [&](const QString& hint) {
        drawLine(p, QRect(inner.left(), inner.bottom() - line, inner.width(), line), hint, font(text), kSecondary,
                 Qt::AlignHCenter);
    };
    // One case is shown, in this order: a pairing's end message, then the code, then a pairing
    // under way with no code yet, then the list of offers.
    if (!o.message.isEmpty()) {
        drawLine(p, inner, oneLine(o.message), font(big, true), kText, Qt::AlignHCenter);
    } else if (!o.code.isEmpty()) {
        drawLine(p, QRect(inner.left(), inner.top(), inner.width(), line), "Pairing with " + oneLine(o.computer),
                 font(text), kSecondary, Qt::AlignHCenter);
        // The digits are 36% of the inner height, spaced by 4%, and take the upper half of the
        // inner area below the first line.
        QFont digits = font(static_cast<int>(inner.height() * 0.36), true);
        digits.setLetterSpacing(QFont::AbsoluteSpacing, inner.height() * 0.04);
        p.setFont(digits);
        p.setPen(kText);
        p.drawText(QRect(inner.left(), inner.top() + line, inner.width(), inner.height() / 2),
                   static_cast<int>(Qt::AlignCenter), o.code);
        drawLine(p, QRect(inner.left(), inner.top() + line + inner.height() / 2, inner.width(), line),
                 "Allow this TV on " + oneLine(o.computer), font(big, true), stateColor(AgentState::needsYou),
                 Qt::AlignHCenter);
        bottomHint(hintCancel);
    } else if (!o.computer.isEmpty()) {
        drawLine(p, inner, "Pairing with " + oneLine(o.computer) + "…", font(big, true), kText, Qt::AlignHCenter);
        bottomHint(hintCancel);
    } else {
        drawLine(p, QRect(inner.left(), inner.top(), inner.width(), line),
                 QStringLiteral("Pair this TV with a computer"), font(big, true), kText, Qt::AlignHCenter);
        const int rowHeight = static_cast<int>(text * 1.8);
        // Rows that fit below the title, keeping three lines for the title and the hint, and at
        // least one.
        const int rows = std::max(1, (inner.height() - 3 * line) / rowHeight);
        // The list scrolls only once the selection passes the first page, keeping the selected row
        // last, and never past the end. With 5 rows and 8 offers, selection 6 gives first =
        // clamp(2, 0, 3) = 2; selection 1 gives 0; no offers give 0 and no rows.
        const int first = std::clamp(o.selected - rows + 1, 0, std::max(0, static_cast<int>(o.offers.size()) - rows));
        for (int i = first; i < std::min<int>(static_cast<int>(o.offers.size()), first + rows); ++i) {
            const QRect row(inner.left(), inner.top() + line + line / 2 + (i - first) * rowHeight, inner.width(),
                            rowHeight);
            if (i == o.selected) {
                QPainterPath highlight;
                highlight.addRoundedRect(QRectF(row), 12 * s, 12 * s);
                p.fillPath(highlight, QColor(0x0a, 0x84, 0xff));
            }
            drawLine(p, row.adjusted(pad / 2, 0, -pad / 2, 0), oneLine(o.offers[i]), font(text, i == o.selected),
                     kText);
        }
        bottomHint(QStringLiteral("↑ ↓ choose   ·   Enter: pair   ·   Escape: not now"));
    }
}

// The request over a dimmed board: the agent, the command (every control
// written out, a few lines at most), the model's words as its own, and the
// two answers with the chosen one lit.
void paintPermission(QPainter& p, const QSize& size, const BoardLayout& l, const PermissionPrompt& prompt) {
    const double s = l.scale;
    // The panel is 80% of the width and 75% of the height; from top to bottom come the headline,
    // the place, the command, the model's words, the foot, and the buttons at the bottom right.
    const QRect panel(size.width() / 10, size.height() / 8, size.width() * 8 / 10, size.height() * 3 / 4);
    paintPanel(p, size, s, panel);
    const int text = static_cast<int>(std::ceil(32 * s)), big = static_cast<int>(std::ceil(44 * s));
    const int pad = static_cast<int>(44 * s);
    const QRect inner = panel.adjusted(pad, pad, -pad, -pad);
    const int line = static_cast<int>(big * 1.4);
    const PermissionRequest& r = prompt.request;
    int y = inner.top();
    drawLine(p, QRect(inner.left(), y, inner.width(), line), oneLine(r.project) + " asks to run", font(big, true),
             stateColor(AgentState::needsYou));
    y += line;
    // Source, computer, folder and, when known, branch, joined on one line and cut at its end.
    QStringList where{oneLine(std::string(rawValue(r.source))), prompt.computer, oneLine(r.folder)};
    if (r.branch) where << oneLine(*r.branch);
    drawLine(p, QRect(inner.left(), y, inner.width(), line), joined(where), font(text), kSecondary);
    y += line;
    const int buttons = static_cast<int>(big * 2);
    // The model's words get two lines only when there are any; the command takes all the height
    // left after them, the buttons and the foot.
    const int wordsHeight = r.description.empty() ? 0 : line * 2;
    const QRect command(inner.left(), y, inner.width(), inner.bottom() - y - buttons - wordsHeight - line);
    QFont mono = font(text);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    p.setFont(mono);
    p.setPen(kText);
    // Monospace, wrapped at any character, since a command may hold long runs without spaces;
    // visibleControls writes its control characters out.
    p.drawText(command, static_cast<int>(Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere),
               QString::fromStdString(visibleControls(r.command)));
    y = command.bottom();
    if (!r.description.empty()) {
        p.setFont(font(text));
        p.setPen(kSecondary);
        p.drawText(QRect(inner.left(), y, inner.width(), wordsHeight),
                   static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap),
                   QString::fromUtf8("The model's words: \u201c") +
                       QString::fromStdString(visibleControls(r.description)) + QString::fromUtf8("\u201d"));
        y += wordsHeight;
    }
    QString foot = prompt.timeLeft;
    if (prompt.more > 0) foot += QStringLiteral("  ·  %1 more waiting").arg(prompt.more);
    drawLine(p, QRect(inner.left(), y, inner.width(), line), foot, font(text), kSecondary);
    // Each button is a fifth of the inner width; Allow ends at the right edge, Deny stands half a
    // pad to its left, and the key hint takes the room before Deny.
    const int width = inner.width() / 5;
    const int top = inner.bottom() - buttons;
    const int denyLeft = inner.right() - 2 * width - pad / 2;
    for (const bool allow : {false, true}) {
        const QRect button(allow ? inner.right() - width : denyLeft, top, width, buttons);
        QPainterPath b;
        b.addRoundedRect(QRectF(button), 14 * s, 14 * s);
        // The chosen answer is blue and bold; while the prompt is not armed its label stays grey,
        // so it shows that Enter does nothing yet.
        const bool chosen = allow == prompt.allowChosen;
        p.fillPath(b, chosen ? QColor(0x0a, 0x84, 0xff) : QColor(0x3a, 0x42, 0x4c));
        drawLine(p, button, allow ? QStringLiteral("Allow") : QStringLiteral("Deny"), font(big, chosen),
                 chosen && !prompt.armed ? kSecondary : kText, Qt::AlignHCenter);
    }
    drawLine(p, QRect(inner.left(), top, denyLeft - inner.left() - pad / 2, buttons),
             QStringLiteral("← →  ·  Enter: answer  ·  Esc: later"), font(text), kSecondary);
}

}  // namespace

TilePalette tilePalette(AgentState state, bool lost, double pulse) {
    // By default the edge and the status words take the state colour, with the tile fill, full
    // opacity and no border.
    TilePalette palette{kTile, stateColor(state), kText, stateColor(state), kSecondary, 1, false};
    if (lost) {
        // A lost tile is dimmed to 0.65 with grey words; its edge turns grey unless the agent
        // needed you, which keeps the state colour and a border.
        palette.opacity = 0.65;
        palette.edge = state == AgentState::needsYou ? stateColor(state) : kLost;
        palette.border = state == AgentState::needsYou;
        palette.title = palette.status = kSecondary;
    } else if (state == AgentState::needsYou) {
        // The fill moves toward the edge colour from 16% at pulse 0 to 40% at pulse 1; pulse 0.5
        // gives 28%.
        palette.fill = mix(kTile, palette.edge, 0.16 + 0.24 * pulse);
        palette.border = true;
        palette.status = kText;  // amber words would sink into the amber
        palette.secondary = kOnAmber;
    } else if (state == AgentState::idle) {
        palette.opacity = 0.75;  // dimmer than the rest, still read at 3:1
    }
    return palette;
}

double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        // Each channel is linearised, with the low end straight and the rest a power of 2.4, then
        // weighted into a luminance.
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    // The brighter over the darker, each plus 0.05, so argument order does not matter: white on
    // black is 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QColor blended(const QColor& color, double opacity) {
    // opacity 0.65 gives 65% of the colour and 35% of the background, as a dimmed tile shows over
    // the board.
    return mix(kBackground, color, opacity);
}

std::string tileKey(const Tile& t, bool showComputer) {
    const AgentSnapshot& a = t.agent;
    // Fields in a fixed order with a separator between them; an absent branch or tool leaves its
    // field empty. The age enters as its words, so 130 and 170 seconds, both "2 min", give one
    // key.
    std::string key = std::string(rawValue(a.source)) + '\x1f' + a.project + '\x1f' + a.branch.value_or("") + '\x1f' +
                      a.currentTool.value_or("") + '\x1f' + std::string(rawValue(a.state)) + '\x1f' +
                      std::to_string(a.subagents) + '\x1f' + ageText(t.ageSeconds).toStdString() + '\x1f' +
                      (t.lost ? "lost" : "") + '\x1f' + t.waitingFor;
    // The computer counts only when tiles show it, so an unshown computer name never forces a
    // redraw.
    if (showComputer) key += '\x1f' + t.computer;
    return key;
}

QString ageText(double seconds) {
    // Truncated toward zero; anything under 5 seconds, negative included, is "now".
    const auto s = static_cast<long long>(seconds);
    // No seconds: numbers ticking every second distract from across the room.
    if (s < 5) return QStringLiteral("now");
    if (s < 60) return QStringLiteral("< 1 min");
    // Each unit is floored: 130 gives "2 min", 3599 "59 min", 7200 "2 h", 90000 "1 d".
    if (s < 3600) return QString::number(s / 60) + " min";
    if (s < 86400) return QString::number(s / 3600) + " h";
    return QString::number(s / 86400) + " d";
}

QString stateText(AgentState state) {
    switch (state) {
        case AgentState::needsYou:
            return QStringLiteral("needs you");
        case AgentState::working:
            return QStringLiteral("working");
        case AgentState::waiting:
            return QStringLiteral("waiting");
        case AgentState::idle:
            return QStringLiteral("idle");
    }
    // A value outside the four states gets no words.
    return {};
}

void paintScene(QPainter& p, const QSize& size, const Scene& scene, const QRect& dirty, TileCache* cache) {
    // A null dirty rect means the whole screen; the background is refilled only inside the area,
    // and each later part checks the area or is drawn whole.
    const QRect area = dirty.isNull() ? QRect(QPoint(0, 0), size) : dirty;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(area, kBackground);
    const Board& board = scene.board;
    const BoardLayout l = sceneLayout(scene, size);
    // The header is drawn only when the area reaches into its band, so a tile's pulse does not
    // repaint it.
    if (area.top() < l.header) paintHeader(p, size, l, scene);
    // Layers of agents long gone are dropped now and then.
    if (cache != nullptr && cache->layers.size() > 2 * static_cast<std::size_t>(l.shown) + 16) cache->layers.clear();
    for (int i = 0; i < l.shown; ++i) {
        const Cell c = cellOf(l, i);
        const QRect cell(c.x, c.y, c.width, c.height);
        // The pulse redraws a few tiles many times a second: leave the others be.
        if (cell.intersects(area)) paintTile(p, l, board.tiles[static_cast<std::size_t>(i)], cell, scene, cache);
    }
    if (l.more > 0) {
        // The "+N more" text takes the cell after the last shown tile.
        const Cell c = cellOf(l, l.shown);
        drawLine(p, QRect(c.x, c.y, c.width, c.height), "+" + QString::number(l.more) + " more", font(l.textPx, true),
                 kSecondary, Qt::AlignHCenter);
    }
    if (board.tiles.empty()) {
        // An empty board says whether computers are still being looked for or none has agents,
        // centred below the header.
        const QString text =
            scene.searching ? QStringLiteral("Looking for computers…") : QStringLiteral("No agents right now");
        drawLine(p, QRect(0, l.header, size.width(), size.height() - l.header), text,
                 font(static_cast<int>(std::ceil(48 * l.scale))), kSecondary, Qt::AlignHCenter);
    }
    if (!scene.banner.isEmpty()) {
        // The layout was made with the banner in mind, so the band at the foot lies below every
        // shown tile.
        const int h = bannerHeight(size.width(), size.height());
        const QRect band(0, size.height() - h, size.width(), h);
        if (band.intersects(area)) {
            p.fillRect(band, QColor(0x26, 0x2d, 0x35));
            drawLine(p, band.adjusted(l.margin * 2, 0, -l.margin * 2, 0), oneLine(scene.banner),
                     font(static_cast<int>(std::ceil(30 * l.scale))), kText, Qt::AlignHCenter);
        }
    }
    // The overlay wins: a permission prompt is drawn only when no pairing overlay is shown.
    if (scene.overlay) {
        paintOverlay(p, size, l, *scene.overlay);
    } else if (scene.permission) {
        paintPermission(p, size, l, *scene.permission);
    }
}

BoardLayout sceneLayout(const Scene& scene, const QSize& size) {
    // Whether a banner is shown changes the room for tiles, so paintScene and any caller placing
    // tiles get the same cells from here.
    return layoutBoard(scene.board, size.width(), size.height(), !scene.banner.isEmpty());
}

QString offerName(const QString& name, const std::vector<std::string>& pairedNames) {
    // A match in any case counts: "VM" against {"studio", "vm"} gives "VM, another computer",
    // while "vm (2)" is left as it is.
    const bool paired = std::any_of(pairedNames.begin(), pairedNames.end(),
                                    [&](const std::string& p) { return sameIgnoringCase(p, name.toStdString()); });
    return paired ? name + QStringLiteral(", another computer") : name;
}

QString bannerText(const QStringList& offers) {
    // No offers give an empty banner, which paintScene does not draw.
    if (offers.isEmpty()) return {};
    const QString first = oneLine(offers.front());
    if (offers.size() == 1) return first + QStringLiteral(" can be paired: press Enter");
    // Only the first name is written out, cleaned by oneLine; the rest is a count: three offers
    // give "Build box and 2 others can be paired: press Enter".
    const auto others = offers.size() - 1;
    return first + " and " + QString::number(others) + (others == 1 ? " other" : " others") +
           QStringLiteral(" can be paired: press Enter");
}

}  // namespace zivav::tv
