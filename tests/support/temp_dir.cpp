/*
 * Creates a uniquely named folder with mkdtemp and keeps its path, from which file and write build
 * theirs and which the destructor empties and removes.
 */
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace tarvelin::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& parent) {
    std::string pattern = (std::filesystem::path(parent) / "tarvelin-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern must be writable.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write and search permission that a test took away, so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so without the is_symlink test a link's target, perhaps
        // outside this folder, would have its mode changed.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            ::chmod(it->path().c_str(), 0700);
        }
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::write(std::string_view name, std::string_view bytes, mode_t mode) const {
    const std::string target = file(name);
    writeTo(target, bytes, mode);
    return target;
}

void TempDir::writeTo(const std::string& target, std::string_view bytes, mode_t mode) {
    {
        // The inner scope closes the stream, flushing the bytes before chmod; chmod ignores the
        // umask, so a mode such as 0666 is set exactly.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ::chmod(target.c_str(), mode);
}

} // namespace tarvelin::testing
