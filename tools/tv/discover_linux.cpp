// Discovery through Avahi's client library: it resolves the computer's
// address itself, so nothing depends on the system resolver knowing .local
// names (Debian's does not without libnss-mdns).
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <net/if.h>

#include <algorithm>
#include <memory>

#include "discover.hpp"

namespace zivav::tv {
namespace {

struct Search {
    AvahiClient* client = nullptr;
    std::string wanted;  // a serverID, or empty for any
    bool all = false;    // every computer, not the first
    std::vector<Found> found;
    bool failed = false;

    // Looking for every computer takes the whole time given: one that answers
    // late is still found.
    bool done() const { return failed || (!all && !found.empty()); }
};

void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
              const char* serviceName, const char*, const char*, const char*, const AvahiAddress* address,
              std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
    auto* search = static_cast<Search*>(context);
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr && (search->all || search->found.empty())) {
        Found f;
        f.name = serviceName != nullptr ? serviceName : "";
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof text, address);
        f.host = text;
        // A link-local IPv6 address means nothing without its interface.
        char name[IF_NAMESIZE];
        if (address->proto == AVAHI_PROTO_INET6 && f.host.starts_with("fe80:") &&
            ::if_indextoname(static_cast<unsigned>(interface), name) != nullptr) {
            f.host += std::string("%") + name;
        }
        f.port = port;
        if (AvahiStringList* id = avahi_string_list_find(txt, "id")) {
            char* key = nullptr;
            char* value = nullptr;
            if (avahi_string_list_get_pair(id, &key, &value, nullptr) == 0 && value != nullptr) f.serverID = value;
            avahi_free(key);
            avahi_free(value);
        }
        // One computer may answer on several interfaces and protocols: keep its first address.
        const bool known = std::any_of(search->found.begin(), search->found.end(),
                                       [&](const Found& other) { return other.serverID == f.serverID; });
        if ((search->wanted.empty() || f.serverID == search->wanted) && !known) search->found.push_back(f);
    }
    avahi_service_resolver_free(resolver);
}

void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context) {
    auto* search = static_cast<Search*>(context);
    if (event == AVAHI_BROWSER_FAILURE) search->failed = true;
    if (event != AVAHI_BROWSER_NEW || search->done()) return;
    avahi_service_resolver_new(search->client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                               AvahiLookupFlags(0), resolved, search);
}

// Browses until `search` is done or time runs out; false, with `error` set,
// when mDNS cannot be used at all.
bool browse(Search& search, std::chrono::milliseconds timeout, std::string& error) {
    const std::unique_ptr<AvahiSimplePoll, decltype(&avahi_simple_poll_free)> poll(avahi_simple_poll_new(),
                                                                                   &avahi_simple_poll_free);
    int failure = 0;
    const std::unique_ptr<AvahiClient, decltype(&avahi_client_free)> client(
        avahi_client_new(avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), nullptr, nullptr, &failure),
        &avahi_client_free);
    if (!client) {
        error = failure == AVAHI_ERR_NO_DAEMON
                    ? "no mDNS responder running (start avahi-daemon), so computers cannot be found; give one with --host"
                    : std::string("mDNS is not available here (") + avahi_strerror(failure) + "); give the computer with --host";
        return false;
    }
    search.client = client.get();
    AvahiServiceBrowser* browser = avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                             "_zivavareri._tcp", nullptr, AvahiLookupFlags(0), browsed,
                                                             &search);
    if (browser == nullptr) {
        error = std::string("cannot browse for computers: ") + avahi_strerror(avahi_client_errno(client.get()));
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!search.done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || avahi_simple_poll_iterate(poll.get(), static_cast<int>(std::min<long long>(left, 100))) < 0) break;
    }
    // Freeing the client frees the resolvers still running.
    avahi_service_browser_free(browser);
    return true;
}

}  // namespace

std::optional<Found> discover(std::chrono::milliseconds timeout, std::string& error, const std::string& serverID) {
    Search search;
    search.wanted = serverID;
    if (!browse(search, timeout, error)) return std::nullopt;
    if (search.found.empty()) {
        error = serverID.empty() ? "no computer found on the network; give it with --host"
                                 : "the paired computer was not found on the network; give it with --host";
        return std::nullopt;
    }
    return search.found.front();
}

std::vector<Found> discoverAll(std::chrono::milliseconds window, std::string& error) {
    Search search;
    search.all = true;
    if (!browse(search, window, error)) return {};
    return search.found;
}

}  // namespace zivav::tv
