#include "formatter/format/parts/row_runs.h"

#include "formatter/format/meaning/preprocessing_tokens.h"
#include "formatter/format/parts/braced_lists.h"
#include "formatter/format/parts/laid_run.h"
#include "formatter/format/parts/row_shapes.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tarvelin::formatter {
namespace {

// The longest element copied into each run for its designator's width.
constexpr std::size_t kMostCopiedElement = 512;

// A list to cut into runs: the text it lies in, the text's tokens, where the list lies, and
// whether some of its elements are braced lists themselves.
struct ListInText {
    std::string_view text;
    const PpTokens& tokens;
    const BracedList& list;
    bool nested = false;
};

// The cutting of one list into runs.
class RowRuns {
public:
    RowRuns(const ListInText& in, const RowCut& cut, const TextLayout& layOut, RowRunsSeen* seen)
        : text_(in.text), tokens_(in.tokens), list_(in.list), cut_(cut), layOut_(layOut),
          seen_(seen), nested_(in.nested) {
        const std::string_view text = in.text;
        const PpTokens& tokens = in.tokens;
        const BracedList& list = in.list;
        const std::size_t from = tokens[list.declarationStart].begin;
        head_ = std::string(text.substr(from, tokens[list.open].end - from)) + "\n";
        headTokens_ = list.open - list.declarationStart + 1;
        declarationBytes_ = head_.size();
        closers_ = "\n" + std::string(list.depth + 1, '}') + ";\n";
        closerTokens_ = list.depth + 2;
        firstClosers_ = closers_;
        firstCloserTokens_ = closerTokens_;
        // The library aligns the `=` of designators over all the elements of a list: each run
        // holds the element with the widest designator too, where no line is kept, before
        // its elements (on a line of its own, which a line comment ends) or, in the first run,
        // after them.
        const std::size_t widest = widestDesignator();
        allDesignated_ = widest != kNoIndex;
        // A list whose first element has a designator is laid out one element a line: each
        // run starts with a copy of it too.
        const std::size_t copied = allDesignated_ ? widest : designated(0) ? 0 : kNoIndex;
        if (copied != kNoIndex && tokens[elementEnd(copied)].begin -
                                       tokens[list.elements[copied]].begin <=
                                   kMostCopiedElement) {
            const std::size_t last = elementEnd(copied) - 1;
            const std::string element(
                text.substr(tokens[list.elements[copied]].begin,
                            tokens[last].end - tokens[list.elements[copied]].begin));
            const std::size_t elementTokens = last + 1 - list.elements[copied] + 1;
            head_ += element + ", //\n";
            headTokens_ += elementTokens;
            if (allDesignated_) {
                firstClosers_ = "\n" + element + "," + closers_;
                firstCloserTokens_ += elementTokens;
            }
        }
    }

    // The list laid out by runs, as layOutByRows tells.
    RowsLayout run(const PartWorkers* workers) {
        const std::size_t end = runEnd(0);
        if (end == kNoIndex) {
            return {};
        }
        auto first = layOutRun(0, end);
        if (!first || first.value().stoppedAtLine) {
            return first;
        }
        const auto kept = keep(first.value().text, 0, end, kNoIndex);
        if (!kept) {
            return {};
        }
        if (nested_) {
            addLead(kept->next);
        }
        std::string joined(kept->lines);
        const LineShapes firstShapes = shapes_;
        const auto planned = cut_.planned ? plan(kept->next) : std::nullopt;
        if (auto lines = planned ? runPlanned(*planned, workers) : std::nullopt) {
            joined += *lines;
            return Expected<LibraryCall>(LibraryCall{std::move(joined), std::nullopt});
        }
        shapes_ = firstShapes;
        return runOneAfterAnother(kept->next, std::move(joined));
    }

private:
    // Puts the list's first elements before the elements of each run after the first, right
    // after the declaration's `{`: from the first on, up to an element no later than `kept`
    // (the first run's next) that begins a line there, as many as hold leadBytes, and no more
    // than a run (see kRowLeadBytes). Their lines are not kept: a run's lines start at its own
    // first element. Done for nested lists only, whose elements the library breaks and indents
    // after the head; flat ones it lays out alike with or without.
    void addLead(std::size_t kept) {
        const auto after = std::find_if(firstLineStarts_.begin(), firstLineStarts_.end(),
                                        [&](std::size_t e) {
                                            return e > 0 && e <= kept && list_.startsRun[e] &&
                                                   begin(e) - begin(0) >= cut_.leadBytes;
                                        });
        if (after == firstLineStarts_.end() || begin(*after) - begin(0) > cut_.runBytes) {
            return;
        }
        head_.insert(declarationBytes_,
                     std::string(text_.substr(begin(0), begin(*after) - begin(0))) + "\n");
        headTokens_ += list_.elements[*after] - list_.elements[0];
    }

