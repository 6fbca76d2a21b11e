#include "platform/file_events.hpp"

namespace zivav {

// No FSEvents implementation yet: the scanner walks.
std::unique_ptr<FileEvents> watchFolders(const std::vector<std::string>&, std::size_t) {
    return nullptr;
}

}  // namespace zivav
