// The program's one logging function: "[time of day] message" to standard error
// and appended to the log file. Any thread; never fails towards its caller.
#pragma once

#include <sys/types.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "model/time.hpp"

namespace zivav {

// Writes one line, built by logLine, to standard error and the log file.
void log(std::string_view message);

// "[" + local time of day + "] " + message + "\n". Control characters in the
// message (C0, C1, bidirectional overrides) and bytes that are not UTF-8 are
// written as escapes ("\n", "\x1b", "\u009b", "\u202e"), so text from the
// network can never forge a line, drive a terminal or reorder what is shown.
// A message over 2000 bytes is cut between characters and ends in "…".
std::string logLine(std::string_view message, TimePoint at);

// Where a component sends its log lines; the program passes `log`, tests a recorder.
using Logger = std::function<void(std::string_view message)>;

// The open log file. One instance for the program, made on the first `log`
// call; tests make their own.
class LogFile {
  public:
    // The folder is created (mode 0700). Without a usable file, appends do
    // nothing. The file never grows past 5,000,000 bytes: at start, or when a
    // line would take it past that, it becomes "<path>.1" (replacing the one
    // there) and a new file is started.
    explicit LogFile(const std::string& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends whole lines: lines from different threads never interleave.
    void append(std::string_view line);

  private:
    void open();

    std::mutex lock_;
    std::string path_;
    int fd_ = -1;
    off_t size_ = 0;
};

}  // namespace zivav
