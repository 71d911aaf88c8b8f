// What code.exe makes of code whose layout carries meaning: directives after comments, line
// splices inside directives, braces added around bodies split by #if branches, macros that
// turn arguments into strings, @name@ placeholders. Each result is judged by the tests' own
// reading of C; the check inside code.exe is also shown the faulty results other
// formatters give, and must find each of them.
#include "formatter/format/meaning/meaning_check.h"
#include "formatter/format/meaning/preprocessing_tokens.h"
#include "tests/support/code_exe.h"
#include "tests/support/files.h"
#include "tests/support/independent_reading.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tarvelin::testing;
using tarvelin::formatter::alignTokens;
using tarvelin::formatter::BracesAdded;
using tarvelin::formatter::findMeaningDifference;
using tarvelin::formatter::MeaningFault;
using tarvelin::formatter::PpTokens;
using tarvelin::formatter::TokenRange;

namespace {

// The batch's arguments, as the program passes them, before the file.
const std::vector<std::string> kBatch{"-A1", "-a", "-c", "-x", "-j", "-n"};

// What a row of the table asks of code.exe.
enum class Outcome {
    // Formatted (exit 0), meaning the same.
    Formatted,
    // Formatted and meaning the same, or refused with the file as it was.
    FormattedOrRefused,
};

// The text of `directive` with a backslash-newline put in before byte `at`.
std::string splicedAt(const std::string& directive, std::size_t at) {
    return directive.substr(0, at) + "\\\n" + directive.substr(at);
}

// The first difference the check inside code.exe finds between `before` and `after`.
std::optional<MeaningFault> faultBetween(const std::string& before, const std::string& after,
                                         BracesAdded braces,
                                         const std::vector<TokenRange>& kept = {}) {
    const PpTokens a(before);
    const PpTokens b(after);
    const auto found = findMeaningDifference(a, b, alignTokens(a, b, braces), kept);
    return found ? std::optional<MeaningFault>(found->fault) : std::nullopt;
}

// Runs code.exe with `args` on a file holding `input` in `dir`; its exit status, and the
// file's bytes afterwards in `output`.
int format(const TempDir& dir, const TempDir& runtime, const std::vector<std::string>& args,
           const std::string& input, std::string& output, std::string& errors) {
    const std::string path = dir.write("f.c", input);
    std::vector<std::string> all = args;
    all.push_back(path);
    std::optional<Formatter> run;
    const int code = runCodeExe(all, {runtime.path()}, run);
    errors = run->errors();
    output = readFile(path).value_or("<no file>");
    return code;
}

} // namespace

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(MeaningFault)

class TestMeaningCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(formatterBuilt(), "TARVELIN_BIN_DIR must name the folder holding code.exe");
    }

    // The faulty results of a formatter that knows only its own tokens are each found.
    void findsFaultyResults_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("bracesAdded");
        QTest::addColumn<MeaningFault>("fault");
        QTest::newRow("header name split after a comment")
            << QByteArray("/* types */ #include <sys/types.h>\nint x;\n")
            << QByteArray("/* types */ #include<sys / types.h>\nint x;\n") << false
            << MeaningFault::TokensDiffer;
        QTest::newRow("header name glued from tokens, spacing changed")
            << QByteArray("#include </* a\n b */ X11/x.h>\n")
            << QByteArray("#include </* a\n b */ X11 /x.h>\n") << false
            << MeaningFault::HeaderNameSpacing;
        QTest::newRow("directive joined to the line before")
            << QByteArray("int x;\n#define A 1\n") << QByteArray("int x; #define A 1\n")
            << false << MeaningFault::DirectiveMoved;
        QTest::newRow("directive's end moved")
            << QByteArray("#define A 1\nint x;\n") << QByteArray("#define A 1 \\\nint x;\n")
            << false << MeaningFault::DirectiveMoved;
        QTest::newRow("splice in the name, object-like macro made function-like")
            << QByteArray("#de\\\nfine FLAG (1 << 1)\n") << QByteArray("#de\\\nfine FLAG(1 << 1)\n")
            << false << MeaningFault::MacroParenthesis;
        QTest::newRow("function-like macro made object-like")
            << QByteArray("#define F(x) (x)\n") << QByteArray("#define F (x) (x)\n") << false
            << MeaningFault::MacroParenthesis;
        QTest::newRow("placeholder split")
            << QByteArray("int w = @wordsize@;\n") << QByteArray("int w = @wordsize @;\n")
            << false << MeaningFault::TokensDiffer;
        QTest::newRow("placeholder run into its neighbour")
            << QByteArray("int w = x @n@;\n") << QByteArray("int w = x@n@;\n") << false
            << MeaningFault::PlaceholderSpacing;
        QTest::newRow("brace pair across #if and #else")
            << QByteArray("void f(void) {\nif (a) b = 1\n#if X\n+ 2;\n#else\n;\n#endif\n}\n")
            << QByteArray("void f(void) {\n    if (a) {\n        b = 1\n#if X\n            + 2;\n"
                          "    }\n#else\n            ;\n#endif\n}\n")
            << true << MeaningFault::BraceAcrossBranches;
        QTest::newRow("added brace without partner")
            << QByteArray("if (a) b = 1;\nc();\n") << QByteArray("if (a) { b = 1;\nc();\n")
            << true << MeaningFault::BraceUnpaired;
        QTest::newRow("added braces where none may be")
            << QByteArray("void f(void) {\nif (a) b = 1;\n}\n")
            << QByteArray("void f(void) {\nif (a) { b = 1; }\n}\n") << false
            << MeaningFault::TokensDiffer;
        QTest::newRow("string literal joined with the next line")
            << QByteArray("char *s = \"a\x81\\\";\nint  y;\n")
            << QByteArray("char *s = \"a\x81\\\"; int y;\n") << false
            << MeaningFault::TokensDiffer;
    }

    void findsFaultyResults() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(bool, bracesAdded);
        QFETCH(MeaningFault, fault);
        const auto found = faultBetween(before.toStdString(), after.toStdString(),
                                        bracesAdded ? BracesAdded::Yes : BracesAdded::No);
        QVERIFY(found.has_value());
        QCOMPARE(*found, fault);
        // The tests' own reading sees the change too.
        QVERIFY(meaningChange(before.toStdString(), after.toStdString(),
                              bracesAdded ? AddedBraces::Allowed : AddedBraces::Forbidden)
                    .has_value());
    }

    // Inside an inline assembler block every byte counts, the line ends too: C's tokens there
    // are the same, so only the block's own comparison sees it. Around it, layout is free.
    void assemblerLinesCount_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("changed");
        QTest::newRow("lines joined")
            << QByteArray("__asm\n mov a, r1\n xch a, dpl\n__endasm;\n")
            << QByteArray("__asm mov a, r1 xch a, dpl __endasm;\n") << true;
        QTest::newRow("split after a comma")
            << QByteArray("__asm\n mov a,r1\n__endasm;\n")
            << QByteArray("__asm\n mov a,\n r1\n__endasm;\n") << true;
        QTest::newRow("re-indented") << QByteArray("_asm\n\tnop\n_endasm;\n")
                                     << QByteArray("_asm\n    nop\n_endasm;\n") << true;
        QTest::newRow("line end made CR LF")
            << QByteArray("#pragma asm\n NOP\n#pragma endasm\n")
            << QByteArray("#pragma asm\n NOP\r\n#pragma endasm\n") << true;
        QTest::newRow("the opening and closing lines indented")
            << QByteArray("  __asm\n\tnop\n  __endasm;\n")
            << QByteArray("    __asm\n\tnop\n    __endasm;\n") << false;
        QTest::newRow("code around it laid out")
            << QByteArray("int a=1; __asm nop __endasm; a++;\n")
            << QByteArray("int a = 1;\n__asm nop __endasm;\na++;\n") << false;
    }

    void assemblerLinesCount() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(bool, changed);
        const auto found = faultBetween(before.toStdString(), after.toStdString(), BracesAdded::No);
        QCOMPARE(found, changed ? std::optional(MeaningFault::AssemblerChanged) : std::nullopt);
    }

    // Layout changes that keep the meaning pass, the line splices before a line in column 0
    // among them, which an older check took for a literal left open.
    void passesLayoutChanges_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("continued macro body, column 0")
            << QByteArray("#define G(A) \\\nint x;\n")
            << QByteArray("#define G(A)                                                       \\\n"
                          "    int x;\n");
        QTest::newRow("continued macro body joined")
            << QByteArray("#define G(A) \\\nint x;\n") << QByteArray("#define G(A) int x;\n");
        QTest::newRow("comment before a directive dropped to a line of its own")
            << QByteArray("/* types */ #include <sys/types.h>\n")
            << QByteArray("/* types */\n#include <sys/types.h>\n");
        QTest::newRow("braces added in one branch")
            << QByteArray("void f(void) {\n#if X\nif (a) b = 1;\n#endif\n}\n")
            << QByteArray("void f(void) {\n#if X\n    if (a) {\n        b = 1;\n    }\n#endif\n}\n");
    }

    void passesLayoutChanges() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QCOMPARE(faultBetween(before.toStdString(), after.toStdString(), BracesAdded::Yes),
                 std::nullopt);
    }

    // The spacing inside an argument that becomes a string counts.
    void stringifiedArgumentSpacingCounts() {
        const std::string before = "S(0000B009-0000)";
        const std::string after = "S(0000B009 - 0000)";
        QCOMPARE(faultBetween(before, after, BracesAdded::No),
                 std::nullopt); // S is not known here
        QCOMPARE(faultBetween(before, after, BracesAdded::No, {{2, 4}}),
                 std::optional(MeaningFault::StringifiedSpacing));
    }

    // Code whose layout carries meaning, through code.exe: formatted (or, where a row
    // allows, refused with the file as it was), never changed in meaning, and stable.
    void formatsWithoutChangingMeaning_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Outcome>("outcome");
        QStringList batch;
        for (const std::string& arg : kBatch) {
            batch << QString::fromStdString(arg);
        }
        const auto row = [&](const std::string& name, const std::string& input,
                             Outcome outcome = Outcome::Formatted, const QStringList& args = {}) {
            QTest::newRow(name.c_str()) << QByteArray::fromStdString(input)
                                        << (args.isEmpty() ? batch : args) << outcome;
        };
        // Directives after a comment on their line.
        for (const char* directive :
             {"#include <sys/types.h>", "#include \"local.h\"", "#define A(x) (x)",
              "#define B (1 << 1)", "#undef C", "#if defined(D)\n#endif", "#ifdef E\n#endif",
              "#pragma once", "#error stop", "#line 10", "#include_next <stdio.h>"}) {
            const std::string text = directive;
            row("comment, then " + text, "/* c */ " + text + "\nint  x;\n");
            row("comment over lines, then " + text, "/* one\n   two */ " + text + "\nint  x;\n");
            row("comment and splice, then " + text, "/* c */ \\\n" + text + "\nint  x;\n");
        }
        row("comment between # and name", "# /* c */ define CM 1\nint  x = CM;\n");
        row("comment over lines inside a header name",
            "#include </* a\n b */ sys/types.h>\nint  x;\n");
        row("digits, then a character literal", "char  c[] = {'\\032|, '\\033', '\\034'};\n",
            Outcome::FormattedOrRefused);
        // A splice at every place of a directive.
        for (const std::string& directive :
             {std::string("#define FLAG (1 << 1)"), std::string("#define FLAG(x) ((x) << 1)"),
              std::string("#include <sys/types.h>"), std::string("#  ifdef X\n#endif")}) {
            for (std::size_t at = 0; at <= directive.size(); ++at) {
                if (directive[at == 0 ? 0 : at - 1] == '\n') {
                    continue;
                }
                row("splice at " + std::to_string(at) + " of " + directive,
                    splicedAt(directive, at) + "\nint  y = 1;\n");
            }
        }
        // -j around bodies split by #if, #elif and #else.
        row("-j, body split by #if and #else",
            "void f(int a) {\nint b;\nif (a) b = 1\n#if X\n+ 2;\n#else\n;\n#endif\nb++;\n}\n");
        row("-j, body split by #if, #elif and #else",
            "void f(int a) {\nint b;\nif (a) b = 1\n#if X\n+ 2;\n#elif Y\n+ 3;\n#else\n;\n#endif\n}\n");
        row("-j, else in a branch",
            "void f(int a) {\nint b = 0;\nif (a) b = 1;\n#ifdef Y\nelse b = 2;\n#endif\n}\n");
        row("-j, body inside one branch",
            "void f(int a) {\nint b = 0;\n#if X\nif (a) b = 1;\n#else\nif (a) b = 2;\n#endif\n}\n");
        row("-j, loop with its body in #ifdef",
            "void f(int a) {\nwhile (a)\n#ifdef Z\na -= 2;\n#else\na--;\n#endif\n}\n");
        // #define with and without the space before '('.
        row("#define with a space before (", "#define F (x)  + 1\nint  y = F;\n");
        row("#define without a space before (", "#define F(x)  (x) + 1\nint  y = F(2);\n");
        // A line ending in a backslash, then one in column 0: valid, formatted.
        row("backslash line, then column 0", "#define G(A) \\\nint x;\n");
        row("backslash line, then column 0, two lines",
            "#define G(A) \\\nint x; \\\nint y;\nint  z;\n");
        row("backslash line, then an indented line", "#define G(A) \\\n    int x;\n");
        row("backslash line, then an empty continued line",
            "#define G(A) \\\n\\\nint x;\nint  z;\n");
        row("splice in an expression, then column 0", "int a = 1 + \\\n2;\n");
        row("splice in a string, then column 0", "const char *s = \"abc\\\ndef\";\nint  z;\n");
        row("splice in a comment, then column 0", "// one \\\ntwo\nint  z;\n");
        row("backslash and a space before the line end", "#define G(A) \\ \nint x;\n");
        row("macro body leaving a parenthesis open",
            "#define FIX(e, o, n) \\\n  fix (e, o + 8 * p), n)\nint  x;\n");
        // Strings made by '#' and placeholders.
        row("uuid made a string", "#define S(x) #x\nconst char *u = S(0000B009-0000-1000);\n");
        row("operator name made a string",
            "#define UNARY_OP(o) #o\nconst char *n = UNARY_OP  (0-);\n");
        row("status made a string",
            "#define STATUS(s) #s\nconst char *r = STATUS(Reject (Invalid));\n");
        row("placeholder", "int  w = @wordsize@;\n#if @HAVE_X@\nint  h;\n#endif\n");
        // A literal the library reads on past its line (a GBK character ending in '\').
        row("literal open at the line end", "char *s = \"a\x81\\\";\nint  y;\n",
            Outcome::FormattedOrRefused);
        // A C name that is a keyword of C++, where the library stops at it: formatted, with
        // the name as it was in code, strings and comments, and beside a name that is one
        // letter away from it.
        const std::string index = "int t[2];\nint f(int operator) {\nreturn t[operator];\n}\n";
        for (const auto& [name, input] : std::initializer_list<std::pair<std::string, std::string>>{
                 {"C name operator as an index", index},
                 {"C name operator as an index, cast",
                  "int t[2];\nint f(long operator) {\nreturn t[(int)operator  +1];\n}\n"},
                 {"C name operator, in a string and a comment too",
                  "/* operator */\n" + index + "const char *s = \"operator\";\n"},
                 {"C name operator beside operatoa", "int operatoa;\n" + index},
                 {"C name operator made a string",
                  "#define S(x) #x\nconst char *s = S(t[operator  ]);\n" + index},
             }) {
            row(name, input);
        }
    }

    void formatsWithoutChangingMeaning() {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, args);
        QFETCH(Outcome, outcome);
        std::vector<std::string> arguments;
        for (const QString& arg : args) {
            arguments.push_back(arg.toStdString());
        }
        const bool braces = args.contains("-j");
        TempDir runtime;
        TempDir dir;
        std::string once;
        std::string errors;
        const int code = format(dir, runtime, arguments, input.toStdString(), once, errors);
        if (outcome == Outcome::FormattedOrRefused && code == 1) {
            QCOMPARE(once, input.toStdString());
            QVERIFY2(errors.find("line") != std::string::npos, errors.c_str());
            return;
        }
        QVERIFY2(code == 0, errors.c_str());
        const auto changed = meaningChange(input.toStdString(), once,
                                           braces ? AddedBraces::Allowed : AddedBraces::Forbidden);
        QVERIFY2(!changed, (changed.value_or("") + "\n" + once).c_str());
        std::string twice;
        QCOMPARE(format(dir, runtime, arguments, once, twice, errors), 0);
        QCOMPARE(twice, once);
    }

    // The spacing inside arguments that become strings, and placeholders, stay byte for byte;
    // macros are found in the file and in the headers it includes by a relative path.
    void keepsStringsAndPlaceholders_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("uuid") << QByteArray()
                              << QByteArray("#define UUID(x) #x\nconst char *u =   UUID(0000B009-0000-1000-8000-00805F9B34FB);\n")
                              << QByteArray("UUID(0000B009-0000-1000-8000-00805F9B34FB)");
        QTest::newRow("operator") << QByteArray()
                                  << QByteArray("#define UNARY_OP(o) #o\nconst char *n = UNARY_OP  (0-);\n")
                                  << QByteArray("(0-)");
        QTest::newRow("status, several arguments")
            << QByteArray()
            << QByteArray("#define SHOW(code, text) { code, #text }\nstruct s t = SHOW(1+1,Reject (Invalid));\n")
            << QByteArray("Reject (Invalid)");
        QTest::newRow("through a second macro")
            << QByteArray()
            << QByteArray("#define STR(x) #x\n#define XSTR(x) STR(x)\nconst char *v = XSTR(a+b);\n")
            << QByteArray("XSTR(a+b)");
        QTest::newRow("variadic") << QByteArray()
                                  << QByteArray("#define ALL(...) #__VA_ARGS__\nconst  char *a = ALL(x+y,z*w);\n")
                                  << QByteArray("ALL(x+y,z*w)");
        QTest::newRow("macro from a header included by a relative path")
            << QByteArray("#define STRING_OF(x) #x\n")
            << QByteArray("#include \"m.h\"\nconst char *s =   STRING_OF(a-b);\n")
            << QByteArray("STRING_OF(a-b)");
        QTest::newRow("placeholder") << QByteArray()
                                     << QByteArray("int   w = @wordsize@;\nint x=@a@+@b@;\n")
                                     << QByteArray("int w = @wordsize@;\nint x =@a@+@b@;");
    }

    void keepsStringsAndPlaceholders() {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, kept);
        TempDir runtime;
        TempDir dir;
        if (!header.isEmpty()) {
            dir.write("m.h", header.toStdString());
        }
        std::string once;
        std::string errors;
        QCOMPARE(format(dir, runtime, kBatch, input.toStdString(), once, errors), 0);
        QVERIFY2(once != input.toStdString(), once.c_str());
        QVERIFY2(once.find(kept.toStdString()) != std::string::npos, once.c_str());
        QVERIFY(!meaningChange(input.toStdString(), once, AddedBraces::Allowed));
    }

    // --help names what code.exe cannot see.
    void helpNamesTheLimit() {
        TempDir runtime;
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe({"--help"}, {runtime.path()}, run), 0);
        QVERIFY(run->output().find("#x") != std::string::npos);
        QVERIFY(run->output().find("Still not covered: a call of a lower-case name") !=
                std::string::npos);
    }
};

QTEST_GUILESS_MAIN(TestMeaningCheck)
#include "test_meaning_check.moc"
