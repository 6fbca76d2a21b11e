// Discovery through Avahi's client library: it resolves the computer's
// address itself, so nothing depends on the system resolver knowing .local
// names (Debian's does not without libnss-mdns).
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <net/if.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "discover.hpp"

namespace zivav::tv {
namespace {

struct Search {
    AvahiClient* client = nullptr;
    std::string wanted;  // a serverID, or empty for any
    std::optional<Found> found;
    bool failed = false;

    bool done() const { return failed || found.has_value(); }
};

// What a resolve says of a computer.
Found foundAt(AvahiIfIndex interface, const char* serviceName, const AvahiAddress* address, std::uint16_t port,
              AvahiStringList* txt) {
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
    return f;
}

void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
              const char* serviceName, const char*, const char*, const char*, const AvahiAddress* address,
              std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
    auto* search = static_cast<Search*>(context);
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr && !search->found) {
        Found f = foundAt(interface, serviceName, address, port, txt);
        if (search->wanted.empty() || f.serverID == search->wanted) search->found = std::move(f);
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

constexpr const char* kNoDaemon =
    "no mDNS responder running (start avahi-daemon), so computers cannot be found; give one with --host";

std::string unavailable(int failure) {
    return std::string("mDNS is not available here (") + avahi_strerror(failure) + "); give the computer with --host";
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
        error = failure == AVAHI_ERR_NO_DAEMON ? kNoDaemon : unavailable(failure);
        return false;
    }
    search.client = client.get();
    AvahiServiceBrowser* browser =
        avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType, nullptr,
                                  AvahiLookupFlags(0), browsed, &search);
    if (browser == nullptr) {
        error = std::string("cannot browse for computers: ") + avahi_strerror(avahi_client_errno(client.get()));
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!search.done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || avahi_simple_poll_iterate(poll.get(), static_cast<int>(std::min<long long>(left, 100))) < 0)
            break;
    }
    // Freeing the client frees the resolvers still running.
    avahi_service_browser_free(browser);
    return true;
}

// More computers than a board can offer are not followed.
constexpr std::size_t kMaxServices = 256;

// Each service as Avahi names it (interface, protocol, name): the same computer
// may answer on several.
using ServiceKey = std::tuple<AvahiIfIndex, AvahiProtocol, std::string>;

}  // namespace

// All of it runs on Avahi's own thread, under its lock, but for the
// constructor and destructor, which run before it starts or after it stopped.
struct Browser::Impl {
    Report report;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    AvahiTimeout* retry = nullptr;
    std::map<ServiceKey, Found> services;
    // Resolves still under way: one for a service that goes is stopped, so
    // that a late answer cannot bring it back.
    std::map<ServiceKey, AvahiServiceResolver*> resolving;

    void tell() {
        std::vector<Found> found;
        for (const auto& [key, f] : services) {
            if (std::none_of(found.begin(), found.end(), [&](const Found& o) { return o.serverID == f.serverID; })) {
                found.push_back(f);
            }
        }
        report(std::move(found), {});
    }

