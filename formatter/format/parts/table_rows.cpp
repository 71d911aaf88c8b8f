#include "formatter/format/parts/table_rows.h"

#include "formatter/format/meaning/preprocessing_tokens.h"

#include <set>
#include <string>
#include <vector>

namespace tarvelin::formatter {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The longest element copied into each run for its designator's width.
constexpr std::size_t kMostCopiedElement = 512;

// A braced initializer list found in a text, by token indices.
struct BracedList {
    std::size_t open = 0;
    std::size_t close = kNone;
    // The first token of each element.
    std::vector<std::size_t> elements;
    // Whether a run may start at that element: no conditional opened inside the list is open.
    std::vector<bool> startsRun;
    // The list this one is an element of (an index into the lists), or kNone.
    std::size_t parent = kNone;
    // How many lists it lies in.
    std::size_t depth = 0;
    // The first token of its declaration; kNone when the outermost list is not at the top level.
    std::size_t declarationStart = kNone;
    // Conditionals open where it opens.
    int conditionals = 0;
};

// The initializer lists of a text, in the order they open.
std::vector<BracedList> findLists(const PpTokens& tokens) {
    struct Frame {
        std::size_t list = kNone;
        bool elementNext = false;
    };
    std::vector<BracedList> lists;
    std::vector<Frame> open;
    int conditionals = 0;
    std::size_t boundary = 0;
    std::size_t previous = kNone;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].directive >= 0) {
            if (tokens[i].startsDirective) {
                const std::string_view name = tokens.directiveName(i);
                if (name == "if" || name == "ifdef" || name == "ifndef") {
                    ++conditionals;
                } else if (name == "endif" && conditionals > 0) {
                    --conditionals;
                }
            }
            if (open.empty()) {
                boundary = i + 1;
            }
            continue;
        }
        const std::string_view text = tokens.text(i);
        if (!open.empty() && open.back().list != kNone && open.back().elementNext &&
            text != "}") {
            BracedList& list = lists[open.back().list];
            list.elements.push_back(i);
            list.startsRun.push_back(conditionals == list.conditionals);
            open.back().elementNext = false;
        }
        if (text == "{") {
            const std::string_view before = previous == kNone ? "" : tokens.text(previous);
            const bool inList = !open.empty() && open.back().list != kNone;
            if (before == "=" || (inList && (before == "," || before == "{"))) {
                BracedList list;
                list.open = i;
                list.conditionals = conditionals;
                if (inList) {
                    list.parent = open.back().list;
                    list.depth = lists[list.parent].depth + 1;
                    list.declarationStart = lists[list.parent].declarationStart;
                } else if (open.empty()) {
                    list.declarationStart = boundary;
                }
                open.push_back({lists.size(), true});
                lists.push_back(std::move(list));
            } else {
                open.push_back({});
            }
        } else if (text == "(" || text == "[") {
            open.push_back({});
        } else if (text == "}" || text == ")" || text == "]") {
            if (!open.empty()) {
                if (open.back().list != kNone) {
                    lists[open.back().list].close = i;
                }
                open.pop_back();
            }
            if (open.empty() && text == "}") {
                boundary = i + 1;
            }
        } else if (text == "," && !open.empty() && open.back().list != kNone) {
            open.back().elementNext = true;
        } else if (text == ";" && open.empty()) {
            boundary = i + 1;
        }
        previous = i;
    }
    return lists;
}

