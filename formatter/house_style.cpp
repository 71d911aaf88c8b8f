/*
 * Turns the caller's layout choices into one complete library style: it starts from the LLVM
 * preset for C++, fixes widths, pointers and includes for everyone, then sets the rest from the
 * choices. Fields not assigned here keep the preset's value.
 */
#include "house_style.h"

namespace tarvelin::formatter {

using clang::format::FormatStyle;

clang::format::FormatStyle houseStyle(const StyleChoices& choices) {
    FormatStyle style = clang::format::getLLVMStyle(FormatStyle::LK_Cpp);
    style.IndentWidth = 4;
    style.TabWidth = 4;
    style.ContinuationIndentWidth = 4;
    style.ColumnLimit = 100;
    style.PointerAlignment = FormatStyle::PAS_Right;
    // While this is on, the library guesses pointer alignment from the file and overrides the
    // setting above.
    style.DerivePointerAlignment = false;
    // Reordering includes can change what a C file means.
    style.SortIncludes = FormatStyle::SI_Never;
    style.LineEnding = FormatStyle::LE_DeriveLF;

    style.BreakBeforeBraces =
        choices.braces == BraceStyle::OwnLine ? FormatStyle::BS_Allman : FormatStyle::BS_Attach;

    const bool align = choices.alignment == Alignment::Consecutive;
    style.AlignConsecutiveAssignments.Enabled = align;
    style.AlignConsecutiveDeclarations.Enabled = align;
    style.AlignConsecutiveMacros.Enabled = align;
    style.AlignTrailingComments.Kind = align ? FormatStyle::TCAS_Always : FormatStyle::TCAS_Never;

    // With indent and tab width both 4, one level is one tab; alignment further along the line
    // stays in spaces.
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
