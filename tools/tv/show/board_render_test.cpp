// The board drawn without a display, from fixture snapshots, into PNG files:
// one computer, three computers, 40 agents, a lost computer, and the pairing
// code. ZIVAV_SCREENSHOTS keeps them; ZIVAV_UPDATE_DOCS=1 refreshes those
// the README shows.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <functional>

#include "board_painter.hpp"
#include "support/temp_home.hpp"

namespace zivav::tv {
namespace {

const TimePoint kNow = fromUnixSeconds(1765575600);

struct Fixture {
    const char* project;
    const char* branch;
    AgentState state;
    const char* tool;
    double idle;
    int subagents;
};

const Fixture kStudio[] = {
    {"checkout-service", "feature/apple-pay", AgentState::needsYou, "AskUserQuestion", 42, 0},
    {"zivav-areri", "main", AgentState::working, "Bash", 2, 2},
    {"design-system", "fix/focus-rings", AgentState::waiting, nullptr, 95, 0},
    {"infra", "terraform-upgrade", AgentState::idle, nullptr, 5400, 0},
};
const Fixture kLaptop[] = {
    {"mobile-app", "release/4.2", AgentState::working, "Edit", 1, 0},
    {"data-pipeline", "backfill-2026", AgentState::needsYou, "Bash", 130, 1},
    {"docs", "main", AgentState::idle, nullptr, 12000, 0},
};
const Fixture kBuildBox[] = {
    {"search-api", "perf/cache", AgentState::working, "Grep", 4, 3},
    {"billing", "invoice-pdf", AgentState::waiting, nullptr, 300, 0},
};

ComputerView view(const std::string& name, const Fixture* begin, const Fixture* end, LinkState link = LinkState::live) {
    ComputerView v{"id-" + name, name, link, TavroSnapshot{kNow, {}}, kNow, kNow - Seconds(40)};
    int i = 0;
    for (const Fixture* f = begin; f != end; ++f) {
        AgentSnapshot a;
        a.id = name + ":" + std::to_string(i++);
        a.source = i % 3 ? AgentSource::claude : AgentSource::codex;
        a.project = f->project;
        a.branch = f->branch;
        a.state = f->state;
        if (f->tool) a.currentTool = f->tool;
        a.startedAt = kNow - Seconds(7200);
        a.lastActivity = kNow - Seconds(f->idle);
        a.subagents = f->subagents;
        v.snapshot->agents.push_back(a);
    }
    return v;
}

std::vector<ComputerView> many(int agents) {
    ComputerView v = view("Studio", std::begin(kStudio), std::end(kStudio));
    v.snapshot->agents.clear();
    for (int i = 0; i < agents; ++i) {
        const Fixture& f = kStudio[i % 4];
        AgentSnapshot a;
        a.id = "claude:" + std::to_string(i);
        a.project = std::string(f.project) + "-" + std::to_string(i);
        a.state = f.state;
        if (f.tool) a.currentTool = f.tool;
        a.lastActivity = kNow - Seconds(f.idle);
        v.snapshot->agents.push_back(a);
    }
    return {v};
}

QImage render(const std::vector<ComputerView>& views, std::optional<Overlay> overlay = {}, const QString& banner = {}) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    Scene scene{mergeBoard(views, kNow), QStringLiteral("21:40"), 1.0, false, banner, std::move(overlay)};
    QPainter painter(&image);
    paintScene(painter, image.size(), scene);
    return image;
}

// Keeps `image` where asked, and in docs/ when the docs are being refreshed.
void keep(const QImage& image, const QString& name, bool forDocs = false) {
    if (const char* folder = std::getenv("ZIVAV_SCREENSHOTS")) image.save(QDir(folder).filePath(name));
    if (forDocs && qgetenv("ZIVAV_UPDATE_DOCS") == "1") image.save(QDir(ZIVAV_DOCS_DIR).filePath(name));
}

// Pixels in `area` close to `color`.
int pixelsLike(const QImage& image, const QColor& color, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                     std::abs(c.blue() - color.blue()) <
                 40;
        }
    }
    return n;
}

QRect cellRect(const BoardLayout& l, int i) {
    const Cell c = cellOf(l, i);
    return {c.x, c.y, c.width, c.height};
}

const QColor kAmber(0xff, 0x9f, 0x0a), kGreen(0x32, 0xd7, 0x4b);

TEST(BoardRender, OneComputerNeedsYouFirstInAmber) {
    const auto views = std::vector{view("Studio", std::begin(kStudio), std::end(kStudio))};
    const QImage image = render(views);
    keep(image, "board-one.png");
    const BoardLayout l = layoutBoard(4, 1920, 1080);
    EXPECT_GT(pixelsLike(image, kAmber, cellRect(l, 0)), 500);  // the tile that needs you
    EXPECT_EQ(pixelsLike(image, kAmber, cellRect(l, 1)), 0);
    EXPECT_GT(pixelsLike(image, kGreen, cellRect(l, 1)), 500);  // working
}