// The list of `lists` to cut: the first with more than `bytes` bytes and two elements or more
// whose enclosing lists each hold this one alone (so that its head is short), in a
// declaration `... = { ... };` at the top level outside conditionals opened in the text,
// without directives before its elements.
const BracedList* listToCut(const PpTokens& tokens, const std::vector<BracedList>& lists,
                            std::size_t bytes) {
    for (const BracedList& list : lists) {
        if (list.close == kNone || list.declarationStart == kNone || list.elements.size() < 2 ||
            list.conditionals != 0 ||
            tokens[list.close].end - tokens[list.open].begin <= bytes) {
            continue;
        }
        const BracedList* outermost = &list;
        bool alone = true;
        while (outermost->parent != kNone) {
            outermost = &lists[outermost->parent];
            alone = alone && outermost->elements.size() == 1;
        }
        const std::size_t after = outermost->close + 1;
        if (!alone || outermost->close == kNone || after >= tokens.size() ||
            tokens.text(after) != ";" || tokens[after].directive >= 0) {
            continue;
        }
        bool directives = false;
        for (std::size_t i = list.declarationStart; i <= list.elements.front(); ++i) {
            directives = directives || tokens[i].directive >= 0;
        }
        if (!directives) {
            return &list;
        }
    }
    return nullptr;
}

// How token `text` moves the depth of brackets: one in for `{`, `(` or `[`, one out for its
// closer, none for any other token.
int bracketStep(std::string_view text) {
    return text == "{" || text == "(" || text == "[" ? 1
           : text == "}" || text == ")" || text == "]" ? -1
                                                        : 0;
}

// Where the line holding byte `at` of `text` starts, and whether only blanks come before `at`
// on it.
struct LinePlace {
    std::size_t lineBegin = 0;
    bool first = false;
};

LinePlace linePlace(std::string_view text, std::size_t at) {
    std::size_t begin = at;
    bool blanks = true;
    while (begin > 0 && text[begin - 1] != '\n') {
        --begin;
        blanks = blanks && (text[begin] == ' ' || text[begin] == '\t');
    }
    return {begin, blanks};
}

// The shape of the lines of a list's elements seen so far: all runs must make the same.
class LineShapes {
public:
    // Whether a full line of elements starting at `columns` fits the lines seen before.
    bool fits(const std::vector<std::size_t>& columns) {
        if (!seen_) {
            seen_ = true;
            columns_ = columns;
            return true;
        }
        return columns == columns_;
    }

    // Whether the aligned columns of a run (see alignedColumns) are those of the runs seen
    // before.
    bool alignsAlike(const std::set<std::pair<char, std::size_t>>& aligned) {
        if (!alignedSeen_) {
            alignedSeen_ = true;
            aligned_ = aligned;
            return true;
        }
        return aligned == aligned_;
    }

    // How many elements each full line holds, as the first seen says; 0 before one is seen.
    std::size_t elementsPerLine() const { return seen_ ? columns_.size() : 0; }

private:
    bool seen_ = false;
    std::vector<std::size_t> columns_;
    bool alignedSeen_ = false;
    std::set<std::pair<char, std::size_t>> aligned_;
};

// The columns that the library aligns over all the lines of one list, found in the tokens
// [from, to) of `laid` at the level of the list's elements (not inside their own brackets):
// those of each comment that follows a token on its line and, `withAssignments`, of each `=`
// after a designator.
// Runs of one list that put them elsewhere were sized otherwise than the whole list is.
std::set<std::pair<char, std::size_t>> alignedColumns(const PpTokens& laid, std::size_t from,
                                                      std::size_t to, bool withAssignments) {
    const std::string_view out = laid.source();
    std::set<std::pair<char, std::size_t>> aligned;
    // The line and column of each `=` at the level of the elements.
    std::vector<std::pair<std::size_t, std::size_t>> assignments;
    int depth = 0;
    for (std::size_t i = from; i < to; ++i) {
        const std::string_view text = laid.text(i);
        if (depth == 0 && i > from) {
            const std::string_view gap = out.substr(laid[i - 1].end, laid[i].begin - laid[i - 1].end);
            const std::size_t comment = gap.find('/');
            if (comment != std::string_view::npos && gap.substr(0, comment).find('\n') == std::string_view::npos) {
                const std::size_t at = laid[i - 1].end + comment;
                aligned.insert({'/', at - linePlace(out, at).lineBegin});
            }
            if (text == "=" && withAssignments) {
                assignments.emplace_back(laid.lineOf(laid[i].begin),
                                         laid[i].begin - linePlace(out, laid[i].begin).lineBegin);
            }
        }
        depth += bracketStep(text);
    }
    // An `=` is aligned only with those on the lines next to it.
    std::set<std::size_t> lines;
    for (const auto& [line, column] : assignments) {
        lines.insert(line);
    }
    for (const auto& [line, column] : assignments) {
        if (lines.contains(line - 1) || lines.contains(line + 1)) {
            aligned.insert({'=', column});
        }
    }
    return aligned;
}

