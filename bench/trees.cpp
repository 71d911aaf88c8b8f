/*
 * Writes, reads, copies, compares and removes files through POSIX descriptors and std::filesystem,
 * reporting failures as exceptions. Listing gives bare names of one folder level, which the
 * copying, comparing and summing code joins to a folder with a slash, so one list can serve
 * several folders holding the same names. Descriptors are opened close-on-exec, so programs
 * started by this process do not inherit them.
 */
#include "bench/trees.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelin::bench {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Opens `path` for reading.
int openForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open", path);
    }
    return fd;
}

} // namespace

FileWriter::FileWriter(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    // Throwing here means the destructor never runs, so it only ever closes a descriptor that was
    // opened.
    if (fd_ < 0) {
        fail("cannot create", path);
    }
}

FileWriter::~FileWriter() {
    ::close(fd_);
}

void FileWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
        if (put < 0) {
            fail("cannot write", path_);
        }
        // The system may take fewer bytes than offered: if 4 of 10 are written, the next round
        // offers the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

void writeFile(const std::string& path, std::string_view bytes) {
    // The temporary writer dies at the end of this statement, so the file is closed before the
    // function returns, also when the write throws.
    FileWriter(path).write(bytes);
}

std::string readFile(const std::string& path) {
    const int fd = openForReading(path);
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            ::close(fd);
            fail("cannot read", path);
        }
        // Zero bytes mean the end of the file; a short read does not, so the loop goes on after
        // one.
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

std::vector<std::string> listFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory iteration has no specified order; sorting makes it repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

void copyTree(const std::string& from, const std::string& to) {
    makeFolders(to);
    for (const std::string& name : listFiles(from)) {
        const int in = openForReading(from + "/" + name);
        struct stat info {};
        ::fstat(in, &info);
        const std::string target = to + "/" + name;
        // O_EXCL makes an existing target an error instead of overwriting it.
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) {
            ::close(in);
            fail("cannot create", target);
        }
        for (off_t left = info.st_size; left > 0;) {
            // With null offsets the call advances both descriptors' own positions, so each round
            // continues where the last one stopped.
            const ssize_t copied =
                ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
            // Zero has to end the loop too, since `left` would no longer shrink.
            if (copied <= 0) {
                ::close(in);
                ::close(out);
                fail("cannot copy to", target);
            }
            left -= copied;
        }
        ::close(in);
        ::close(out);
    }
}

void removeTree(const std::string& folder) {
    std::filesystem::remove_all(folder);
}

void makeFolders(const std::string& folder) {
    std::filesystem::create_directories(folder);
}

std::size_t countIdentical(const std::string& a, const std::string& b,
                           const std::vector<std::string>& names) {
    std::size_t same = 0;
    for (const std::string& name : names) {
        // The comparison adds 1 or 0. Both files are held in memory whole, and a name absent from
        // either folder throws instead of counting as different.
        same += readFile(a + "/" + name) == readFile(b + "/" + name);
    }
    return same;
}

std::size_t totalSize(const std::string& folder, const std::vector<std::string>& names) {
    std::size_t total = 0;
    for (const std::string& name : names) {
        total += std::filesystem::file_size(folder + "/" + name);
    }
    return total;
}

} // namespace tarvelin::bench
