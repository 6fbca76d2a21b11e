#include <arpa/inet.h>
#include <dns_sd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <cstdlib>

#include "platform/service_advertiser.hpp"

namespace zivav {
namespace {

class DnsSdAdvertiser final : public ServiceAdvertiser {
public:
    DnsSdAdvertiser(asio::io_context& io, std::function<void(std::string_view)> report)
        : descriptor_(io), report_(std::move(report)) {}

    ~DnsSdAdvertiser() override {
        // The descriptor belongs to the DNS-SD reference, which closes it.
        asio::error_code ignored;
        descriptor_.cancel(ignored);
        descriptor_.release();
        if (ref_ != nullptr) DNSServiceRefDeallocate(ref_);
    }

    DNSServiceErrorType registerService(const std::string& name, const std::string& type, std::uint16_t port,
                                        const TxtRecord& txt) {
        TXTRecordRef record;
        TXTRecordCreate(&record, 0, nullptr);
        for (const auto& [key, value] : txt) {
            TXTRecordSetValue(&record, key.c_str(), static_cast<uint8_t>(std::min<std::size_t>(value.size(), 255)),
                              value.data());
        }
        const DNSServiceErrorType result =
            DNSServiceRegister(&ref_, 0, 0, name.c_str(), type.c_str(), nullptr, nullptr, htons(port),
                               TXTRecordGetLength(&record), TXTRecordGetBytesPtr(&record), &registered, this);
        TXTRecordDeallocate(&record);
        if (result != kDNSServiceErr_NoError) {
            ref_ = nullptr;
            return result;
        }
        descriptor_.assign(DNSServiceRefSockFD(ref_));
        waitForReplies();
        return result;
    }

private:
    static void DNSSD_API registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*,
                                     const char*, const char*, void* context) {
        if (error != kDNSServiceErr_NoError) {
            static_cast<DnsSdAdvertiser*>(context)->report_("Bonjour registration failed: error " +
                                                            std::to_string(error));
        }
    }

    void waitForReplies() {
        descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const asio::error_code& ec) {
            if (ec) return;  // cancelled: the advertiser is going away
            if (DNSServiceProcessResult(ref_) == kDNSServiceErr_NoError) waitForReplies();
        });
    }

    DNSServiceRef ref_ = nullptr;
    asio::posix::stream_descriptor descriptor_;
    std::function<void(std::string_view)> report_;
};

}  // namespace

void ServiceAdvertiser::prepareProcess() { ::setenv("AVAHI_COMPAT_NOWARN", "1", 0); }

std::unique_ptr<ServiceAdvertiser> ServiceAdvertiser::advertise(asio::io_context& io, const std::string& name,
                                                                const std::string& type, std::uint16_t port,
                                                                const TxtRecord& txt,
                                                                std::function<void(std::string_view)> report,
                                                                std::string& error) {
    auto advertiser = std::make_unique<DnsSdAdvertiser>(io, std::move(report));
    const DNSServiceErrorType result = advertiser->registerService(name, type, port, txt);
    if (result != kDNSServiceErr_NoError) {
        error = "DNS-SD error " + std::to_string(result);
        return nullptr;
    }
    return advertiser;
}

}  // namespace zivav
