/*
 * Keeps the pairing records in memory and mirrors them to one JSON file. The constructor runs
 * lock, then load. Load decodes the file; when the file is missing or damaged, it starts with a
 * new server id and writes a fresh file through save, and moveAside first keeps the damaged bytes
 * as a copy. Every change takes lock_ only to edit tvs_, then calls save, which encodes a snapshot
 * and rewrites the whole file. refusal_ and problem_ are set only during construction and make
 * save do nothing, so a file that was not read, or that another process holds, is never written.
 */
#include "server/pairing_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "link/uuid.hpp"
#include "platform/files.hpp"
#include "platform/user_folders.hpp"

namespace zivav {
namespace {

using nlohmann::json;

// The file's dates count from 2001-01-01 00:00:00 UTC.
constexpr double kSince2001 = 978307200.0;

// What decode hands back: the file's server id and its TVs in file order.
struct Contents {
    std::string serverID;
    std::vector<PairedTV> tvs;
};

// Returns nullopt for the whole file if any part is wrong: text that is not JSON, a missing or
// mistyped key, one bad entry, or a secret that is not base64. So load never keeps half a file.
// parse is called without exceptions and gives a discarded value on bad text, which fails
// is_object. A missing or non-boolean answers counts as off. Dates are stored as seconds since
// 2001, so a pairedAt of 12.5 becomes Unix time 978307212.5.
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
        auto answers = tv.find("answers");
        contents.tvs.push_back({id->get<std::string>(), name->get<std::string>(), std::move(*bytes),
                                fromUnixSeconds(at->get<double>() + kSince2001),
                                answers != tv.end() && answers->is_boolean() && answers->get<bool>()});
    }
    return contents;
}

