// The facts of a session file's tail window, kept between scans so that a
// file that only grew is read from where the last read stopped, with the
// window applied exactly as a full read applies it: a record that leaves the
// window stops counting, and the record cut by the window's edge is dropped.
// A file that shrank, was replaced or cannot be followed is read afresh.
// `anchorsWindow(fact)`, found by argument-dependent lookup, tells the facts
// without which a window says nothing about its session (a message, say).
// One thread at a time per file.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "scan/file_walk.hpp"
#include "scan/json_lines.hpp"

namespace zivav {

template <typename Fact, typename Memo = std::monostate>
class IncrementalTail {
  public:
    // Brings the window up to the file as `stamp` describes it, with
    // `extract(record, fact)` making each record's fact. False when the
    // window holds no fact to fold from (or the file cannot be read): the
    // caller then reads the file in full, which also widens a window that
    // holds no record that anchors it.
    template <typename Extract>
    bool update(const std::string& path, const FileStamp& stamp, Extract&& extract) {
        const std::uint64_t size = stamp.size;
        const std::uint64_t offset = size > kTailBytes ? size - kTailBytes : 0;
        Fact fact;
        auto visit = [&](std::uint64_t start, simdjson::dom::object record) {
            if (!extract(record, fact)) return;
            records_.emplace_back(start, fact);
            if (anchorsWindow(fact)) ++anchors_;
        };
        trailing_.reset();
        auto trailing = [&](simdjson::dom::object record) {
            if (extract(record, fact)) trailing_ = fact;
        };
        std::optional<std::uint64_t> consumed;
        const ReadOnlyFile file(path);  // opened once: this runs every second for each live file
        // Only a file that grew (same inode, larger size, the bytes before the
        // last read's end unchanged) is read from where that read stopped, and
        // only while that point is still inside the window.
        if (valid_ && stamp.inode == inode_ && size > size_ && end_ >= offset && bytesBefore(file, end_) == endBytes_) {
            consumed = readLinesFrom(file, end_, size, false, visit, trailing);
        } else {
            records_.clear();
            anchors_ = 0;
            memo_ = Memo{};
            consumed = readLinesFrom(file, offset, size, offset > 0, visit, trailing);
            // A window without a line feed has no line start to follow from.
            if (consumed && offset > 0 && *consumed == offset) consumed.reset();
        }
        valid_ = consumed.has_value();
        if (!valid_) {
            records_.clear();
            anchors_ = 0;
            return false;
        }
        end_ = *consumed;
        size_ = size;
        inode_ = stamp.inode;
        endBytes_ = bytesBefore(file, end_);
        while (!records_.empty() && offset > 0 && records_.front().first <= offset) {
            if (anchorsWindow(records_.front().second)) --anchors_;
            records_.pop_front();
        }
        return anchors_ > 0 || (trailing_ && anchorsWindow(*trailing_));
    }

    // The window's facts in file order, then the unfinished last line's.
    template <typename Apply>
    void forEach(Apply&& apply) const {
        for (const auto& [start, fact] : records_) apply(fact);
        if (trailing_) apply(*trailing_);
    }

    // What the caller keeps about this file (its birth time, say): held while
    // the file only grows, cleared whenever it is read afresh.
    Memo& memo() { return memo_; }

  private:
    bool valid_ = false;
    std::uint64_t inode_ = 0;
    std::uint64_t size_ = 0;  // the file's size at the last update
    std::uint64_t end_ = 0;   // just past the last line feed read
    std::string endBytes_;
    std::deque<std::pair<std::uint64_t, Fact>> records_;  // start offset, fact
    std::size_t anchors_ = 0;                             // facts in records_ that anchor the window
    std::optional<Fact> trailing_;
    Memo memo_{};
};

}  // namespace zivav