    // NO_FAIL: a client whose daemon goes, or never came, waits for it. Only
    // without the system bus itself does it fail: then it is tried again.
    void connect() {
        int failure = 0;
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, clientChanged, this, &failure);
        if (client == nullptr) {
            report({}, unavailable(failure));
            connectLater();
        }
    }

    void connectLater() {
        const AvahiPoll* api = avahi_threaded_poll_get(poll);
        timeval when{};
        avahi_elapse_time(&when, 3000, 0);
        if (retry != nullptr) {
            api->timeout_update(retry, &when);
        } else {
            retry = api->timeout_new(api, &when, reconnect, this);
        }
    }

    static void reconnect(AvahiTimeout*, void* context) {
        auto* self = static_cast<Impl*>(context);
        const AvahiPoll* api = avahi_threaded_poll_get(self->poll);
        api->timeout_update(self->retry, nullptr);  // disarmed until needed again
        if (self->client != nullptr) avahi_client_free(self->client);
        self->client = nullptr;
        self->connect();
    }

    // What was found is gone with the daemon that found it.
    void forget() {
        for (auto& [key, resolver] : resolving) avahi_service_resolver_free(resolver);
        resolving.clear();
        if (browser != nullptr) avahi_service_browser_free(browser);
        browser = nullptr;
        services.clear();
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
        auto* self = static_cast<Impl*>(context);
        self->client = client;  // also while avahi_client_new has not returned it yet
        if (state == AVAHI_CLIENT_S_RUNNING && self->browser == nullptr) {
            self->browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType,
                                                      nullptr, AvahiLookupFlags(0), browsed, self);
            if (self->browser == nullptr) {
                self->report({},
                             std::string("cannot browse for computers: ") + avahi_strerror(avahi_client_errno(client)));
            } else {
                self->tell();  // mDNS works (again): no error stands
            }
        } else if (state == AVAHI_CLIENT_CONNECTING) {
            self->forget();
            self->report({}, kNoDaemon);
        } else if (state == AVAHI_CLIENT_FAILURE) {
            self->forget();
            self->report({}, unavailable(avahi_client_errno(client)));
            self->connectLater();
        }
    }

    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<Impl*>(context);
        if (event == AVAHI_BROWSER_NEW) {
            const ServiceKey key{interface, protocol, name};
            // A peer that advertises without end is not followed past the cap.
            if (self->resolving.contains(key) || self->resolving.size() + self->services.size() >= kMaxServices) return;
            if (AvahiServiceResolver* resolver =
                    avahi_service_resolver_new(self->client, interface, protocol, name, type, domain,
                                               AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), resolved, self)) {
                self->resolving[key] = resolver;
            }
        } else if (event == AVAHI_BROWSER_REMOVE) {
            const ServiceKey key{interface, protocol, name};
            if (auto r = self->resolving.find(key); r != self->resolving.end()) {
                avahi_service_resolver_free(r->second);
                self->resolving.erase(r);
            }
            if (self->services.erase(key) > 0) self->tell();
        } else if (event == AVAHI_BROWSER_FAILURE) {
            self->report(
                {}, std::string("browsing for computers failed: ") + avahi_strerror(avahi_client_errno(self->client)));
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                         const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                         void* context) {
        auto* self = static_cast<Impl*>(context);
        if (name != nullptr) self->resolving.erase({interface, protocol, name});
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr && name != nullptr) {
            self->services[{interface, protocol, name}] = foundAt(interface, name, address, port, txt);
            self->tell();
        }
        avahi_service_resolver_free(resolver);
    }
};

Browser::Browser(Report report) : impl_(std::make_unique<Impl>()) {
    impl_->report = std::move(report);
    impl_->poll = avahi_threaded_poll_new();
    if (impl_->poll == nullptr) {
        impl_->report({}, "mDNS cannot be used here; give the computer with --host");
        return;
    }
    impl_->connect();
    if (impl_->client != nullptr && avahi_client_get_state(impl_->client) != AVAHI_CLIENT_S_RUNNING) {
        impl_->report({}, kNoDaemon);
    }
    avahi_threaded_poll_start(impl_->poll);
}

Browser::~Browser() {
    if (impl_->poll == nullptr) return;
    avahi_threaded_poll_stop(impl_->poll);
    // Freeing the client frees its browser and resolvers; the poll, its timeout.
    if (impl_->client != nullptr) avahi_client_free(impl_->client);
    avahi_threaded_poll_free(impl_->poll);
}

std::optional<Found> discover(std::chrono::milliseconds timeout, std::string& error, const std::string& serverID) {
    Search search;
    search.wanted = serverID;
    if (!browse(search, timeout, error)) return std::nullopt;
    if (!search.found) {
        error = serverID.empty() ? "no computer found on the network; give it with --host"
                                 : "the paired computer was not found on the network; give it with --host";
    }
    return search.found;
}

}  // namespace zivav::tv
