#include "state.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "model/json_int.hpp"
#include "platform/files.hpp"
#include "platform/user_folders.hpp"

namespace zivav::tv {

std::string statePath() { return userDataDirectory() + "/zivav-tv/state.json"; }

std::optional<State> loadState(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto str = [&](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    State s{str("tvID"), str("tvName"), str("serverID"), str("serverName"), {}, str("host"), 0};
    if (auto secret = base64Decode(str("secret"))) s.secret = std::move(*secret);
    if (auto it = j.find("port"); it != j.end()) {
        if (auto port = exactInt64(*it); port && *port > 0 && *port < 65536) s.port = static_cast<std::uint16_t>(*port);
    }
    if (s.tvID.empty()) return std::nullopt;
    return s;
}

bool saveState(const std::string& path, const State& s) {
    if (!createParentFolder(path)) return false;
    const nlohmann::json j = {{"tvID", s.tvID},     {"tvName", s.tvName}, {"serverID", s.serverID},
                              {"serverName", s.serverName}, {"secret", base64Encode(s.secret)},
                              {"host", s.host},     {"port", s.port}};
    return writePrivateFileAtomically(path, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace zivav::tv
