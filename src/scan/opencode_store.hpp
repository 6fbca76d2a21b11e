// What OpenCode and its fork Kilo CLI share as sources: the same store
// (read by opencode_db) and the same plugin interface, whose plugin tells
// `zivav-areri hook TOOL EVENT` what neither writes to its database.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "scan/hook_events.hpp"
#include "scan/opencode_db.hpp"
#include "scan/session_source.hpp"

namespace zivav {

// A source of the store's databases below `dataHome` (`moved`: the tool's
// variable that moves its database, "" when unset). An open step counts only
// while a process named like the store's stem runs in the session's folder.
std::unique_ptr<SessionSource> makeOpenCodeStoreSource(const OpenCodeStore& store, std::string dataHome,
                                                       std::string moved);

// Permission prompts live in memory; plugins hear them on the tool's bus. The
// plugin names each event with what it needs to tell apart.
inline constexpr HookEventRule kOpenCodePluginEvents[] = {
    {"permission.asked", LiveStatus::waiting},       {"permission.replied.once", LiveStatus::busy},
    {"permission.replied.always", LiveStatus::busy}, {"permission.replied.reject", LiveStatus::idle},
    {"session.status.busy", LiveStatus::busy},       {"session.status.retry", LiveStatus::busy},
    {"session.status.idle", LiveStatus::idle},       {"session.idle", LiveStatus::idle},
    {"session.deleted", std::nullopt, true}};
inline constexpr std::string_view kOpenCodePluginRegistered[] = {"permission.asked", "permission.replied",
                                                                 "session.status", "session.idle", "session.deleted"};

// `hook --print` puts the tool's name in place of @TOOL@.
inline constexpr std::string_view kOpenCodePlugin =
    R"(// zivav-areri: tells zivav-areri when @TOOL@ asks for a permission, and
// when a session works or rests (it writes neither to its database).
import { spawn } from "node:child_process";

const names = {
  "permission.asked": () => "permission.asked",
  "permission.replied": (p) => `permission.replied.${p.reply}`,
  "session.status": (p) => `session.status.${p.status?.type}`,
  "session.idle": () => "session.idle",
  "session.deleted": () => "session.deleted",
};

// One event at a time: a later event's record must not be overwritten by an earlier one's.
let queue = Promise.resolve();
const tell = (name, payload) => new Promise((done) => {
  const hook = spawn("zivav-areri", ["hook", "@TOOL@", name], { stdio: ["pipe", "ignore", "ignore"] });
  hook.on("error", done);
  hook.on("close", done);
  hook.stdin.on("error", () => {});
  hook.stdin.end(JSON.stringify(payload));
});

export const ZivavAreri = async ({ directory }) => ({
  event: async ({ event }) => {
    const p = event.properties ?? {};
    const name = names[event.type]?.(p);
    const session = p.sessionID ?? p.info?.id;
    if (!name || !session) return;
    queue = queue.then(() => tell(name, { session_id: session, cwd: directory }));
  },
});
)";

}  // namespace zivav
