// Reads arbitrary bytes as a Codex rollout (its first record and its tail), in
// full and as a file that grew: the first byte picks where the earlier
// version of the file ended. Following the growth must give what a full read
// gives.
#include <cstdlib>

#include "scan/codex_rollout.hpp"
#include "scan/incremental_tail.hpp"
#include "scratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zivav;
    if (size == 0) return 0;
    static const std::string path = fuzz::scratchFolder() + "/rollout-2026-07-25T12-18-30-019b.jsonl";
    IncrementalTail<CodexFact> tail;
    if (!fuzz::writeGrowing(path, data, size, tail, codexFact)) return 0;
    CodexMeta meta, again;
    if (foldCodexTail(tail, path, again) != parseCodexRollout(path, meta)) std::abort();
    return 0;
}
