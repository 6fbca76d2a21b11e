// Discovery through the system's DNS-SD: macOS's own resolver answers .local
// names, so the host name a resolve gives can be connected to as it is.
#include "discover.hpp"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/service_advertiser.hpp"

namespace zivav::tv {
namespace {

// Holds the first service a one-shot browse reports, with the name, type, domain and interface a
// resolve needs; found tells that the fields are filled, and the live browse sets it to true on
// every entry it records.
struct Browse {
    bool found = false;
    std::string name, type, domain;
    std::uint32_t interface = 0;
};

// Keeps only the first error-free add: later adds and every removal are ignored, so `discover`
// resolves and checks one computer only.
void DNSSD_API browsed(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface, DNSServiceErrorType error,
                       const char* name, const char* type, const char* domain, void* context) {
    auto* b = static_cast<Browse*>(context);
    if (error != kDNSServiceErr_NoError || b->found || (flags & kDNSServiceFlagsAdd) == 0) return;
    *b = {true, name, type, domain, interface};
}

// The host is the target name the resolve gives, which the system resolver can connect to as it
// is; the port arrives in network byte order, hence ntohs.
void DNSSD_API resolved(DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType error, const char*,
                        const char* host, std::uint16_t port, std::uint16_t txtLength, const unsigned char* txt,
                        void* context) {
    auto* found = static_cast<std::optional<Found>*>(context);
    if (error != kDNSServiceErr_NoError || *found) return;
    Found f{host, ntohs(port), {}, {}};
    std::uint8_t length = 0;
    // The value points into `txt` and is not NUL-terminated, so it is copied by its length;
    // without an "id" key serverID stays empty.
    if (const void* id = TXTRecordGetValuePtr(txtLength, txt, "id", &length)) {
        f.serverID.assign(static_cast<const char*>(id), length);
    }
    *found = f;
}

// Processes replies on `ref` until `done` or the deadline.
template <typename Done>
bool pump(DNSServiceRef ref, std::chrono::steady_clock::time_point deadline, Done&& done) {
    // True only once `done` holds; false at the deadline or when processing a reply fails. The
    // poll waits for the whole time left: with 1500 ms left it blocks up to 1500 ms, then the loop
    // recomputes and exits.
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{DNSServiceRefSockFD(ref), POLLIN, 0};
        // A poll that times out or is interrupted just loops again; only a readable socket is
        // processed.
        if (::poll(&p, 1, static_cast<int>(left.count())) == 1 &&
            DNSServiceProcessResult(ref) != kDNSServiceErr_NoError) {
            return false;
        }
    }
    return true;
}

// Resolves one browsed service before `deadline`.
std::optional<Found> resolve(const Browse& browse, std::chrono::steady_clock::time_point deadline) {
    // Passed as the callback's context: `pump` stops as soon as `resolved` fills it, so pump's own
    // result is not needed.
    std::optional<Found> found;
    DNSServiceRef ref = nullptr;
    if (DNSServiceResolve(&ref, 0, browse.interface, browse.name.c_str(), browse.type.c_str(), browse.domain.c_str(),
                          &resolved, &found) != kDNSServiceErr_NoError) {
        return std::nullopt;
    }
    pump(ref, deadline, [&] { return found.has_value(); });
    DNSServiceRefDeallocate(ref);
    // The resolve reply does not carry the service name into Found, so it is taken from the
    // browse.
    if (found) found->name = browse.name;
    return found;
}

// More computers than a board can offer are not followed.
constexpr std::size_t kMaxServices = 256;

// What a browse that stays open has heard since it was last looked at.
struct Heard {
    using Key = std::tuple<std::uint32_t, std::string, std::string, std::string>;  // interface, name, type, domain
    // Added services not yet resolved; `services` holds the resolved ones; `changed` tells whether
    // `services` changed since the last report.
    std::vector<Browse> added;
    std::map<Key, Found> services;
    bool changed = false;
    DNSServiceErrorType error = kDNSServiceErr_NoError;

    static Key keyOf(const Browse& b) { return {b.interface, b.name, b.type, b.domain}; }
};

// Runs inside DNSServiceProcessResult on the browser's thread only, so Heard needs no lock. The
// cap counts pending and resolved entries together, keeping both under 256.
void DNSSD_API browsedLive(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface, DNSServiceErrorType error,
                           const char* name, const char* type, const char* domain, void* context) {
    auto* heard = static_cast<Heard*>(context);
    if (error != kDNSServiceErr_NoError) {
        heard->error = error;
        return;
    }
    const Browse b{true, name, type, domain, interface};
    if ((flags & kDNSServiceFlagsAdd) != 0) {
        // A peer that advertises without end is not followed past the cap.
        if (heard->added.size() + heard->services.size() < kMaxServices) heard->added.push_back(b);
    } else {
        std::erase_if(heard->added, [&](const Browse& a) { return Heard::keyOf(a) == Heard::keyOf(b); });
        // The erase is evaluated first, so it always runs; the `||` keeps an earlier true.
        heard->changed = heard->services.erase(Heard::keyOf(b)) > 0 || heard->changed;
    }
}

}  // namespace

