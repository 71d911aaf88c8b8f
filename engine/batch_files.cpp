#include "engine/batch_files.h"

#include "engine/path_rules.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace tarvelin {
namespace {

// The reason an entry of `kind` is not listed.
Reason skippedReason(EntryKind kind) {
    switch (kind) {
    case EntryKind::SymbolicLink:
        return Reason::SymbolicLink;
    case EntryKind::Fifo:
        return Reason::IsFifo;
    case EntryKind::Folder:
        return Reason::IsFolder;
    case EntryKind::Socket:
        return Reason::IsSocket;
    case EntryKind::Device:
        break;
    }
    return Reason::IsDevice;
}

// The notes of a batch over every listed file: the chosen path when it is a symbolic link,
// and each entry left out of the list.
std::vector<Failure> skippedNotes(const FilesRequest& request) {
    std::vector<Failure> notes;
    struct stat chosen {};
    if (::lstat(request.chosenPath.c_str(), &chosen) == 0 && S_ISLNK(chosen.st_mode)) {
        // Its folder is tidied; the file it leads to, which may lie anywhere, is not.
        notes.push_back(Failure{request.chosenPath, Reason::SymbolicLink});
    }
    for (const SkippedEntry& entry : request.list.skipped()) {
        Failure skipped{request.folder.pathOf(entry.name), skippedReason(entry.kind)};
        // The chosen link is told once.
        if (skipped.path != request.chosenPath || skipped.reason != Reason::SymbolicLink) {
            notes.push_back(std::move(skipped));
        }
    }
    return notes;
}

// Tells in `report` why the name `name`, asked for, is not listed: a note for an entry left
// out by rule or no source, a failure for one that is not there.
void tellUnlisted(BatchReport& report, const FilesRequest& request, const std::string& name) {
    const auto& skipped = request.list.skipped();
    const auto entry = std::find_if(skipped.begin(), skipped.end(),
                                    [&](const SkippedEntry& e) { return e.name == name; });
    const std::string path = request.folder.pathOf(name);
    struct stat status {};
    if (entry != skipped.end()) {
        report.notes.push_back(Failure{path, skippedReason(entry->kind)});
    } else if (::fstatat(request.folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        report.otherFailures.push_back(systemFailure(path, errno));
    } else {
        report.notes.push_back(
            Failure{path, S_ISLNK(status.st_mode) ? Reason::SymbolicLink : Reason::NotSource});
    }
}

// The list indexes of the names asked for, in list order; each name not listed is told.
std::vector<ListSize> namedEntries(BatchReport& report, const FilesRequest& request) {
    const auto& entries = request.list.entries();
    const std::set<std::string> named(request.onlyNames.begin(), request.onlyNames.end());
    std::vector<ListSize> indexes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (named.count(entries[i]) != 0) {
            indexes.push_back(static_cast<ListSize>(i));
        }
    }
    for (const std::string& name : named) {
        if (!std::binary_search(entries.begin(), entries.end(), name, listOrder)) {
            tellUnlisted(report, request, name);
        }
    }
    return indexes;
}

} // namespace

ListedFolder listChosenFolder(const std::string& chosenPath, SourceList& list) {
    auto path = folderText(chosenPath);
    if (!path) {
        return ListedFolder{std::nullopt, Message{MessageId::NotFound, 0, chosenPath}};
    }
    return listOpenedFolder(Folder::open(path.value()), path.value(), list);
}

ListedFolder listOpenedFolder(Expected<Folder> folder, const std::string& path, SourceList& list) {
    Status listed = folder ? list.read(folder.value()) : Status(folder.failure());
    if (!listed) {
        if (!folder) {
            list.clear(path);
        }
        return ListedFolder{std::nullopt, Message{MessageId::FolderUnreadable, 0, path}};
    }
    return ListedFolder{std::move(folder.value()), std::nullopt};
}

BatchFiles filesOfBatch(const FilesRequest& request) {
    BatchFiles files;
    BatchReport& report = files.report;
    report.kind = request.kind;
    report.folder = request.list.folder();
    if (request.onlyNames.empty()) {
        report.notes = skippedNotes(request);
        files.entries.resize(request.list.entries().size());
        for (std::size_t i = 0; i < files.entries.size(); ++i) {
            files.entries[i] = static_cast<ListSize>(i);
        }
    } else {
        files.entries = namedEntries(report, request);
    }
    for (const ListSize index : files.entries) {
        report.names.push_back(request.list.entries()[static_cast<std::size_t>(index)]);
    }
    report.files.assign(files.entries.size(), FileOutcome{});
    return files;
}

} // namespace tarvelin
