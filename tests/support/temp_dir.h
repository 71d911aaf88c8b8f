#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace tarvelin::testing {

// A fresh folder under the system's temporary folder, removed with all it holds when the
// fixture goes out of scope.
class TempDir {
public:
    TempDir();
    // The same inside the folder `parent` instead of the system's temporary folder.
    explicit TempDir(const std::string& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, without a trailing "/".
    const std::string& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string file(std::string_view name) const;
    // Writes `bytes` to `name` inside the folder (mode `mode`) and returns its path.
    std::string write(std::string_view name, std::string_view bytes, mode_t mode = 0644) const;
    // Writes `bytes` to the file at `path` with mode `mode`.
    static void writeTo(const std::string& path, std::string_view bytes, mode_t mode = 0644);

private:
    std::string path_;
};

} // namespace tarvelin::testing
