#pragma once

#include "core/failure.h"

#include <string>

namespace tarvelin {

// The name (last component, as the folder holds it) of the existing file that `path` names,
// or empty when it names no existing file. Folders are not files here.
std::string fileLookup(const std::string& path);

// The folder to tidy for a chosen path, with its trailing "/". For the path of an existing
// file it is the path less the length of the file's name. For an existing folder it is the
// path itself, with a "/" added when it lacks one, so that joining a name never leaves the
// folder. A path that names nothing that exists gives a failure.
Expected<std::string> folderText(const std::string& chosenPath);

// `path` made full: a relative path is joined to the working folder with one "/", nothing
// else changed (no link resolved, no "." or ".." removed); a full path as it is. A relative
// path stays as it is when the working folder cannot be read.
std::string absolutePath(const std::string& path);

// The path of entry `name` in `folder`: the two joined, nothing inserted.
std::string plainPath(const std::string& folder, const std::string& name);

} // namespace tarvelin
