// Instants with fractional seconds, as every record of the program holds them.
// A double of seconds since 1970 keeps sub-microsecond precision for today's dates
// and is exactly what the snapshot JSON carries.
#pragma once

#include <chrono>

namespace zivav {

using Seconds = std::chrono::duration<double>;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Seconds>;

inline double unixSeconds(TimePoint t) {
    return t.time_since_epoch().count();
}
inline TimePoint fromUnixSeconds(double s) {
    return TimePoint(Seconds(s));
}

// Seconds from `earlier` to `later` (negative when `later` comes first).
inline double secondsBetween(TimePoint earlier, TimePoint later) {
    return (later - earlier).count();
}

// The most distant past: earlier than any instant a file or clock reports (year 1).
inline constexpr TimePoint kDistantPast = TimePoint(Seconds(-62135596800.0));
inline constexpr TimePoint kDistantFuture = TimePoint(Seconds(64092211200.0));  // year 4001

// The wall clock, read once per call.
inline TimePoint currentTime() {
    return std::chrono::time_point_cast<Seconds>(std::chrono::system_clock::now());
}

}  // namespace zivav
