#pragma once

#include <string>

namespace tarvelin::formatter {

// Where the braces of blocks go.
enum class BraceStyle {
    // The opening brace ends the line of the statement that opens it.
    Attached,
    // Every brace is on a line of its own, aligned with the statement that opens it (-A1).
    OwnLine,
};

// Whether consecutive assignments, declarations, macros and trailing comments line up (-a).
enum class Alignment { Off, Consecutive };

// What indentation is made of (-c for spaces).
enum class Indentation { Tabs, Spaces };

// How many empty lines survive (-x for none).
enum class EmptyLines { KeepOne, None };

// Whether single-statement bodies of if, else, for, while and do get braces (-j).
enum class BodyBraces { AsWritten, Inserted };

// Whether the original is kept as FILE.orig before it is replaced (-n for no backup).
enum class Backup { Keep, None };

// The layout choices of one run, on top of the fixed house style.
struct StyleChoices {
    BraceStyle braces = BraceStyle::Attached;
    Alignment alignment = Alignment::Off;
    Indentation indentation = Indentation::Tabs;
    EmptyLines emptyLines = EmptyLines::KeepOne;
    BodyBraces bodyBraces = BodyBraces::AsWritten;

    bool operator==(const StyleChoices&) const = default;
};

// Whether the file is replaced by its formatted text or only compared with it (--check).
enum class Writing { InPlace, CheckOnly };

// Whether code.exe tells, besides the outcome, how it went about the file (--verbose).
enum class Verbosity { Quiet, Verbose };

// Where the text comes from: the file at the path, formatted in place, or standard input,
// formatted to standard output as the file at the path would be (--stdin-name=PATH -).
enum class Source { File, StandardInput };

// One file to format and how.
struct FormatRequest {
    StyleChoices style;
    Backup backup = Backup::Keep;
    Writing writing = Writing::InPlace;
    Verbosity verbosity = Verbosity::Quiet;
    Source source = Source::File;
    std::string path;
};

} // namespace tarvelin::formatter
