// Reads arbitrary bytes as a Claude Code live-status record.
#include <cstdlib>
#include <string_view>

#include "scan/live_status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = zivav::parseLiveStatusRecord(std::string_view(reinterpret_cast<const char*>(data), size));
    if (record && (record->pid <= 0 || record->sessionId.empty() || record->procStart.empty())) std::abort();
    return 0;
}
