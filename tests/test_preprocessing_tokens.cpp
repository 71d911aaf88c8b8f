// Reading a header for its directives alone gives the tokens that reading all of it gives
// there: on sources whose comments, literals and splices make lines look like directives or
// hide them, and on every header of the system's include folders.
#ifndef Q_MOC_RUN
#include "formatter/format/meaning/preprocessing_tokens.h"
#endif

#include <QtTest>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace tarvelin::formatter;

namespace {

// One token as a line of text, every field of it.
std::string describe(const PpTokens& tokens, std::size_t i) {
    // The text has its splices taken out while begin and end count the source's bytes, so the two
    // lengths can differ: `abcd` spelled over a splice sits at 0-6. With the flags in the same
    // string, one string compare covers them all.
    const PpToken& t = tokens[i];
    return "[" + std::string(tokens.text(i)) + "] kind " +
           std::to_string(static_cast<int>(t.kind)) + " directive " +
           std::to_string(t.directive) + " at " + std::to_string(t.begin) + "-" +
           std::to_string(t.end) + (t.spaceBefore ? " space" : "") + (t.lineStart ? " line" : "") +
           (t.startsDirective ? " #" : "");
}

// What reading for directives must keep of all the tokens: those of directives, each
// directive's followed by the next two tokens.
std::vector<std::string> directivesOf(const PpTokens& all) {
    std::vector<std::string> kept;
    // Counts how many tokens outside a directive may still be kept. It starts at 0, so code before
    // the first directive is dropped.
    int after = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].directive >= 0) {
            after = 2;
        } else if (after-- <= 0) {
            // Trace `#define A 1` and then `int x = A;`: the directive's last token leaves `after`
            // at 2, `int` and `x` bring it to 0 and are kept, `=` finds 0 and is dropped. Later
            // tokens take it below zero, which changes nothing, as the next directive sets it to 2
            // again.
            continue;
        }
        kept.push_back(describe(all, i));
    }
    return kept;
}

// The tokens read for directives alone, described.
std::vector<std::string> readForDirectives(std::string_view source) {
    const PpTokens tokens(source, TokensKept::Directives);
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        kept.push_back(describe(tokens, i));
    }
    return kept;
}

// Where the two readings first part, or "" when they agree.
std::string firstDifference(std::string_view source) {
    const std::vector<std::string> want = directivesOf(PpTokens(source));
    const std::vector<std::string> got = readForDirectives(source);
    // Running to the longer list's end catches a reading that stops early or goes on too long. A
    // description starts with `[`, so it cannot equal `(none)`.
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string a = i < want.size() ? want[i] : "(none)";
        const std::string b = i < got.size() ? got[i] : "(none)";
        if (a != b) {
            return "token " + std::to_string(i) + ": want " + a + ", got " + b;
        }
    }
    return {};
}

// Each token of `source` read whole, as `text@begin-end` in the source, with ` s` after one
// that has white space before it and ` l` after one that starts a line; joined by '|'.
std::string tokenLine(std::string_view source) {
    const PpTokens tokens(source);
    std::string line;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const PpToken& t = tokens[i];
        line += (i == 0 ? "" : "|") + std::string(tokens.text(i)) + "@" + std::to_string(t.begin) +
                "-" + std::to_string(t.end) + (t.spaceBefore ? " s" : "") +
                (t.lineStart ? " l" : "");
    }
    return line;
}

} // namespace

