#pragma once

#include "core/failure.h"
#include "core/folder.h"
#include "engine/batch_report.h"
#include "engine/message.h"
#include "engine/source_list.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvelin {

// A folder listed for a batch, or for a drop: opened, the list pointed at it and read afresh;
// or, when it could not be, the message that tells why.
struct ListedFolder {
    std::optional<Folder> folder;
    std::optional<Message> message;
};

// Opens the folder of `chosenPath` (the chosen path itself, when it is a folder) and lists
// it in `list`. A path that names nothing, or a folder that cannot be read, is told.
ListedFolder listChosenFolder(const std::string& chosenPath, SourceList& list);

// Lists `folder`, opened already (or the failure that kept it from being opened), at `path`.
ListedFolder listOpenedFolder(Expected<Folder> folder, const std::string& path, SourceList& list);

// What a batch works on.
struct FilesRequest {
    BatchKind kind = BatchKind::Tidy;
    const SourceList& list;
    const Folder& folder;
    // The path the user chose: a link there is a note of the batch.
    const std::string& chosenPath;
    // Only these names; every listed file when empty.
    const std::vector<std::string>& onlyNames;
};

// The listed files a batch works on, by their index in the list, and the report that begins
// with them: every listed file, or only those named, with a note or a failure for each name
// that is not listed; the entries of the folder that match the pattern but are not listed,
// and the chosen path when it is a symbolic link, are the folder's notes.
struct BatchFiles {
    std::vector<ListSize> entries;
    BatchReport report;
};
BatchFiles filesOfBatch(const FilesRequest& request);

} // namespace tarvelin