    // Where the runs after the first start, and where each is laid out to: the element after
    // its last, kNoIndex for the last run, which goes to the list's end.
    struct Plan {
        std::vector<std::size_t> starts;
        std::vector<std::size_t> ends;
    };

    // The runs after the first, planned from the first one's lines: the first starts at
    // `from`, each later one at an element the first run's shape says begins a line (a whole
    // number of lines on), at least runBytes after the one before and with runBytes left
    // after it, where a run may start. Each before the last is laid out to one line past the
    // next one's start. Nothing when the first run saw no full line, or when a line past a
    // start does not end where a run may.
    std::optional<Plan> plan(std::size_t from) const {
        const std::size_t perLine = shapes_.elementsPerLine();
        if (perLine == 0) {
            return std::nullopt;
        }
        const std::size_t count = list_.elements.size();
        const std::size_t listEnd = tokens_[list_.close].begin;
        Plan plan{{from}, {}};
        for (std::size_t e = from + perLine; e < count && listEnd - begin(e) >= cut_.runBytes;
             e += perLine) {
            if (begin(e) - begin(plan.starts.back()) >= cut_.runBytes && list_.startsRun[e] &&
                (allDesignated_ || !assignsOnLine(e, perLine))) {
                plan.starts.push_back(e);
            }
        }
        for (std::size_t run = 1; run < plan.starts.size(); ++run) {
            std::size_t end = plan.starts[run] + perLine;
            while (end < count && !list_.startsRun[end]) {
                ++end;
            }
            if (end >= count) {
                return std::nullopt;
            }
            plan.ends.push_back(end);
        }
        plan.ends.push_back(kNoIndex);
        return plan;
    }

    // Whether one of the `perLine` elements from `e` on has an `=` outside its brackets: a
    // line of them is one a run may not start on where not every element has a designator
    // (see keep).
    bool assignsOnLine(std::size_t e, std::size_t perLine) const {
        for (std::size_t element = e; element < e + perLine && element < list_.elements.size();
             ++element) {
            if (assignsAtItsLevel(tokens_, list_, element)) {
                return true;
            }
        }
        return false;
    }

