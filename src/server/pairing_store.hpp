// The server's memory across runs: this computer's identity (serverID) and the
// TVs the user approved, each with the secret it shares with us. Everything is
// kept in memory and the whole file is rewritten after every change.
// Any thread: every operation takes the store's lock. File errors are absorbed;
// the in-memory state stays the authority.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/bytes.hpp"
#include "model/time.hpp"

namespace zivav {

struct PairedTV {
    std::string id;
    std::string name;
    Bytes secret;
    TimePoint pairedAt;
    bool operator==(const PairedTV&) const = default;
};

class PairingStore {
public:
    // Reads the file at `path` (default: the platform's pairing file); a missing
    // or damaged file gives a new identity and no TVs, written at once.
    explicit PairingStore(std::string path = defaultPath());

    const std::string& serverID() const { return serverID_; }  // never changes
    std::vector<PairedTV> tvs() const;
    std::optional<Bytes> secretFor(const std::string& tvID) const;
    // Replaces any entry with the same id and appends the new one, then saves.
    void add(PairedTV tv);
    // Removes every entry with that id (keeping the others' order), then saves.
    void forget(const std::string& tvID);

    const std::string& path() const { return path_; }
    static std::string defaultPath();

private:
    void save();

    mutable std::mutex lock_;  // guards tvs_
    std::mutex saveLock_;      // orders whole saves, so the file ends with the latest contents
    std::string path_;
    std::string serverID_;
    std::vector<PairedTV> tvs_;
};

}  // namespace zivav
