// Reading signed 64-bit integers from nlohmann::json values exactly.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace zivav {

// The value as a signed 64-bit integer; nullopt for any other type, a fraction,
// or a number out of range (nlohmann counts unsigned numbers as integers too,
// so the unsigned case is checked first).
inline std::optional<std::int64_t> exactInt64(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace zivav