// The lines of `laid` that hold an `=` at the level of the list's elements, from token `from`
// (the first of an element) to the list's end.
std::set<std::size_t> assignmentLines(const PpTokens& laid, std::size_t from) {
    std::set<std::size_t> lines;
    int depth = 0;
    for (std::size_t i = from; i < laid.size() && depth >= 0; ++i) {
        const std::string_view text = laid.text(i);
        if (depth == 0 && text == "=") {
            lines.insert(laid.lineOf(laid[i].begin));
        }
        depth += bracketStep(text);
    }
    return lines;
}

// The cutting of one list into runs.
class RowRuns {
public:
    RowRuns(std::string_view text, const PpTokens& tokens, const BracedList& list,
            const RowCut& cut, const TextLayout& layOut, RowRunsSeen* seen)
        : text_(text), tokens_(tokens), list_(list), cut_(cut), layOut_(layOut), seen_(seen) {
        const std::size_t from = tokens[list.declarationStart].begin;
        head_ = std::string(text.substr(from, tokens[list.open].end - from)) + "\n";
        headTokens_ = list.open - list.declarationStart + 1;
        closers_ = "\n" + std::string(list.depth + 1, '}') + ";\n";
        closerTokens_ = list.depth + 2;
        firstClosers_ = closers_;
        firstCloserTokens_ = closerTokens_;
        // The library aligns the `=` of designators over all the elements of a list: each run
        // holds the element with the widest designator too, where no line is kept, before
        // its elements (on a line of its own, which a line comment ends) or, in the first run,
        // after them.
        const std::size_t widest = widestDesignator();
        allDesignated_ = widest != kNone;
        // A list whose first element has a designator is laid out one element a line: each
        // run starts with a copy of it too.
        const std::size_t copied = allDesignated_ ? widest : designated(0) ? 0 : kNone;
        if (copied != kNone && tokens[elementEnd(copied)].begin -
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
    std::optional<Expected<LibraryCall>> run(const PartWorkers* workers) {
        const std::size_t end = runEnd(0);
        if (end == kNone) {
            return std::nullopt;
        }
        auto first = layOutRun(0, end);
        if (!first || first.value().stoppedAtLine) {
            return first;
        }
        std::string joined;
        const auto next = keep(first.value().text, 0, end, kNone, joined);
        if (!next) {
            return std::nullopt;
        }
        const LineShapes firstShapes = shapes_;
        const std::size_t firstBytes = joined.size();
        const auto planned = cut_.planned ? plan(*next) : std::nullopt;
        if (planned && runPlanned(*planned, workers, joined)) {
            return Expected<LibraryCall>(LibraryCall{std::move(joined), std::nullopt});
        }
        shapes_ = firstShapes;
        joined.resize(firstBytes);
        return runOneAfterAnother(*next, std::move(joined));
    }

private:
    // Where the runs after the first start, and where each is laid out to: the element after
    // its last, kNone for the last run, which goes to the list's end.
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
        plan.ends.push_back(kNone);
        return plan;
    }

    // Whether one of the `perLine` elements from `e` on has an `=` outside its brackets: a
    // line of them is one a run may not start on where not every element has a designator
    // (see keep).
    bool assignsOnLine(std::size_t e, std::size_t perLine) const {
        for (std::size_t element = e; element < e + perLine && element < list_.elements.size();
             ++element) {
            int depth = 0;
            for (std::size_t i = list_.elements[element]; i < elementEnd(element); ++i) {
                const std::string_view text = tokens_.text(i);
                if (depth == 0 && text == "=") {
                    return true;
                }
                depth += bracketStep(text);
            }
        }
        return false;
    }

    // Lays out the planned runs of `plan`, shared out among `workers` when there are any, and
    // adds the lines each keeps to `joined`, in order; false as soon as one does not start or
    // end where planned, or its lines disagree with the first run's, or the library fails on
    // it: the runs one after the other then give the outcome. This process lays out the first
    // planned run and keeps it while the further workers begin on the others, which are ended
    // should it disagree; for a list seen to disagree there before (seen_), it does so before
    // it starts them.
    bool runPlanned(const Plan& plan, const PartWorkers* workers, std::string& joined) {
        const std::size_t count = plan.starts.size();
        const auto kept = [&](Expected<LibraryCall> laidOut, std::size_t run) {
            if (!laidOut || laidOut.value().stoppedAtLine) {
                return false;
            }
            const std::size_t wanted = run + 1 < count ? plan.starts[run + 1] : kNone;
            return keep(laidOut.value().text, plan.starts[run], plan.ends[run], wanted, joined)
                .has_value();
        };
        const std::size_t later = count - 1;
        const FormatOnePart layOutPlanned = [&](std::size_t run) -> Expected<PartResult> {
            auto laidOut = layOutRun(plan.starts[run + 1], plan.ends[run + 1]);
            if (!laidOut) {
                return laidOut.failure();
            }
            return PartResult{std::move(laidOut.value()), false};
        };
        const std::string key = seen_ != nullptr ? seenKey() : std::string();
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
            return false;
        }
        static const PartWorkers none{};
        std::vector<std::optional<Expected<PartResult>>> done = formatPartsAtOnce(
            later, later, layOutPlanned, workers != nullptr ? *workers : none,
            4 * text_.size() + 4096, kLeastRunsPerWorker,
            firstBefore ? std::function<bool()>() : first);
        if (!firstKept) {
            return false;
        }
        for (std::size_t run = 0; run < later; ++run) {
            auto laidOut = done[run] ? std::move(*done[run]) : layOutPlanned(run);
            if (!laidOut) {
                return false;
            }
            if (!kept(std::move(laidOut.value().call), run + 1)) {
                return false;
            }
        }
        return true;
    }

