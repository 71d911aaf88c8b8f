// Inline assembler blocks through code.exe: every line inside a block stays byte for byte
// while the code around it is formatted, twice in a row; a block whose end cannot be told
// leaves the file as it is; and what a compiler of the dialect builds is the same before and
// after. The stand-ins the library is given, alone: found whole, put back, or given up.
#ifndef Q_MOC_RUN
#include "formatter/format/meaning/assembler_blocks.h"
#include "formatter/format/meaning/preprocessing_tokens.h"
#endif
#include "tests/support/code_exe.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/sample_sources.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tarvelin::formatter;
using namespace tarvelin::testing;

namespace {

// The batch's arguments, as the program passes them, before the file.
const std::vector<std::string> kBatch{"-A1", "-a", "-c", "-x", "-j", "-n"};

// The small-chip form with code before and after, an assembler comment holding quotes, a
// local label in column 1 and tabs.
constexpr std::string_view kSmallChip = "unsigned char x;\n"
                                        "void f(void)\n"
                                        "{\n"
                                        "  x=1;\n"
                                        "    __asm\n"
                                        "\tmov\ta,_x ; it's the \"old\" value\n"
                                        "\tadd\ta,#0x02\n"
                                        "00001$:\n"
                                        "\tmov\t_x,a\n"
                                        "    __endasm;\n"
                                        "  x++;\n"
                                        "}\n";

// The inside of kSmallChip's block, as it must stay.
constexpr std::string_view kSmallChipInside = "\n"
                                              "\tmov\ta,_x ; it's the \"old\" value\n"
                                              "\tadd\ta,#0x02\n"
                                              "00001$:\n"
                                              "\tmov\t_x,a\n";

// A function of the small-chip form as its libraries write them: the block is the whole body,
// and an assembler comment follows an instruction.
constexpr std::string_view kNakedFunction = "unsigned char x;\n"
                                            "void f(void) __naked\n"
                                            "{\n"
                                            "    __asm\n"
                                            "    mov a, r1\n"
                                            "    xch a, dpl ; swap\n"
                                            "    mov r1,a\n"
                                            "    ret\n"
                                            "    __endasm;\n"
                                            "}\n"
                                            "int g(int a){return a+1;}\n";

// Runs code.exe with the batch's arguments on `path`; its exit status, its errors in `errors`.
int formatOnce(const std::string& path, std::string& errors) {
    TempDir runtime;
    std::vector<std::string> args = kBatch;
    args.push_back(path);
    std::optional<Formatter> run;
    const int status = runCodeExe(args, {runtime.path()}, run);
    errors = run ? run->errors() : std::string();
    return status;
}

// Where `program` is on PATH, or nothing.
std::optional<std::string> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
    return std::nullopt;
}

// The object `sdcc` builds of `source` (in a folder of its own, under one name, so that the
// module name is the same), or nothing when it does not build.
std::optional<FileContent> sdccObject(const std::string& sdcc, const std::string& port,
                                      std::string_view source) {
    TempDir dir;
    const std::string path = dir.write("unit.c", source);
    ProgramSetup setup;
    setup.workingDir = dir.path();
    const ProgramResult built = runProgram({sdcc, "-m" + port, "-c", path}, setup);
    if (built.exitCode != 0) {
        qWarning("%s", built.err.c_str());
        return std::nullopt;
    }
    return readFile(dir.file("unit.rel"));
}

} // namespace

