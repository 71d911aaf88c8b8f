#include "formatter/format/file/format_stream.h"

#include "core/file_bytes.h"
#include "core/folder.h"
#include "formatter/format/file/bounded_formatting.h"
#include "formatter/format/file/crash_guard.h"
#include "formatter/format/file/source_checks.h"
#include "formatter/format/file/working_folder.h"

#include <cerrno>
#include <unistd.h>

namespace tarvelin::formatter {
namespace {

// What `fd` holds to its end, refused as too large once it holds more than the largest source
// (nothing beyond that is kept). `path` names the text in a failure.
Expected<std::string> readBoundedStream(int fd, const std::string& path) {
    std::string bytes;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return systemFailure(path, errno);
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (Status small = checkSize(bytes.size(), path); !small) {
            return small.failure();
        }
    }
}

// The text formatted as a file of the folder of `request.path`.
Expected<std::string> formattedInFolder(const FormatRequest& request, std::string_view text,
                                        const StreamEnds& ends,
                                        const FormattingSurroundings& surroundings) {
    auto folder = Folder::open(folderOf(request.path));
    if (!folder) {
        return folder.failure();
    }
    if (Status here = checkStartedFolder(folder.value()); !here) {
        return here.failure();
    }
    // Should the library end the program, the text still goes out as it came.
    const EchoOnEnding echo(text, request.writing == Writing::CheckOnly ? -1 : ends.out);
    return formatWithinBounds({text, folder.value(), request.path}, request.style, surroundings);
}

} // namespace

Expected<FormatOutcome> formatStream(const FormatRequest& request, const StreamEnds& ends,
                                     const FormattingSurroundings& surroundings) {
    auto original = readBoundedStream(ends.in, request.path);
    if (!original) {
        return original.failure();
    }
    // Should its memory budget run out and the worker start again with more, the worker
    // started again reads the same text from the start.
    if (const UniqueFd again = memoryFileHolding(original.value()); again.get() >= 0) {
        (void)::dup2(again.get(), ends.in);
    }
    const auto formatted = formattedInFolder(request, original.value(), ends, surroundings);
    if (request.writing != Writing::CheckOnly) {
        const std::string& result = formatted ? formatted.value() : original.value();
        if (Status written = writeAllTo(ends.out, result, request.path); !written) {
            return written.failure();
        }
    }
    if (!formatted) {
        return formatted.failure();
    }
    return formatted.value() == original.value() ? FormatOutcome::AlreadyInStyle
                                                 : FormatOutcome::Changed;
}

} // namespace tarvelin::formatter
