#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvelin::formatter {

// Where the compiler of a build looks for headers besides the tree: the folders a
// compile_commands.json names, the system's include path and pkg-config's folders.

// The include folders (-I, -isystem, -iquote, -idirafter) that the compile_commands.json
// text `json` names, made absolute by the "directory" of their entry; at most `most` of
// them, each once.
std::vector<std::string> compileCommandFolders(const std::string& json, std::size_t most);

// The folders pkg-config looks for .pc files in on Debian, in its order: those
// PKG_CONFIG_PATH names, then the local and the system's, the machine's multiarch ones
// included.
std::vector<std::string> pkgConfigSearchFolders();

// The system's default include path as the compiler searches it on Debian: GCC's own
// include folder of its newest version, /usr/local/include, the machine's multiarch folder
// and /usr/include, those that exist.
const std::vector<std::string>& systemIncludeFolders();

// `path` with each "folder/../" removed where the folder is a name (not ".." itself), and
// each "./" dropped.
std::string lexicallyNormal(const std::string& path);

} // namespace tarvelin::formatter
