// A reader of C text written for the tests alone: comments and line splices are taken out
// first, then the text is cut into lines and tokens, and each preprocessor configuration is
// compared on its own.
#include "tests/support/independent_reading.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace tarvelin::testing {
namespace {

// A token of the cleaned text: its bytes, and whether blank space went before it.
struct Word {
    std::string text;
    // Also true for the first word of an indented line; activeWords counts a line's start as blank
    // in any case.
    bool blankBefore = false;
};

// A logical line: its words, and whether it is a directive.
struct Line {
    // Not empty in a line that readLines returns, so its first word can be read without a check.
    std::vector<Word> words;
    bool directive = false;
};

bool lineBreak(char c) {
    return c == '\n' || c == '\r';
}

// Digits count as name bytes, so readLines tests for a number before it tests for a name. Bytes
// from 0x80 up keep UTF-8 names in one piece, and the cast keeps the argument of isalnum in its
// defined range.
bool nameByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '_' || c == '$' || u >= 0x80;
}

// Translation phases 1 to 3 in bytes: splices out, each comment one space, literals kept;
// lines end in '\n'.
std::string clean(std::string_view text) {
    // Splices first: they come before everything else.
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            std::size_t k = i + 1;
            // Blanks between the backslash and the line break still make a splice, as GCC reads
            // it.
            while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) {
                ++k;
            }
            if (k < text.size() && lineBreak(text[k])) {
                // i stops on the last byte of the break and the loop's own step leaves it. CR LF
                // is one break, so "ab", a backslash, CR LF and "cd" join to "abcd".
                i = (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') ? k + 1 : k;
                continue;
            }
        }
        if (text[i] == '\r') {
            joined.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            continue;
        }
        joined.push_back(text[i]);
    }
    // Then comments, minding literals; a literal not closed ends at its line.
    std::string out;
    out.reserve(joined.size());
    std::size_t i = 0;
    // These four variables follow the current line so that a '<' opening a header name can be told
    // from a less-than sign. Only a '\n' resets them all; a comment leaves them as they are.
    bool directiveLine = false;
    bool lineHasWord = false;
    std::string lastWord;
    std::string directiveName;
    while (i < joined.size()) {
        const char c = joined[i];
        if (c == '\n') {
            out.push_back('\n');
            ++i;
            directiveLine = false;
            lineHasWord = false;
            directiveName.clear();
            lastWord.clear();
            continue;
        }
        if (c == '/' && i + 1 < joined.size() && joined[i + 1] == '*') {
            // Line breaks inside the comment go with it, so a directive that continues after a
            // comment of several lines stays one logical line. A comment that is not closed takes
            // the rest of the text.
            const std::size_t close = joined.find("*/", i + 2);
            i = close == std::string::npos ? joined.size() : close + 2;
            out.push_back(' ');
            continue;
        }
        if (c == '/' && i + 1 < joined.size() && joined[i + 1] == '/') {
            while (i < joined.size() && joined[i] != '\n') {
                ++i;
            }
            out.push_back(' ');
            continue;
        }
        // A header name only when its '>' comes before the line's end.
        const bool headerName =
            c == '<' && directiveLine &&
            (directiveName == "include" || directiveName == "include_next" ||
             directiveName == "import") &&
            lastWord == directiveName &&
            joined.find('>', i) < joined.find('\n', i);
        // The whole literal or header name is copied at once, so the "//" in "a//b" or <a//b.h>
        // does not start a comment.
        if (c == '"' || c == '\'' || headerName) {
            const char close = c == '<' ? '>' : c;
            std::size_t k = i + 1;
            while (k < joined.size() && joined[k] != '\n' && joined[k] != close) {
                // An escaped byte is passed together with its backslash, so \" does not close a
                // string. Header names have no escapes.
                if (c != '<' && joined[k] == '\\' && k + 1 < joined.size() &&
                    joined[k + 1] != '\n') {
                    ++k;
                }
                ++k;
            }
            if (k < joined.size() && joined[k] == close) {
                ++k;
            }
            out.append(joined, i, k - i);
            i = k;
            lastWord = "literal";
            lineHasWord = true;
            continue;
        }
        // Only blanks and comments may stand before the '#' of a directive. A later '#', as in a
        // macro body, does not count.
        if (!lineHasWord && c == '#') {
            directiveLine = true;
        }
        if (nameByte(c)) {
            std::size_t k = i;
            while (k < joined.size() && nameByte(joined[k])) {
                ++k;
            }
            // The first name after '#' lands in both lastWord and directiveName, and that equality
            // lets the next '<' open a header name. Blanks leave lastWord alone, so the spacing in
            // "#include   <x.h>" does no harm.
            lastWord = joined.substr(i, k - i);
            if (directiveLine && directiveName.empty()) {
                directiveName = lastWord;
            }
            out.append(joined, i, k - i);
            i = k;
            lineHasWord = true;
            continue;
        }
        if (c != ' ' && c != '\t' && c != '\f' && c != '\v') {
            lineHasWord = true;
            lastWord = std::string(1, c);
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

// The longest punctuator at the start of `rest`.
std::size_t punctuatorLength(std::string_view rest) {
    // The first match wins, so longer punctuators must stand before their own beginnings: "<<="
    // before "<<", "%:%:" before "%:". For "<<=1" the result is 3.
    static const char* const kLong[] = {"%:%:", "...", "<<=", ">>=", "->", "++", "--", "<<",
                                        ">>",   "<=",  ">=",  "==",  "!=", "&&", "||", "*=",
                                        "/=",   "%=",  "+=",  "-=",  "&=", "^=", "|=", "##",
                                        "<:",   ":>",  "<%",  "%>",  "%:", "::"};
    for (const char* p : kLong) {
        if (rest.starts_with(p)) {
            return std::string_view(p).size();
        }
    }
    return 1;
}

// The cleaned text in logical lines of tokens.
std::vector<Line> readLines(std::string_view text) {
    const std::string cleaned = clean(text);
    std::vector<Line> lines;
    std::size_t start = 0;
    // The test allows start to equal the size, so a last line without '\n' is read too; the step
    // to end + 1 then ends the loop.
    while (start <= cleaned.size()) {
        std::size_t end = cleaned.find('\n', start);
        if (end == std::string::npos) {
            end = cleaned.size();
        }
        const std::string_view row(cleaned.data() + start, end - start);
        Line line;
        bool blank = false;
        std::string name;
        for (std::size_t i = 0; i < row.size();) {
            const char c = row[i];
            if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
                blank = true;
                ++i;
                continue;
            }
            // A token runs from i up to k. Starting k one byte on means every turn moves forward,
            // even at a byte no branch knows.
            std::size_t k = i + 1;
            // Exactly two words, '#' and the directive's name, must come before a header name.
            // Elsewhere '<' is an operator.
            const bool headerPlace = line.directive && line.words.size() == 2 &&
                                     (name == "include" || name == "include_next" ||
                                      name == "import");
            if (c == '"' || c == '\'' || (c == '<' && headerPlace && row.find('>', i) != std::string_view::npos)) {
                const char close = c == '<' ? '>' : c;
                while (k < row.size() && row[k] != close) {
                    k += (c != '<' && row[k] == '\\' && k + 1 < row.size()) ? 2 : 1;
                }
                // A literal without its closing quote ends with the row; the minimum keeps k from
                // passing it.
                k = std::min(k + 1, row.size());
            } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 ||
                       (c == '.' && i + 1 < row.size() &&
                        std::isdigit(static_cast<unsigned char>(row[i + 1])) != 0)) {
                // A digit separator only before a letter or digit, as C23 has it.
                while (k < row.size() &&
                       (nameByte(row[k]) || row[k] == '.' ||
                        (row[k] == '\'' && k + 1 < row.size() && nameByte(row[k + 1])) ||
                        ((row[k] == '+' || row[k] == '-') &&
                         std::string_view("eEpP").find(row[k - 1]) != std::string_view::npos))) {
                    // A sign after e or p belongs to the number, so 1e+5 is one token, and so is
                    // 0xE+1, as the C rules for preprocessing numbers have it.
                    ++k;
                }
            } else if (nameByte(c)) {
                while (k < row.size() && nameByte(row[k])) {
                    ++k;
                }
                // A prefixed literal: L"x", u8'c'.
                const std::string_view word = row.substr(i, k - i);
                // The prefix must touch the quote. Any other name before a quote remains a token
                // of its own, followed by the literal.
                if (k < row.size() && (row[k] == '"' || row[k] == '\'') &&
                    (word == "L" || word == "u" || word == "U" || word == "u8")) {
                    const char close = row[k];
                    ++k;
                    while (k < row.size() && row[k] != close) {
                        k += (row[k] == '\\' && k + 1 < row.size()) ? 2 : 1;
                    }
                    k = std::min(k + 1, row.size());
                }
            } else if (c == '@') {
                std::size_t m = i + 1;
                while (m < row.size() && std::isalnum(static_cast<unsigned char>(row[m])) != 0) {
                    ++m;
                }
                // Only letters and digits between two '@' make a placeholder token, as in @name1@.
                // Otherwise k still stands after the first '@', which becomes a token alone.
                if (m > i + 1 && m < row.size() && row[m] == '@') {
                    k = m + 1;
                }
            } else {
                k = i + punctuatorLength(row.substr(i));
            }
            Word word{std::string(row.substr(i, k - i)), blank};
            // In a header name the compiler glues from tokens (its comments gone), a run of
            // blanks counts as one space.
            if (c == '<' && headerPlace && word.text.size() > 1) {
                std::string glued;
                for (char b : word.text) {
                    const bool blankByte = b == ' ' || b == '\t';
                    // "<a", three blanks, "b.h>" becomes "<a b.h>"; a tab counts as a blank, so it
                    // turns into a space as well.
                    if (!(blankByte && !glued.empty() && glued.back() == ' ')) {
                        glued.push_back(blankByte ? ' ' : b);
                    }
                }
                word.text = glued;
            }
            if (line.words.empty() && (word.text == "#" || word.text == "%:")) {
                line.directive = true;
            } else if (line.directive && line.words.size() == 1) {
                // The name has to be known before the third word is cut, because headerPlace
                // depends on it.
                name = word.text;
            }
            line.words.push_back(std::move(word));
            blank = false;
            i = k;
        }
        // Rows without a token are dropped, so added or removed blank lines do not count as a
        // change.
        if (!line.words.empty()) {
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return lines;
}

std::string nameOf(const Line& line) {
    // Ordinary lines and a lone '#' give an empty name, which matches no directive, so callers can
    // compare without checking first.
    return line.directive && line.words.size() > 1 ? line.words[1].text : std::string();
}

// A directive line in one text, with what the compiler makes of its spacing: the space
// before a '(' right after the name of a defined macro.
std::string directiveText(const Line& line) {
    std::string text;
    for (std::size_t w = 0; w < line.words.size(); ++w) {
        // Word 3 follows '#', "define" and the macro's name. "#define F(x) x" gives "# define F( x
        // ) x", while "#define F (x)" gives "# define F ( x )": the first takes arguments, the
        // second does not. Between other words the spacing is evened out to one space.
        if (w == 3 && nameOf(line) == "define" && line.words[w].text == "(") {
            text += line.words[w].blankBefore ? " (" : "(";
            continue;
        }
        text += (w == 0 ? "" : " ") + line.words[w].text;
    }
    return text;
}

// A word of one configuration, with its spacing where it counts.
struct Active {
    std::string text;
    bool blankBefore = false;
    // Kept beside blankBefore because a placeholder is compared by its spacing on both sides.
    bool blankAfter = false;
};

// The active words of `lines` when conditional group k (in order of their #if) takes
// branch choose(k, branches) (branches: how many it has, counting the missing #else).
template <class Choose> std::vector<Active> activeWords(const std::vector<Line>& lines, Choose choose) {
    std::vector<Active> words;
    struct Group {
        // Whether the text around the group is active. It is restored at #endif, and no branch of
        // a group inside inactive text can become active.
        bool outerActive;
        int chosen;
        int branch;
    };
    std::vector<Group> groups;
    bool active = true;
    int groupCount = 0;
    for (const Line& line : lines) {
        const std::string name = nameOf(line);
        if (line.directive && (name == "if" || name == "ifdef" || name == "ifndef")) {
            // choose is called for groups in inactive text too, so a group's number depends only
            // on its place among the directives and is the same in both texts.
            groups.push_back({active, choose(groupCount++), 0});
            active = groups.back().outerActive && groups.back().chosen == 0;
        } else if (line.directive && !groups.empty() &&
                   (name == "elif" || name == "else" || name == "elifdef" || name == "elifndef")) {
            ++groups.back().branch;
            // Conditions are not evaluated; only the branch number counts. A choice past the last
            // branch leaves the whole group out, which is how "#if" without "#else" gets its case
            // of a false condition.
            active = groups.back().outerActive && groups.back().chosen == groups.back().branch;
        } else if (line.directive && !groups.empty() && name == "endif") {
            active = groups.back().outerActive;
            groups.pop_back();
        }
        if (!active) {
            continue;
        }
        if (line.directive) {
            // An active directive becomes a single word, so tokens cannot move across it
            // unnoticed. The leading byte sets it apart from ordinary tokens and tells madeStrings
            // where to stop.
            words.push_back({"\x01" + directiveText(line), true, true});
            continue;
        }
        for (std::size_t w = 0; w < line.words.size(); ++w) {
            // The end of a line counts as a blank, like its start, so a line break in place of a
            // space makes no difference.
            const bool after = w + 1 < line.words.size() ? line.words[w + 1].blankBefore : true;
            words.push_back({line.words[w].text, w == 0 || line.words[w].blankBefore, after});
        }
    }
    return words;
}

// The macros `lines` define that turn parameter p into a string: name to parameter places.
std::map<std::string, std::set<std::size_t>> stringifying(const std::vector<Line>& lines) {
    std::map<std::string, std::set<std::size_t>> macros;
    for (const Line& line : lines) {
        const auto& w = line.words;
        // The shortest function-like macro, "#define F()", has five words. A blank before the '('
        // makes the macro object-like, with no parameters to turn into strings.
        if (nameOf(line) != "define" || w.size() < 5 || w[3].text != "(" || w[3].blankBefore) {
            continue;
        }
        std::vector<std::string> parameters;
        std::size_t k = 4;
        for (; k < w.size() && w[k].text != ")"; ++k) {
            if (w[k].text != ",") {
                // The body refers to the variable arguments as __VA_ARGS__, so "..." is stored
                // under that name.
                parameters.push_back(w[k].text == "..." ? "__VA_ARGS__" : w[k].text);
            }
        }
        // Starts behind the ')' and stops one word early, since each '#' is looked at with the
        // word after it. "#define S(a, b) #b" records place 1 for S. "##" is a token of its own
        // and does not match.
        for (++k; k + 1 < w.size(); ++k) {
            if (w[k].text == "#") {
                for (std::size_t p = 0; p < parameters.size(); ++p) {
                    if (parameters[p] == w[k + 1].text) {
                        macros[w[2].text].insert(p);
                    }
                }
            }
        }
    }
    return macros;
}

// The strings `#` makes of the arguments of calls of `macros` in `words`, in order.
std::vector<std::string> madeStrings(const std::vector<Active>& words,
                                     const std::map<std::string, std::set<std::size_t>>& macros) {
    std::vector<std::string> strings;
    // i moves on by one word even after a call, so calls nested in the arguments are found as
    // well.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const auto macro = macros.find(words[i].text);
        if (macro == macros.end() || words[i + 1].text != "(") {
            continue;
        }
        int depth = 0;
        std::size_t argument = 0;
        std::string made;
        for (std::size_t k = i + 2; k < words.size(); ++k) {
            const std::string& t = words[k].text;
            // A directive inside the arguments ends the reading of this call, and the argument
            // begun is dropped.
            if (t[0] == '\x01') {
                break;
            }
            if ((t == ")" && depth == 0) || (t == "," && depth == 0)) {
                if (macro->second.contains(argument)) {
                    strings.push_back(made);
                }
                made.clear();
                ++argument;
                if (t == ")") {
                    break;
                }
                continue;
            }
            // Commas and parentheses inside a nested pair belong to the argument: in S(f(a, b), c)
            // the first argument is "f(a, b)".
            depth += t == "(" ? 1 : t == ")" ? -1 : 0;
            // Blanks before the argument are dropped and a run inside it becomes one space, as '#'
            // does it. So "a+b" and "a + b" make different strings although their tokens agree.
            if (!made.empty() && words[k].blankBefore) {
                made += ' ';
            }
            made += t;
        }
    }
    return strings;
}

// What differs between two configurations' words, or nothing.
std::optional<std::string> compareWords(const std::vector<Active>& before,
                                        const std::vector<Active>& after, AddedBraces braces) {
    std::size_t i = 0;
    std::size_t j = 0;
    // Added braces still open, with the original depth at each.
    std::vector<int> open;
    // Counts matched braces only; added ones are kept in open and do not change it.
    int depth = 0;
    while (i < before.size() || j < after.size()) {
        // A '}' closes the innermost added '{' when every brace opened since is closed.
        const bool closesAdded = braces == AddedBraces::Allowed && j < after.size() &&
                                 after[j].text == "}" && !open.empty() && open.back() == depth;
        // The added pair has to be closed before a match is tried. With "{ if (x) y; }" turned
        // into "{ if (x) { y; } }", the added '{' is stored at depth 1. At the first '}' the
        // original also stands at its '}', and matching the two would leave the added brace open.
        if (!closesAdded && i < before.size() && j < after.size() &&
            before[i].text == after[j].text) {
            const Active& a = before[i];
            const Active& b = after[j];
            // The length test leaves out a lone '@', which is not a placeholder.
            if (a.text.front() == '@' && a.text.size() > 2 && a.text.back() == '@' &&
                (a.blankBefore != b.blankBefore || a.blankAfter != b.blankAfter)) {
                return "placeholder " + a.text + " spaced differently";
            }
            if (a.text == "{") {
                ++depth;
            } else if (a.text == "}") {
                // With no added brace open the bound is far below any usual depth, so a
                // configuration that closes more braces than it opens still passes.
                if (--depth < (open.empty() ? -1000000 : open.back())) {
                    return "added brace pair encloses a '}' it does not hold";
                }
            }
            ++i;
            ++j;
            continue;
        }
        if (braces == AddedBraces::Allowed && j < after.size() &&
            (after[j].text == "{" || after[j].text == "}")) {
            if (after[j].text == "{") {
                // The depth stored here is the one at which a later '}' may close this brace.
                open.push_back(depth);
            } else if (open.empty() || open.back() != depth) {
                return "added '}' without its '{'";
            } else {
                open.pop_back();
            }
            ++j;
            continue;
        }
        // i counts the active words of the original, directives included, not its lines.
        const std::string was = i < before.size() ? before[i].text : "<end>";
        const std::string is = j < after.size() ? after[j].text : "<end>";
        return "token " + std::to_string(i) + " was '" + was + "', is '" + is + "'";
    }
    if (!open.empty()) {
        return "added '{' without its '}'";
    }
    return std::nullopt;
}

} // namespace

