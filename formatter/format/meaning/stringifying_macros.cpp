/*
 * Works out which stretches of a source end up inside strings made by the preprocessor, so that
 * their spacing can be kept. macrosSeenBy gathers definitions from the source and then, breadth
 * first, from the headers it reaches; findStringifiedParameters then spreads marks from macro to
 * macro until they settle, and stringifiedArguments matches calls against those marks. The steps
 * must come in that order: a defined macro not yet marked counts as one that makes no strings.
 * Conditionals are not evaluated, so definitions from all branches of an #if are kept side by side
 * and their marks combined.
 */
#include "formatter/format/meaning/stringifying_macros.h"

#include "core/folder.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_set>

namespace tarvelin::formatter {
namespace {

// `%:` is the digraph spelling of `#`. The pasting operator `##` is a different text and does not
// match.
bool isStringizing(std::string_view text) {
    return text == "#" || text == "%:";
}

// Macro bodies keep only the texts of their tokens, not their kinds, so the first byte has to
// tell. A prefixed literal such as L"x" passes too.
bool isIdentifier(std::string_view text) {
    return !text.empty() && (text[0] == '_' || (text[0] >= 'a' && text[0] <= 'z') ||
                             (text[0] >= 'A' && text[0] <= 'Z'));
}

// The arguments of the call whose '(' is token `open`: the first and one past the last
// token of each; nothing when it is not closed (within its directive, for one inside one).
std::vector<std::pair<std::size_t, std::size_t>> callArguments(const PpTokens& tokens,
                                                               std::size_t open) {
    std::vector<std::pair<std::size_t, std::size_t>> arguments;
    const std::int32_t directive = tokens[open].directive;
    // Only round parentheses nest, as in the preprocessor: a comma inside braces or brackets still
    // separates. `F(a, (b, c))` gives two arguments, `a` and `(b, c)`; `F()` gives one empty
    // argument, whose start equals its end.
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open + 1; i < tokens.size(); ++i) {
        // A call outside directives has -1 here and may run over many lines; one inside a
        // directive must close before that directive ends.
        if (directive >= 0 && tokens[i].directive != directive) {
            return {};
        }
        const std::string_view text = tokens.text(i);
        if (text == "(") {
            ++depth;
        } else if (text == ")" && depth > 0) {
            --depth;
        } else if ((text == ")" || text == ",") && depth == 0) {
            arguments.emplace_back(start, i);
            start = i + 1;
            if (text == ")") {
                return arguments;
            }
        }
    }
    return {};
}

// Whether token `i` of `tokens` starts a directive named `name`; its next tokens are then
// the directive's.
bool directiveAt(const PpTokens& tokens, std::size_t i, std::string_view name) {
    // Asking that the second token after `#` be of the same directive means a bare `#define` or
    // `#undef` is refused, so callers may read token i + 2 as the operand without a check of their
    // own.
    return tokens[i].startsDirective && i + 2 < tokens.size() &&
           tokens[i + 2].directive == tokens[i].directive && tokens.text(i + 1) == name;
}

// A header that `tokens` include: its name as written, and whether it was quoted.
struct Inclusion {
    std::string name;
    bool quoted;
};

// The headers that `tokens` include by a name (`#include "..."` or `<...>`).
std::vector<Inclusion> inclusions(const PpTokens& tokens) {
    std::vector<Inclusion> found;
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (!directiveAt(tokens, i, "include") && !directiveAt(tokens, i, "include_next") &&
            !directiveAt(tokens, i, "import")) {
            continue;
        }
        const std::string_view header = tokens.text(i + 2);
        const bool quoted = header.front() == '"';
        // `#include NAME`, with a macro for the header, starts with neither delimiter and is
        // passed over, as are an empty `""` and a literal left open, whose last byte is not the
        // closing quote.
        if (header.size() > 2 && (quoted || header.front() == '<') &&
            header.back() == (quoted ? '"' : '>')) {
            found.push_back({std::string(header.substr(1, header.size() - 2)), quoted});
        }
    }
    return found;
}

