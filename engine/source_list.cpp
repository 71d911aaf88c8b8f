/*
 * Reads one folder into two sorted lists, the regular files whose names match the pattern and the
 * matching entries of other kinds, and keeps one selected index into the first. The read that
 * takes a path opens the folder and hands it to the read that takes an open one. Either way the
 * old contents go first, so the selection is gone and the generation has grown even when the read
 * fails. Both lists are left in listOrder, which the batch engine relies on to search the files by
 * name.
 */
#include "engine/source_list.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace tarvelin {
namespace {

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// What the folder entry `entry` of the open folder `dirFd` is: a regular file (nothing), or
// the kind that keeps it out of the list. An entry gone meanwhile counts as nothing either;
// opening it will tell.
std::optional<EntryKind> kindOutsideList(int dirFd, const dirent& entry) {
    unsigned char type = entry.d_type;
    // Some file systems do not tell the type while listing; the mode of the entry itself decides
    // then. A link is not followed, so it stays a link here.
    if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(dirFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::nullopt;
        }
        type = IFTODT(info.st_mode);
    }
    switch (type) {
    case DT_REG:
        return std::nullopt;
    case DT_LNK:
        return EntryKind::SymbolicLink;
    case DT_FIFO:
        return EntryKind::Fifo;
    case DT_DIR:
        return EntryKind::Folder;
    case DT_SOCK:
        return EntryKind::Socket;
    default:
        return EntryKind::Device;
    }
}

} // namespace

bool matchesPattern(const std::string& name, const std::string& patterns) {
    std::string_view rest = patterns;
    for (;;) {
        const auto semicolon = rest.find(';');
        // fnmatch needs a terminated string, so each piece is copied out. Without a further
        // semicolon, npos makes substr take all that is left: "*.c;*.h" gives "*.c", then "*.h".
        const std::string pattern(rest.substr(0, semicolon));
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
            return true;
        }
        if (semicolon == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(semicolon + 1);
    }
}

bool listOrder(const std::string& a, const std::string& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Compared as unsigned, so that bytes above 127 sort after ASCII even where char is
        // signed.
        const auto x = static_cast<unsigned char>(foldCase(a[i]));
        const auto y = static_cast<unsigned char>(foldCase(b[i]));
        if (x != y) {
            return x < y;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    // Equal but for letter case: plain byte order.
    return a < b;
}

Status SourceList::read(const std::string& folder) {
    auto opened = Folder::open(folder);
    if (!opened) {
        clear(folder);
        return opened.failure();
    }
    return read(opened.value());
}

void SourceList::clear(const std::string& folder) {
    path_ = folder;
    entries_.clear();
    skipped_.clear();
    index_ = -1;
    ++generation_;
}

Status SourceList::read(const Folder& folder) {
    clear(folder.path());

    // A descriptor of its own, so that listing starts at the first entry and the folder's own
    // descriptor stays as it is.
    auto listing = folder.reopen();
    if (!listing) {
        return listing.failure();
    }
    DIR* dir = ::fdopendir(listing.value().get());
    if (!dir) {
        return systemFailure(folder.path(), errno);
    }
    // The stream owns the descriptor from here and closedir closes it. Released any earlier, it
    // would leak when fdopendir fails.
    listing.value().release();
    const std::string patterns = kPattern;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared again after each entry, since the calls in the loop may set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with('.') && matchesPattern(std::string(name), patterns)) {
            if (const auto kind = kindOutsideList(::dirfd(dir), *entry)) {
                skipped_.push_back({std::string(name), *kind});
            } else {
                entries_.emplace_back(name);
            }
        }
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    // A listing cut short by an error is dropped whole rather than shown as if it were complete.
    if (readError != 0) {
        entries_.clear();
        skipped_.clear();
        return systemFailure(folder.path(), readError);
    }
    std::sort(entries_.begin(), entries_.end(), listOrder);
    std::sort(skipped_.begin(), skipped_.end(),
              [](const SkippedEntry& a, const SkippedEntry& b) { return listOrder(a.name, b.name); });
    return success();
}

void SourceList::select(ListSize index) {
    index_ = (index >= 0 && index < count()) ? index : -1;
}

std::string SourceList::selectedName() const {
    return index_ >= 0 ? entries_[static_cast<std::size_t>(index_)] : std::string();
}

} // namespace tarvelin
