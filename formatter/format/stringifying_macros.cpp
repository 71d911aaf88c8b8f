/*
 * Finds the runs of tokens in a source whose spacing ends up inside strings made by the
 * preprocessor's # operator. macrosSeenBy collects definitions from the source and, breadth first,
 * from headers reached by quoted includes, then marks the parameters that become strings. The
 * marking comes after all definitions are in, since a macro may pass its argument to one defined
 * in a later header. stringifiedArguments then looks calls up by name against those marks, and
 * finds nothing before the marking is done.
 */
#include "formatter/format/stringifying_macros.h"

#include "core/file_bytes.h"
#include "core/folder.h"

#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace tarvelin::formatter {
namespace {


// The digraph %: is another spelling of # in C and C++.
bool isStringizing(std::string_view text) {
    return text == "#" || text == "%:";
}

// The arguments of the call whose '(' is token `open`: the first and one past the last
// token of each; nothing when it is not closed (within its directive, for one inside one).
std::vector<std::pair<std::size_t, std::size_t>> callArguments(const PpTokens& tokens,
                                                               std::size_t open) {
    std::vector<std::pair<std::size_t, std::size_t>> arguments;
    const std::int32_t directive = tokens[open].directive;
    // Commas split only at depth 0, so F(a, (b, c)) with F as token 0 gives {2, 3} and {4, 9}. F()
    // gives one empty argument, with both numbers equal.
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open + 1; i < tokens.size(); ++i) {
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

// Reads the header `name` of the open folder `folder` when it is a regular file no larger
// than kLargestHeader. A link is followed, as the compiler follows it.
std::optional<std::string> readHeader(int folder, const std::string& name) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; fstat then turns away whatever is not a regular
    // file.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    OpenedFile file{UniqueFd(fd), {}};
    if (::fstat(fd, &file.info) != 0 || !S_ISREG(file.info.st_mode) ||
        file.info.st_size > kLargestHeader) {
        return std::nullopt;
    }
    auto bytes = FileBytes::readAll(file, name);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes.value().view());
}

// The paths that `tokens` of the file in `folder` include by a relative `#include "..."`.
std::vector<std::string> relativeIncludes(const PpTokens& tokens, const std::string& folder) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (!tokens[i].startsDirective || tokens[i + 2].directive != tokens[i].directive) {
            continue;
        }
        const std::string_view name = tokens.text(i + 1);
        const std::string_view header = tokens.text(i + 2);
        if ((name == "include" || name == "include_next" || name == "import") &&
            header.size() > 2 && header.front() == '"' && header.back() == '"' &&
            header[1] != '/') {
            // The folder is put in front with no separator, so it has to be empty or end in a
            // slash.
            paths.push_back(folder + std::string(header.substr(1, header.size() - 2)));
        }
    }
    return paths;
}

} // namespace

void StringifyingMacros::addDefinitions(const PpTokens& tokens) {
    for (std::size_t i = 0; i + 3 < tokens.size(); ++i) {
        const std::int32_t directive = tokens[i].directive;
        // The parenthesis must touch the name: #define F(x) takes parameters, while #define F (x)
        // is an object-like macro whose body starts with a parenthesis.
        if (!tokens[i].startsDirective || tokens.text(i + 1) != "define" ||
            tokens[i + 3].directive != directive || tokens.text(i + 3) != "(" ||
            tokens[i + 3].spaceBefore) {
            continue;
        }
        MacroDefinition macro;
        std::size_t at = i + 4;
        for (; at < tokens.size() && tokens[at].directive == directive; ++at) {
            const std::string_view text = tokens.text(at);
            if (text == ")") {
                break;
            }
            if (text == "...") {
                macro.variadic = true;
                // In (fmt, ...) the dots follow a comma and need the name __VA_ARGS__; in (fmt,
                // args...) they follow args, which is already in the list.
                if (macro.parameters.empty() || tokens.text(at - 1) == ",") {
                    macro.parameters.emplace_back("__VA_ARGS__");
                }
            } else if (text != ",") {
                macro.parameters.emplace_back(text);
            }
        }
        for (++at; at < tokens.size() && tokens[at].directive == directive; ++at) {
            macro.body.emplace_back(tokens.text(at));
        }
        definitions_.emplace(std::string(tokens.text(i + 2)), std::move(macro));
    }
}

bool StringifyingMacros::stringifies(const std::vector<bool>& parameters,
                                     const MacroDefinition& macro, std::size_t index) const {
    // The last parameter of a variadic macro takes all arguments from its position on: with marks
    // {false, true}, arguments 1, 2 and 3 all answer true. For other macros an argument past the
    // last parameter answers false.
    if (macro.variadic && !parameters.empty() && index + 1 >= parameters.size()) {
        return parameters.back();
    }
    return index < parameters.size() && parameters[index];
}

