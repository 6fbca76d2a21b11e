/*
 * Wires the scanner, the tick and the needs-you episodes into one pipeline: the tick scans through
 * the scanner, and its observer passes each snapshot to the episodes. The command runs for each
 * agent that starts needing the user, then the listener hears the change.
 */
#include "tick/agent_core.hpp"

namespace zivav {

AgentCore::AgentCore(CoreOptions options, RefreshTick::Publish publish)
    : log_(options.log),
      scanner_(std::move(options.folders), options.discovery, Seconds(300), options.maxWatches),
      tick_([this](TimePoint now) { return scanner_.scan(now); }, std::move(publish), log_) {
    setCommand(options.onNeedsYou);
    tick_.setObserver([this](const TavroSnapshot& snapshot, TimePoint now) {
        const NeedsYouChange change = episodes_.update(snapshot, now);
        if (change.empty()) return;
        // A burst of two or more starts runs the command once with a combined agent; a burst of
        // one, or no burst, runs it once per agent.
        if (command_ && change.burst && change.started.size() > 1) {
            // As the notifications fold them: one run for all.
            command_->run(burstAgent(change.started), change.started.size());
        } else if (command_) {
            for (const NeedsYouAgent& agent : change.started) command_->run(agent);
        }
        if (listener_) listener_(change, snapshot, now);
    });
}

StateCounts AgentCore::refresh(TimePoint now, bool forEvent) {
    return tick_.run(now, forEvent);
}

void AgentCore::setCommand(const std::optional<std::string>& command) {
    // An empty command string counts as no command.
    command_ = command && !command->empty() ? std::make_unique<NeedsYouCommand>(*command, log_) : nullptr;
}

}  // namespace zivav
