// The board's window: feeds every paired computer, offers to pair with the
// others, and draws what it has. Keyboard only, as a TV remote sends: arrows,
// Enter, Escape (and Q to quit).
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include "board_painter.hpp"
#include "feed.hpp"
#include "show.hpp"
#include "state.hpp"

namespace zivav::tv {

class ShowWindow : public QWidget {
    Q_OBJECT
  public:
    ShowWindow(const ShowOptions& options, State state, std::string statePath);
    ~ShowWindow() override;

    // What is drawn now; also what --status writes.
    Scene scene() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct Entry {
        Computer computer;
        ComputerView view;
        std::unique_ptr<Feed> feed;
    };
    struct Offer {
        QString name;
        std::string host;
        std::uint16_t port = 0;
        std::string key;  // serverID when discovered, else host and port
    };
    struct PairingRun {
        int serial = 0;  // tells a late report of a cancelled pairing from the current one's
        Offer offer;
        QString computer, code;
        std::shared_ptr<Cancel> cancel;
        std::thread thread;
    };

    // A request this TV shows, from one computer's last snapshot.
    struct Asking {
        std::string serverID;
        PermissionRequest request;
        std::chrono::steady_clock::time_point shownAt;
    };

    static Offer hostOffer(const std::string& host, std::uint16_t port);
    // The first open request not answered or put aside here, as asking_.
    void followRequests();
    // Whether a request is on screen, above the board, for the keys.
    bool permissionShown() const;
    void follow(Computer computer);
    void feedEvent(const FeedEvent& event);
    void discovered(std::vector<Found> found, const std::string& error);
    // Offers every computer found that this TV is not paired with.
    void offerFound();
    std::vector<const Offer*> visibleOffers() const;
    // Whether the line that offers pairings shows at the foot of the screen.
    bool bannerShown() const;
    void stopChoosing();
    void startPairing(const Offer& offer);
    void pairingEnded(int serial, const std::variant<tv::Pairing, LinkError>& result);
    void showMessage(const QString& message);
    void changed();
    // Asks Qt to draw again what differs from what was drawn last.
    void redrawChanges();
    void writeStatus() const;

    const ShowOptions options_;
    State state_;
    const std::string statePath_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<Offer> offers_;
    std::set<std::string> hidden_;  // offers put aside with Escape
    int selected_ = 0;
    bool choosing_ = false;  // the list of offers is open: the user pressed Enter on the banner
    std::unique_ptr<PairingRun> pairing_;
    std::optional<Asking> asking_;
    bool allowChosen_ = false;
    std::set<std::string> doneWith_;                      // requests answered or put aside on this TV
    std::vector<std::unique_ptr<PairingRun>> abandoned_;  // cancelled; joined at the end
    int pairings_ = 0;
    QString message_;
    Board board_;
    ComputerLabels labels_;  // kept while the board runs
    TileCache cache_;
    struct Drawn {
        QSize size;
        std::string screen;  // what covers the whole screen: the overlay, the empty board
        std::string header;
        std::vector<std::string> cells;  // tileKey of each cell drawn
    } drawn_;
    // chooser_: the open list closes after a while without a key; pairingLimit_:
    // a code nobody answers closes too.
    QTimer tick_, pulse_, messageTimer_, chooser_, pairingLimit_;
    std::vector<Found> found_;  // what the browser last found on the network
    bool discoveryFailed_ = false;
    std::unique_ptr<Browser> browser_;  // last: it reports to the rest until it is gone
};

}  // namespace zivav::tv