TEST(BoardRender, ThreeComputersOnOneBoard) {
    const std::vector views{view("Studio", std::begin(kStudio), std::end(kStudio)),
                            view("Laptop", std::begin(kLaptop), std::end(kLaptop)),
                            view("Build box", std::begin(kBuildBox), std::end(kBuildBox))};
    const QImage image = render(views);
    keep(image, "board.png", true);
    const BoardLayout l = layoutBoard(9, 1920, 1080);
    EXPECT_FALSE(l.condensed);
    for (int i : {0, 1}) EXPECT_GT(pixelsLike(image, kAmber, cellRect(l, i)), 500) << "tile " << i;
    EXPECT_EQ(pixelsLike(image, kAmber, cellRect(l, 2)), 0);
}

TEST(BoardRender, FortyAgentsCondensedOnOneScreen) {
    const QImage image = render(many(40));
    keep(image, "board-forty.png", true);
    const BoardLayout l = layoutBoard(40, 1920, 1080);
    ASSERT_TRUE(l.condensed);
    EXPECT_EQ(l.more, 0);
    // The last line is drawn, and on the screen.
    const QRect last = cellRect(l, 39);
    EXPECT_LE(last.bottom(), 1079);
    EXPECT_GT(pixelsLike(image, QColor(0x1e, 0x25, 0x2c), last), last.width() * last.height() / 3);
}

TEST(BoardRender, ALostComputerIsGreyedNotDropped) {
    const std::vector views{view("Studio", std::begin(kStudio), std::end(kStudio)),
                            view("Laptop", std::begin(kLaptop), std::end(kLaptop), LinkState::reconnecting)};
    const QImage image = render(views);
    keep(image, "board-lost.png", true);
    const Board board = mergeBoard(views, kNow);
    const BoardLayout l = layoutBoard(static_cast<int>(board.tiles.size()), 1920, 1080);
    int amberEdged = 0;
    for (int i = 0; i < l.shown; ++i) {
        const Tile& tile = board.tiles[static_cast<std::size_t>(i)];
        if (!tile.lost) continue;
        // A lost computer's agent that needed you keeps an amber edge (it may
        // still need you); no other state colour shows on its tiles.
        if (tile.agent.state == AgentState::needsYou) {
            EXPECT_GT(pixelsLike(image, kAmber, cellRect(l, i)), 0) << "tile " << i;
            ++amberEdged;
        } else {
            EXPECT_EQ(pixelsLike(image, kAmber, cellRect(l, i)), 0) << "tile " << i;
        }
        EXPECT_EQ(pixelsLike(image, kGreen, cellRect(l, i)), 0) << "tile " << i;
    }
    EXPECT_EQ(amberEdged, 1);
    // It keeps its place among the agents that need you.
    EXPECT_TRUE(board.tiles.at(1).lost) << board.tiles.at(1).agent.project;
    EXPECT_EQ(board.lost, 3);
}

// Names are written in every script: an emoji in colour (its red fins, where
// a missing font draws a grey box or nothing), CJK beside it.
TEST(BoardRender, EmojiAndCJKNamesAreDrawnInTheirOwnFonts) {
    const Fixture names[] = {
        {"🚀 launch", "main", AgentState::working, "Bash", 2, 0},
        {"商店の在庫", "main", AgentState::waiting, nullptr, 95, 0},
    };
    const QImage image = render({view("Studio", std::begin(names), std::end(names))});
    keep(image, "board-scripts.png");
    const QRect tile = cellRect(layoutBoard(2, 1920, 1080), 0);
    int red = 0;
    for (int y = tile.top(); y <= tile.bottom(); ++y) {
        for (int x = tile.left(); x <= tile.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 180 && c.green() < 100 && c.blue() < 100;
        }
    }
    EXPECT_GT(red, 20) << "no colour emoji font: fonts-noto-color-emoji";
}

TEST(BoardRender, PairingCodeInVeryLargeDigits) {
    Overlay overlay;
    overlay.computer = "Studio";
    overlay.code = "482913";
    const QImage image = render({}, overlay);
    keep(image, "board-pairing.png");
    // The digits are white and tall: the middle band holds many white pixels.
    EXPECT_GT(pixelsLike(image, Qt::white, QRect(320, 300, 1280, 400)), 40000);
    EXPECT_GT(pixelsLike(image, kAmber, QRect(320, 600, 1280, 200)), 1000);  // "Allow this TV on Studio"
}

