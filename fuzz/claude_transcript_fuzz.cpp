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
    const std::size_t grownFrom = data[0] * (size - 1) / 255;
    ++data;
    --size;
    ClaudeTail tail;
    fuzz::writeFile(path, data, grownFrom);
    if (auto stamp = fileStamp(path)) tail.update(path, *stamp, claudeFact);
    fuzz::writeFile(path, data, size);
    const auto full = parseClaudeTranscript(path);
    auto stamp = fileStamp(path);
    if (stamp && tail.update(path, *stamp, claudeFact) && foldClaudeTail(tail, path) != full) std::abort();
    return 0;
}
