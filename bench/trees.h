#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::bench {

// Writes a new file at `path` in pieces; throws when the system refuses.
class FileWriter {
public:
    explicit FileWriter(const std::string& path);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    void write(std::string_view bytes);

private:
    std::string path_;
    int fd_;
};

// Writes `bytes` as the whole content of a new file at `path`.
void writeFile(const std::string& path, std::string_view bytes);

// The whole content of the file at `path`.
std::string readFile(const std::string& path);

// The names of the regular files in `folder`, sorted.
std::vector<std::string> listFiles(const std::string& folder);

// Makes `to` a new folder holding copies of the regular files of the folder `from`.
void copyTree(const std::string& from, const std::string& to);

// Removes the folder `folder` and the files in it, if it exists.
void removeTree(const std::string& folder);

// Makes the folder `folder` (and its missing parents).
void makeFolders(const std::string& folder);

// How many of `names` have the same bytes in folder `a` as in folder `b`.
std::size_t countIdentical(const std::string& a, const std::string& b,
                           const std::vector<std::string>& names);

// The total size of the files `names` in `folder`.
std::size_t totalSize(const std::string& folder, const std::vector<std::string>& names);

} // namespace tarvelin::bench
