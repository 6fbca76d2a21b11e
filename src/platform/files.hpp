// File-system facts the scanner needs beyond what <filesystem> offers.
// Every call may come from any thread; failures narrow to nullopt, never throw.
#pragma once

#include <optional>
#include <string>

#include "model/time.hpp"

namespace zivav {

// Birth time where the file system records one; nullopt otherwise or on error.
std::optional<TimePoint> fileCreationTime(const std::string& path);

// Content-modification time (following symbolic links); nullopt on error.
std::optional<TimePoint> fileModificationTime(const std::string& path);

}  // namespace zivav
