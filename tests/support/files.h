#pragma once

#include <QtTest>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tarvelin::testing {

// The bytes of a file, or nothing for a file that is not there.
using FileContent = std::optional<std::string>;

// The whole content of the regular file at `path`, or nothing when there is none that can be
// read.
FileContent readFile(const std::string& path);

// The status of `path` itself (a symbolic link is not followed), all zero when there is none.
struct stat statusOf(const std::string& path);

// The names in folder `path`, sorted.
std::vector<std::string> listNames(const std::string& path);

} // namespace tarvelin::testing

namespace QTest {

// A file's content as a failed comparison prints it.
template <> inline char* toString(const tarvelin::testing::FileContent& content) {
    if (!content) {
        return qstrdup("(no file)");
    }
    return toPrettyCString(content->data(), static_cast<qsizetype>(content->size()));
}

} // namespace QTest
