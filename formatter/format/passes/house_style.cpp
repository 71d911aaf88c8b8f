#include "formatter/format/passes/house_style.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace tarvelin::formatter {
namespace {

using clang::format::FormatStyle;

// The house style without any choice, as the library's configuration: C/C++ layout on LLVM's
// style, 4-space indentation, 100 columns, '*' next to the name.
constexpr std::string_view kHouseStyle = R"(
BasedOnStyle: LLVM
IndentWidth: 4
TabWidth: 4
ContinuationIndentWidth: 4
ColumnLimit: 100
PointerAlignment: Right
DerivePointerAlignment: false
# Reordering includes can change what a C file means.
SortIncludes: Never
# Only layout changes: a string literal is never cut into pieces, no comment is added after a
# namespace, no using-declaration is moved.
BreakStringLiterals: false
FixNamespaceComments: false
SortUsingDeclarations: Never
LineEnding: DeriveLF
BreakBeforeBraces: Attach
# A function body never shares a line with its head. Besides, joining a short function into
# one line hides a syntax error inside it from the library's check.
AllowShortFunctionsOnASingleLine: None
# The content of extern "C" blocks in headers stays where it is.
IndentExternBlock: NoIndent
AlignTrailingComments:
  Kind: Never
UseTab: ForIndentation
MaxEmptyLinesToKeep: 1
InsertBraces: false
)";

// What each choice changes, applied on top of kHouseStyle.
// -A1: every brace on a line of its own, the closing brace of a do-while loop too, aligned
// with the statement that opens it.
constexpr std::string_view kOwnLineBraces = R"(
BreakBeforeBraces: Custom
BraceWrapping:
  AfterCaseLabel: true
  AfterClass: true
  AfterControlStatement: Always
  AfterEnum: true
  AfterFunction: true
  AfterNamespace: true
  AfterObjCDeclaration: true
  AfterStruct: true
  AfterUnion: true
  AfterExternBlock: true
  BeforeCatch: true
  BeforeElse: true
  BeforeLambdaBody: false
  BeforeWhile: true
  IndentBraces: false
  SplitEmptyFunction: true
  SplitEmptyRecord: true
  SplitEmptyNamespace: true
)";
// -a
constexpr std::string_view kAligned = R"(
AlignConsecutiveAssignments:
  Enabled: true
AlignConsecutiveDeclarations:
  Enabled: true
AlignConsecutiveMacros:
  Enabled: true
AlignTrailingComments:
  Kind: Always
)";
// -c
constexpr std::string_view kSpaces = "UseTab: Never\n";
// -x
constexpr std::string_view kNoEmptyLines = R"(
MaxEmptyLinesToKeep: 0
KeepEmptyLinesAtTheStartOfBlocks: false
)";
// -j
constexpr std::string_view kBodyBraces = "InsertBraces: true\n";

// `style` with the configuration `yaml` applied. The texts are fixed, and the tests read
// them: one the library refuses is a fault of this program.
void apply(FormatStyle& style, std::string_view yaml) {
    if (clang::format::parseConfiguration(llvm::StringRef(yaml.data(), yaml.size()), &style)) {
        std::abort();
    }
}

FormatStyle makeHouseStyle(const StyleChoices& choices) {
    FormatStyle style = clang::format::getLLVMStyle(FormatStyle::LK_Cpp);
    apply(style, kHouseStyle);
    const std::pair<bool, std::string_view> chosen[] = {
        {choices.braces == BraceStyle::OwnLine, kOwnLineBraces},
        {choices.alignment == Alignment::Consecutive, kAligned},
        {choices.indentation == Indentation::Spaces, kSpaces},
        {choices.emptyLines == EmptyLines::None, kNoEmptyLines},
        {choices.bodyBraces == BodyBraces::Inserted, kBodyBraces},
    };
    for (const auto& [on, yaml] : chosen) {
        if (on) {
            apply(style, yaml);
        }
    }
    return style;
}

} // namespace

clang::format::FormatStyle houseStyle(const StyleChoices& choices) {
    // A run has one set of choices: the configuration is read once.
    static std::optional<std::pair<StyleChoices, FormatStyle>> made;
    if (!made || made->first != choices) {
        made.emplace(choices, makeHouseStyle(choices));
    }
    return made->second;
}

} // namespace tarvelin::formatter