// The headers waiting to be looked for, each name once for where it is looked for from:
// <...> from anywhere, "..." from its includer's folder; at most `most` names in all.
class HeadersWaiting {
public:
    explicit HeadersWaiting(std::size_t most) : most_(most) {}

    // Adds the headers `tokens` include, from the folder `from`; false when one was past
    // the bound, and left out.
    bool add(const PpTokens& tokens, const std::string& from) {
        bool within = true;
        for (Inclusion& inclusion : inclusions(tokens)) {
            // The folder is part of the key for a quoted name only: "a.h" included from two
            // folders is two searches, <a.h> is one wherever it is included from.
            std::string key = inclusion.quoted ? from + '"' + inclusion.name : '<' + inclusion.name;
            if (asked_.contains(key)) {
                continue;
            }
            // asked_ is never emptied, so the bound is on names over the whole search, not on
            // those waiting at one time. The loop goes on after a refusal, and names already asked
            // for do not count as refused.
            if (asked_.size() >= most_) {
                within = false;
                continue;
            }
            asked_.insert(std::move(key));
            waiting_.push_back({std::move(inclusion), from});
        }
        return within;
    }

    bool empty() const { return waiting_.empty(); }

    // The header waiting longest, and the folder it is looked for from.
    std::pair<Inclusion, std::string> next() {
        // Call only when empty() is false: front() of an empty deque is undefined. Taking from the
        // front while add() appends at the back makes the search breadth first.
        std::pair<Inclusion, std::string> first = std::move(waiting_.front());
        waiting_.pop_front();
        return first;
    }

private:
    std::size_t most_;
    std::unordered_set<std::string> asked_;
    std::deque<std::pair<Inclusion, std::string>> waiting_;
};

} // namespace

// parameter() and body() split one list of ends at parameters_, so a parameter added after a body
// token would shift both. For `F(a, b) a+b`, texts_ is "aba+b", ends_ is 1 to 5 and parameters_ is
// 2; body(1) is then text(3), the bytes from 3 up to 4: "+".
void MacroDefinition::addParameter(std::string_view text) {
    texts_ += text;
    ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
    ++parameters_;
}

void MacroDefinition::addToBody(std::string_view text) {
    texts_ += text;
    ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
}