class TestAssemblerBlocks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(formatterBuilt(), "TARVELIN_BIN_DIR must hold code.exe"); }

    // Each form: its inside comes out byte for byte, the code around it is formatted, and a
    // second run changes nothing.
    void insideStaysAsWritten_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<QByteArray>("formatted");
        const auto row = [](const char* what, const char* name, std::string_view source,
                            std::string_view kept, std::string_view formatted) {
            QTest::newRow(what) << QString(name) << QByteArray::fromStdString(std::string(source))
                                << QByteArray::fromStdString(std::string(kept))
                                << QByteArray::fromStdString(std::string(formatted));
        };
        row("small-chip, several lines", "f.c", kSmallChip, kSmallChipInside, "    x = 1;\n");
        row("small-chip, a function's whole body", "f.c", kNakedFunction,
            "    __asm\n    mov a, r1\n    xch a, dpl ; swap\n    mov r1,a\n    ret\n    __endasm;\n",
            "    return a + 1;\n");
        row("small-chip, CR LF", "f.c", withCrLf(kSmallChip), withCrLf(kSmallChipInside),
            "    x = 1;\r\n");
        row("small-chip, one line", "f.c", "void g(void) { int a=1; __asm nop __endasm; }\n",
            "    __asm nop __endasm;\n", "    int a = 1;\n");
        row("one underscore", "f.c",
            "void g(void){\n  int a=1;\n  _asm\n  mov a,#0x01 ; 'a'\n  _endasm;\n}\n",
            "  mov a,#0x01 ; 'a'\n", "    int a = 1;\n");
        row("#pragma asm", "f.c",
            "void h(void)\n{\n  int a=1;\n#pragma asm\n\tMOV\tA,#'x'\t; don't\n"
            "LOOP$1:\tDJNZ R7,LOOP$1 ; \"\n#pragma endasm\n  a++;\n}\n",
            "#pragma asm\n\tMOV\tA,#'x'\t; don't\nLOOP$1:\tDJNZ R7,LOOP$1 ; \"\n#pragma endasm\n",
            "    int a = 1;\n");
        row("#pragma ASM in capitals", "f.c",
            "void h(void) {\n#pragma ASM\n  PUSH ACC /* kept */\n#pragma ENDASM\n  h( );\n}\n",
            "\n  PUSH ACC /* kept */\n#pragma ENDASM\n", "    h();\n");
        row("braces", "f.c",
            "int main(void){\n  int x=0;\n  __asm {\n    mov eax, 1 ; it's\n    int 3\n  }\n"
            "  return x;}\n",
            "    __asm {\n    mov eax, 1 ; it's\n    int 3\n    }\n", "    int x = 0;\n");
        row("asm braces", "f.c", "void k(void){ asm {\n  nop\n  } k( ); }\n", "asm {\n  nop\n",
            "    k();\n");
        row("function of assembler", "f.c",
            "__asm void add(int i, int j)\n{\n    ADD r0, r0, r1 ; sum\n    PUSH {r4, lr}\n"
            "    BX lr\n}\nint main(void){ return add(1,2); }\n",
            "{\n    ADD r0, r0, r1 ; sum\n    PUSH {r4, lr}\n    BX lr\n}\n",
            "    return add(1, 2);\n");
        row("#if branches", "f.c",
            "void s(void){\n  int a=1;\n#if defined(SDCC)\n  _asm\n\tmov\ta,_x\n  _endasm;\n#else\n"
            "  __asm {\n    mov eax, 1\n  }\n#endif\n}\n",
            "    _asm\n\tmov\ta,_x\n    _endasm;\n#else\n    __asm {\n    mov eax, 1\n    }\n",
            "    int a = 1;\n");
        row("directives inside", "f.c",
            "void d(void){\n  __asm\n#if defined(LARGE)\n\tmov dptr,#_x\n#else\n\tmov r0,#_x\n"
            "#endif\n  __endasm;\n  d( );\n}\n",
            "\n#if defined(LARGE)\n\tmov dptr,#_x\n#else\n\tmov r0,#_x\n#endif\n", "    d();\n");
        row("in macros", "f.h",
            "#define EI __asm setb ea __endasm\n#define NOP2 \\\n\t__asm \\\n\tnop \\\n\tnop \\\n"
            "\t__endasm\nvoid e(void){EI;}\n",
            "__asm setb ea __endasm\n", "    EI;\n");
        row("in macros, spliced", "f.h",
            "#define NOP2 \\\n\t__asm \\\n\tnop \\\n\tnop \\\n\t__endasm\nvoid e(void){NOP2;}\n",
            "__asm \\\n\tnop \\\n\tnop \\\n\t__endasm\n", "    NOP2;\n");
        row("a macro of assembler lines the block uses", "f.c",
            "#define ROMCALL(x) \\\n        mov     R6_B3, #(x & 0xff)   \\\n        lcall   __romcall\n"
            "void r(void){ int a=1; __asm\n  ROMCALL(1)\n__endasm; }\n",
            "#define ROMCALL(x) \\\n        mov     R6_B3, #(x & 0xff)   \\\n        lcall   __romcall\n",
            "    int a = 1;\n");
        row("a register's bit and an immediate in a header", "f.h",
            "#define sign_a psw.1\n#define IMM #0x10\nint  x;\n", "psw.1\n", "int x;\n");
        row("the same, beside it", "f.h", "#define sign_a psw.1\n#define IMM #0x10\nint  x;\n",
            "#0x10\n", "int x;\n");
        row("string-literal form as C", "f.c",
            "void v(void){ __asm__ volatile(\"nop\" ::: \"memory\"); asm (\"nop\"); v( ); }\n",
            "    __asm__ volatile(\"nop\" ::: \"memory\");\n", "    v();\n");
    }

    void insideStaysAsWritten() {
        QFETCH(QString, name);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, kept);
        QFETCH(QByteArray, formatted);
        TempDir dir;
        const std::string path = dir.write(name.toStdString(), source.toStdString());
        std::string errors;
        QCOMPARE(formatOnce(path, errors), 0);
        const FileContent once = readFile(path);
        QVERIFY(once);
        QVERIFY2(once->find(kept.toStdString()) != std::string::npos, once->c_str());
        QVERIFY2(once->find(formatted.toStdString()) != std::string::npos, once->c_str());
        QCOMPARE(formatOnce(path, errors), 0);
        QCOMPARE(readFile(path), once);
    }

    // A block whose end cannot be told: the file stays byte for byte, and the reason names
    // the line of its opening word.
    void blockWithoutItsEndLeavesTheFile_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("line");
        QTest::newRow("__asm") << QByteArray("void f(void)\n{\n  __asm\n    mov a, r1\n}\n") << 3;
        QTest::newRow("_asm, CR LF")
            << QByteArray::fromStdString(withCrLf("int a;\nvoid f(void) {\n_asm\n  nop\n}\n"))
            << 3;
        QTest::newRow("#pragma asm")
            << QByteArray("void f(void)\n{\n#pragma asm\n  NOP\n}\n") << 3;
        QTest::newRow("braces") << QByteArray("void f(void) {\n  int a=1;\n  __asm {\n    nop\n")
                                << 3;
        QTest::newRow("end word in a comment only")
            << QByteArray("int a;\nvoid f(void) { __asm nop } /* _endasmx */\n") << 2;
    }

    void blockWithoutItsEndLeavesTheFile() {
        QFETCH(QByteArray, source);
        QFETCH(int, line);
        TempDir dir;
        const std::string path = dir.write("f.c", source.toStdString());
        std::string errors;
        QCOMPARE(formatOnce(path, errors), 1);
        QCOMPARE(readFile(path), FileContent(source.toStdString()));
        const std::string reason = "an inline assembler block without its end near line " +
                                   std::to_string(line) + "; left as it is";
        QVERIFY2(errors.find(reason) != std::string::npos, errors.c_str());
    }

    // What the small-chip compiler builds of a file is the same before and after, byte for
    // byte, for each of its ports that reads the block.
    void smallChipObjectsStayTheSame_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("mcs51") << QString("mcs51") << QByteArray::fromStdString(std::string(kSmallChip));
        QTest::newRow("mcs51, a function's whole body")
            << QString("mcs51") << QByteArray::fromStdString(std::string(kNakedFunction));
        QTest::newRow("mcs51, CR LF")
            << QString("mcs51") << QByteArray::fromStdString(withCrLf(kSmallChip));
        QTest::newRow("z80")
            << QString("z80")
            << QByteArray("unsigned char x;\nvoid f(void){\n  x=1;\n  __asm\n\tld\ta, (_x) ; 'x'\n"
                          "\tinc\ta\n\tld\t(_x), a\n  __endasm;\n  if(x) x--;\n}\n"
                          "#define DI __asm di __endasm\nvoid g(void){DI;}\n");
        QTest::newRow("mcs51, macros of assembler the block uses")
            << QString("mcs51")
            << QByteArray("#pragma sdcc_hash +\n#define sign_a psw.1\n#define LOAD(x) \\\n"
                          "\tmov a, #(x & 0xff) \\\n\tmov b, #((x >> 8) & 0xff)\n"
                          "void f(void) __naked {\n  __asm\n\tLOAD(0x1234)\n\tjnb sign_a, 00001$\n"
                          "\tcpl a\n00001$:\n\tret\n  __endasm;\n}\n");
        QTest::newRow("stm8")
            << QString("stm8")
            << QByteArray("void f(void){ int a=1; __asm\n\tnop\n\tnop ; \"\n__endasm; a++; }\n");
    }

    void smallChipObjectsStayTheSame() {
        QFETCH(QString, port);
        QFETCH(QByteArray, source);
        const std::optional<std::string> sdcc = onPath("sdcc");
        if (!sdcc) {
            QSKIP("sdcc is not installed (scripts/setup.sh installs it)");
        }
        const std::optional<FileContent> before = sdccObject(*sdcc, port.toStdString(), source.toStdString());
        QVERIFY(before);
        TempDir dir;
        const std::string path = dir.write("f.c", source.toStdString());
        std::string errors;
        QCOMPARE(formatOnce(path, errors), 0);
        QVERIFY(readFile(path) != FileContent(source.toStdString()));
        const FileContent formatted = readFile(path);
        QVERIFY(formatted);
        const std::optional<FileContent> after = sdccObject(*sdcc, port.toStdString(), *formatted);
        QVERIFY(after);
        QCOMPARE(*after, *before);
    }

    // The stand-ins alone: the library's layout gets each inside back, and a layout that lost
    // or doubled a stand-in is given up rather than guessed at.
    void standInsPutBack_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("laidOut");
        QTest::addColumn<QByteArray>("restored");
        QTest::newRow("indented anew")
            << QByteArray("  __asm\n  mov a,b\n  __endasm;\n")
            << QByteArray("    __asm /*@asm0@\n\n   */ __endasm;\n")
            << QByteArray("    __asm\n  mov a,b\n    __endasm;\n");
        QTest::newRow("lines of their own")
            << QByteArray("#pragma asm\n MOV A,B\n#pragma endasm\n")
            << QByteArray("#pragma asm\n    /*@asm0@*/\n#pragma endasm\n")
            << QByteArray("#pragma asm\n MOV A,B\n#pragma endasm\n");
        QTest::newRow("lost") << QByteArray("__asm nop __endasm;\n")
                              << QByteArray("__asm __endasm;\n") << QByteArray();
        QTest::newRow("doubled")
            << QByteArray("__asm nop __endasm;\n")
            << QByteArray("__asm /*@asm0@*/ __endasm; /*@asm0@*/\n") << QByteArray();
        QTest::newRow("joined to its line")
            << QByteArray("#pragma asm\n MOV A,B\n#pragma endasm\n")
            << QByteArray("#pragma asm /*@asm0@*/\n#pragma endasm\n") << QByteArray();
    }

    void standInsPutBack() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, laidOut);
        QFETCH(QByteArray, restored);
        const std::string text = source.toStdString();
        const PpTokens tokens(text);
        QVERIFY(tokens.holdsAssembler());
        const AssemblerStandIns standIns(tokens);
        QVERIFY(mayHoldAssembler(text));
        const std::optional<std::string> back = standIns.restored(laidOut.toStdString());
        if (restored.isEmpty()) {
            QVERIFY(!back);
        } else {
            QVERIFY(back);
            QCOMPARE(*back, restored.toStdString());
        }
    }

    // The stand-in text keeps the lines of the original where the library may stop and name a
    // line, and offsets outside blocks map onto it.
    void standInsKeepLinesAndOffsets() {
        const std::string text = "int a;\n__asm\n mov a,b\n mov b,c\n__endasm;\n"
                                 "#define X __asm \\\n nop \\\n __endasm\nint b;\n";
        const PpTokens tokens(text);
        const AssemblerStandIns standIns(tokens);
        const std::string& stood = standIns.text();
        QVERIFY(stood.find("mov") == std::string::npos);
        QVERIFY(stood.find("nop") == std::string::npos);
        // The small-chip block keeps its lines; the one in a directive loses its two splices.
        const auto lineOf = [](const std::string& s, std::string_view what) {
            return 1 + std::count(s.begin(), s.begin() + static_cast<long>(s.find(what)), '\n');
        };
        QCOMPARE(lineOf(stood, "__endasm;"), lineOf(text, "__endasm;"));
        const auto stoodLine = static_cast<std::size_t>(lineOf(stood, "int b;"));
        QCOMPARE(standIns.originalLine(stoodLine), static_cast<std::size_t>(lineOf(text, "int b;")));
        QCOMPARE(stood.substr(standIns.offsetOf(text.find("int b;")), 6), std::string("int b;"));
        QCOMPARE(standIns.offsetOf(0), std::size_t(0));
        QVERIFY(!mayHoldAssembler("int a; /* no block here */\n"));
    }
};

QTEST_GUILESS_MAIN(TestAssemblerBlocks)
#include "test_assembler_blocks.moc"
