#include "formatter/format/file/bounded_formatting.h"

#include "formatter/format/file/source_checks.h"
#include "formatter/format/file/work_bounds.h"
#include "formatter/format/passes/reformat_source.h"

namespace tarvelin::formatter {
namespace {

// Refuses a file that needs more memory than `bounds` give it: one no bigger than its text,
// or one seen to need more (kMemoryNeedVariable) when it holds every turn and the memory
// available is no more than what it ran out of before.
Status checkMemoryNeed(const std::string& path, std::uint64_t size, const WorkBounds& bounds) {
    if (size >= bounds.memory) {
        return budgetFailure(path, bounds);
    }
    const std::uint64_t need = knownMemoryNeed();
    if (bounds.allTurns && need > bounds.memory && bounds.memory <= need / 3 * 2) {
        return memoryFailure(path, need, bounds.memory);
    }
    return success();
}

// The endings of the library for a formatter within `bounds`: one that may take more turns
// starts again with more memory when its budget runs out.
LibraryEndings endingsWithin(const FormattingSurroundings& surroundings, const WorkBounds& bounds) {
    LibraryEndings endings = surroundings.endings;
    if (bounds.allTurns) {
        endings.restartArgv = nullptr;
    }
    return endings;
}

} // namespace

Status checkFormattable(std::uint64_t size, const std::string& path,
                        const FormattingSurroundings& surroundings) {
    if (Status small = checkSize(size, path); !small) {
        return small;
    }
    return checkMemoryNeed(path, size,
                           workBounds(size, surroundings.formattersAtOnce, surroundings.turnsHeld));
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
        const WorkBounds bounds =
            workBounds(size, surroundings.formattersAtOnce, surroundings.turnsHeld);
        const LibraryCrashGuard guard(text.path, bounds, endingsWithin(surroundings, bounds));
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
