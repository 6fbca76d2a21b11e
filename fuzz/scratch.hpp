// For the targets whose input is a file: one scratch folder per process, and
// the input written to a file in it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zivav::fuzz {

inline const std::string& scratchFolder() {
    static const std::string folder = [] {
        std::string name = "/tmp/zivav-fuzz-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) ::abort();
        return name;
    }();
    return folder;
}

// Rewrites `path` in place (same inode), so a longer input reads as the file having grown.
inline void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) ::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace zivav::fuzz
