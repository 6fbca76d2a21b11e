/*
 * Asks the System Configuration store for the computer name, converts it to UTF-8, and falls back
 * to "Mac".
 */
#include <SystemConfiguration/SystemConfiguration.h>

#include "platform/host_name.hpp"

namespace zivav {

std::string computerName() {
    std::string name;
    if (CFStringRef cf = SCDynamicStoreCopyComputerName(nullptr, nullptr)) {
        char buffer[512];
        // A name that does not fit 512 bytes fails conversion and leaves name empty.
        if (CFStringGetCString(cf, buffer, sizeof buffer, kCFStringEncodingUTF8)) name = buffer;
        CFRelease(cf);
    }
    return name.empty() ? "Mac" : name;
}

}  // namespace zivav
