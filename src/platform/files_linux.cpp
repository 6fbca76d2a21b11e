/*
 * Linux birth times come from statx, which fills in stx_btime only when the file system records
 * one; the mask check turns its absence into nullopt.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files.hpp"

namespace zivav {
namespace {
TimePoint fromTimestamp(const struct statx_timestamp& ts) {
    return fromUnixSeconds(static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9);
}
}  // namespace

std::optional<TimePoint> fileCreationTime(const std::string& path) {
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st) != 0) return std::nullopt;
    if ((st.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    return fromTimestamp(st.stx_btime);
}

}  // namespace zivav