// `stopping` is written by the destructor and read by `run` on `thread`, which owns the whole
// browse.
struct Browser::Impl {
    Report report;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void run() {
        ServiceAdvertiser::prepareProcess();
        Heard heard;
        DNSServiceRef ref = nullptr;
        // Interface 0 browses on every interface; a null domain uses the default ones.
        if (DNSServiceBrowse(&ref, 0, 0, kServiceType, nullptr, &browsedLive, &heard) != kDNSServiceErr_NoError) {
            report({}, "Bonjour is not available here; give the computer with --host");
            return;
        }
        // The 250 ms poll bounds how long a stop waits, plus at most the one resolve under way (up
        // to 2 s), after which the loop below breaks.
        while (!stopping) {
            // Wakes now and then to see whether it should stop.
            pollfd p{DNSServiceRefSockFD(ref), POLLIN, 0};
            if (::poll(&p, 1, 250) == 1 && DNSServiceProcessResult(ref) != kDNSServiceErr_NoError) {
                heard.error = kDNSServiceErr_Unknown;
            }
            if (heard.error != kDNSServiceErr_NoError) {
                report({}, "browsing for computers failed (Bonjour error " + std::to_string(heard.error) + ")");
                break;
            }
            // Taking the list empties it; a removal that comes before its resolve has already
            // erased the entry from `added`.
            const std::vector<Browse> added = std::exchange(heard.added, {});
            for (const Browse& b : added) {
                if (stopping) break;
                // Each resolve gets its own 2 s, one after another; a failed one is dropped until
                // the service is announced again.
                if (auto f = resolve(b, std::chrono::steady_clock::now() + std::chrono::seconds(2))) {
                    heard.services[Heard::keyOf(b)] = std::move(*f);
                    heard.changed = true;
                }
            }
            // Reports only on change; the list is rebuilt from `services`.
            if (!std::exchange(heard.changed, false)) continue;
            // One entry per serverID: the map orders by interface first, so a computer answering
            // on interfaces 4 and 7 is reported with its interface-4 address.
            std::vector<Found> found;
            for (const auto& [key, f] : heard.services) {
                if (std::none_of(found.begin(), found.end(),
                                 [&](const Found& o) { return o.serverID == f.serverID; })) {
                    found.push_back(f);
                }
            }
            report(std::move(found), {});
        }
        // Reached on stop or after an error was reported: the browse does not restart.
        DNSServiceRefDeallocate(ref);
    }
};

Browser::Browser(Report report) : impl_(std::make_unique<Impl>()) {
    impl_->report = std::move(report);
    // Only `report` is set before the thread starts; the thread reaches Impl through the pointer,
    // which lives as long as the Browser.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

// Reports come only from `run`, so none follows the join.
Browser::~Browser() {
    impl_->stopping = true;
    impl_->thread.join();
}

// Browse and resolve share one deadline. Only the first service announced is resolved: if its
// serverID differs from `serverID`, this fails even when another computer would match.
std::optional<Found> discover(std::chrono::milliseconds timeout, std::string& error, const std::string& serverID) {
    ServiceAdvertiser::prepareProcess();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Browse browse;
    DNSServiceRef ref = nullptr;
    if (DNSServiceBrowse(&ref, 0, 0, kServiceType, nullptr, &browsed, &browse) != kDNSServiceErr_NoError) {
        error = "Bonjour is not available here; give the computer with --host";
        return std::nullopt;
    }
    const bool seen = pump(ref, deadline, [&] { return browse.found; });
    DNSServiceRefDeallocate(ref);
    if (!seen) {
        error = "no computer found on the network; give it with --host";
        return std::nullopt;
    }
    // On a failed resolve the error names the service, and nullopt is returned through `found`.
    std::optional<Found> found = resolve(browse, deadline);
    if (!found) error = "cannot resolve " + browse.name;
    if (found && !serverID.empty() && found->serverID != serverID) {
        error = "the paired computer was not found on the network; give it with --host";
        return std::nullopt;
    }
    return found;
}

}  // namespace zivav::tv
