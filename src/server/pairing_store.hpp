// The server's memory across runs: this computer's identity (serverID) and the
// TVs the user approved, each with the secret it shares with us. Everything is
// kept in memory and the whole file is rewritten after every change.
// The one thing a user cannot make again without walking to every TV, so the
// file is never overwritten unread, never left readable by others, and owned
// by one store at a time (a lock beside it, held for the store's life).
// Any thread: every operation takes the store's lock. File errors are absorbed;
// the in-memory state stays the authority.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/bytes.hpp"
#include "log/log.hpp"
#include "model/time.hpp"
#include "server/pairing_types.hpp"

namespace zivav {

class PairingStore {
  public:
    // Takes the lock, then reads the file at `path` (default: the platform's
    // pairing file). A missing file gives a new identity and no TVs, written
    // at once; so does a damaged one, after it is moved aside
    // ("pairings.json.unreadable-<UTC time>", the 5 newest kept). A file that
    // cannot be read at all is left alone: see `problem`.
    //
    // Tools that only look or forget pass `report`: a missing file is not
    // made, and a damaged one is left where it is for the server's next start
    // to move aside (see `problem`).
    enum class OnDamage { moveAside, report };
    explicit PairingStore(std::string path = defaultPath(), Logger log = zivav::log,
                          OnDamage onDamage = OnDamage::moveAside);
    ~PairingStore();
    PairingStore(const PairingStore&) = delete;
    PairingStore& operator=(const PairingStore&) = delete;

    // Set when another process holds these pairings: this store holds none,
    // saves nothing, and a server with it does not start.
    const std::optional<std::string>& refusal() const { return refusal_; }
    // Set when the pairings are kept in memory for this run only, and why:
    // the file could not be read, so it is never written over.
    const std::string& problem() const { return problem_; }

    const std::string& serverID() const { return serverID_; }  // never changes
    std::vector<PairedTV> tvs() const;
    std::optional<Bytes> secretFor(const std::string& tvID) const;
    // Replaces any entry with the same id and appends the new one, then saves.
    void add(PairedTV tv);
    // Removes every entry with that id (keeping the others' order), then saves.
    void forget(const std::string& tvID);
    // Lets the TV answer permission requests, or not; false for a TV not paired.
    bool setAnswers(const std::string& tvID, bool answers);
    bool answers(const std::string& tvID) const;

    const std::string& path() const { return path_; }
    static std::string defaultPath();

  private:
    void lock();
    void load();
    void moveAside();
    void save();

    mutable std::mutex lock_;  // guards tvs_
    std::mutex saveLock_;      // orders whole saves, so the file ends with the latest contents
    std::string path_;
    Logger log_;
    OnDamage onDamage_;
    int lockFd_ = -1;
    std::optional<std::string> refusal_;
    std::string problem_;
    std::string serverID_;
    std::vector<PairedTV> tvs_;
};

}  // namespace zivav
