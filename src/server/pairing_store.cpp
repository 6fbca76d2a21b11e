#include "server/pairing_store.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/files.hpp"
#include "platform/user_folders.hpp"
#include "server/uuid.hpp"

namespace zivav {
namespace {

using nlohmann::json;

// The file's dates count from 2001-01-01 00:00:00 UTC.
constexpr double kSince2001 = 978307200.0;

struct Contents {
    std::string serverID;
    std::vector<PairedTV> tvs;
};

std::optional<Contents> decode(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    auto it = j.is_object() ? j.find("serverID") : j.end();
    if (it == j.end() || !it->is_string() || !j.contains("tvs") || !j["tvs"].is_array()) return std::nullopt;
    Contents contents{it->get<std::string>(), {}};
    for (const json& tv : j["tvs"]) {
        if (!tv.is_object()) return std::nullopt;
        auto id = tv.find("id"), name = tv.find("name"), secret = tv.find("secret"), at = tv.find("pairedAt");
        if (id == tv.end() || name == tv.end() || secret == tv.end() || at == tv.end() || !id->is_string() ||
            !name->is_string() || !secret->is_string() || !at->is_number()) {
            return std::nullopt;
        }
        auto bytes = base64Decode(secret->get<std::string>());
        if (!bytes) return std::nullopt;
        contents.tvs.push_back({id->get<std::string>(), name->get<std::string>(), std::move(*bytes),
                                fromUnixSeconds(at->get<double>() + kSince2001)});
    }
    return contents;
}

std::string encode(const std::string& serverID, const std::vector<PairedTV>& tvs) {
    json list = json::array();
    for (const auto& tv : tvs) {
        list.push_back({{"id", tv.id},
                        {"name", tv.name},
                        {"secret", base64Encode(tv.secret)},
                        {"pairedAt", unixSeconds(tv.pairedAt) - kSince2001}});
    }
    return json{{"serverID", serverID}, {"tvs", std::move(list)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string PairingStore::defaultPath() { return pairingFilePath(); }

PairingStore::PairingStore(std::string path) : path_(std::move(path)) {
    createParentFolder(path_);
    auto text = readFile(path_);
    auto contents = text ? decode(*text) : std::nullopt;
    if (contents) {
        serverID_ = std::move(contents->serverID);
        tvs_ = std::move(contents->tvs);
        return;
    }
    serverID_ = randomUUID();
    save();
}

std::vector<PairedTV> PairingStore::tvs() const {
    std::lock_guard guard(lock_);
    return tvs_;
}

std::optional<Bytes> PairingStore::secretFor(const std::string& tvID) const {
    std::lock_guard guard(lock_);
    for (const auto& tv : tvs_) {
        if (tv.id == tvID) return tv.secret;
    }
    return std::nullopt;
}

void PairingStore::add(PairedTV tv) {
    {
        std::lock_guard guard(lock_);
        std::erase_if(tvs_, [&](const PairedTV& t) { return t.id == tv.id; });
        tvs_.push_back(std::move(tv));
    }
    save();
}

void PairingStore::forget(const std::string& tvID) {
    {
        std::lock_guard guard(lock_);
        std::erase_if(tvs_, [&](const PairedTV& t) { return t.id == tvID; });
    }
    save();
}

void PairingStore::save() {
    std::lock_guard ordered(saveLock_);
    std::string bytes;
    {
        std::lock_guard guard(lock_);
        bytes = encode(serverID_, tvs_);
    }
    writePrivateFileAtomically(path_, bytes);
}

}  // namespace zivav
