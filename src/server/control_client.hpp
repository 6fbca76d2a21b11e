// The client side of the running server's control socket: where it is, and a
// connection that speaks its JSON lines. Used by the terminal tools and by
// the tray application, which tells its server where to listen.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zivav {

// Where a server of this user listens for them; nullopt without a private
// runtime folder, with the reason in `why`.
std::optional<std::string> controlSocketPath(std::string* why = nullptr);

// The same for a server about to listen there: "" when there is none, after
// logging why (the terminal tools cannot reach that server).
std::string serverControlPath();

// A connection to the running server's control socket, one JSON object a line.
class ControlClient {
  public:
    // Nullopt when no server of this user listens.
    static std::optional<ControlClient> connect();
    ControlClient(ControlClient&& other) noexcept;
    ControlClient& operator=(ControlClient&&) = delete;
    ~ControlClient();

    int fd() const { return fd_; }
    // Whether a whole message is already buffered (poll would not see it).
    bool hasBuffered() const { return pending_.find('\n') != std::string::npos; }
    bool send(const nlohmann::json& message);
    // The next message; nullopt when the server went away.
    std::optional<nlohmann::json> receive();

  private:
    explicit ControlClient(int fd) : fd_(fd) {}
    int fd_;
    std::string pending_;
};

}  // namespace zivav
