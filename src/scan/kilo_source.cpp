// Kilo CLI as a source: a fork of OpenCode that keeps OpenCode's tables in
// $XDG_DATA_HOME/kilo/kilo.db (or $KILO_DB), its subagents as child sessions,
// and runs OpenCode's plugins, so it is OpenCode's source pointed there.
#include "scan/opencode_store.hpp"
#include "scan/sources.hpp"

namespace zivav {

const ToolHooks kKiloHooks{AgentSource::kilo,
                           kOpenCodePluginEvents,
                           {},
                           kOpenCodePluginRegistered,
                           "// Save as ~/.config/kilo/plugin/zivav-areri.js (zivav-areri must be on the PATH):\n",
                           "",
                           false,
                           kOpenCodePlugin};

std::unique_ptr<SessionSource> makeKiloSource(const AgentFolders& folders) {
    return makeOpenCodeStoreSource(kKiloStore, folders.dataHome, folders.kiloDb);
}

}  // namespace zivav
