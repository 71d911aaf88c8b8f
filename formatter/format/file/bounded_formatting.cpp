#include "formatter/format/file/bounded_formatting.h"

#include "formatter/format/file/source_checks.h"
#include "formatter/format/file/work_bounds.h"
#include "formatter/format/passes/reformat_source.h"

namespace tarvelin::formatter {

Status checkFormattable(std::uint64_t size, const std::string& path,
                        const FormattingSurroundings& surroundings) {
    if (Status small = checkSize(size, path); !small) {
        return small;
    }
    const WorkBounds bounds = workBounds(size, surroundings.formattersAtOnce);
    if (size >= bounds.memory) {
        return budgetFailure(path, bounds);
    }
    return success();
}

Expected<std::string> formatWithinBounds(const TextInFolder& text, const StyleChoices& style,
                                         const FormattingSurroundings& surroundings) {
    const std::uint64_t size = text.original.size();
    if (Status formattable = checkFormattable(size, text.path, surroundings); !formattable) {
        return formattable.failure();
    }
    if (Status narrow = checkNarrowText(text.original, text.path); !narrow) {
        return narrow.failure();
    }
    FormattingNotes notes;
    auto formatted = [&] {
        const LibraryCrashGuard guard(text.path, workBounds(size, surroundings.formattersAtOnce),
                                      surroundings.endings);
        const PartWorkers workers{surroundings.freeTurns, {}, surroundings.waitedTurn};
        return reformatSource({text.original, style, text.path, text.folder.fd(),
                               surroundings.freeTurns ? &workers : nullptr,
                               surroundings.tellNotes ? &notes : nullptr});
    }();
    if (notes.any()) {
        surroundings.tellNotes(text.path, notes);
    }
    if (!formatted || formatted.value() == text.original) {
        return formatted;
    }
    if (Status bounded = checkResultSize(formatted.value().size(), size, text.path); !bounded) {
        return bounded.failure();
    }
    return formatted;
}

} // namespace tarvelin::formatter
