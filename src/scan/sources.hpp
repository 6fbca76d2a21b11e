// The agent tools this program reads, each one source in a file of its own
// (claude_source.cpp, codex_source.cpp, …) beside its reader.
#pragma once

#include <memory>

#include "scan/session_source.hpp"

namespace zivav {

// Claude Code: ~/.claude/projects transcripts, their subagents, its live
// status records and the sessions the desktop app keeps open.
std::unique_ptr<SessionSource> makeClaudeCodeSource(const AgentFolders& folders);
// Codex: ~/.codex/sessions rollouts.
std::unique_ptr<SessionSource> makeCodexSource(const AgentFolders& folders);
// Gemini CLI: <gemini>/tmp/<project>/chats.
std::unique_ptr<SessionSource> makeGeminiSource(const AgentFolders& folders);
// Copilot CLI: <copilot>/session-state/<session>/events.jsonl.
std::unique_ptr<SessionSource> makeCopilotSource(const AgentFolders& folders);
// OpenCode: its SQLite databases.
std::unique_ptr<SessionSource> makeOpenCodeSource(const AgentFolders& folders);
// pi: <pi sessions>/--<cwd>--/*.jsonl.
std::unique_ptr<SessionSource> makePiSource(const AgentFolders& folders);
// Qwen Code: <qwen>/projects/<cwd slug>/chats/*.jsonl.
std::unique_ptr<SessionSource> makeQwenSource(const AgentFolders& folders);
// Kilo CLI: OpenCode's store under its own name.
std::unique_ptr<SessionSource> makeKiloSource(const AgentFolders& folders);

}  // namespace zivav
