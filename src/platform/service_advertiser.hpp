// Advertises a TCP service over Bonjour (DNS-SD) through the dns_sd.h API: the
// system's on macOS, Avahi's compatibility library on Linux.
// Create, use and destroy it on the thread that runs `io`.
#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zivav {

class ServiceAdvertiser {
  public:
    using TxtRecord = std::vector<std::pair<std::string, std::string>>;

    // Registers `name` with `type` in the default domain, on the network
    // interface `interfaceIndex` alone (0: on every one). Nullptr, with
    // `error` describing why, when the DNS-SD service cannot be reached;
    // later errors (a name conflict) go to `report`.
    static std::unique_ptr<ServiceAdvertiser> advertise(asio::io_context& io, const std::string& name,
                                                        const std::string& type, std::uint16_t port,
                                                        const TxtRecord& txt,
                                                        std::function<void(std::string_view)> report,
                                                        std::string& error, std::uint32_t interfaceIndex = 0);
    // The index of the network interface that holds `address`; 0 when none does.
    static std::uint32_t interfaceOf(const std::string& address);
    virtual ~ServiceAdvertiser() = default;

    // Once per process, before other threads start and before any dns_sd.h
    // call (advertising or browsing): quiets Avahi's compatibility layer,
    // which otherwise warns on every use.
    static void prepareProcess();

  protected:
    ServiceAdvertiser() = default;
};

}  // namespace zivav
