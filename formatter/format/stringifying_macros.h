#pragma once

#include "formatter/format/meaning_check.h"
#include "formatter/format/preprocessing_tokens.h"

#include <map>
#include <sys/types.h>
#include <string>
#include <vector>

namespace tarvelin::formatter {

// How many headers are read for their macros at most, and how large each may be: a file
// and what it includes rarely come near either, and reading them must stay cheap.
inline constexpr std::size_t kMostHeaders = 64;
inline constexpr off_t kLargestHeader = off_t{4} << 20;

// One definition of a function-like macro, as far as turning arguments into strings goes.
struct MacroDefinition {
    // Its parameters; a variadic one last, as __VA_ARGS__ when it has no name.
    std::vector<std::string> parameters;
    bool variadic = false;
    // The tokens of its body.
    std::vector<std::string> body;
};

// The function-like macros a source can see, and which of their arguments end up in a
// string made by `#`, directly or through another macro.
class StringifyingMacros {
public:
    // Adds the function-like macro definitions of `tokens`.
    void addDefinitions(const PpTokens& tokens);

    // Works out which parameters are turned into strings; call after the last definition.
    void findStringifiedParameters();

    // The arguments in `tokens` of calls of these macros that end up in a string made by
    // `#`: the runs of tokens whose spacing the string holds.
    std::vector<TokenRange> stringifiedArguments(const PpTokens& tokens) const;

private:
    // Whether argument `index` of a call of `macro` ends up in a string.
    bool stringifies(const std::vector<bool>& parameters, const MacroDefinition& macro,
                     std::size_t index) const;

    std::multimap<std::string, MacroDefinition> definitions_;
    // For each macro that turns an argument into a string, which of its parameters do; a
    // name defined more than once counts each parameter any definition turns.
    std::map<std::string, std::pair<MacroDefinition, std::vector<bool>>> stringified_;
};

// Where the headers a file includes by a relative path are read from: the open folder of the
// file (`fd`), each by its name there after `base`. A file reached by its path alone has
// AT_FDCWD and the folder part of its path.
struct IncludeFolder {
    int fd;
    std::string base;
};

// The stringifying macros that the file holding `tokens`, in `folder`, can see: its own and
// those of the headers it includes by a relative `#include "..."` that can be read, and
// of the headers those include in turn (a bounded number of them).
StringifyingMacros macrosSeenBy(const IncludeFolder& folder, const PpTokens& tokens);

} // namespace tarvelin::formatter