    // Lays out the planned runs of `plan`, shared out among `workers` when there are any, and
    // gives the lines each keeps, in order; nothing as soon as one does not start or end where
    // planned, or its lines disagree with the first run's, or the library fails on it: the
    // runs one after the other then give the outcome. This process lays out the first
    // planned run and keeps it while the further workers begin on the others, which are ended
    // should it disagree; for a list seen to disagree there before (seen_), it does so before
    // it starts them.
    std::optional<std::string> runPlanned(const Plan& plan, const PartWorkers* workers) {
        const std::size_t count = plan.starts.size();
        std::string joined;
        const auto kept = [&](Expected<LibraryCall> laidOut, std::size_t run) {
            if (!laidOut || laidOut.value().stoppedAtLine) {
                return false;
            }
            const std::size_t wanted = run + 1 < count ? plan.starts[run + 1] : kNoIndex;
            const auto kept =
                keep(laidOut.value().text, plan.starts[run], plan.ends[run], wanted);
            if (kept) {
                joined += kept->lines;
            }
            return kept.has_value();
        };
        const std::size_t later = count - 1;
        const FormatOnePart layOutPlanned = [&](std::size_t run) -> Expected<PartResult> {
            auto laidOut = layOutRun(plan.starts[run + 1], plan.ends[run + 1]);
            if (!laidOut) {
                return laidOut.failure();
            }
            return PartResult{std::move(laidOut.value()), false};
        };
        const std::string key = seen_ != nullptr ? listKeyOf(tokens_, list_) : std::string();
        bool firstKept = false;
        const std::function<bool()> first = [&] {
            firstKept = kept(layOutRun(plan.starts[0], plan.ends[0]), 0);
            if (!firstKept && seen_ != nullptr) {
                seen_->addDisagreed(key);
            }
            return firstKept;
        };
        // Where the first planned run is laid out: before any further worker starts, or
        // beside them (formatPartsAtOnce does it, alone when none may share the runs).
        const bool firstBefore = seen_ != nullptr && seen_->disagreed(key);
        if (firstBefore && !first()) {
            return std::nullopt;
        }
        static const PartWorkers none{};
        std::vector<DeliveredPart> done = formatPartsAtOnce(
            {later, later, layOutPlanned, workers != nullptr ? *workers : none,
             4 * text_.size() + 4096, kLeastRunsPerWorker,
             firstBefore ? std::function<bool()>() : first});
        if (!firstKept) {
            return std::nullopt;
        }
        for (std::size_t run = 0; run < later; ++run) {
            auto laidOut = done[run].done() ? std::move(done[run]).take() : layOutPlanned(run);
            if (!laidOut || !kept(std::move(laidOut.value().call), run + 1)) {
                return std::nullopt;
            }
        }
        return joined;
    }

    // The runs from element `start` on, each laid out once the one before shows where it
    // starts, their lines added to `joined`.
    RowsLayout runOneAfterAnother(std::size_t start, std::string joined) {
        for (;;) {
            const std::size_t end = runEnd(start);
            auto laidOut = layOutRun(start, end);
            if (!laidOut || laidOut.value().stoppedAtLine) {
                return laidOut;
            }
            const auto kept = keep(laidOut.value().text, start, end, kNoIndex);
            if (!kept) {
                return {};
            }
            joined += kept->lines;
            if (end == kNoIndex) {
                return Expected<LibraryCall>(LibraryCall{std::move(joined), std::nullopt});
            }
            start = kept->next;
        }
    }

    // The run from element `start` to the one before `end` (kNoIndex: to the list's end) laid
    // out inside its declaration: the first after the text before it, a later one after the
    // head; each but the last closed.
    Expected<LibraryCall> layOutRun(std::size_t start, std::size_t end) const {
        const bool first = start == 0;
        const bool last = end == kNoIndex;
        const std::size_t from = begin(start);
        std::string wrapper = first ? std::string(text_.substr(0, from)) : head_;
        wrapper += last ? text_.substr(from) : text_.substr(from, begin(end) - from);
        if (!last) {
            wrapper += first ? firstClosers_ : closers_;
        }
        RowsLayout byRows = layOutByRows(wrapper, cut_, layOut_);
        return byRows.done() ? std::move(byRows).take() : layOut_(wrapper);
    }

    std::size_t elementEnd(std::size_t element) const {
        return formatter::elementEnd(tokens_, list_, element);
    }

    std::size_t widestDesignator() const { return formatter::widestDesignator(tokens_, list_); }

    bool designated(std::size_t e) const { return formatter::designated(tokens_, list_, e); }

    std::size_t begin(std::size_t element) const {
        return tokens_[list_.elements[element]].begin;
    }

    // The element after the run that starts with element `start`: the first one past
    // runBytes at which a run may start, with runBytes left after it; kNoIndex for the last run.
    std::size_t runEnd(std::size_t start) const {
        const std::size_t listEnd = tokens_[list_.close].begin;
        for (std::size_t e = start + 1; e < list_.elements.size(); ++e) {
            if (listEnd - begin(e) < cut_.runBytes) {
                return kNoIndex;
            }
            if (begin(e) - begin(start) >= cut_.runBytes && list_.startsRun[e]) {
                return e;
            }
        }
        return kNoIndex;
    }

