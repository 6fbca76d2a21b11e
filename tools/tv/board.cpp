#include "board.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "model/graphemes.hpp"
#include "model/needs_you_rule.hpp"

namespace zivav::tv {

std::string lowered(const std::string& text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

namespace {

// Sizes of a full tile at scale 1, in pixels: a 44 px project line and two
// 28 px lines, with their leading and the tile's padding.
constexpr double kTitle = 44, kText = 28, kTileWidth = 440, kTileHeight = 141;
constexpr double kLine = 46, kLineWidth = 600;  // a condensed line
constexpr int kMaxColumns = 6;
constexpr double kMaxZoom = 2;  // a few agents get bigger text, up to this

}  // namespace

std::string_view rawValue(LinkState state) {
    switch (state) {
        case LinkState::connecting:
            return "connecting";
        case LinkState::live:
            return "live";
        case LinkState::reconnecting:
            return "reconnecting";
        case LinkState::refused:
            return "refused";
    }
    return "connecting";
}

std::string waitingFor(const AgentSnapshot& agent, TimePoint now) {
    const NeedsYouWhy why = needsYouWhy(agent, now);
    if (why == NeedsYouWhy::stuckCall) {
        return agent.currentTool.value_or("") + " \u00b7 " +
               std::to_string(static_cast<long long>(toolWaited(agent, now) / 60)) + " min";
    }
    return std::string(needsYouWords(why));
}

const std::string& ComputerLabels::labelOf(const std::string& serverID, const std::string& name) {
    auto found = given_.find(serverID);
    if (found != given_.end() && found->second.name == name) return found->second.label;
    // The lowest number no other computer of this name holds.
    int number = 1;
    while (std::any_of(given_.begin(), given_.end(), [&](const auto& g) {
        return g.first != serverID && g.second.name == name && g.second.number == number;
    })) {
        ++number;
    }
    Given& given = given_[serverID];
    given = {name, number == 1 ? name : name + " (" + std::to_string(number) + ")", number};
    return given.label;
}

Board mergeBoard(const std::vector<ComputerView>& computers, TimePoint now, ComputerLabels* labels) {
    Board board;
    std::vector<ComputerView> paired;
    for (const ComputerView& c : computers) {
        if (c.link != LinkState::refused) paired.push_back(c);
    }
    ComputerLabels fresh;
    if (labels == nullptr) {
        // Numbered in the order of their ids, so that labels never swap.
        labels = &fresh;
        std::vector<const ComputerView*> byID;
        for (const ComputerView& c : paired) byID.push_back(&c);
        std::sort(byID.begin(), byID.end(), [](const auto* a, const auto* b) { return a->serverID < b->serverID; });
        for (const ComputerView* c : byID) fresh.labelOf(c->serverID, c->name);
    }
    for (const ComputerView& c : paired) {
        const std::string name = labels->labelOf(c.serverID, c.name);
        const bool lost = c.link == LinkState::reconnecting;
        if (lost) board.reconnecting.push_back(name);
        if (!c.snapshot || (lost && now - c.lostAt > kLostTilesKept)) continue;
        const TimePoint theirNow = c.snapshot->generatedAt + (now - c.receivedAt);
        for (const AgentSnapshot& agent : c.snapshot->agents) {
            Tile tile{agent, name, std::max(0.0, secondsBetween(agent.lastActivity, theirNow)), lost, {}};
            if (agent.state == AgentState::needsYou) tile.waitingFor = waitingFor(agent, theirNow);
            board.tiles.push_back(std::move(tile));
            if (lost) {
                ++board.lost;
            } else {
                ++board.counts[static_cast<std::size_t>(stateRank(agent.state))];
            }
        }
    }
    board.showComputer = paired.size() > 1;
    // Alphabetical within a state, so tiles stay put while agents work. A
    // lost computer's agent that needs you keeps its place: it may still.
    auto key = [](const Tile& t) {
        return std::tuple(t.lost && t.agent.state != AgentState::needsYou, stateRank(t.agent.state),
                          lowered(t.agent.project), t.computer, t.agent.id);
    };
    std::sort(board.tiles.begin(), board.tiles.end(), [&](const Tile& a, const Tile& b) { return key(a) < key(b); });
    return board;
}

int bannerHeight(int width, int height) {
    return static_cast<int>(std::lround(72 * std::max(0.1, std::min(width / 1920.0, height / 1080.0))));
}

BoardLayout layoutBoard(int tiles, int width, int height, bool banner) {
    BoardLayout l;
    l.scale = std::max(0.1, std::min(width / 1920.0, height / 1080.0));  // of the whole screen
    if (banner) height -= bannerHeight(width, height);
    const double s = l.scale;
    l.header = static_cast<int>(std::lround(100 * s));
    l.margin = static_cast<int>(std::lround(12 * s));
    const int m = l.margin;
    const int areaHeight = height - l.header;
    auto columnsFor = [&](int c) { return (width - m * (c + 1)) / c; };
    auto rowsFor = [&](int r) { return (areaHeight - m * (r + 1)) / r; };

    double best = 0;
    if (tiles <= kFullTilesMax) {
        for (int c = 1; c <= std::min(std::max(tiles, 1), kMaxColumns); ++c) {
            const int r = (std::max(tiles, 1) + c - 1) / c;
            const double fit = std::min(columnsFor(c) / (kTileWidth * s), rowsFor(r) / (kTileHeight * s));
            if (fit > best) {
                best = fit;
                l.columns = c;
                l.rows = r;
            }
        }
    }
    if (best >= 1) {
        const double zoom = std::min(best, kMaxZoom);
        l.tileWidth = columnsFor(l.columns);
        l.tileHeight = rowsFor(l.rows);
        l.titlePx = static_cast<int>(std::ceil(kTitle * s * zoom));
        l.textPx = static_cast<int>(std::ceil(kText * s * zoom));
        l.shown = tiles;
        return l;
    }
    // Condensed: one line per agent at the smallest readable size, filled
    // down each column; as few columns as those rows need, so each line is as
    // wide as it can be and names are cut only when they must.
    l.condensed = true;
    l.tileHeight = static_cast<int>(std::lround(kLine * s));
    const int maxRows = std::max(1, (areaHeight - m) / (l.tileHeight + m / 2));
    const int maxColumns = std::clamp(static_cast<int>((width - m) / (kLineWidth * s + m)), 1, kMaxColumns);
    l.columns = std::clamp((tiles + maxRows - 1) / maxRows, 1, maxColumns);
    l.rows = std::min(maxRows, tiles);
    l.tileWidth = columnsFor(l.columns);
    const int capacity = l.columns * maxRows;
    l.shown = tiles <= capacity ? tiles : capacity - 1;
    l.more = tiles - l.shown;
    l.textPx = static_cast<int>(std::ceil(kText * s));
    l.titlePx = l.textPx;
    return l;
}

namespace {

// About how wide a tile's condensed line is, whole, at text size `px`: its
// project in bold (about 0.6 of the size a character), the rest in regular
// type (0.5), the padding, the stripe and the gaps.
double lineWidth(const Tile& t, bool showComputer, int px) {
    double rest = static_cast<double>(rawValue(t.agent.source).size()) + 5;  // and the age
    if (t.agent.state == AgentState::needsYou && !t.waitingFor.empty()) {
        rest += static_cast<double>(graphemeCount(t.waitingFor));
    } else {
        rest += static_cast<double>(rawValue(t.agent.state).size()) +
                (t.agent.currentTool ? static_cast<double>(graphemeCount(*t.agent.currentTool)) + 3 : 0);
    }
    if (showComputer) rest += static_cast<double>(graphemeCount(t.computer)) + 3;
    return (0.6 * static_cast<double>(graphemeCount(t.agent.project)) + 0.5 * rest + 3.5) * px;
}

}  // namespace

BoardLayout layoutBoard(const Board& board, int width, int height, bool banner) {
    BoardLayout l = layoutBoard(static_cast<int>(board.tiles.size()), width, height, banner);
    if (!l.condensed || l.columns < 2) return l;
    // Each column as wide as its longest line wants, as far as the width
    // goes: the columns that want least are given theirs first, the others
    // share what is left.
    std::vector<double> wants(static_cast<std::size_t>(l.columns), 6.0 * l.textPx);  // "+N more"
    for (int i = 0; i < l.shown; ++i) {
        double& want = wants[static_cast<std::size_t>(i / l.rows)];
        want = std::max(want, lineWidth(board.tiles[static_cast<std::size_t>(i)], board.showComputer, l.textPx));
    }
    std::vector<std::size_t> order(wants.size());
    for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return wants[a] < wants[b]; });
    l.columnWidths.assign(wants.size(), 0);
    int left = l.tileWidth * l.columns;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const int share = left / static_cast<int>(order.size() - k);
        const int want = static_cast<int>(wants[order[k]]);
        const int given = k + 1 == order.size() ? left : std::min(share, want);
        l.columnWidths[order[k]] = given;
        left -= given;
    }
    return l;
}

Cell cellOf(const BoardLayout& l, int index) {
    int column = index % l.columns, row = index / l.columns;
    int step = l.tileHeight + l.margin;
    if (l.condensed) {
        column = index / l.rows;
        row = index % l.rows;
        step = l.tileHeight + l.margin / 2;
    }
    if (!l.columnWidths.empty()) {
        int x = l.margin;
        for (int c = 0; c < column; ++c) x += l.columnWidths[static_cast<std::size_t>(c)] + l.margin;
        return {x, l.header + l.margin + row * step, l.columnWidths[static_cast<std::size_t>(column)], l.tileHeight};
    }
    return {l.margin + column * (l.tileWidth + l.margin), l.header + l.margin + row * step, l.tileWidth, l.tileHeight};
}

std::chrono::seconds Backoff::next() {
    const auto wait = wait_;
    wait_ = std::min(wait_ * 2, std::chrono::seconds(30));
    return wait;
}

}  // namespace zivav::tv
