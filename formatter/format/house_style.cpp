#include "formatter/format/house_style.h"

namespace tarvelin::formatter {

using clang::format::FormatStyle;

namespace {

// Every brace on a line of its own, the closing brace of a do-while loop too, aligned with
// the statement that opens it.
FormatStyle::BraceWrappingFlags ownLineBraces() {
    FormatStyle::BraceWrappingFlags wrapping{};
    wrapping.AfterCaseLabel = true;
    wrapping.AfterClass = true;
    wrapping.AfterControlStatement = FormatStyle::BWACS_Always;
    wrapping.AfterEnum = true;
    wrapping.AfterFunction = true;
    wrapping.AfterNamespace = true;
    wrapping.AfterObjCDeclaration = true;
    wrapping.AfterStruct = true;
    wrapping.AfterUnion = true;
    wrapping.AfterExternBlock = true;
    wrapping.BeforeCatch = true;
    wrapping.BeforeElse = true;
    wrapping.BeforeLambdaBody = false;
    wrapping.BeforeWhile = true;
    wrapping.IndentBraces = false;
    wrapping.SplitEmptyFunction = true;
    wrapping.SplitEmptyRecord = true;
    wrapping.SplitEmptyNamespace = true;
    return wrapping;
}

} // namespace

clang::format::FormatStyle houseStyle(const StyleChoices& choices) {
    FormatStyle style = clang::format::getLLVMStyle(FormatStyle::LK_Cpp);
    style.IndentWidth = 4;
    style.TabWidth = 4;
    style.ContinuationIndentWidth = 4;
    style.ColumnLimit = 100;
    style.PointerAlignment = FormatStyle::PAS_Right;
    style.DerivePointerAlignment = false;
    // Reordering includes can change what a C file means.
    style.SortIncludes = FormatStyle::SI_Never;
    // Only layout changes: a string literal is never cut into pieces, no comment is added
    // after a namespace, no using-declaration is moved.
    style.BreakStringLiterals = false;
    style.FixNamespaceComments = false;
    style.SortUsingDeclarations = FormatStyle::SUD_Never;
    style.LineEnding = FormatStyle::LE_DeriveLF;

    if (choices.braces == BraceStyle::OwnLine) {
        style.BreakBeforeBraces = FormatStyle::BS_Custom;
        style.BraceWrapping = ownLineBraces();
    } else {
        style.BreakBeforeBraces = FormatStyle::BS_Attach;
    }
    // A function body never shares a line with its head. Besides, joining a short function
    // into one line hides a syntax error inside it from the library's check.
    style.AllowShortFunctionsOnASingleLine = FormatStyle::SFS_None;
    // The content of extern "C" blocks in headers stays where it is.
    style.IndentExternBlock = FormatStyle::IEBS_NoIndent;

    const bool align = choices.alignment == Alignment::Consecutive;
    style.AlignConsecutiveAssignments.Enabled = align;
    style.AlignConsecutiveDeclarations.Enabled = align;
    style.AlignConsecutiveMacros.Enabled = align;
    style.AlignTrailingComments.Kind = align ? FormatStyle::TCAS_Always : FormatStyle::TCAS_Never;

    style.UseTab = choices.indentation == Indentation::Spaces ? FormatStyle::UT_Never
                                                              : FormatStyle::UT_ForIndentation;

    if (choices.emptyLines == EmptyLines::None) {
        style.MaxEmptyLinesToKeep = 0;
        style.KeepEmptyLinesAtTheStartOfBlocks = false;
    } else {
        style.MaxEmptyLinesToKeep = 1;
    }

    style.InsertBraces = choices.bodyBraces == BodyBraces::Inserted;
    return style;
}

} // namespace tarvelin::formatter
