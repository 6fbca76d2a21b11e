// Follows a JSON-lines file that its tool only appends to, keeping a folded
// state of every record so far: a file that grew is read from where the last
// read stopped. A file that was replaced, cut, rewritten in place (it did not
// grow, or the bytes before the last read's end changed) is read afresh.
// `State` has `feed(simdjson::dom::object)`. One thread at a time per file.
#pragma once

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
        std::optional<std::uint64_t> consumed;
        if (valid_ && stamp.inode == inode_ && stamp.size > size_ && bytesBefore(file, end_) == endBytes_) {
            consumed = readLinesFrom(file, end_, stamp.size, false, feed, trailing);
        } else {
            state_ = State{};
            consumed = readLinesFrom(file, 0, stamp.size, false, feed, trailing);
        }
        valid_ = consumed.has_value();
        if (!valid_) {
            state_ = State{};
            trailing_.reset();
            return false;
        }
        end_ = *consumed;
        size_ = stamp.size;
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
    std::uint64_t end_ = 0;
    std::string endBytes_;
    State state_;
    std::optional<State> trailing_;
};

}  // namespace zivav