bool writtenLikeAMacro(std::string_view name) {
    bool capital = false;
    for (const char c : name) {
        if (c >= 'A' && c <= 'Z') {
            capital = true;
        } else if (c != '_' && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    // Without a capital, names such as `_` or `__1` are refused, and so is an empty one.
    return capital;
}

void StringifyingMacros::addDefinitions(const PpTokens& tokens) {
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        const std::int32_t directive = tokens[i].directive;
        // An #undef takes no definition away: the name is only noted as a macro's, which matters
        // to marked() when no definition of it is found.
        if (directiveAt(tokens, i, "undef") || directiveAt(tokens, i, "ifdef") ||
            directiveAt(tokens, i, "ifndef")) {
            namedAsMacros_.emplace(tokens.text(i + 2));
            continue;
        }
        if (directive >= 0 && tokens.text(i) == "defined") {
            // Both `defined(X)` and `defined X` are read; the name must still lie in the same
            // directive.
            const std::size_t at = tokens.text(i + 1) == "(" ? i + 2 : i + 1;
            if (tokens[at].directive == directive) {
                namedAsMacros_.emplace(tokens.text(at));
            }
            continue;
        }
        if (!directiveAt(tokens, i, "define")) {
            continue;
        }
        MacroDefinition macro;
        std::size_t at = i + 3;
        // Only a parenthesis that touches the name opens a parameter list: `#define A(x) x` takes
        // an argument, while `#define A (x)` is object-like with the body `(x)`.
        if (at < tokens.size() && tokens[at].directive == directive && tokens.text(at) == "(" &&
            !tokens[at].spaceBefore) {
            macro.functionLike = true;
            for (++at; at < tokens.size() && tokens[at].directive == directive; ++at) {
                const std::string_view text = tokens.text(at);
                if (text == ")") {
                    break;
                }
                if (text == "...") {
                    macro.variadic = true;
                    // `F(...)` and `F(a, ...)` get a parameter __VA_ARGS__. In `F(args...)` the
                    // token before the dots is `args`, already added, and it is itself the
                    // variadic parameter.
                    if (macro.parameters() == 0 || tokens.text(at - 1) == ",") {
                        macro.addParameter("__VA_ARGS__");
                    }
                } else if (text != ",") {
                    macro.addParameter(text);
                }
            }
            ++at;
        }
        for (; at < tokens.size() && tokens[at].directive == directive; ++at) {
            macro.addToBody(tokens.text(at));
        }
        // A multimap keeps each definition of a name, so none replaces another. The outer loop
        // then goes on through this directive's own tokens, so a `defined` within a body is noted
        // as well.
        definitions_.emplace(std::string(tokens.text(i + 2)), std::move(macro));
    }
}

// The last mark of a variadic macro answers for all further arguments: with marks {0, 1}, argument
// 0 gets 0 and arguments 1, 2 and 5 get 1. For other macros, arguments past the parameters are
// unmarked.
std::uint8_t StringifyingMacros::markOf(const Marked& marked, std::size_t index) {
    const std::vector<std::uint8_t>& marks = marked.marks;
    if (marked.macro.variadic && !marks.empty() && index + 1 >= marks.size()) {
        return marks.back();
    }
    return index < marks.size() ? marks[index] : std::uint8_t{kNotStringified};
}

const StringifyingMacros::Marked* StringifyingMacros::marked(std::string_view name) const {
    if (const auto found = stringified_.find(name); found != stringified_.end()) {
        return &found->second;
    }
    // A name that is defined but marks nothing must give null, even in capitals; only names
    // without a definition fall back to unknown_.
    if (!definitions_.contains(name) &&
        (writtenLikeAMacro(name) || namedAsMacros_.contains(name))) {
        return &unknown_;
    }
    return nullptr;
}

std::vector<std::uint8_t> StringifyingMacros::marksOf(const MacroDefinition& macro) const {
    std::vector<std::uint8_t> marks(macro.parameters(), kNotStringified);
    const auto mark = [&](std::string_view token, std::uint8_t how) {
        for (std::size_t p = 0; p < macro.parameters(); ++p) {
            if (macro.parameter(p) == token) {
                marks[p] |= how;
            }
        }
    };
    const std::size_t size = macro.bodySize();
    // Writing the bound as t + 1 < size leaves an operand to read after `#` and does not wrap
    // around for an empty body.
    for (std::size_t t = 0; t + 1 < size; ++t) {
        if (isStringizing(macro.body(t))) {
            mark(macro.body(t + 1), kAsWritten);
        }
    }
    // A parameter passed on to a macro that makes a string of that argument is expanded
    // before it is, since it is no operand of `#` here.
    for (std::size_t t = 0; t + 1 < size; ++t) {
        const std::string_view name = macro.body(t);
        const Marked* callee =
            isIdentifier(name) && macro.body(t + 1) == "(" ? marked(name) : nullptr;
        if (callee == nullptr) {
            continue;
        }
        int depth = 0;
        std::size_t argument = 0;
        // Walks the call's arguments from just past its parenthesis. A `)` at depth 0 ends the
        // call, a deeper one only lowers the depth. With S(x) as `#x` and W(a, b) as `S(a) + b`,
        // `a` is marked kExpanded and `b`, outside the call, stays unmarked, so W has marks {2,
        // 0}.
        for (std::size_t u = t + 2; u < size; ++u) {
            const std::string_view token = macro.body(u);
            if (token == "(") {
                ++depth;
            } else if (token == ")" && depth-- == 0) {
                break;
            } else if (token == "," && depth == 0) {
                ++argument;
            } else if (markOf(*callee, argument) != kNotStringified) {
                mark(token, kExpanded);
            }
        }
    }
    return marks;
}

void StringifyingMacros::findStringifiedParameters() {
    // Must be set before the first marksOf, which reaches it through marked(). Its single variadic
    // parameter makes markOf answer kExpanded for an argument at any position.
    unknown_.macro = MacroDefinition();
    unknown_.macro.addParameter("__VA_ARGS__");
    unknown_.macro.variadic = true;
    unknown_.marks = {kExpanded};
    // Parameters turned into strings by `#` in the body, then those passed on as an argument
    // that another such macro turns into a string, and names that stand for such a macro,
    // until nothing more is found.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, macro] : definitions_) {
            // The definition and marks it takes on: its own, or those of the macro it stands for.
            const MacroDefinition* source = &macro;
            std::vector<std::uint8_t> next;
            if (macro.functionLike) {
                next = marksOf(macro);
            } else if (macro.bodySize() == 1 && macro.body(0) != name) {
                const Marked* target = marked(macro.body(0));
                if (target == nullptr) {
                    continue;
                }
                // The target's definition comes along with its marks, since markOf needs its
                // variadic flag to read them.
                source = &target->macro;
                next = target->marks;
            }
            auto found = stringified_.find(name);
            if (found != stringified_.end()) {
                std::vector<std::uint8_t>& marks = found->second.marks;
                // Definitions of one name may differ in their number of parameters; the marks grow
                // to the longest list, and bits already set stay.
                marks.resize(std::max(marks.size(), next.size()), kNotStringified);
                for (std::size_t p = 0; p < next.size(); ++p) {
                    if ((marks[p] | next[p]) != marks[p]) {
                        marks[p] |= next[p];
                        grew = true;
                    }
                }
            } else if (std::any_of(next.begin(), next.end(),
                                   [](std::uint8_t m) { return m != kNotStringified; })) {
                stringified_.emplace(name, Marked{*source, std::move(next)});
                grew = true;
            }
        }
    }
}

