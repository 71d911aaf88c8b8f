/*
 * Walks a folder and maps each entry's path to a string of its lstat fields plus a content hash or
 * link target, so that two maps can be compared for changes.
 */
#include "tests/support/tree_snapshot.h"

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelin::testing {
namespace {

std::string describe(const std::string& path, const struct stat& info) {
    // The inode reveals a file replaced by another with equal bytes; nanoseconds can tell apart
    // writes within one second.
    std::string text = std::to_string(info.st_mode) + " " + std::to_string(info.st_ino) + " " +
                       std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) +
                       "." + std::to_string(info.st_mtim.tv_nsec);
    if (S_ISREG(info.st_mode)) {
        text += " " + std::to_string(std::hash<std::optional<std::string>>{}(readFile(path)));
    } else if (S_ISLNK(info.st_mode)) {
        std::string target(4096, '\0');
        const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
        // readlink adds no terminating null and returns -1 on failure, so the buffer is cut to the
        // returned length, or to nothing.
        target.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
        text += " -> " + target;
    }
    return text;
}

} // namespace

TreeSnapshot snapshotTree(const std::string& root) {
    TreeSnapshot snapshot;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
            // With root "/tmp/t", the entry "/tmp/t/a.c" gets the key "/a.c".
            snapshot[path.substr(root.size())] = describe(path, info);
        }
    }
    return snapshot;
}

} // namespace tarvelin::testing
