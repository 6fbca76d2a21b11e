/*
 * Connects the terminal tools to a running server's control socket in the user's runtime folder. A
 * client writes one JSON object per line on a blocking socket and reads replies a line at a time,
 * keeping partial data between calls.
 */
#include "server/control_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "log/log.hpp"
#include "platform/user_folders.hpp"

namespace zivav {

using nlohmann::json;

// nullopt when there is no runtime folder, with why filled in by runtimeDirectory.
std::optional<std::string> controlSocketPath(std::string* why) {
    auto folder = runtimeDirectory(why);
    if (!folder) return std::nullopt;
    return *folder + "/control";
}

// An empty path means the server runs without a control socket; the log says which commands then
// fail.
std::string serverControlPath() {
    std::string why;
    if (auto path = controlSocketPath(&why)) return *path;
    log("control socket: none, as " + why + "; zivav-areri --approve, --tvs and --forget cannot reach this server");
    return {};
}

std::optional<ControlClient> ControlClient::connect() {
    auto path = controlSocketPath();
    // The length must leave room for the terminating NUL that memcpy copies along.
    if (!path || path->size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    return ControlClient(fd);
}

// The moved-from client gets -1, so its destructor closes nothing.
ControlClient::ControlClient(ControlClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

ControlClient::~ControlClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool ControlClient::send(const json& message) {
    const std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a partial send counts as
    // failure.
    return ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// Blocks until a whole object line arrives; lines that are not objects are skipped. From
// "{\"a\":1}\n{\"b\"" it returns the first object and keeps the rest. End of stream or an error
// gives nullopt.
std::optional<json> ControlClient::receive() {
    for (;;) {
        if (auto lf = pending_.find('\n'); lf != std::string::npos) {
            json message = json::parse(pending_.substr(0, lf), nullptr, false);
            pending_.erase(0, lf + 1);
            if (message.is_object()) return message;
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace zivav
