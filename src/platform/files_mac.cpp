/*
 * On macOS each successful stat carries st_birthtimespec, so only a failed stat yields nullopt;
 * seconds and nanoseconds join into one double.
 */
#include <sys/stat.h>

#include "platform/files.hpp"

namespace zivav {
namespace {
TimePoint fromTimespec(const struct timespec& ts) {
    return fromUnixSeconds(static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9);
}
}  // namespace

std::optional<TimePoint> fileCreationTime(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return fromTimespec(st.st_birthtimespec);
}

}  // namespace zivav
