#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>

namespace tarvelin::testing {

// A fresh folder under the system's temporary folder, removed with all it holds when the
// fixture goes out of scope.
class TempDir {
public:
    TempDir();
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

// The whole content of the regular file at `path`, or "<missing>" when there is none that
// can be read.
std::string readFile(const std::string& path);

// The status of `path` itself (a symbolic link is not followed), all zero when there is none.
struct stat statusOf(const std::string& path);

// The names in folder `path`, sorted.
std::vector<std::string> listNames(const std::string& path);

} // namespace tarvelin::testing

namespace tarvelin::testing {

// Runs `body` in a child process, as an unprivileged user when the tests run as root (so
// that permissions apply), and gives its exit status, or -1 when it did not exit normally.
int runInChildAsUser(const std::function<int()>& body);

// How many children of this process are zombies right now.
int zombieChildren();

} // namespace tarvelin::testing
