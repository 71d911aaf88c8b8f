#pragma once

#include "core/failure.h"
#include "core/folder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvelin {

// Counts and indexes of the file list; wide, so folders of any size are listed whole.
using ListSize = std::int64_t;

// What an entry that matches the pattern but is not listed is.
enum class EntryKind { SymbolicLink, Fifo, Folder, Device, Socket };

// An entry of the folder that matches the pattern, is not hidden, and is left out of the list
// because it is not a regular file.
struct SkippedEntry {
    std::string name;
    EntryKind kind;

    bool operator==(const SkippedEntry&) const = default;
};

// The list of work: the regular files of one folder whose names match kPattern.
class SourceList {
public:
    // The fixed filter: wildcard patterns separated by semicolons.
    static constexpr const char* kPattern = "*.c;*.h";

    // Points the list at `folder` and reads it afresh, even when it is the folder already
    // shown. Only regular files are listed (no folders, symbolic links, FIFOs or devices),
    // no names starting with ".", matching the pattern without regard to letter case, sorted
    // by name without regard to letter case and then byte by byte. The folder is read
    // through its descriptor, never through its path. A folder that cannot be read leaves
    // the list empty and gives its failure.
    Status read(const Folder& folder);

    // Opens the folder at `folder` (an empty text for the current folder) and reads it.
    Status read(const std::string& folder);

    // Empties the list, pointed at `folder`, which could not be read.
    void clear(const std::string& folder);

    // The folder last assigned.
    const std::string& folder() const { return path_; }

    const std::vector<std::string>& entries() const { return entries_; }
    ListSize count() const { return static_cast<ListSize>(entries_.size()); }

    // The entries matching the pattern that were left out, in listing order.
    const std::vector<SkippedEntry>& skipped() const { return skipped_; }

    // The selected index, or -1 when nothing is selected.
    ListSize selected() const { return index_; }
    // Selects the entry at `index`; -1 (or any index outside the list) clears the selection.
    void select(ListSize index);

    // The name of the selected entry, or empty when nothing is selected.
    std::string selectedName() const;

    // How many times the list has been read; a view compares it to know when to refresh.
    std::uint64_t generation() const { return generation_; }

private:
    std::string path_;
    std::vector<std::string> entries_;
    std::vector<SkippedEntry> skipped_;
    ListSize index_ = -1;
    std::uint64_t generation_ = 0;
};

// Whether `name` matches one of the semicolon-separated shell wildcard `patterns` (fnmatch:
// `*` any run of bytes, `?` one byte), letters compared without regard to case.
bool matchesPattern(const std::string& name, const std::string& patterns);

// The listing order: names compared without regard to ASCII letter case, ties byte by byte.
bool listOrder(const std::string& a, const std::string& b);

} // namespace tarvelin