    // The runs from element `start` on, each laid out once the one before shows where it
    // starts, their lines added to `joined`.
    std::optional<Expected<LibraryCall>> runOneAfterAnother(std::size_t start,
                                                            std::string joined) {
        for (;;) {
            const std::size_t end = runEnd(start);
            auto laidOut = layOutRun(start, end);
            if (!laidOut || laidOut.value().stoppedAtLine) {
                return laidOut;
            }
            const auto next = keep(laidOut.value().text, start, end, kNone, joined);
            if (!next) {
                return std::nullopt;
            }
            if (end == kNone) {
                return Expected<LibraryCall>(LibraryCall{std::move(joined), std::nullopt});
            }
            start = *next;
        }
    }

    // The run from element `start` to the one before `end` (kNone: to the list's end) laid
    // out inside its declaration: the first after the text before it, a later one after the
    // head; each but the last closed.
    Expected<LibraryCall> layOutRun(std::size_t start, std::size_t end) const {
        const bool first = start == 0;
        const bool last = end == kNone;
        const std::size_t from = begin(start);
        std::string wrapper = first ? std::string(text_.substr(0, from)) : head_;
        wrapper += last ? text_.substr(from) : text_.substr(from, begin(end) - from);
        if (!last) {
            wrapper += first ? firstClosers_ : closers_;
        }
        auto laidOut = layOutByRows(wrapper, cut_, layOut_);
        if (!laidOut) {
            laidOut = layOut_(wrapper);
        }
        return std::move(*laidOut);
    }

