/*
 * Implements ServiceAdvertiser on the dns_sd.h API, keeping one registration alive on an asio
 * io_context. registerService stores what to advertise and registerAs registers it, then waits on
 * the reference's socket through a stream_descriptor; each readable event runs
 * DNSServiceProcessResult, which calls `registered`. That callback only reports a rename or sets
 * conflict_ or lost_; the wait handler acts on them afterwards, registering again under "name (n)"
 * after a conflict, or closing the reference and retrying every kRetry once the responder is gone.
 * Every handler runs on the io_context's thread and returns at once when its wait was cancelled.
 */
#include <arpa/inet.h>
#include <dns_sd.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/service_advertiser.hpp"

namespace zivav {
namespace {

// What went wrong, in words: users never see DNS-SD's error numbers.
std::string describe(DNSServiceErrorType error) {
    switch (error) {
        // Avahi's compatibility layer answers Unknown when its daemon cannot be reached.
        case kDNSServiceErr_Unknown:
        case -65563:  // kDNSServiceErr_ServiceNotRunning, which Avahi's header lacks
            return "no mDNS responder running (start avahi-daemon)";
        case kDNSServiceErr_NameConflict:
            return "the name is taken";
        case kDNSServiceErr_BadParam:
        case kDNSServiceErr_BadFlags:
            return "the service name or type is not valid";
        case kDNSServiceErr_NoMemory:
            return "out of memory";
        case kDNSServiceErr_Unsupported:
            return "not supported by this mDNS responder";
        default:
            return "the mDNS responder refused the registration";
    }
}

class DnsSdAdvertiser final : public ServiceAdvertiser {
  public:
    // The descriptor and the timer are bound to `io`, so their handlers run on that context's
    // thread.
    DnsSdAdvertiser(asio::io_context& io, std::function<void(std::string_view)> report)
        : descriptor_(io), retry_(io), report_(std::move(report)) {}

    // The descriptor belongs to the DNS-SD reference, which closes it.
    ~DnsSdAdvertiser() override { closeReference(); }

    DNSServiceErrorType registerService(const std::string& name, const std::string& type, std::uint16_t port,
                                        const TxtRecord& txt, std::uint32_t interfaceIndex) {
        // Kept so the service can be registered again after a conflict or a lost responder; name_
        // stays the base for numbered names.
        interface_ = interfaceIndex;
        name_ = name;
        type_ = type;
        port_ = port;
        txt_ = txt;
        // Avahi tells a conflict with a service of this machine at once.
        return untilFree(registerAs(name));
    }

  private:
    // A name taken on the network: Bonjour renames the service itself ("devbox
    // (2)") and says so in the callback; Avahi's compatibility layer reports a
    // conflict instead, and the next name is chosen here the same way.
    DNSServiceErrorType registerAs(const std::string& name) {
        current_ = name;
        TXTRecordRef record;
        TXTRecordCreate(&record, 0, nullptr);
        for (const auto& [key, value] : txt_) {
            // A value longer than 255 bytes is cut to 255, the most its one-byte length can hold:
            // 300 bytes keep the first 255.
            TXTRecordSetValue(&record, key.c_str(), static_cast<uint8_t>(std::min<std::size_t>(value.size(), 255)),
                              value.data());
        }
        // `this` as context lets the static callback reach this object; null domain and host mean
        // the defaults, and the port goes in network byte order.
        const DNSServiceErrorType result =
            DNSServiceRegister(&ref_, 0, interface_, name.c_str(), type_.c_str(), nullptr, nullptr, htons(port_),
                               TXTRecordGetLength(&record), TXTRecordGetBytesPtr(&record), &registered, this);
        TXTRecordDeallocate(&record);
        if (result != kDNSServiceErr_NoError) {
            // A failed call leaves no usable reference; cleared so closeReference does not
            // deallocate it.
            ref_ = nullptr;
            return result;
        }
        // Waiting starts only after a successful registration, on the socket the reference owns.
        descriptor_.assign(DNSServiceRefSockFD(ref_));
        waitForReplies();
        return result;
    }

    // Runs inside DNSServiceProcessResult, within the wait handler, so it must not close the
    // reference; it leaves flags for that handler instead.
    static void DNSSD_API registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                                     const char*, const char*, void* context) {
        auto* self = static_cast<DnsSdAdvertiser*>(context);
        // Success under a name other than the one asked for means the responder renamed the
        // service; current_ follows so retries and messages use it.
        if (error == kDNSServiceErr_NoError && name != nullptr && self->current_ != name) {
            // Reported before current_ changes, so the message names both the old and the new
            // name.
            self->reportRenamed(name);
            self->current_ = name;
        } else if (error == kDNSServiceErr_NameConflict) {
            self->conflict_ = true;  // registered again once this callback has returned
        } else if (error != kDNSServiceErr_NoError) {
            self->report_("Bonjour registration failed: " + describe(error) + "; trying again every " +
                          std::to_string(kRetry.count()) + " s");
            self->lost_ = true;
        }
    }

