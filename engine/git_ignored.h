#pragma once

#include <set>
#include <string>
#include <vector>

namespace tarvelin {

// Of `paths` (relative to `folder`, a folder with its trailing "/"), those that git ignores in
// the work tree `folder` lies in, asked of git itself (`git check-ignore --stdin -z`, started
// from an argument vector, the paths on a memory file as its standard input). Nothing when
// `folder` is in no work tree, git is not there, or it fails: then nothing counts as ignored.
std::set<std::string> gitIgnored(const std::string& folder, const std::vector<std::string>& paths);

} // namespace tarvelin