    // Takes from `out`, the layout of the run that starts with element `start`, the lines
    // the whole layout has; gives them with the element the next run starts with: `wanted`
    // when it is not kNoIndex (and nothing unless that element begins a line where a run may
    // start), else the last such element of the run. `end` is the element after the run
    // (kNoIndex for the last). Nothing when the run's lines are not laid out as those of the runs
    // before.
    std::optional<KeptRun> keep(std::string_view out, std::size_t start, std::size_t end,
                                std::size_t wanted) {
        LaidRun run(out, start, end, list_.elements.size());
        if (!holdsItsTokens(run)) {
            return std::nullopt;
        }
        auto places = elementPlaces(run);
        if (!places || (!run.first && !places->front().first)) {
            return std::nullopt;
        }
        run.places = std::move(*places);
        if (run.first) {
            firstLineStarts_.clear();
            for (std::size_t e = run.start; e < run.ends; ++e) {
                if (run.place(e).first) {
                    firstLineStarts_.push_back(e);
                }
            }
        }
        const auto cutAt = run.last ? std::optional<RunCutAt>(RunCutAt{kNoIndex, out.size()})
                                    : cutBefore(run, wanted);
        if (!cutAt) {
            return std::nullopt;
        }
        // The lines of elements kept, the list's last line apart, must be laid out alike.
        if (!linesAlike(run, run.last ? lastLineStart(run) : cutAt->next)) {
            return std::nullopt;
        }
        const std::size_t keepFrom = run.first ? 0 : run.places.front().lineBegin;
        return KeptRun{run.last ? run.ends : cutAt->next,
                       out.substr(keepFrom, cutAt->keepTo - keepFrom)};
    }

    // The index in the run's layout of the first token of element `e`. The first run's head
    // is the text before it, which the library may add braces to: its tokens are counted
    // from the end.
    std::size_t tokenOf(const LaidRun& run, std::size_t e) const {
        if (run.first && !run.last) {
            const std::size_t tail =
                list_.elements[run.end] - list_.elements[e] + firstCloserTokens_;
            return run.laid.size() >= tail ? run.laid.size() - tail : kNoIndex;
        }
        return headTokens_ + (list_.elements[e] - list_.elements[run.start]);
    }

    // Whether a run between the first and the last came back with as many tokens as it was
    // given: its head, its elements and its closers.
    bool holdsItsTokens(const LaidRun& run) const {
        return run.first || run.last ||
               run.laid.size() == headTokens_ +
                                      (list_.elements[run.ends] - list_.elements[run.start]) +
                                      closerTokens_;
    }

    // Where each element of the run lies on its line; nothing when one is not where its
    // tokens should be.
    std::optional<std::vector<LinePlace>> elementPlaces(const LaidRun& run) const {
        std::vector<LinePlace> places;
        for (std::size_t e = run.start; e < run.ends; ++e) {
            const std::size_t index = tokenOf(run, e);
            if (index == kNoIndex || index >= run.laid.size() ||
                run.laid.text(index) != tokens_.text(list_.elements[e])) {
                return std::nullopt;
            }
            places.push_back(linePlace(run.out, run.laid[index].begin));
        }
        return places;
    }

    // Where a run before the last is cut: before `wanted` (see keep), or else before its last
    // element that begins a line where a run may start.
    std::optional<RunCutAt> cutBefore(const LaidRun& run, std::size_t wanted) const {
        // Where not every element has a designator, runs of lines with `=` aligned are
        // short: a run starts on a line without one, which ends them.
        const std::set<std::size_t> assigning =
            allDesignated_ ? std::set<std::size_t>()
                           : assignmentLines(run.laid, tokenOf(run, run.start));
        const auto startsNext = [&](std::size_t e) {
            return run.place(e).first && list_.startsRun[e] &&
                   !assigning.contains(run.laid.lineOf(run.laid[tokenOf(run, e)].begin));
        };
        std::size_t next = kNoIndex;
        if (wanted != kNoIndex) {
            if (wanted <= run.start || wanted >= run.ends || !startsNext(wanted)) {
                return std::nullopt;
            }
            next = wanted;
        }
        for (std::size_t e = run.ends - 1; e > run.start && next == kNoIndex; --e) {
            if (startsNext(e)) {
                next = e;
            }
        }
        if (next == kNoIndex) {
            return cutBeforeCloser(run);
        }
        return RunCutAt{next, run.place(next).lineBegin};
    }

