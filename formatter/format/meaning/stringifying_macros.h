#pragma once

#include "formatter/format/meaning/include_search.h"
#include "formatter/format/meaning/meaning_check.h"
#include "formatter/format/meaning/preprocessing_tokens.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarvelin::formatter {

// One macro definition, as far as turning arguments into strings goes. The texts of its
// parameters and of the tokens of its body are kept one after the other in one string: a
// header of megabytes of #define lines holds millions of tokens, and a string of its own for
// each would take 32 bytes and more.
class MacroDefinition {
public:
    // Whether it takes arguments; an object-like one has neither parameters nor parentheses.
    bool functionLike = false;
    // Whether its last parameter takes the rest of the arguments.
    bool variadic = false;

    // Adds a parameter (a variadic one last, as __VA_ARGS__ when it has no name); all of them
    // come before the body.
    void addParameter(std::string_view text);
    // Adds the next token of the body.
    void addToBody(std::string_view text);

    std::size_t parameters() const { return parameters_; }
    std::string_view parameter(std::size_t i) const { return text(i); }
    std::size_t bodySize() const { return ends_.size() - parameters_; }
    std::string_view body(std::size_t i) const { return text(parameters_ + i); }

private:
    std::string_view text(std::size_t i) const {
        const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(texts_).substr(begin, ends_[i] - begin);
    }

    std::string texts_;
    // Where each text ends in `texts_`: the parameters', then the body's.
    std::vector<std::uint32_t> ends_;
    std::size_t parameters_ = 0;
};

// How an argument ends up in a string: made one by `#` as written, or passed on to such a
// macro and so macro-expanded first (the bodies of the macros it names count too).
enum StringMark : std::uint8_t { kNotStringified = 0, kAsWritten = 1, kExpanded = 2 };

// Whether a name with no definition in sight is written like a macro: ALL_CAPS (capitals,
// digits and underscores, one capital at least).
bool writtenLikeAMacro(std::string_view name);

// The macros a source can see, and which of their arguments end up in a string made by
// `#`, directly or through other macros: function-like wrappers, object-like aliases, and
// macros whose name reaches a string after expansion.
class StringifyingMacros {
public:
    // Adds the macro definitions of `tokens`, and the names they #undef or test with
    // #ifdef, #ifndef or defined().
    void addDefinitions(const PpTokens& tokens);

    // Works out which parameters are turned into strings; call after the last definition.
    void findStringifiedParameters();

    // The runs of tokens in `tokens` whose spacing a string made by `#` holds: the
    // arguments of calls of these macros that end up in a string, all of the arguments of
    // a call of a name with no definition in sight that is written like a macro (or that is
    // #undef'd or tested), and the bodies of macros defined in `tokens` whose names such
    // an argument passes on to be expanded.
    std::vector<TokenRange> stringifiedArguments(const PpTokens& tokens) const;

private:
    // A macro's parameters and how each ends up in a string.
    struct Marked {
        MacroDefinition macro;
        std::vector<std::uint8_t> marks;
    };

    // How argument `index` of a call of `macro` ends up in a string.
    static std::uint8_t markOf(const Marked& marked, std::size_t index);
    // The macro `name` as far as strings go: a known one, or any name no definition is in
    // sight for that is written like a macro (each argument expanded into a string then).
    const Marked* marked(std::string_view name) const;
    // The marks of one definition, from its body and the marks known so far.
    std::vector<std::uint8_t> marksOf(const MacroDefinition& macro) const;
    // The names of macros that `names` expand to, `names` included, through their bodies.
    std::set<std::string> expansionOf(std::set<std::string> names) const;

    std::multimap<std::string, MacroDefinition, std::less<>> definitions_;
    std::set<std::string, std::less<>> namedAsMacros_;
    // For each macro that turns an argument into a string, how each parameter does; a name
    // defined more than once counts each parameter any definition turns.
    std::map<std::string, Marked, std::less<>> stringified_;
    // What a call of an unknown macro-like name is taken to do: turn all its arguments,
    // expanded, into one string.
    Marked unknown_;
};

// The bodies of the macros `tokens` define whose names `wanted` takes, each as one run of
// tokens (a function-like macro's parameters left out). A body of two tokens or more only:
// one token has no spacing to keep.
std::vector<TokenRange> macroBodiesIn(const PpTokens& tokens,
                                      const std::function<bool(std::string_view)>& wanted);

// Where the headers of the file holding `tokens` are read from: the open folder of the file
// (`fd`), each by its name there after `base`. A file reached by its path alone has AT_FDCWD
// and the folder part of its path.
struct IncludeFolder {
    int fd;
    std::string base;
};

// The macros a file can see, and the bounds of its header search that were reached.
struct MacrosSeen {
    StringifyingMacros macros;
    SearchCut cut;
};

// The stringifying macros that the file holding `tokens`, in `folder`, can see: its own and
// those of the headers it includes that can be found as the compiler finds them (its
// folder for "...", then the folders of IncludeSearch) and read, and of the headers those
// include in turn, within `bounds`. Where a bound stops the search, calls of macros it did
// not see are what they are when no header defines them.
MacrosSeen macrosSeenBy(const IncludeFolder& folder, const PpTokens& tokens,
                        const SearchBounds& bounds = {});

} // namespace tarvelin::formatter