    void waitForReplies() {
        // One wait per readable event; the handler rearms it by calling waitForReplies again
        // unless the registration is being replaced.
        descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const asio::error_code& ec) {
            if (ec) return;  // cancelled: the advertiser is going away
            // A failure here means the link to the responder broke.
            if (DNSServiceProcessResult(ref_) != kDNSServiceErr_NoError) lost_ = true;
            if (lost_) {
                // The responder went (avahi-daemon restarted, as an upgrade
                // does): TVs could no longer find this computer until it is back.
                closeReference();
                return retryLater();
            }
            if (!conflict_) return waitForReplies();
            conflict_ = false;
            closeReference();
            // Passing NameConflict makes untilFree try the next numbered name straight away.
            const DNSServiceErrorType error = untilFree(kDNSServiceErr_NameConflict);
            // On this path a failure is only reported; no retry is scheduled.
            if (error != kDNSServiceErr_NoError) report_("Bonjour registration failed: " + describe(error));
        });
    }

    void retryLater() {
        // Cleared first so a later loss is seen afresh.
        lost_ = false;
        retry_.expires_after(kRetry);
        retry_.async_wait([this](const asio::error_code& ec) {
            if (ec) return;  // cancelled: the advertiser is going away
            // Tries current_, the last name in use, so a rename is kept; a conflict goes on
            // counting from attempt_.
            const DNSServiceErrorType error = untilFree(registerAs(current_));
            // Any failure schedules another try kRetry later, without limit.
            if (error != kDNSServiceErr_NoError) return retryLater();
            report_("Bonjour: advertising as \"" + current_ + "\" again");
        });
    }

    // While the name tried is taken, the next one: "name (2)", "name (3)" …
    DNSServiceErrorType untilFree(DNSServiceErrorType result) {
        // attempt_ is never reset, so numbering goes on across conflicts: from 1 the first
        // conflict tries "devbox (2)", then "devbox (3)", and once attempt_ reaches 100 the
        // conflict is returned. name_ is the base, so names never nest.
        while (result == kDNSServiceErr_NameConflict && attempt_ < kMaxAttempts) {
            const std::string next = name_ + " (" + std::to_string(++attempt_) + ")";
            reportRenamed(next);
            result = registerAs(next);
        }
        return result;
    }

    void reportRenamed(const std::string& to) {
        report_("Bonjour: \"" + current_ + "\" is taken on the network; advertising as \"" + to + "\"");
    }

    static constexpr int kMaxAttempts = 100;
    static constexpr std::chrono::seconds kRetry{10};

    void closeReference() {
        asio::error_code ignored;
        descriptor_.cancel(ignored);
        descriptor_.release();
        if (ref_ != nullptr) DNSServiceRefDeallocate(ref_);
        ref_ = nullptr;
    }

    std::string name_, type_, current_;
    std::uint16_t port_ = 0;
    std::uint32_t interface_ = 0;  // 0: every interface
    TxtRecord txt_;
    // Set by the callback, then acted on and cleared by the wait handler.
    bool conflict_ = false;
    bool lost_ = false;  // the responder dropped the registration
    // Number in the last name tried; 1 stands for the plain name.
    int attempt_ = 1;
    // Null whenever no registration is open.
    DNSServiceRef ref_ = nullptr;
    asio::posix::stream_descriptor descriptor_;
    asio::steady_timer retry_;
    std::function<void(std::string_view)> report_;
};

}  // namespace

// Overwrite flag 0: a value the user already set is kept.
void ServiceAdvertiser::prepareProcess() {
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
}

std::unique_ptr<ServiceAdvertiser> ServiceAdvertiser::advertise(asio::io_context& io, const std::string& name,
                                                                const std::string& type, std::uint16_t port,
                                                                const TxtRecord& txt,
                                                                std::function<void(std::string_view)> report,
                                                                std::string& error, std::uint32_t interfaceIndex) {
    // Registered before returning, so a first failure reaches the caller through `error` rather
    // than `report`.
    auto advertiser = std::make_unique<DnsSdAdvertiser>(io, std::move(report));
    const DNSServiceErrorType result = advertiser->registerService(name, type, port, txt, interfaceIndex);
    // Only a failure that numbered retries could not get past arrives here, and the advertiser is
    // then dropped.
    if (result != kDNSServiceErr_NoError) {
        error = describe(result);
        return nullptr;
    }
    return advertiser;
}

// `address` is read as IPv6 first, then IPv4; text that is neither gives 0.
std::uint32_t ServiceAdvertiser::interfaceOf(const std::string& address) {
    in6_addr wanted6{};
    in_addr wanted4{};
    const bool v6 = ::inet_pton(AF_INET6, address.c_str(), &wanted6) == 1;
    if (!v6 && ::inet_pton(AF_INET, address.c_str(), &wanted4) != 1) return 0;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return 0;
    std::uint32_t index = 0;
    // Stops at the first interface holding the address; entries without one are skipped. An IPv4
    // address held by en0 gives en0's index.
    for (const ifaddrs* i = all; i != nullptr && index == 0; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        const bool same = v6 ? i->ifa_addr->sa_family == AF_INET6 &&
                                   std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, &wanted6,
                                               sizeof wanted6) == 0
                             : i->ifa_addr->sa_family == AF_INET &&
                                   reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == wanted4.s_addr;
        // if_nametoindex gives 0 for an unknown name, which keeps the search going.
        if (same) index = ::if_nametoindex(i->ifa_name);
    }
    ::freeifaddrs(all);
    return index;
}

}  // namespace zivav