    // A run of one element alone is cut where its closing brace starts a line: the next one
    // starts there.
    std::optional<RunCutAt> cutBeforeCloser(const LaidRun& run) const {
        if (run.ends != run.start + 1) {
            return std::nullopt;
        }
        const std::size_t closer =
            run.laid.size() - (run.first ? firstCloserTokens_ : closerTokens_);
        const LinePlace place = linePlace(run.out, run.laid[closer].begin);
        if (!place.first) {
            return std::nullopt;
        }
        return RunCutAt{run.ends, place.lineBegin};
    }

    // The last element of the last run that begins a line, or its first element.
    static std::size_t lastLineStart(const LaidRun& run) {
        for (std::size_t e = run.ends; e-- > run.start + 1;) {
            if (run.place(e).first) {
                return e;
            }
        }
        return run.start;
    }

    // Whether the lines of the run's elements before `checkedTo` have the columns and the
    // aligned comments and `=` of the runs before.
    bool linesAlike(const LaidRun& run, std::size_t checkedTo) {
        std::vector<std::size_t> columns;
        for (std::size_t e = run.start; e < checkedTo; ++e) {
            const LinePlace& place = run.place(e);
            if (place.first && !columns.empty()) {
                if (!shapes_.fits(columns)) {
                    return false;
                }
                columns.clear();
            }
            if (place.first || !columns.empty()) {
                columns.push_back(run.laid[tokenOf(run, e)].begin - place.lineBegin);
            }
        }
        if (!columns.empty() && !shapes_.fits(columns)) {
            return false;
        }
        return checkedTo <= run.start ||
               shapes_.alignsAlike(alignedColumns(run.laid, tokenOf(run, run.start),
                                                  tokenOf(run, checkedTo), allDesignated_));
    }

    std::string_view text_;
    const PpTokens& tokens_;
    const BracedList& list_;
    const RowCut& cut_;
    const TextLayout& layOut_;
    RowRunsSeen* seen_;
    // What a run after the first is laid out after: its declaration up to the list's `{`.
    std::string head_;
    std::size_t headTokens_ = 0;
    // Where the declaration ends in the head: the list's first elements go there.
    std::size_t declarationBytes_ = 0;
    // Whether some elements are braced lists themselves, and the elements that begin a line
    // in the first run's layout.
    bool nested_ = false;
    std::vector<std::size_t> firstLineStarts_;
    // What a run before the last is closed with: a brace for each list open, then `;`.
    std::string closers_;
    std::size_t closerTokens_ = 0;
    // The same for the first run, which may be given an element more (see the constructor).
    std::string firstClosers_;
    std::size_t firstCloserTokens_ = 0;
    LineShapes shapes_;
    // Whether every element has a designator: then the `=` of all of them are aligned.
    bool allDesignated_ = false;
};

} // namespace

RowsLayout layOutByRows(std::string_view text, const RowCut& cut, const TextLayout& layOut,
                        const PartWorkers* workers, RowRunsSeen* seen) {
    if (text.size() <= cut.listBytes) {
        return {};
    }
    const PpTokens tokens(text);
    const std::vector<BracedList> lists = findBracedLists(tokens);
    const BracedList* list = listToCut(tokens, lists, cut.listBytes);
    if (list == nullptr) {
        return {};
    }
    const std::size_t index = static_cast<std::size_t>(list - lists.data());
    const bool nested = std::any_of(lists.begin(), lists.end(),
                                    [&](const BracedList& other) { return other.parent == index; });
    return RowRuns({text, tokens, *list, nested}, cut, layOut, seen).run(workers);
}

} // namespace tarvelin::formatter
