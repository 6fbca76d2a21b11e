/*
 * Picks the name people see on Linux: the PRETTY_HOSTNAME value in /etc/machine-info first, then
 * gethostname, then the fixed fallback "Mac".
 */
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/host_name.hpp"

namespace zivav {
namespace {

// The value of PRETTY_HOSTNAME in a machine-info file (shell-style, maybe quoted).
std::string prettyHostName(const char* path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
        if (!line.starts_with(kKey)) continue;
        std::string value = line.substr(kKey.size());
        // One pair of matching quotes, single or double, is stripped: 'My "Box"' becomes My "Box",
        // while a lone or mismatched quote stays.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

}  // namespace

std::string computerName() {
    if (std::string pretty = prettyHostName("/etc/machine-info"); !pretty.empty()) return pretty;
    char host[256] = {};
    // One byte is held back from gethostname, so a truncated name still ends at the zeroed last
    // byte.
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
    return "Mac";
}

}  // namespace zivav
