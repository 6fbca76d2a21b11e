// Starts a pairing store on arbitrary bytes as its file: whatever it read, a
// second start must read the same pairings back.
#include <cstdlib>

#include "scratch.hpp"
#include "server/pairing_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zivav;
    static const std::string path = fuzz::scratchFolder() + "/pairings.json";
    fuzz::writeFile(path, data, size);
    auto quiet = [](std::string_view) {};
    std::string serverID;
    std::vector<PairedTV> tvs;
    {
        PairingStore store(path, quiet);
        if (store.refusal() || !store.problem().empty()) std::abort();
        serverID = store.serverID();
        tvs = store.tvs();
    }
    PairingStore again(path, quiet);
    if (again.serverID() != serverID || again.tvs().size() != tvs.size()) std::abort();
    return 0;
}