    // The index of the token after element `element` and its comma: the next element's
    // first token, or the list's closing brace.
    std::size_t elementEnd(std::size_t element) const {
        if (element + 1 < list_.elements.size()) {
            return list_.elements[element + 1] - 1;
        }
        std::size_t end = list_.close;
        if (tokens_.text(end - 1) == ",") {
            --end;
        }
        return end;
    }

    // The element whose designator (`[...] =` or `.name =`) has the most bytes, the first of
    // them; kNone unless every element has one.
    std::size_t widestDesignator() const {
        std::size_t widest = kNone;
        std::size_t most = 0;
        for (std::size_t e = 0; e < list_.elements.size(); ++e) {
            if (!designated(e)) {
                return kNone;
            }
            const std::size_t bytes = designatorBytes(e);
            if (bytes == kNone) {
                return kNone;
            }
            if (bytes > most) {
                most = bytes;
                widest = e;
            }
        }
        return widest;
    }

    // The bytes of the tokens of element `e`'s designator, kNone when it has none.
    std::size_t designatorBytes(std::size_t e) const {
        std::size_t bytes = 0;
        int depth = 0;
        for (std::size_t i = list_.elements[e]; i < elementEnd(e); ++i) {
            const std::string_view text = tokens_.text(i);
            if (depth == 0 && text == "=") {
                return bytes;
            }
            depth += text == "[" || text == "(" ? 1 : text == "]" || text == ")" ? -1 : 0;
            bytes += tokens_[i].splicedLength;
        }
        return kNone;
    }

    bool designated(std::size_t e) const {
        const std::string_view opener = tokens_.text(list_.elements[e]);
        return (opener == "[" || opener == ".") && designatorBytes(e) != kNone;
    }

    std::size_t begin(std::size_t element) const {
        return tokens_[list_.elements[element]].begin;
    }

    // The element after the run that starts with element `start`: the first one past
    // runBytes at which a run may start, with runBytes left after it; kNone for the last run.
    std::size_t runEnd(std::size_t start) const {
        const std::size_t listEnd = tokens_[list_.close].begin;
        for (std::size_t e = start + 1; e < list_.elements.size(); ++e) {
            if (listEnd - begin(e) < cut_.runBytes) {
                return kNone;
            }
            if (begin(e) - begin(start) >= cut_.runBytes && list_.startsRun[e]) {
                return e;
            }
        }
        return kNone;
    }

