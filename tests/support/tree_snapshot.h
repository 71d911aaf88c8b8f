#pragma once

#include <map>
#include <string>

namespace tarvelin::testing {

// Everything below a folder that a tidy could touch: per entry (path relative to the root),
// its kind, permission bits, inode, size, modification time and a digest of its bytes, or
// the target of a symbolic link. Two snapshots are equal only when nothing was touched.
using TreeSnapshot = std::map<std::string, std::string>;

// Takes the snapshot of `root` without following symbolic links.
TreeSnapshot snapshotTree(const std::string& root);

} // namespace tarvelin::testing