// Writes the compact form, with no spaces or newlines. The replace handler turns invalid UTF-8 in
// a name into replacement characters instead of throwing in the middle of a save. pairedAt goes
// back to seconds since 2001, the inverse of decode.
std::string encode(const std::string& serverID, const std::vector<PairedTV>& tvs) {
    json list = json::array();
    for (const auto& tv : tvs) {
        list.push_back({{"id", tv.id},
                        {"name", tv.name},
                        {"secret", base64Encode(tv.secret)},
                        {"pairedAt", unixSeconds(tv.pairedAt) - kSince2001}});
        // Written only when on: a file without it is what older versions wrote.
        if (tv.answers) list.back()["answers"] = true;
    }
    return json{{"serverID", serverID}, {"tvs", std::move(list)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A pairing file is a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

std::string errorText(int error) {
    return std::strerror(error);
}

}  // namespace

std::string PairingStore::defaultPath() {
    return pairingFilePath();
}

// Order matters. The folder must exist before the lock file beside the pairings can be opened, and
// load runs only once the lock is held, so two stores never read and write the same file. A
// refused store never loads, so it keeps an empty serverID and no TVs. The prefix is added and
// logged only in moveAside mode; in report mode the caller reads problem itself.
PairingStore::PairingStore(std::string path, Logger log, OnDamage onDamage)
    : path_(std::move(path)), log_(std::move(log)), onDamage_(onDamage) {
    createParentFolder(path_);
    lock();
    if (!refusal_) load();
    if (!problem_.empty() && onDamage_ == OnDamage::moveAside) {
        problem_ = "Pairings are kept in memory for this run: " + problem_;
        log_(problem_);
    }
}

PairingStore::~PairingStore() {
    if (lockFd_ >= 0) ::close(lockFd_);  // and with it the lock
}

// Opens path.lock, takes an exclusive flock on it, then writes this process's pid into it for the
// message a second store shows. O_NOFOLLOW makes the open fail on a symbolic link, which leaves a
// problem instead of a lock.
void PairingStore::lock() {
    const std::string lockPath = path_ + ".lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (lockFd_ < 0) {
        problem_ = "couldn't lock " + lockPath + ": " + errorText(errno);
        return;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting. flock locks
    // belong to the open file, so a second store in the same process is refused too, as
    // OneStoreAtATime checks.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        std::string holder;
        if (error == EWOULDBLOCK) {
            char pid[32] = {};
            // Reads the holder's pid from the start of the file and drops trailing newlines and
            // spaces. The pid is shown only if nothing but digits remains: "1234\n" gives " (pid
            // 1234)", and an empty file gives no pid.
            const ssize_t n = ::pread(lockFd_, pid, sizeof pid - 1, 0);
            holder = n > 0 ? std::string(pid, static_cast<std::size_t>(n)) : "";
            while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
            refusal_ = "another Zivav Areri is serving these pairings" +
                       (!holder.empty() && holder.find_first_not_of("0123456789") == std::string::npos
                            ? " (pid " + holder + ")"
                            : std::string());
        } else {
            problem_ = "couldn't lock " + lockPath + ": " + errorText(error);
        }
        ::close(lockFd_);
        lockFd_ = -1;
        return;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first stops a shorter pid from leaving part of a longer old one behind. Writing
    // "99\n" over "123456\n" without it would leave "99\n456\n".
    if (::ftruncate(lockFd_, 0) != 0 || ::pwrite(lockFd_, pid.data(), pid.size(), 0) < 0) {
        // The lock holds all the same; only the pid in the message is missing.
    }
    // What a save cut short by a crash left behind holds every secret: nobody else can be writing now.
    removeStaleTemporaries(path_);
}

// Sets serverID_ and tvs_ from the file. Only a missing file, or a damaged one that was moved
// aside, leads to a write. A file that cannot be read at all gets a fresh in-memory id and a
// problem, which blocks every later save.
void PairingStore::load() {
    auto keepInMemory = [&](const std::string& why) {
        problem_ = "couldn't read " + path_ + ": " + why;
        serverID_ = randomUUID();
    };
    const SmallFile file = readSmallFile(path_, kMaxFileBytes);
    switch (file.problem) {
        case SmallFile::Problem::missing:
            serverID_ = randomUUID();
            if (onDamage_ == OnDamage::report) return;  // nothing to look at is no reason to write
            return save();
        case SmallFile::Problem::readError:
            return keepInMemory(errorText(file.error));
        case SmallFile::Problem::notRegular:
            return keepInMemory("not a regular file");
        case SmallFile::Problem::tooLarge:
            return moveAside();  // no pairing file is that large
        case SmallFile::Problem::none:
            break;
    }
    auto contents = decode(*file.text);
    if (!contents) return moveAside();
    serverID_ = std::move(contents->serverID);
    tvs_ = std::move(contents->tvs);
    // Any group or other permission bit counts. A file at 0644 is logged as "mode 0644" (four
    // octal digits) and changed to 0600.
    if ((file.mode & 077) != 0) {
        char mode[12];
        std::snprintf(mode, sizeof mode, "%04o", file.mode & 07777u);
        log_(::chmod(path_.c_str(), 0600) == 0
                 ? "pairings: " + path_ + " was readable by others (mode " + mode + "); it is now 0600"
                 : "pairings: " + path_ + " is readable by others (mode " + mode +
                       ") and could not be made private: " + errorText(errno));
    }
}

// Starts afresh once the unreadable file is kept aside; unless it can be moved, it is not written over.
void PairingStore::moveAside() {
    // In report mode nothing on disk moves: the new id lives only in memory and the problem stops
    // save, so a tool never replaces a damaged file.
    if (onDamage_ == OnDamage::report) {
        serverID_ = randomUUID();
        problem_ = path_ +
                   " is damaged and was left as it is; the next start of zivav-areri (--serve or the tray) "
                   "moves it aside to " +
                   path_ + ".unreadable-<UTC time> and starts with no TVs";
        return;
    }
    int error = 0;
    const auto copy = moveUnreadableAside(path_, error);
    serverID_ = randomUUID();
    // If the copy could not be made, the original is still in place, so problem_ is set and save
    // will not write over it.
    if (!copy) {
        problem_ = "couldn't move the unreadable " + path_ + " aside: " + errorText(error);
        return;
    }
    log_("pairings: " + path_ + " could not be read; moved it to " + *copy + " and started with no TVs");
    // Writes a fresh file with a new id and no TVs; the damaged file's id is not reused, even if
    // it held one.
    save();
}

// Returns a copy, so callers can keep it while other threads change the store.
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

// Removing first and then appending means a re-paired TV moves to the end and takes the new
// record's answers flag, which is off by default. The save happens after lock_ is released, so
// readers never wait on the disk.
void PairingStore::add(PairedTV tv) {
    {
        std::lock_guard guard(lock_);
        std::erase_if(tvs_, [&](const PairedTV& t) { return t.id == tv.id; });
        tvs_.push_back(std::move(tv));
    }
    save();
}

// Saves even when no entry matched.
void PairingStore::forget(const std::string& tvID) {
    {
        std::lock_guard guard(lock_);
        std::erase_if(tvs_, [&](const PairedTV& t) { return t.id == tvID; });
    }
    save();
}

// An unknown id returns false and writes nothing.
bool PairingStore::setAnswers(const std::string& tvID, bool answers) {
    {
        std::lock_guard guard(lock_);
        auto tv = std::find_if(tvs_.begin(), tvs_.end(), [&](const PairedTV& t) { return t.id == tvID; });
        if (tv == tvs_.end()) return false;
        tv->answers = answers;
    }
    save();
    return true;
}

bool PairingStore::answers(const std::string& tvID) const {
    std::lock_guard guard(lock_);
    return std::any_of(tvs_.begin(), tvs_.end(), [&](const PairedTV& t) { return t.id == tvID && t.answers; });
}

// saveLock_ is held across both encoding and writing, so whichever save takes it later also
// snapshots later state. The file therefore cannot end with an older snapshot written over a newer
// one. lock_ is held only while encoding. A failed write is only logged; the in-memory TVs stay as
// they are.
void PairingStore::save() {
    if (refusal_ || !problem_.empty()) return;  // the file is not ours to write
    std::lock_guard ordered(saveLock_);
    std::string bytes;
    {
        std::lock_guard guard(lock_);
        bytes = encode(serverID_, tvs_);
    }
    if (!writePrivateFileAtomically(path_, bytes)) log_("pairings: couldn't save " + path_);
}

}  // namespace zivav
