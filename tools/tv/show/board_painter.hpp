// Draws the board: the header with the counts and the time, a tile per agent,
// and over it, when there is one, the pairing overlay. One function for the
// window and for images rendered without a display.
#pragma once

#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "board.hpp"

namespace zivav::tv {

// What the overlay shows: computers that could be paired, or one pairing.
struct Overlay {
    QStringList offers;  // names of computers this TV is not paired with
    int selected = 0;
    QString computer;  // the computer being paired with
    QString code;      // the six digits, once the keys are exchanged
    QString message;   // how a pairing ended, for a few seconds
};

// An agent's permission request that this TV may answer, over the board:
// what it would run, and Deny and Allow, chosen with the arrows.
struct PermissionPrompt {
    QString computer;
    PermissionRequest request;
    QString timeLeft;          // "40 s before its terminal asks"
    bool allowChosen = false;  // Deny is chosen first
    bool armed = false;        // Enter answers only after a moment on screen
    int more = 0;              // other requests waiting
};

struct Scene {
    Board board;
    QString clock;           // "14:05"
    double pulse = 0;        // 0..1, the needsYou tiles' slow pulse
    bool searching = false;  // no computer yet: say that it is looked for
    // Computers that could be paired, said in one line at the foot of the
    // screen ("Studio can be paired: press Enter"), never over the agents.
    QString banner;
    std::optional<Overlay> overlay;                // only once the user chose to pair
    std::optional<PermissionPrompt> permission{};  // under a pairing overlay
};

// Where the scene's tiles go on a screen of `size`.
BoardLayout sceneLayout(const Scene& scene, const QSize& size);

// The banner's words for the computers that could be paired.
QString bannerText(const QStringList& offers);
// An offer's name as the banner and the list say it: one named like a paired
// computer (any case) is "vm, another computer", never a number a tile could have.
QString offerName(const QString& name, const std::vector<std::string>& pairedNames);

// The words of each tile, drawn once and kept while they do not change: the
// pulse draws its tiles many times a second, and only their colour changes.
struct TileCache {
    // For each agent (its computer and id): the tileKey it was drawn for, and the layer.
    std::unordered_map<std::string, std::pair<std::string, QImage>> layers;
};

// Draws what lies in `dirty` (all of `size` when it is null).
void paintScene(QPainter& painter, const QSize& size, const Scene& scene, const QRect& dirty = {},
                TileCache* cache = nullptr);

// How a tile is coloured: its fill, its edge (the stripe, and the border of a
// tile that needs you), its words, and how much of it shows over the board
// (idle and lost tiles are dimmed, their words never under 3:1). `pulse` is
// the needs-you tile's slow pulse, 0..1.
struct TilePalette {
    QColor fill, edge, title, status, secondary;
    double opacity = 1;
    bool border = false;
};
TilePalette tilePalette(AgentState state, bool lost, double pulse);
// WCAG contrast ratio of two colours (1 to 21).
double contrast(const QColor& a, const QColor& b);
// `color` drawn at `opacity` over the board's background.
QColor blended(const QColor& color, double opacity);

// Everything a tile shows, in one string: a tile whose key is unchanged need
// not be drawn again.
std::string tileKey(const Tile& tile, bool showComputer);

// "now", "< 1 min", "4 min", "2 h", "3 d".
QString ageText(double seconds);
// The state as the board words it: "needs you", "working", …
QString stateText(AgentState state);

}  // namespace zivav::tv
