/*
 * Derives folder and entry paths as text, asking the system only what exists and what the working
 * folder is; folderText supplies the trailing "/" that plainPath relies on when it joins a name.
 */
#include "engine/path_rules.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelin {

std::string fileLookup(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a file counts as a file, under the link's own name.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return {};
    }
    // The path names an existing file, so its last component is the name the folder holds.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Expected<std::string> folderText(const std::string& chosenPath) {
    const std::string name = fileLookup(chosenPath);
    if (!name.empty() && name.size() <= chosenPath.size()) {
        // "src/a.c" gives "src/"; a bare "a.c" gives an empty folder text, which plainPath joins
        // back to "a.c".
        return chosenPath.substr(0, chosenPath.size() - name.size());
    }
    struct stat info {};
    if (!chosenPath.empty() && ::stat(chosenPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return chosenPath.ends_with('/') ? chosenPath : chosenPath + "/";
    }
    return systemFailure(chosenPath, ENOENT);
}

std::string absolutePath(const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    const std::unique_ptr<char, decltype(&std::free)> working(::getcwd(nullptr, 0), &std::free);
    if (!working) {
        return path;
    }
    const std::string folder = working.get();
    // A working folder of "/" already ends in one, so "a.c" becomes "/a.c", not "//a.c".
    return folder.ends_with('/') ? folder + path : folder + "/" + path;
}

std::string plainPath(const std::string& folder, const std::string& name) { return folder + name; }

} // namespace tarvelin