    // Takes from `out`, the layout of the run that starts with element `start`, the lines
    // the whole layout has, onto `joined`; gives the element the next run starts with:
    // `wanted` when it is not kNone (and nothing unless that element begins a line where a
    // run may start), else the last such element of the run. `end` is the element after the
    // run (kNone for the last). The first run's head is the text before it, which the
    // library may add braces to: its tokens are counted from the end.
    std::optional<std::size_t> keep(std::string_view out, std::size_t start, std::size_t end,
                                    std::size_t wanted, std::string& joined) {
        const bool first = start == 0;
        const bool last = end == kNone;
        const PpTokens laid(out);
        const std::size_t ends = last ? list_.elements.size() : end;
        const std::size_t firstEnd = first ? end : kNone;
        // The index in `laid` of the first token of element `e` of this run.
        const auto tokenOf = [&](std::size_t e) -> std::size_t {
            const std::size_t tokensAfterStart = list_.elements[e] - list_.elements[start];
            if (firstEnd != kNone) {
                const std::size_t tail =
                    list_.elements[firstEnd] - list_.elements[e] + firstCloserTokens_;
                return laid.size() >= tail ? laid.size() - tail : kNone;
            }
            return headTokens_ + tokensAfterStart;
        };
        if (!last && firstEnd == kNone &&
            laid.size() != headTokens_ + (list_.elements[ends] - list_.elements[start]) +
                                closerTokens_) {
            return std::nullopt;
        }
        std::vector<LinePlace> places;
        for (std::size_t e = start; e < ends; ++e) {
            const std::size_t index = tokenOf(e);
            if (index == kNone || index >= laid.size() ||
                laid.text(index) != tokens_.text(list_.elements[e])) {
                return std::nullopt;
            }
            places.push_back(linePlace(out, laid[index].begin));
        }
        const std::size_t keepFrom = first ? 0 : places.front().lineBegin;
        if (!first && !places.front().first) {
            return std::nullopt;
        }
        std::size_t next = kNone;
        std::size_t keepTo = out.size();
        if (!last) {
            // Where not every element has a designator, runs of lines with `=` aligned are
            // short: a run starts on a line without one, which ends them.
            const std::set<std::size_t> assigning =
                allDesignated_ ? std::set<std::size_t>() : assignmentLines(laid, tokenOf(start));
            const auto startsNext = [&](std::size_t e) {
                return places[e - start].first && list_.startsRun[e] &&
                       !assigning.contains(laid.lineOf(laid[tokenOf(e)].begin));
            };
            if (wanted != kNone) {
                if (wanted <= start || wanted >= ends || !startsNext(wanted)) {
                    return std::nullopt;
                }
                next = wanted;
            }
            for (std::size_t e = ends - 1; e > start && next == kNone; --e) {
                if (startsNext(e)) {
                    next = e;
                }
            }
            if (next == kNone) {
                if (ends != start + 1) {
                    return std::nullopt;
                }
                // One element alone, the next one starting where the closing brace does.
                const std::size_t closer =
                    laid.size() - (first ? firstCloserTokens_ : closerTokens_);
                const LinePlace place = linePlace(out, laid[closer].begin);
                if (!place.first) {
                    return std::nullopt;
                }
                next = ends;
                keepTo = place.lineBegin;
            } else {
                keepTo = places[next - start].lineBegin;
            }
        }
        // The lines of elements kept, the list's last line apart, must be laid out alike.
        std::size_t checkedTo = next;
        if (last) {
            checkedTo = start;
            for (std::size_t e = ends; e-- > start + 1;) {
                if (places[e - start].first) {
                    checkedTo = e;
                    break;
                }
            }
        }
        std::vector<std::size_t> columns;
        for (std::size_t e = start; e < checkedTo; ++e) {
            const LinePlace& place = places[e - start];
            if (place.first && !columns.empty()) {
                if (!shapes_.fits(columns)) {
                    return std::nullopt;
                }
                columns.clear();
            }
            if (place.first || !columns.empty()) {
                columns.push_back(laid[tokenOf(e)].begin - place.lineBegin);
            }
        }
        if (!columns.empty() && !shapes_.fits(columns)) {
            return std::nullopt;
        }
        if (checkedTo > start &&
            !shapes_.alignsAlike(
                alignedColumns(laid, tokenOf(start), tokenOf(checkedTo), allDesignated_))) {
            return std::nullopt;
        }
        joined.append(out.substr(keepFrom, keepTo - keepFrom));
        return last ? std::optional<std::size_t>(ends) : std::optional<std::size_t>(next);
    }

    // The key of the list in RowRunsSeen: its declaration's tokens up to its `{`, one space
    // between each, and its number of elements.
    std::string seenKey() const {
        std::string key;
        for (std::size_t i = list_.declarationStart; i <= list_.open; ++i) {
            key.append(tokens_.text(i)).append(1, ' ');
        }
        return key.append(std::to_string(list_.elements.size()));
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

std::optional<Expected<LibraryCall>> layOutByRows(std::string_view text, const RowCut& cut,
                                                  const TextLayout& layOut,
                                                  const PartWorkers* workers,
                                                  RowRunsSeen* seen) {
    if (text.size() <= cut.listBytes) {
        return std::nullopt;
    }
    const PpTokens tokens(text);
    const std::vector<BracedList> lists = findLists(tokens);
    const BracedList* list = listToCut(tokens, lists, cut.listBytes);
    if (list == nullptr) {
        return std::nullopt;
    }
    return RowRuns(text, tokens, *list, cut, layOut, seen).run(workers);
}

} // namespace tarvelin::formatter
