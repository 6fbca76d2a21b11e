#include "link/uuid.hpp"

#include <cstdio>
#include <random>

#include "link/crypto.hpp"

namespace zivav {

std::string randomUUID() {
    // An identifier, not a key: should the secure source fail, the system's
    // non-deterministic generator still gives a unique one.
    Bytes b = randomBytes(16).value_or(Bytes{});
    if (b.size() != 16) {
        std::random_device device;
        b.resize(16);
        for (auto& byte : b) byte = static_cast<std::uint8_t>(device());
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace zivav