class TestPreprocessingTokens : public QObject {
    Q_OBJECT

private slots:
    void tokensAreReadAsWritten_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("tokens");
        // `>>=` and `...` have to come out as one token each; a reading that settled for the first
        // match would give `>` or `.` and move the places that follow.
        QTest::newRow("the longest punctuator first")
            << QByteArray("a+=b->c>>=d...e")
            << QByteArray("a@0-1 l|+=@1-3|b@3-4|->@4-6|c@6-7|>>=@7-10|d@10-11|...@11-14|e@14-15");
        QTest::newRow("punctuators of one byte")
            << QByteArray("x = (y);") << QByteArray("x@0-1 l|=@2-3 s|(@4-5 s|y@5-6|)@6-7|;@7-8");
        // A `-` could begin `->` or `-=`, so this row has the reading look ahead right at the end
        // of the text.
        QTest::newRow("a punctuator last in the text") << QByteArray("a-") << QByteArray("a@0-1 l|-@1-2");
        QTest::newRow("a long punctuator last in the text")
            << QByteArray("a->") << QByteArray("a@0-1 l|->@1-3");
        QTest::newRow("a run of blanks and tabs") << QByteArray("a \t  b") << QByteArray("a@0-1 l|b@5-6 s");
        QTest::newRow("digraphs")
            << QByteArray("x <% %> <: :>") << QByteArray("x@0-1 l|<%@2-4 s|%>@5-7 s|<:@8-10 s|:>@11-13 s");
        QTest::newRow("a number starting with a point, and an ellipsis")
            << QByteArray("a .5 ...") << QByteArray("a@0-1 l|.5@2-4 s|...@5-8 s");
        // A splice is neither white space nor a new line: `abcd` covers 0-6 with the two spliced
        // bytes in it, and the `+` at 12 follows `e` with no flag although it stands first on its
        // line.
        QTest::newRow("splices inside and between tokens")
            << QByteArray("ab\\\ncd + e\\\n+f")
            << QByteArray("abcd@0-6 l|+@7-8 s|e@9-10 s|+@12-13|f@13-14");
        // `c` gets both flags, since a line end counts as white space too.
        QTest::newRow("a splice inside a punctuator, then lines")
            << QByteArray("a -\\\n> b\nc") << QByteArray("a@0-1 l|->@2-6 s|b@7-8 s|c@9-10 s l");
        // Blanks between the backslash and the line end still leave it a splice, so two splices in
        // a row join `p` and `q` into one token over bytes 0-8.
        QTest::newRow("splices in a row, one after blanks")
            << QByteArray("p\\\n\\  \nq r") << QByteArray("pq@0-8 l|r@9-10 s");
    }

    // The tokens of sources whose punctuators, blanks and spliced lines the reading takes
    // shortcuts over: each token's text, its place in the source and its flags.
    void tokensAreReadAsWritten() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, tokens);
        QCOMPARE(QByteArray::fromStdString(tokenLine(source.toStdString())), tokens);
    }

    void assemblerBlocksAreOneToken_data() {
        QTest::addColumn<QByteArray>("source");
        // Each Assembler token as its bytes in the source, between bars, then the text of the
        // token after the last one (or nothing).
        QTest::addColumn<QByteArray>("insides");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("small-chip, its end first on its line")
            << QByteArray("__asm\n  mov a,b ; it's\n  __endasm;") << QByteArray("|\n  mov a,b ; it's\n|")
            << QByteArray("__endasm");
        QTest::newRow("small-chip, a jump first")
            << QByteArray("__asm goto __startup __endasm;") << QByteArray("| goto __startup |")
            << QByteArray("__endasm");
        QTest::newRow("small-chip, one line")
            << QByteArray("x; __asm nop __endasm; y") << QByteArray("| nop |") << QByteArray("__endasm");
        QTest::newRow("one underscore, comment marks inside")
            << QByteArray("_asm /* x\n_endasm; */") << QByteArray("| /* x\n|") << QByteArray("_endasm");
        QTest::newRow("#pragma asm, lines of their own")
            << QByteArray("#pragma asm\n MOV A,#'x'\n  #pragma  EndAsm\n")
            << QByteArray("| MOV A,#'x'\n|") << QByteArray("#");
        QTest::newRow("#pragma asm without lines") << QByteArray("#pragma asm\n#pragma endasm\n")
                                                   << QByteArray("|") << QByteArray();
        QTest::newRow("braces, register lists inside")
            << QByteArray("__asm { PUSH {r4, lr} ; x\n } z") << QByteArray("| PUSH {r4, lr} ; x\n|")
            << QByteArray("}");
        QTest::newRow("a function of assembler")
            << QByteArray("__asm int f(int a)\n{\n  BX lr\n}\n_endasm")
            << QByteArray("|\n  BX lr\n|") << QByteArray("}");
        QTest::newRow("in a directive, spliced")
            << QByteArray("#define X __asm \\\n nop \\\n __endasm\n")
            << QByteArray("| \\\n nop \\\n |") << QByteArray("__endasm");
        QTest::newRow("the string-literal forms, and a name")
            << QByteArray("__asm__(\"x\"); asm volatile (\"y\"); int asm; __asm (\"z\"); "
                          "asm volatile goto (\"jmp %l0\" :::: l); "
                          "struct asm { int a; };")
            << QByteArray("|") << QByteArray();
        QTest::newRow("in a directive without its end: not one")
            << QByteArray("#define BEGIN __asm\n#ifdef _asm\n#endif\n") << QByteArray("|")
            << QByteArray();
    }

    // Inside an assembler block nothing is C: one token from past the opening word (or brace,
    // or line) up to the closing word's line, quotes and comment marks in it bare bytes.
    void assemblerBlocksAreOneToken() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, insides);
        QFETCH(QByteArray, after);
        const std::string text = source.toStdString();
        const PpTokens tokens(text);
        std::string found = "|";
        std::string next;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].kind == TokenKind::Assembler) {
                found += std::string(tokens.sourceText(tokens[i])) + "|";
                next = i + 1 < tokens.size() ? std::string(tokens.text(i + 1)) : std::string();
            }
        }
        QCOMPARE(QByteArray::fromStdString(found), insides);
        QCOMPARE(QByteArray::fromStdString(next), after);
        QCOMPARE(tokens.holdsAssembler(), found != "|");
        QVERIFY(!tokens.openAssembler());
    }

    // A block whose end cannot be told is none: where its opening word stands is told, and
    // the rest is read as C.
    void assemblerBlockWithoutItsEnd_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("at");
        QTest::newRow("small-chip") << QByteArray("int a;\n__asm\n  nop\n") << 7;
        QTest::newRow("braces") << QByteArray("f() { _asm { PUSH {r4}") << 6;
        QTest::newRow("#pragma asm") << QByteArray("#pragma asm\nNOP\n#pragma end\n") << 8;
        QTest::newRow("the first of two") << QByteArray("__asm x\n__asm y\n") << 0;
    }

    void assemblerBlockWithoutItsEnd() {
        QFETCH(QByteArray, source);
        QFETCH(int, at);
        const std::string text = source.toStdString();
        const PpTokens tokens(text);
        QCOMPARE(tokens.openAssembler(), std::optional<std::size_t>(static_cast<std::size_t>(at)));
    }

    void blockCommentsAreFoundAsTheCompilerFindsThem_data() {
        QTest::addColumn<QByteArray>("source");
        // Each block comment as its bytes in the source, between bars.
        QTest::addColumn<QByteArray>("comments");
        QTest::newRow("one after code, one over lines")
            << QByteArray("int x; /* a */\n/*\n * b\n */\n")
            << QByteArray("|/* a */|/*\n * b\n */|");
        QTest::newRow("line comments and literals hold none")
            << QByteArray("// /* no\nchar *s = \"/* no */\"; char c = '/';\n")
            << QByteArray("|");
        QTest::newRow("begun and ended across splices")
            << QByteArray("a /\\\n* b *\\\n/ c") << QByteArray("|/\\\n* b *\\\n/|");
        QTest::newRow("never closed") << QByteArray("a /* b\n") << QByteArray("|/* b\n|");
        QTest::newRow("no nesting") << QByteArray("/* a /* b */ c */")
                                    << QByteArray("|/* a /* b */|");
    }

    // The block comments, each from its `/` to past its closing `/`, in the source's bytes.
    void blockCommentsAreFoundAsTheCompilerFindsThem() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, comments);
        const std::string text = source.toStdString();
        const PpTokens tokens(text);
        std::string found = "|";
        for (const CommentSpan& span : tokens.blockComments()) {
            found += text.substr(span.begin, span.end - span.begin) + "|";
        }
        QCOMPARE(QByteArray::fromStdString(found), comments);
        // Reading for directives still has to step over comments but records no spans, so a caller
        // that wants them has to read everything.
        QVERIFY(PpTokens(text, TokensKept::Directives).blockComments().empty());
    }

    void directivesAloneAreReadAsInAll_data() {
        QTest::addColumn<QByteArray>("source");
        // Kept here are `# define A 1 int x`, `# ifdef A int y` and `# endif`; `= A ;` and the `;`
        // after `y` are dropped.
        QTest::newRow("plain lines between directives")
            << QByteArray("#define A 1\nint x = A;\n#ifdef A\nint y;\n#endif\n");
        QTest::newRow("a file that begins with code")
            << QByteArray("int x;\nint y;\n#define B(x) #x\n");
        QTest::newRow("a # inside a comment over lines is no directive")
            << QByteArray("int a; /* begin\n#define HIDDEN 1\n*/ int b;\n#define SEEN 2\n");
        QTest::newRow("a comment from a line's start: the # after it starts a directive")
            << QByteArray("/* one\n two */ #define AFTER 1\nint c;\n");
        QTest::newRow("a raw string over lines")
            << QByteArray("const char* s = R\"x(\n#define RAW 1\n)x\";\n#define REAL 1\n");
        QTest::newRow("a digit separator before a comment over lines")
            << QByteArray("int n = 1'000; /* open\n#define NOT 1\n*/\n#define YES 2\n");
        QTest::newRow("a character literal holding a quote and a comment opener")
            << QByteArray("char q = '\"'; char c = '/'; /* x\n#define IN 1 */\n#define OUT 2\n");
        QTest::newRow("a line comment holding a comment opener")
            << QByteArray("int d; // not /* a comment\n#define LINE 1\n");
        QTest::newRow("a directive continued over spliced lines")
            << QByteArray("#define LONG(a, b) \\\n    a + \\\n    b\nint e;\n");
        // What counts is the start of the line once its splices are joined: this `#` comes after
        // `1 +` and so belongs to the code.
        QTest::newRow("a spliced code line that ends in a directive's look")
            << QByteArray("int f = 1 + \\\n#define 2;\n#define G 3\n");
        // The line end inside the comment does not end the directive, so `+ 2` is still part of
        // it.
        QTest::newRow("a comment inside a directive runs it on")
            << QByteArray("#define H 1 /* more\n of it */ + 2\nint h;\n");
        QTest::newRow("digraphs and a doubled #")
            << QByteArray("%:define I 1\n  ## not\n%:%: neither\n  #  define J 2\n");
        QTest::newRow("a header name and __has_include")
            << QByteArray("#include <a/b.h>\n#if __has_include(<c.h>)\n#endif\n");
        QTest::newRow("an open #if defined at the end, code after it")
            << QByteArray("#if defined K\nint k;\nint l;\n");
        QTest::newRow("defined at the very end")
            << QByteArray("int m;\n#if defined K");
        // The row does not settle whether a lone carriage return ends a line; it asks that both
        // readings take it alike.
        QTest::newRow("carriage returns, alone and before line feeds")
            << QByteArray("int n;\r#define L 1\r\nint o;\r\n#define M 2\r");
        QTest::newRow("a comment never closed")
            << QByteArray("#define N 1\nint p; /* open\n#define O 2\n");
        QTest::newRow("a string left open on its line")
            << QByteArray("char* s = \"open;\n#define P 1\n");
        QTest::newRow("blanks, form feeds and a line of a comment only")
            << QByteArray("\t\f\v #define Q 1\n   // only\n\n#define R 2\n");
    }
    void directivesAloneAreReadAsInAll() {
        QFETCH(QByteArray, source);
        // No row states its tokens, since the full reading supplies them; that reading is itself
        // held to hand-written results in tokensAreReadAsWritten.
        const std::string difference = firstDifference(source.toStdString());
        QVERIFY2(difference.empty(), difference.c_str());
    }

    // The headers C sources reach in the system's include folders (the C library's, the
    // kernel's): real code nobody here wrote, as code.exe reads it.
    void systemHeadersAreReadAsInAll() {
        std::vector<std::filesystem::path> headers;
        const std::filesystem::path top = "/usr/include";
        if (!std::filesystem::is_directory(top)) {
            QSKIP("no /usr/include");
        }
        for (const auto& entry : std::filesystem::directory_iterator(top)) {
            if (entry.is_regular_file() && entry.path().extension() == ".h") {
                headers.push_back(entry.path());
            }
        }
        for (const char* below : {"linux", "asm-generic", "x86_64-linux-gnu/sys",
                                  "x86_64-linux-gnu/bits", "x86_64-linux-gnu/asm"}) {
            // The x86_64 folders are not on every system, and the iterator would throw on a
            // missing one.
            if (!std::filesystem::is_directory(top / below)) {
                continue;
            }
            for (const auto& entry : std::filesystem::recursive_directory_iterator(top / below)) {
                if (entry.is_regular_file() && entry.path().extension() == ".h") {
                    headers.push_back(entry.path());
                }
            }
        }
        // Without this, a folder with no headers would pass with nothing compared.
        QVERIFY(!headers.empty());
        for (const std::filesystem::path& path : headers) {
            std::ifstream file(path, std::ios::binary);
            std::ostringstream bytes;
            bytes << file.rdbuf();
            const std::string difference = firstDifference(bytes.str());
            QVERIFY2(difference.empty(), (path.string() + ": " + difference).c_str());
        }
    }
};

QTEST_GUILESS_MAIN(TestPreprocessingTokens)
#include "test_preprocessing_tokens.moc"