// Directives are compared first because the later steps rest on it: equal directives mean that a
// group number stands for the same group in both texts, and that the macros found in one hold for
// the other.
std::optional<std::string> meaningChange(std::string_view before, std::string_view after,
                                         AddedBraces braces, int configurations) {
    const std::vector<Line> a = readLines(before);
    const std::vector<Line> b = readLines(after);
    // The directives, in order, must be the same.
    std::vector<std::string> da;
    std::vector<std::string> db;
    for (const Line& line : a) {
        if (line.directive) {
            da.push_back(directiveText(line));
        }
    }
    for (const Line& line : b) {
        if (line.directive) {
            db.push_back(directiveText(line));
        }
    }
    if (da != db) {
        for (std::size_t k = 0; k < std::max(da.size(), db.size()); ++k) {
            const std::string x = k < da.size() ? da[k] : "<none>";
            const std::string y = k < db.size() ? db[k] : "<none>";
            if (x != y) {
                return "directive " + std::to_string(k) + " was '" + x + "', is '" + y + "'";
            }
        }
    }
    int groups = 0;
    for (const Line& line : a) {
        const std::string name = nameOf(line);
        groups += line.directive && (name == "if" || name == "ifdef" || name == "ifndef");
    }
    const auto macros = stringifying(a);
    // Configurations: every group in its first branch, in its second, and so on up to its
    // fourth; then mixed choices from a fixed sequence.
    std::vector<std::vector<int>> tried;
    for (int branch = 0; branch < 4; ++branch) {
        // Groups with fewer branches than the number tried are left out whole: for "#if" with
        // "#else", numbers 2 and 3 take neither side.
        tried.push_back(std::vector<int>(static_cast<std::size_t>(groups), branch));
    }
    // A fixed start makes every run try the same mixed choices, so a failure can be repeated.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int c = 0; c < configurations && groups > 0; ++c) {
        std::vector<int> choice;
        for (int g = 0; g < groups; ++g) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // The upper bits are used because the low bits of such a generator repeat after a few
            // steps. The choice is 0, 1 or 2.
            choice.push_back(static_cast<int>((state >> 33) % 3));
        }
        tried.push_back(std::move(choice));
    }
    for (const std::vector<int>& choice : tried) {
        const auto choose = [&](int g) { return g < static_cast<int>(choice.size()) ? choice[static_cast<std::size_t>(g)] : 0; };
        const std::vector<Active> wa = activeWords(a, choose);
        const std::vector<Active> wb = activeWords(b, choose);
        if (auto differs = compareWords(wa, wb, braces)) {
            return *differs;
        }
        // The tokens agree at this point, so what can still differ is the spacing inside arguments
        // that '#' turns into text, which compareWords does not look at.
        if (madeStrings(wa, macros) != madeStrings(wb, macros)) {
            return "a string made by '#' differs";
        }
        // Without groups the choices are all empty and would give the same words again.
        if (groups == 0) {
            break;
        }
    }
    return std::nullopt;
}

} // namespace tarvelin::testing