// Marks are only set, never cleared, so the passes must come to an end. With STR(x) as #x and
// SHOW(y) as STR(y), SHOW comes first in the map's order: the first pass marks only x, the second
// marks y through STR, and the third changes nothing and ends the loop.
void StringifyingMacros::findStringifiedParameters() {
    // Parameters turned into strings by `#` in the body, then those passed on as an argument
    // that another such macro turns into a string, until nothing more is found.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, macro] : definitions_) {
            auto found = stringified_.find(name);
            std::vector<bool> marks = found != stringified_.end()
                                          ? found->second.second
                                          : std::vector<bool>(macro.parameters.size(), false);
            marks.resize(std::max(marks.size(), macro.parameters.size()), false);
            const auto mark = [&](std::string_view token) {
                for (std::size_t p = 0; p < macro.parameters.size(); ++p) {
                    if (macro.parameters[p] == token && !marks[p]) {
                        marks[p] = true;
                    }
                }
            };
            const std::vector<std::string>& body = macro.body;
            for (std::size_t t = 0; t + 1 < body.size(); ++t) {
                if (isStringizing(body[t])) {
                    mark(body[t + 1]);
                }
            }
            for (std::size_t t = 0; t + 1 < body.size(); ++t) {
                const auto callee = stringified_.find(body[t]);
                if (callee == stringified_.end() || body[t + 1] != "(") {
                    continue;
                }
                int depth = 0;
                std::size_t argument = 0;
                // Nested parentheses stay part of the argument, so y in STR(g(y)) is marked too.
                // Punctuation that reaches mark does no harm, as it matches no parameter name.
                for (std::size_t u = t + 2; u < body.size(); ++u) {
                    if (body[u] == "(") {
                        ++depth;
                    } else if (body[u] == ")" && depth-- == 0) {
                        break;
                    } else if (body[u] == "," && depth == 0) {
                        ++argument;
                    } else if (stringifies(callee->second.second, callee->second.first,
                                           argument)) {
                        mark(body[u]);
                    }
                }
            }
            const bool any = std::find(marks.begin(), marks.end(), true) != marks.end();
            // Macros without a mark stay out of stringified_, so a name found there has at least
            // one marked parameter.
            if (!any) {
                continue;
            }
            if (found == stringified_.end()) {
                stringified_.emplace(name, std::make_pair(macro, marks));
                grew = true;
            } else if (found->second.second != marks) {
                found->second.second = marks;
                grew = true;
            }
        }
    }
}

std::vector<TokenRange> StringifyingMacros::stringifiedArguments(const PpTokens& tokens) const {
    std::vector<TokenRange> ranges;
    if (stringified_.empty()) {
        return ranges;
    }
    // The scan moves on by one token even after a match, so calls nested in an argument are looked
    // at as well and the ranges can overlap.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i].kind != TokenKind::Identifier || tokens.text(i + 1) != "(") {
            continue;
        }
        // The name of a macro being defined is no call.
        if (i >= 2 && tokens[i - 2].startsDirective && tokens.text(i - 1) == "define") {
            continue;
        }
        const auto found = stringified_.find(std::string(tokens.text(i)));
        if (found == stringified_.end()) {
            continue;
        }
        const auto& [macro, marks] = found->second;
        const auto arguments = callArguments(tokens, i + 1);
        for (std::size_t a = 0; a < arguments.size(); ++a) {
            if (!stringifies(marks, macro, a)) {
                continue;
            }
            auto [first, end] = arguments[a];
            // The variadic arguments become one string, commas and all.
            if (macro.variadic && a + 1 >= marks.size()) {
                // With marks {false, true} and F(x, b + c, d), F being token 0, the second
                // argument {4, 7} is stretched to end at 9, giving the range {4, 8}. Setting a to
                // the size ends the loop, so the later arguments are not added again.
                end = arguments.back().second;
                a = arguments.size();
            }
            // An empty argument or a single token has no spacing between tokens to keep, so it
            // gives no range.
            if (end > first + 1) {
                ranges.push_back({first, end - 1});
            }
        }
    }
    return ranges;
}

StringifyingMacros macrosSeenBy(const IncludeFolder& folder, const PpTokens& tokens) {
    StringifyingMacros macros;
    macros.addDefinitions(tokens);
    std::set<std::string> seen;
    std::deque<std::string> waiting;
    for (std::string& header : relativeIncludes(tokens, folder.base)) {
        waiting.push_back(std::move(header));
    }
    // seen counts each distinct path tried, readable or not, so the limit bounds failed opens too;
    // it also stops headers that include each other from going round.
    while (!waiting.empty() && seen.size() < kMostHeaders) {
        const std::string header = std::move(waiting.front());
        waiting.pop_front();
        if (!seen.insert(header).second) {
            continue;
        }
        const std::optional<std::string> bytes = readHeader(folder.fd, header);
        if (!bytes) {
            continue;
        }
        const PpTokens headerTokens(*bytes);
        macros.addDefinitions(headerTokens);
        for (std::string& next : relativeIncludes(headerTokens, folderOf(header))) {
            waiting.push_back(std::move(next));
        }
    }
    macros.findStringifiedParameters();
    return macros;
}

} // namespace tarvelin::formatter
