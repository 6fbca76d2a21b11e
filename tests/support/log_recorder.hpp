// Test support: the log lines a component wrote, from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.hpp"

namespace zivav::testing {

struct LogRecorder {
    std::mutex m;
    std::vector<std::string> lines;

    Logger logger() {
        return [this](std::string_view line) {
            std::lock_guard g(m);
            lines.emplace_back(line);
        };
    }
    // A line that is exactly `line`.
    bool has(const std::string& line) {
        std::lock_guard g(m);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // A line that holds `part`, waiting up to `limit` for it.
    bool waitFor(const std::string& part, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard g(m);
                if (std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(part) != std::string::npos; })) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

}  // namespace zivav::testing
