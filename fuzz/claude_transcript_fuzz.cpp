// Reads arbitrary bytes as a Claude Code transcript, in full and as a file
// that grew: the first byte picks where the earlier version of the file
// ended. Following the growth must give what a full read gives.
#include <cstdlib>

#include "scan/claude_transcript.hpp"
#include "scratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zivav;
    if (size == 0) return 0;
    static const std::string path = fuzz::scratchFolder() + "/7f3c.jsonl";
    ClaudeTail tail;
    const bool followed = fuzz::writeGrowing(path, data, size, tail, claudeFact);
    if (followed && foldClaudeTail(tail, path) != parseClaudeTranscript(path)) std::abort();
    return 0;
}
