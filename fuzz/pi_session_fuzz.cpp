// Reads arbitrary bytes as a pi session file, in full and as a file that grew: the
// first byte picks where the earlier version ended. Following the growth must
// give what a full read gives.
#include <cstdlib>

#include "scan/pi_session.hpp"
#include "scratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zivav;
    if (size == 0) return 0;
    static const std::string path = fuzz::scratchFolder() + "/session.jsonl";
    PiFollower follower;
    if (!fuzz::writeGrowing(path, data, size, follower)) return 0;
    if (follower.state().session(path) != parsePiSession(path)) std::abort();
    return 0;
}