// `names` is both the result and the record of what was queued. With A as `B + 1` and B as `A`,
// starting from A adds B, and A is not queued again, so macros that name each other do not loop.
std::set<std::string> StringifyingMacros::expansionOf(std::set<std::string> names) const {
    std::deque<std::string> waiting(names.begin(), names.end());
    while (!waiting.empty()) {
        const auto [first, end] = definitions_.equal_range(waiting.front());
        waiting.pop_front();
        for (auto it = first; it != end; ++it) {
            for (std::size_t t = 0; t < it->second.bodySize(); ++t) {
                const std::string token(it->second.body(t));
                if (definitions_.contains(token) && names.insert(token).second) {
                    waiting.push_back(token);
                }
            }
        }
    }
    return names;
}

std::vector<TokenRange> macroBodiesIn(const PpTokens& tokens,
                                      const std::function<bool(std::string_view)>& wanted) {
    std::vector<TokenRange> ranges;
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (!directiveAt(tokens, i, "define") || !wanted(tokens.text(i + 2))) {
            continue;
        }
        const std::int32_t directive = tokens[i].directive;
        std::size_t first = i + 3;
        if (first < tokens.size() && tokens[first].directive == directive &&
            tokens.text(first) == "(" && !tokens[first].spaceBefore) {
            // Skips the parameter list by the same test addDefinitions uses, so that both agree on
            // where the body begins.
            while (first < tokens.size() && tokens[first].directive == directive &&
                   tokens.text(first) != ")") {
                ++first;
            }
            ++first;
        }
        std::size_t end = first;
        while (end < tokens.size() && tokens[end].directive == directive) {
            ++end;
        }
        // The range names its last token, not one past it: in `#define V a + b`, with `#` as token
        // 0, first is 3 and end is 6, which gives {3, 5}.
        if (end > first + 1) {
            ranges.push_back({first, end - 1});
        }
    }
    return ranges;
}

