// The board a TV shows: the agents of every computer merged into one ordered
// list, how that list fits a screen, and when to try a lost computer again.
// Plain data and pure functions, shared by `zivav-tv show` and `watch --all`.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/agent.hpp"

namespace zivav::tv {

// How the link to one computer stands.
enum class LinkState { connecting, live, reconnecting, refused };

std::string_view rawValue(LinkState state);

struct ComputerView {
    std::string serverID;
    std::string name;
    LinkState link = LinkState::connecting;
    std::optional<TavroSnapshot> snapshot;  // the last one received
    TimePoint receivedAt;                   // when it arrived, on this TV's clock
    TimePoint lostAt;                       // when the link was lost, while it is
};

struct Tile {
    AgentSnapshot agent;
    std::string computer;    // the computer's name
    double ageSeconds = 0;   // since the agent's last activity
    bool lost = false;       // its computer is reconnecting: greyed, last known state
    std::string waitingFor;  // an agent that needs you: what for, in words read from across the room
};

struct Board {
    // needsYou (a lost computer's among them), working, waiting, idle; then the other lost ones
    std::vector<Tile> tiles;
    std::array<int, 4> counts{};            // live agents per state, in that order
    bool showComputer = false;              // more than one computer on the board
    std::vector<std::string> reconnecting;  // names of computers whose link is lost
    int lost = 0;                           // agents of those computers, counted apart
};

// What an agent that needs you waits for: "asks a question", "wants a plan
// approved", the tool that has waited ("Bash · 6 min"), else "asks for
// permission" (a prompt on its screen). `now` is on the computer's clock.
std::string waitingFor(const AgentSnapshot& agent, TimePoint now);

// The tiles of a lost computer stay this long before they leave the board.
inline constexpr std::chrono::minutes kLostTilesKept{10};

// ASCII letters in lower case, for names compared whatever their case.
std::string lowered(const std::string& text);

// Computers' names as a board shows them, kept while it runs: the first of a
// name seen is shown as it is, later ones of the same name "vm (2)", "vm (3)";
// each keeps its label as others come and go (a computer that takes another
// name is labelled afresh).
class ComputerLabels {
  public:
    const std::string& labelOf(const std::string& serverID, const std::string& name);

  private:
    struct Given {
        std::string name;
        std::string label;
        int number = 1;
    };
    std::map<std::string, Given> given_;  // by server id
};

// One board from every computer's last snapshot. Ages are taken on each
// computer's clock (its snapshot's time plus what passed since it arrived), so
// a TV whose clock is off still shows true ages. Computers of the same name
// are told apart by `labels`; without, in the order of their ids.
Board mergeBoard(const std::vector<ComputerView>& computers, TimePoint now, ComputerLabels* labels = nullptr);

// Where tiles go on a screen of `width` × `height` pixels. Text scales with
// the screen: at 1080 lines no text is under 28 px. Up to 24 agents get full
// tiles; beyond that each takes one condensed line: as many rows as fit, then
// as many columns as those rows need (so lines are as wide as they can be),
// and what still does not fit is summed up in a last "+N more" cell.
struct BoardLayout {
    double scale = 1;  // 1 at 1920 × 1080
    int header = 0;    // height of the header band
    int margin = 0;    // around and between tiles
    bool condensed = false;
    int columns = 1, rows = 1;
    int tileWidth = 0, tileHeight = 0;
    int shown = 0;    // tiles drawn (the "+N more" cell not counted)
    int more = 0;     // tiles left out
    int titlePx = 0;  // project name
    int textPx = 0;   // everything else; never under 28 × scale
    // Condensed, with several columns: each one's width, after what its lines
    // say (a column of short lines leaves room to the others). Empty: equal.
    std::vector<int> columnWidths;
};

inline constexpr int kFullTilesMax = 24;

// With `banner`, a band at the foot of the screen (bannerHeight tall) is
// left to the line that offers pairings: it never covers an agent.
BoardLayout layoutBoard(int tiles, int width, int height, bool banner = false);
// The same for the board's tiles, with condensed columns as wide as their lines want.
BoardLayout layoutBoard(const Board& board, int width, int height, bool banner = false);
int bannerHeight(int width, int height);

// The rectangle of tile `index` (the "+N more" cell is index `shown`): full
// tiles fill rows left to right, condensed lines fill columns top to bottom.
struct Cell {
    int x = 0, y = 0, width = 0, height = 0;
};
Cell cellOf(const BoardLayout& layout, int index);

// Waits between attempts to reach a lost computer: 1 s, doubling to 30 s, and
// 1 s again after a connection that streamed.
class Backoff {
  public:
    std::chrono::seconds next();
    void reset() { wait_ = std::chrono::seconds(1); }

  private:
    std::chrono::seconds wait_{1};
};

}  // namespace zivav::tv
