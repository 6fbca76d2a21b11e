// Follows a JSON-lines file that its tool only appends to, keeping a folded
// state of every record so far: a file that grew is read from where the last
// read stopped. A file that was replaced, cut, rewritten in place (it did not
// grow, or the bytes before the last read's end changed) is read afresh.
// Whatever its size, a read holds at most kMaxTailBytes: a larger file is
// folded from its first line and the lines of its last kMaxTailBytes, and a
// line longer than that is skipped, once, however long it keeps growing.
// `State` has `feed(simdjson::dom::object)`. One thread at a time per file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "scan/file_walk.hpp"
#include "scan/json_lines.hpp"

namespace zivav {

template <typename State>
class AppendFollower {
  public:
    // Brings the state up to the file as `stamp` describes it. False when the
    // file cannot be read (the state is then empty).
    bool update(const std::string& path, const FileStamp& stamp) {
        const ReadOnlyFile file(path);
        auto feed = [this](std::uint64_t, simdjson::dom::object record) { state_.feed(record); };
        trailing_.reset();
        auto trailing = [this](simdjson::dom::object record) {
            // An unfinished last line counts while it is one, without entering the kept state.
            trailing_ = state_;
            trailing_->feed(record);
        };
        const std::uint64_t size = stamp.size;
        if (!(valid_ && stamp.inode == inode_ && size > size_ && bytesBefore(file, end_) == endBytes_)) {
            state_ = State{};
            end_ = scanned_ = 0;
            // The first line says what the file is (a session's metadata): it is
            // folded first even when the window starts far past it.
            if (size > kMaxTailBytes) {
                readFirstRecord(path, kTailBytes, [this](simdjson::dom::object record) { state_.feed(record); });
            }
        }
        // Past `scanned_` begins what was not read yet; between `end_` and it lies a
        // line too long to keep, which is skipped up to its line feed.
        std::uint64_t from = std::max(end_, scanned_);
        bool insideLine = from > end_;
        if (size - from > kMaxTailBytes) {
            from = size - kMaxTailBytes;
            insideLine = true;
        }
        const auto consumed = readLinesFrom(file, from, size, insideLine, feed, trailing);
        valid_ = consumed.has_value();
        if (!valid_) {
            state_ = State{};
            trailing_.reset();
            return false;
        }
        if (insideLine && *consumed == from) {
            if (end_ == 0) end_ = from;  // read afresh: a point inside the line serves to tell a rewrite
            scanned_ = size;
        } else {
            end_ = scanned_ = *consumed;
        }
        size_ = size;
        inode_ = stamp.inode;
        endBytes_ = bytesBefore(file, end_);
        return true;
    }

    // Every complete record's fold, with the unfinished last line's if it parses.
    const State& state() const { return trailing_ ? *trailing_ : state_; }

  private:
    bool valid_ = false;
    std::uint64_t inode_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t end_ = 0;      // just past the last line feed read
    std::uint64_t scanned_ = 0;  // how far the file was read
    std::string endBytes_;
    State state_;
    std::optional<State> trailing_;
};

}  // namespace zivav