std::vector<TokenRange> StringifyingMacros::stringifiedArguments(const PpTokens& tokens) const {
    std::vector<TokenRange> ranges;
    std::set<std::string> expanded;
    // Each token is tried as a call, those inside arguments too, so the ranges of an inner call
    // can lie within those of an outer one.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i].kind != TokenKind::Identifier || tokens.text(i + 1) != "(") {
            continue;
        }
        // The name of a macro being defined is no call.
        if (i >= 2 && tokens[i - 2].startsDirective && tokens.text(i - 1) == "define") {
            continue;
        }
        const Marked* found = marked(tokens.text(i));
        if (found == nullptr) {
            continue;
        }
        const auto arguments = callArguments(tokens, i + 1);
        for (std::size_t a = 0; a < arguments.size(); ++a) {
            const std::uint8_t how = markOf(*found, a);
            if (how == kNotStringified) {
                continue;
            }
            auto [first, end] = arguments[a];
            // The variadic arguments become one string, commas and all.
            if (found->macro.variadic && a + 1 >= found->marks.size()) {
                end = arguments.back().second;
                a = arguments.size();
            }
            // Comes before the length check below because an argument of one token has no spacing
            // itself but may name a macro whose body does, as in STR(VERSION).
            if ((how & kExpanded) != 0) {
                for (std::size_t t = first; t < end; ++t) {
                    if (tokens[t].kind == TokenKind::Identifier &&
                        definitions_.contains(tokens.text(t))) {
                        expanded.emplace(tokens.text(t));
                    }
                }
            }
            if (end > first + 1) {
                ranges.push_back({first, end - 1});
            }
        }
    }
    if (expanded.empty()) {
        return ranges;
    }
    // The bodies, as defined here, of the macros such arguments expand to.
    const std::set<std::string> bodies = expansionOf(std::move(expanded));
    const std::vector<TokenRange> kept = macroBodiesIn(
        tokens, [&](std::string_view name) { return bodies.contains(std::string(name)); });
    ranges.insert(ranges.end(), kept.begin(), kept.end());
    std::sort(ranges.begin(), ranges.end(),
              [](const TokenRange& a, const TokenRange& b) { return a.first < b.first; });
    return ranges;
}

MacrosSeen macrosSeenBy(const IncludeFolder& folder, const PpTokens& tokens,
                        const SearchBounds& bounds) {
    MacrosSeen seen;
    seen.macros.addDefinitions(tokens);
    const IncludeSearch search(folder.fd, folder.base, bounds);
    HeadersWaiting waiting(bounds.names);
    if (!waiting.add(tokens, folder.base)) {
        search.stop(SearchBound::Names);
    }
    // Files are told apart by identity, not name, so a header reached by several paths, or one
    // that includes itself, is read once. It is entered before reading, so one that cannot be read
    // is not tried again.
    std::set<std::string> read;
    while (!waiting.empty() && !search.cut().stopped()) {
        const auto [inclusion, from] = waiting.next();
        const auto found = search.find(inclusion.name, inclusion.quoted, from);
        if (!found || !read.insert(folderIdentity(found->file->entry.info)).second) {
            continue;
        }
        const std::optional<std::string> bytes = search.read(*found);
        if (!bytes) {
            continue;
        }
        // Directives are enough here, since both addDefinitions and the search for inclusions look
        // only at them. The tokens look into `bytes`, which ends with this turn; what is kept from
        // them is copied into strings.
        const PpTokens headerTokens(*bytes, TokensKept::Directives);
        seen.macros.addDefinitions(headerTokens);
        // Quoted names in a header are looked for from that header's own folder, not from the
        // first file's.
        if (!waiting.add(headerTokens, folderOf(found->path))) {
            search.stop(SearchBound::Names);
        }
    }
    // Runs once, after the last header: a definition found late can turn a name taken for unknown
    // into a known macro. It also runs when a bound cut the search short, on what was gathered by
    // then.
    seen.macros.findStringifiedParameters();
    seen.cut = search.cut();
    return seen;
}

} // namespace tarvelin::formatter