// A tile is drawn again only when its key changes: the key must change with
// everything the tile shows, and only with that.
TEST(BoardRender, ATilesKeyChangesWithWhatItShows) {
    Tile tile{AgentSnapshot{}, "Studio", 130, false, {}};
    tile.agent.project = "shop";
    tile.agent.branch = "main";
    tile.agent.currentTool = "Bash";
    tile.agent.state = AgentState::working;
    const std::string key = tileKey(tile, true);
    const std::pair<const char*, std::function<void(Tile&)>> changes[] = {
        {"project", [](Tile& t) { t.agent.project = "api"; }},
        {"branch", [](Tile& t) { t.agent.branch.reset(); }},
        {"tool", [](Tile& t) { t.agent.currentTool = "Edit"; }},
        {"state", [](Tile& t) { t.agent.state = AgentState::needsYou; }},
        {"subagents", [](Tile& t) { t.agent.subagents = 2; }},
        {"age in minutes", [](Tile& t) { t.ageSeconds = 180; }},
        {"lost", [](Tile& t) { t.lost = true; }},
        {"computer", [](Tile& t) { t.computer = "Laptop"; }},
    };
    for (const auto& [what, change] : changes) {
        Tile changed = tile;
        change(changed);
        EXPECT_NE(tileKey(changed, true), key) << what;
    }
    Tile older = tile;
    older.ageSeconds = 170;           // still "2 min"
    older.agent.totalToolCalls = 99;  // not on the board
    EXPECT_EQ(tileKey(older, true), key);
    Tile elsewhere = tile;
    elsewhere.computer = "Laptop";  // not shown with one computer
    EXPECT_EQ(tileKey(elsewhere, false), tileKey(tile, false));
}

// A computer that could be paired is one line at the foot of the screen: the
// agents stay where they are, all of them in view.
TEST(BoardRender, APairingOfferIsABannerBelowTheAgents) {
    const std::vector views{view("Studio", std::begin(kStudio), std::end(kStudio)),
                            view("Laptop", std::begin(kLaptop), std::end(kLaptop))};
    EXPECT_EQ(bannerText({"Build box"}), "Build box can be paired: press Enter");
    // A name cannot turn the sentence around: its bidirectional controls go.
    EXPECT_EQ(bannerText({QString::fromUtf8("Enter\u202E\u2067box\u2069")}), "Enterbox can be paired: press Enter");
    EXPECT_EQ(bannerText({"Build box", "Den", "Attic"}), "Build box and 2 others can be paired: press Enter");
    EXPECT_EQ(offerName("VM", {"studio", "vm"}), "VM, another computer");
    EXPECT_EQ(offerName("vm (2)", {"studio", "vm"}), "vm (2)");
    const QString banner = bannerText({"Build box"});
    const QImage image = render(views, std::nullopt, banner);
    keep(image, "board-banner.png", true);
    Scene scene{mergeBoard(views, kNow), {}, 0, false, banner, {}};
    const BoardLayout l = sceneLayout(scene, image.size());
    EXPECT_EQ(l.shown, 7);
    const int band = 1080 - bannerHeight(1920, 1080);
    for (int i = 0; i < l.shown; ++i) EXPECT_LE(cellRect(l, i).bottom(), band) << "tile " << i;
    // The band is drawn, in its own colour, across the foot.
    EXPECT_GT(pixelsLike(image, QColor(0x26, 0x2d, 0x35), QRect(0, band + 2, 1920, 1080 - band - 4)), 1920 * 20);
}

// Every word on every tile reads at 3:1 or better against its tile, idle and
// lost ones included, at either end of the pulse.
TEST(BoardRender, EveryTextHasAContrastOfAtLeastThreeToOne) {
    for (AgentState state : {AgentState::needsYou, AgentState::working, AgentState::waiting, AgentState::idle}) {
        for (bool lost : {false, true}) {
            for (double pulse : {0.0, 1.0}) {
                const TilePalette p = tilePalette(state, lost, pulse);
                const QColor fill = blended(p.fill, p.opacity);
                for (const QColor& text : {p.title, p.status, p.secondary}) {
                    EXPECT_GE(contrast(blended(text, p.opacity), fill), 3.0)
                        << rawValue(state) << (lost ? " lost" : "") << " pulse " << pulse << " "
                        << text.name().toStdString();
                }
            }
        }
    }
    // Idle stays dimmer than the rest; the words of a live tile stand out most.
    const TilePalette idle = tilePalette(AgentState::idle, false, 0),
                      working = tilePalette(AgentState::working, false, 0);
    EXPECT_LT(contrast(blended(idle.title, idle.opacity), blended(idle.fill, idle.opacity)),
              contrast(working.title, working.fill));
}

}  // namespace
}  // namespace zivav::tv
