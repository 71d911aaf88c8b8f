/*
 * Reads whole files, file status and folder listings for tests, and reports a path it cannot open
 * as no content, a zeroed status or an empty list instead of throwing.
 */
#include "tests/support/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace tarvelin::testing {

FileContent readFile(const std::string& path) {
    // Read in large pieces: tests compare many MiB, and stream iterators crawl in a
    // sanitizer build.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    // O_NONBLOCK keeps open from hanging on a FIFO, which is then turned away here as not a
    // regular file.
    struct stat info {};
    std::string content;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The spare byte lets the end be found without growing: a 10-byte file fills 10 of 11, and the
    // next read gives 0.
    content.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t size = 0;
    for (;;) {
        if (size == content.size()) {
            content.resize(content.size() * 2);
        }
        const ssize_t got = ::read(fd, content.data() + size, content.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    content.resize(size);
    return content;
}

struct stat statusOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

std::vector<std::string> listNames(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tarvelin::testing
