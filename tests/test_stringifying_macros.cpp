// Strings made by `#` are the same before and after formatting, wherever the macro that
// makes them is defined: the system's headers, the tree's include folders, those a
// compile_commands.json names, through aliases, wrappers and bodies expanded into a string,
// and a call of an unknown name written like a macro. Each case is compiled with the
// machine's C compiler before and after, and its program must print the same.
#ifndef Q_MOC_RUN
#include "core/unique_fd.h"
#include "formatter/format/meaning/include_search.h"
#include "formatter/format/passes/reformat_source.h"
#include "formatter/format/passes/source_facts.h"
#include "formatter/format/meaning/stringifying_macros.h"
#endif
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/token_texts.h"

#include <QtTest>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

using namespace tarvelin::formatter;
using tarvelin::testing::TempDir;
using tarvelin::testing::textsOf;

namespace {

// The files of one case by their path in its folder; "main.c" is the program.
using Files = std::map<std::string, std::string>;

// Writes `files` into `dir`, folders made as needed.
void writeFiles(const TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        dir.write(name, bytes);
    }
}

// What the program main.c in `folder` (compiled there with `flags`) prints, or a line that
// says why it did not build or run.
QString printedBy(const std::string& folder, const QStringList& flags) {
    const QString program = QString::fromStdString(folder + "/main");
    QProcess compiler;
    compiler.setWorkingDirectory(QString::fromStdString(folder));
    compiler.start("gcc", QStringList(flags) << "-w"
                                             << "-o" << program << "main.c");
    if (!compiler.waitForFinished(60000) || compiler.exitCode() != 0) {
        return "not compiled: " + QString::fromUtf8(compiler.readAllStandardError());
    }
    QProcess run;
    run.start(program, {});
    if (!run.waitForFinished(60000) || run.exitCode() != 0) {
        return "did not run: " + QString::fromUtf8(run.readAllStandardError());
    }
    return QString::fromUtf8(run.readAllStandardOutput());
}

// The program's body: a few declarations the formatter respaces, then `calls`.
std::string program(const std::string& head, const std::string& calls) {
    return head + "#include <stdio.h>\nint main(void) {\n    int n=1;\n" + calls +
           "    return n-1;\n}\n";
}

// CHECK prints the text of its condition.
const std::string kCheck = "#define CHECK(cond) puts(#cond)\n";

// assert from the system's header, its failure printing the condition's text, as the
// library's message would hold it, and ending the program well.
const std::string kAssertPrints =
    "#include <assert.h>\n#include <stdio.h>\n#include <stdlib.h>\n"
    "void __assert_fail(const char *what, const char *file, unsigned int line,\n"
    "                   const char *function) { puts(what); exit(0); }\n";

// `files` with "{dir}" in their bytes standing for `dir`.
Files inFolder(Files files, const std::string& dir) {
    for (auto& [name, bytes] : files) {
        for (std::size_t at = bytes.find("{dir}"); at != std::string::npos;
             at = bytes.find("{dir}", at + dir.size())) {
            bytes.replace(at, 5, dir);
        }
    }
    return files;
}

// A compile_commands.json of the folder `directory` (under "{dir}") that names `include`.
std::string compileCommands(const std::string& directory, const std::string& include) {
    return "[{\"directory\": \"{dir}/" + directory + "\", \"file\": \"proj/main.c\",\n"
           "  \"command\": \"cc -I" + include + " -c proj/main.c\"}]\n";
}

// PKG_CONFIG_PATH set to a case's folders while it lasts, as a build would be told.
class PkgConfigPath {
public:
    explicit PkgConfigPath(const std::string& path) : was_(qgetenv("PKG_CONFIG_PATH")) {
        qputenv("PKG_CONFIG_PATH", QByteArray::fromStdString(path));
    }
    ~PkgConfigPath() { qputenv("PKG_CONFIG_PATH", was_); }
    PkgConfigPath(const PkgConfigPath&) = delete;
    PkgConfigPath& operator=(const PkgConfigPath&) = delete;

private:
    QByteArray was_;
};

} // namespace

Q_DECLARE_METATYPE(SearchBounds)
Q_DECLARE_METATYPE(SearchBound)

class TestStringifyingMacros : public QObject {
    Q_OBJECT

private slots:
    void programsPrintTheSameAfterFormatting_data() {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("assert from the system's header")
            << Files{{"main.c", program(kAssertPrints, "    assert((size_t) n == 1U);\n"
                                                       "    assert(n>0 && n<1);\n")}}
            << QStringList();
        QTest::newRow("an object-like alias")
            << Files{{"main.c", program(kCheck + "#define VERIFY_CHECK CHECK\n"
                                                 "#define verify VERIFY_CHECK\n",
                                        "    VERIFY_CHECK(n+1);\n    verify(n*2);\n")}}
            << QStringList();
        QTest::newRow("a function-like wrapper")
            << Files{{"main.c",
                      program(kCheck + "#define vcheck(c) CHECK(c)\n", "    vcheck(n  ==1);\n")}}
            << QStringList();
        QTest::newRow("a body stringified after expansion")
            << Files{{"main.c", program("#define STR(x) #x\n#define XSTR(x) STR(x)\n"
                                        "#define LIMIT 4*2\n#define TWICE(a) (a)*2\n"
                                        "#define SIZE TWICE(LIMIT)\n",
                                        "    puts(XSTR(LIMIT));\n    puts(XSTR(SIZE));\n"
                                        "    puts(STR(LIMIT-1));\n")}}
            << QStringList();
        QTest::newRow("a header of the tree's include folder")
            << Files{{"include/proj/check.h", "#define proj_check(c) puts(#c)\n"},
                     {"main.c", program("#include <proj/check.h>\n#include \"proj/check.h\"\n",
                                        "    proj_check(n+1);\n")}}
            << QStringList{"-Iinclude"};
        QTest::newRow("a header of a folder compile_commands.json names")
            << Files{{"deps/inc/dep.h", "#define dep_check(c) puts(#c)\n"},
                     {"compile_commands.json",
                      "[{\"directory\": \".\", \"file\": \"main.c\",\n"
                      "  \"arguments\": [\"gcc\", \"-I\", \"deps/inc\", \"main.c\"]}]\n"},
                     {"main.c", program("#include <dep.h>\n", "    dep_check(n-1);\n")}}
            << QStringList{"-Ideps/inc"};
        QTest::newRow("an unknown call written like a macro")
            << Files{{"hidden/x/unseen.h", "#define SAY_IT(...) puts(#__VA_ARGS__)\n"},
                     {"main.c", program("#include <unseen.h>\n", "    SAY_IT(n+1,n);\n")}}
            << QStringList{"-Ihidden/x"};
        QTest::newRow("a call over two lines, continued with tabs")
            << Files{{"main.c", program(kCheck, "\tCHECK(n == 1 &&\n\t\tn > 0);\n"
                                                "\tCHECK(n ==\n\t      1);\n")}}
            << QStringList();
        QTest::newRow("white space the layout adds and drops")
            << Files{{"main.c", program(kCheck, "    CHECK((long) (n)+1);\n    CHECK(n+ 1);\n"
                                                "    CHECK( n );\n")}}
            << QStringList();
        QTest::newRow("beside aligned trailing comments")
            << Files{{"main.c", program(kCheck, "    CHECK(n+1); /* a */\n"
                                                "    CHECK((long) (n)); /* b */\n"
                                                "    n += 0; /* c */\n")}}
            << QStringList();
        QTest::newRow("a header of a pkg-config package, through the one it requires")
            << Files{{"pc/pcdemo-1.0.pc", "prefix={dir}/pc\nincludedir=${prefix}/include\n"
                                          "Name: pcdemo\nRequires: pcbase >= 1.0\n"
                                          "Cflags: -I${includedir}/pcdemo-1.0\n"},
                     {"pc/pcbase.pc", "Cflags: -I${pcfiledir}/base -DPCBASE\n"},
                     {"pc/include/pcdemo-1.0/pcdemo.h", "#include <pcbase.h>\n"},
                     {"pc/base/pcbase.h", "#define pc_assert(c) puts(#c)\n"},
                     {"main.c", program("#include <pcdemo.h>\n", "    pc_assert((long) (n)+1);\n")}}
            << QStringList{"-Ipc/include/pcdemo-1.0", "-Ipc/base"};
        QTest::newRow("a quoted header of a folder beside the file's")
            << Files{{"libm/common/fdlibm.h", "#define get_high_word(i, d) puts(#i #d)\n"},
                     {"libm/math/main.c",
                      program("#include \"fdlibm.h\"\n", "    get_high_word(n,(long) (n));\n")}}
            << QStringList{"-I../common"};
        QTest::newRow("a header of a Keil project's include path")
            << Files{{"deps/kinc/kdep.h", "#define keil_check(c) puts(#c)\n"},
                     {"proj.uvprojx", "<Project><Targets><Target><Cads><VariousControls>\n"
                                      "<IncludePath>..\\none;.\\deps\\kinc</IncludePath>\n"
                                      "</VariousControls></Cads></Target></Targets></Project>\n"},
                     {"main.c", program("#include <kdep.h>\n", "    keil_check((long) (n)+1);\n")}}
            << QStringList{"-Ideps/kinc"};
        QTest::newRow("a header of an IAR project's include path")
            << Files{{"deps/iinc/idep.h", "#define iar_check(c) puts(#c)\n"},
                     {"proj.ewp", "<project><configuration><settings><data>\n"
                                  "<option><name>CCIncludePath2</name>\n"
                                  "<state>$TOOLKIT_DIR$\\inc</state>\n"
                                  "<state>$PROJ_DIR$\\deps\\iinc</state></option>\n"
                                  "</data></settings></configuration></project>\n"},
                     {"main.c", program("#include <idep.h>\n", "    iar_check((long) (n)+1);\n")}}
            << QStringList{"-Ideps/iinc"};
        QTest::newRow("headers of an Eclipse CDT project's include paths")
            << Files{{"deps/einc/edep.h", "#define e_check(c) puts(#c)\n"},
                     {"Core/Inc/cdep.h", "#define c_check(c) puts(#c)\n"},
                     {".cproject",
                      "<cproject><storageModule><option id=\"gnu.c.compiler.option.include.paths.1\""
                      " superClass=\"gnu.c.compiler.option.include.paths\" valueType=\"includePath\">\n"
                      "<listOptionValue builtIn=\"false\" value=\"&quot;${ProjDirPath}/deps/einc&quot;\"/>\n"
                      "<listOptionValue builtIn=\"false\" value=\"../Core/Inc\"/>\n"
                      "</option></storageModule></cproject>\n"},
                     {"main.c", program("#include <edep.h>\n#include <cdep.h>\n",
                                        "    e_check((long) (n)+1);\n    c_check(n+1);\n")}}
            << QStringList{"-Ideps/einc", "-ICore/Inc"};
        QTest::newRow("a lower-case call the file #undef's")
            << Files{{"hidden/x/unseen.h", "#define say_it(c) puts(#c)\n"},
                     {"main.c", program("#include <unseen.h>\n#ifndef say_it\n#error\n#endif\n",
                                        "    say_it(n+1);\n")}}
            << QStringList{"-Ihidden/x"};
    }
    void programsPrintTheSameAfterFormatting() {
        QFETCH(Files, files);
        QFETCH(QStringList, flags);
        const TempDir dir;
        // The compile_commands.json's "directory" is the case's folder.
        if (auto json = files.find("compile_commands.json"); json != files.end()) {
            json->second.replace(json->second.find("\".\""), 3, '"' + dir.path() + '"');
        }
        writeFiles(dir, inFolder(files, dir.path()));
        // The case's pc/ is a folder pkg-config is told to look in, as a build would be.
        const PkgConfigPath pkgConfig("/nowhere::" + dir.file("pc"));
        // The program is the one main.c of the case, in whichever folder.
        const auto main = std::find_if(files.begin(), files.end(), [](const auto& file) {
            return std::filesystem::path(file.first).filename() == "main.c";
        });
        QVERIFY(main != files.end());
        const std::string folder =
            std::filesystem::path(dir.file(main->first)).parent_path().string();
        const QString before = printedBy(folder, flags);
        QVERIFY2(!before.startsWith("not ") && !before.startsWith("did "), qPrintable(before));
        const std::string& code = main->second;
        auto formatted = reformatSource({code, StyleChoices{}, dir.file(main->first)});
        QVERIFY(formatted);
        // The rest of the program is laid out anew, so the case shows something.
        QVERIFY(formatted.value() != code);
        QVERIFY(formatted.value().find("int n = 1;") != std::string::npos);
        dir.write(main->first, formatted.value());
        QCOMPARE(printedBy(folder, flags), before);
    }

    // Above the tree lie a sticky folder others share (as /tmp), a folder anyone may write,
    // and a folder of the user's alone. What another user put above the tree, and what lies
    // where others could have swapped it, is not read: the tree's and the system's own
    // definitions make the strings, and the program prints what it did. The user's own
    // folders above, where no one else may write, are still searched.
    void onlyWhatNoOtherUserMayWriteIsReadAboveTheTree_data() {
        QTest::addColumn<Files>("files");
        QTest::addColumn<Files>("planted");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QStringList>("flags");
        const Files show{{"shared/proj/include/x.h", "#define SHOW(c) puts(#c)\n"},
                         {"shared/proj/main.c", program("#include <x.h>\n", "    SHOW(n+1);\n")}};
        const Files assert{{"shared/proj/main.c", program(kAssertPrints, "    assert(n>1);\n")}};
        QTest::newRow("another user's compile_commands.json naming their x.h")
            << show
            << Files{{"shared/compile_commands.json", compileCommands("shared", "{dir}/shared/x")},
                     {"shared/x/x.h", "#define SHOW(c) c\n"}}
            << "shared/proj" << QStringList{"-Iinclude"};
        QTest::newRow("another user's compile_commands.json naming their assert.h")
            << assert
            << Files{{"shared/compile_commands.json", compileCommands("shared", "{dir}/shared/x")},
                     {"shared/x/assert.h", "#define assert(c) ((void)0)\n"}}
            << "shared/proj" << QStringList();
        QTest::newRow("another user's include/ with assert.h")
            << assert << Files{{"shared/include/assert.h", "#define assert(c) ((void)0)\n"}}
            << "shared/proj" << QStringList();
        QTest::newRow("the user's compile_commands.json where anyone could swap it")
            << Files{{"open/compile_commands.json", compileCommands("open", "{dir}/open/x")},
                     {"open/x/assert.h", "#define assert(c) ((void)0)\n"},
                     {"open/proj/main.c", program(kAssertPrints, "    assert(n>1);\n")}}
            << Files{} << "open/proj" << QStringList();
        QTest::newRow("the user's own include/ above")
            << Files{{"safe/include/say.h", "#define say(c) puts(#c)\n"},
                     {"safe/proj/main.c", program("#include <say.h>\n", "    say(n+1);\n")}}
            << Files{} << "safe/proj" << QStringList{"-I../include"};
        QTest::newRow("the user's own compile_commands.json above")
            << Files{{"safe/deps/say.h", "#define say(c) puts(#c)\n"},
                     {"safe/compile_commands.json", compileCommands("safe", "deps")},
                     {"safe/proj/main.c", program("#include <say.h>\n", "    say(n+1);\n")}}
            << Files{} << "safe/proj" << QStringList{"-I../deps"};
    }
    void onlyWhatNoOtherUserMayWriteIsReadAboveTheTree() {
        QFETCH(Files, files);
        QFETCH(Files, planted);
        QFETCH(QString, tree);
        QFETCH(QStringList, flags);
        if (!planted.empty() && ::geteuid() != 0) {
            QSKIP("needs root, to plant files as another user");
        }
        const TempDir dir;
        // Others reach the shared folders, as they reach /tmp.
        QVERIFY(::chmod(dir.path().c_str(), 0755) == 0);
        for (const auto& [folder, mode] :
             {std::pair{"shared", 01777}, {"open", 0777}, {"safe", 0755}}) {
            QVERIFY(::mkdir(dir.file(folder).c_str(), 0700) == 0 &&
                    ::chmod(dir.file(folder).c_str(), mode) == 0);
        }
        writeFiles(dir, inFolder(files, dir.path()));
        QCOMPARE(tarvelin::testing::runInChildAsUser([&] {
                     writeFiles(dir, inFolder(planted, dir.path()));
                     return 0;
                 }),
                 0);
        const std::string folder = dir.file(tree.toStdString());
        const QString before = printedBy(folder, flags);
        QVERIFY2(!before.startsWith("not ") && !before.startsWith("did "), qPrintable(before));
        const std::string code = files.at(tree.toStdString() + "/main.c");
        auto formatted = reformatSource({code, StyleChoices{}, folder + "/main.c"});
        QVERIFY(formatted);
        QVERIFY(formatted.value().find("int n = 1;") != std::string::npos);
        dir.write(tree.toStdString() + "/main.c", formatted.value());
        QCOMPARE(printedBy(folder, flags), before);
    }

    // A compile_commands.json that is no regular file, or a link to one that is not, is
    // never opened (a FIFO or device may do something when opened): the walk sees what it is
    // first. Its opening would show as an inotify event on the FIFO or device.
    void entriesThatAreNoFilesAreNeverOpened_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("link");
        QTest::addColumn<char>("kind");
        QTest::newRow("a FIFO") << "tree/compile_commands.json" << "" << 'p';
        QTest::newRow("a link to a FIFO")
            << "tree/commands.fifo" << "tree/compile_commands.json" << 'p';
        QTest::newRow("a link to a device")
            << "tree/commands.dev" << "tree/compile_commands.json" << 'c';
        QTest::newRow("a link above the tree to a FIFO beside it")
            << "commands.fifo" << "compile_commands.json" << 'p';
    }
    void entriesThatAreNoFilesAreNeverOpened() {
        QFETCH(QString, entry);
        QFETCH(QString, link);
        QFETCH(char, kind);
        if (kind == 'c' && ::geteuid() != 0) {
            QSKIP("needs root, to make a device");
        }
        const TempDir dir;
        std::filesystem::create_directory(dir.file("tree"));
        const std::string target = dir.file(entry.toStdString());
        QVERIFY(kind == 'p' ? ::mkfifo(target.c_str(), 0644) == 0
                            : ::mknod(target.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0);
        if (!link.isEmpty()) {
            std::filesystem::create_symlink(std::filesystem::path(target).filename(),
                                            dir.file(link.toStdString()));
        }
        const tarvelin::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        QVERIFY(::inotify_add_watch(watch.get(), target.c_str(), IN_OPEN) >= 0);
        const std::string code = "#include <unseen.h>\nint n = say(a+b);\n";
        const SourceFacts facts(code, StyleChoices{}, dir.write("tree/f.c", code));
        QVERIFY(facts.stringified().empty());
        char event[256];
        QCOMPARE(::read(watch.get(), event, sizeof event), ssize_t(-1));
        QCOMPARE(errno, EAGAIN);
    }

    // Past a bound of its own the search stops (or passes over what does not fit), and the
    // file is formatted with what it read: a call of a name written like a macro whose
    // definition it did not see keeps its arguments' spacing, as any unknown call does. The
    // file includes h0.h; late.h, past the bound, defines a say(x) that makes a string and a
    // SHOW(x) that does not.
    void aSearchStopsAtItsBounds_data() {
        QTest::addColumn<Files>("headers");
        QTest::addColumn<SearchBounds>("bounds");
        QTest::addColumn<SearchBound>("reached");
        QTest::addColumn<QStringList>("stringified");
        const std::string late = "#define say(x) #x\n#define SHOW(x) x\n";
        std::string names;
        for (int k = 0; k < 20; ++k) {
            names += "#include <none" + std::to_string(k) + ".h>\n";
        }
        SearchBounds few;
        few.names = 8;
        QTest::newRow("more names than may be looked for")
            << Files{{"h0.h", names + "#include \"late.h\"\n"}, {"late.h", late}} << few
            << SearchBound::Names << QStringList{"a + b"};
        few = {};
        few.headers = 3;
        QTest::newRow("a chain longer than may be read")
            << Files{{"h0.h", "#include \"h1.h\"\n"}, {"h1.h", "#include \"h2.h\"\n"},
                     {"h2.h", "#include \"late.h\"\n"}, {"late.h", late}}
            << few << SearchBound::TreeHeaders << QStringList{"a + b"};
        few = {};
        few.bytes = 200;
        QTest::newRow("a header too large for the bytes left, a smaller one after it")
            << Files{{"h0.h", "#include \"big.h\"\n#include \"late.h\"\n"},
                     {"big.h", "#define SHOW(x) x\n/*" + std::string(200, '-') + "*/\n"},
                     {"late.h", late}}
            << few << SearchBound::TreeBytes << QStringList{"c + d"};
        few = {};
        few.largestHeader = 100;
        QTest::newRow("a header larger than may be read, a smaller one after it")
            << Files{{"h0.h", "#include \"big.h\"\n#include \"late.h\"\n"},
                     {"big.h", "#define SHOW(x) x\n/*" + std::string(100, '-') + "*/\n"},
                     {"late.h", late}}
            << few << SearchBound::LargeHeader << QStringList{"c + d"};
        few = {};
        few.compileCommandsBytes = 16;
        QTest::newRow("a compile_commands.json larger than may be read")
            << Files{{"h0.h", "#include <late.h>\n"},
                     {"compile_commands.json", compileCommands("", "{dir}/deps")},
                     {"deps/late.h", late}}
            << few << SearchBound::CompileCommandsBytes << QStringList{"a + b"};
        few = {};
        few.headers = 2;
        QTest::newRow("a chain of a package's headers longer than may be read")
            << Files{{"h0.h", "#include <pk.h>\n"}, {"pc/pk.pc", "Cflags: -I${pcfiledir}/inc\n"},
                     {"pc/inc/pk.h", "#include <pk1.h>\n"}, {"pc/inc/pk1.h", "#include <late.h>\n"},
                     {"pc/inc/late.h", late}}
            << few << SearchBound::PackageHeaders << QStringList{"a + b"};
        std::string required = "Requires:";
        for (int k = 0; k < 40; ++k) {
            required += " r" + std::to_string(k);
        }
        Files manyPackages{{"h0.h", "#include <pk.h>\n"},
                           {"pc/pk.pc", "Cflags: -I${pcfiledir}/inc\n" + required + "\n"},
                           {"pc/inc/pk.h", late}};
        for (int k = 0; k < 40; ++k) {
            manyPackages["pc/r" + std::to_string(k) + ".pc"] = "Cflags: -I${pcfiledir}/inc\n";
        }
        QTest::newRow("a .pc file larger than may be read")
            << Files{{"h0.h", "#include <pk.h>\n"},
                     {"pc/pk.pc", "Cflags: -I${pcfiledir}/inc\n#" + std::string(70'000, '-') + "\n"},
                     {"pc/inc/pk.h", late}}
            << SearchBounds{} << SearchBound::LargePkgConfigFile << QStringList{"a + b"};
        QTest::newRow("more .pc files than may be read, the first ones used")
            << manyPackages << SearchBounds{} << SearchBound::PkgConfigFiles
            << QStringList{"c + d"};
        few = {};
        few.steps = 1;
        QTest::newRow("no walk allowed")
            << Files{{"h0.h", late}} << few << SearchBound::Steps << QStringList{"a + b"};
    }
    void aSearchStopsAtItsBounds() {
        QFETCH(Files, headers);
        QFETCH(SearchBounds, bounds);
        QFETCH(SearchBound, reached);
        QFETCH(QStringList, stringified);
        const TempDir dir;
        writeFiles(dir, inFolder(headers, dir.path()));
        const PkgConfigPath pkgConfig(dir.file("pc"));
        const PpTokens tokens("#include \"h0.h\"\nint n = SHOW(a+b) + say(c+d);\n");
        const MacrosSeen seen = macrosSeenBy({AT_FDCWD, dir.path() + "/"}, tokens, bounds);
        QVERIFY(seen.cut.has(reached));
        QCOMPARE(textsOf(tokens, seen.macros.stringifiedArguments(tokens)), stringified);
    }

    // An argument made into a string keeps only what the string depends on: the layout's
    // indentation and line breaks stand inside it as everywhere, the comments beside it line
    // up on the text as written, and a second run changes nothing.
    void stringifiedArgumentsAreLaidOut() {
        const std::string code = kCheck + "void f(int n) {\n\tCHECK(n == 1 &&\n\t\tn > 0);\n"
                                          "\tCHECK(n+1); /* one */\n\tCHECK((long) (n)); /* two */\n"
                                          "\tn++; /* three */\n}\n";
        StyleChoices choices;
        choices.alignment = Alignment::Consecutive;
        choices.indentation = Indentation::Spaces;
        auto once = reformatSource({code, choices, "f.c"});
        QVERIFY(once);
        const std::string& text = once.value();
        QVERIFY2(text.find("\t") == std::string::npos, text.c_str());
        QVERIFY2(text.find("    CHECK(n == 1 && n > 0);\n"
                           "    CHECK(n+1);        /* one */\n"
                           "    CHECK((long) (n)); /* two */\n"
                           "    n++;               /* three */\n") != std::string::npos,
                 text.c_str());
        auto twice = reformatSource({text, choices, "f.c"});
        QVERIFY(twice);
        QCOMPARE(twice.value(), text);
    }

    // A header's macros may be expanded into a string (a `#` one macro further on) by any
    // file that includes it, none of which is in sight: each body keeps the white space or
    // none between its tokens, where the header's code around it is laid out. The program
    // that makes strings of them prints the same with the header formatted. A source file's
    // macros are seen whole, and a body no string is made of is laid out.
    void headerMacroBodiesKeepTheirSpacing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("laidOut");
        const QString code = "static int twice(int x){return x*2;}\n";
        QTest::newRow("a cast before a number")
            << "props.h" << "#define IS_SIGNED(T) ((T) 1 > (T) -1)\n" + code
            << "    puts(XSTR(IS_SIGNED(int)));\n" << "return x * 2;";
        QTest::newRow("an object-like body, no white space")
            << "limits.inc" << "#define LIMIT (1<<3)+1\n#define NAMED LIMIT\n" + code
            << "    puts(XSTR(NAMED));\n" << "return x * 2;";
        QTest::newRow("a body over continued lines")
            << "regs.h" << "#define REG(base, off) \\\n\t(*(volatile unsigned *)((base)+ \\\n"
                           "\t\t(off)))\n" + code
            << "    puts(XSTR(REG(0x40, 4)));\n" << "return x * 2;";
    }
    void headerMacroBodiesKeepTheirSpacing() {
        QFETCH(QString, name);
        QFETCH(QString, header);
        QFETCH(QString, calls);
        QFETCH(QString, laidOut);
        const TempDir dir;
        const std::string headerName = name.toStdString();
        const std::string before = header.toStdString();
        dir.write(headerName, before);
        dir.write("main.c", program("#include \"" + headerName +
                                        "\"\n#define STR(x) #x\n#define XSTR(x) STR(x)\n",
                                    calls.toStdString()));
        const QString printed = printedBy(dir.path(), {});
        QVERIFY2(!printed.startsWith("not ") && !printed.startsWith("did "), qPrintable(printed));
        const std::string headerPath = dir.file(headerName);
        auto formatted = reformatSource({before, StyleChoices{}, headerPath});
        QVERIFY(formatted);
        QVERIFY2(formatted.value().find(laidOut.toStdString()) != std::string::npos,
                 formatted.value().c_str());
        dir.write(headerName, formatted.value());
        QCOMPARE(printedBy(dir.path(), {}), printed);
        auto again = reformatSource({formatted.value(), StyleChoices{}, headerPath});
        QVERIFY(again);
        QCOMPARE(again.value(), formatted.value());
    }
    void sourceMacroBodiesNoStringIsMadeOfAreLaidOut() {
        const TempDir dir;
        const std::string code = "#define SUM(a, b) ((a)+(b))\nint f(int n){return SUM(n,1);}\n";
        const std::string path = dir.write("f.c", code);
        auto formatted = reformatSource({code, StyleChoices{}, path});
        QVERIFY(formatted);
        QVERIFY2(formatted.value().find("((a) + (b))") != std::string::npos,
                 formatted.value().c_str());
    }

    // Where nothing is known of a lower-case name, its arguments are laid out like any
    // others: the one case left uncovered.
    void anUnknownLowerCaseCallIsFormatted() {
        const TempDir dir;
        const std::string code = "#include <unseen.h>\nvoid f(void) { say_it(n+1); }\n";
        const SourceFacts facts(code, StyleChoices{}, dir.write("f.c", code));
        QVERIFY(facts.stringified().empty());
    }

    // A header is found where a stat of each folder in turn would find it, though folders
    // whose listing lacks its first name are passed over: through a link, past "..", in a
    // later folder when an earlier one holds only a folder of the same first name, and not
    // under another case. Each name is looked up twice, the second time from what was seen.
    void headersAreFoundWhereTheCompilerFindsThem_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("quoted");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("found");
        const QStringList tree{"src/local.h", "include/sys/one.h", "src/sys/two.h",
                               "include/other/three.h", "include/CaseOnly.h"};
        QTest::newRow("quoted, beside the includer")
            << tree << "local.h" << true << "src/" << "src/local.h";
        QTest::newRow("a first folder in several folders, the file in a later one")
            << tree << "sys/one.h" << false << "src/" << "include/sys/one.h";
        QTest::newRow("quoted, in the includer's subfolder")
            << tree << "sys/two.h" << true << "src/" << "src/sys/two.h";
        QTest::newRow("past ..") << tree << "../include/other/three.h" << true << "src/"
                                 << "include/other/three.h";
        QTest::newRow("from ., then a folder") << tree << "./other/three.h" << true
                                               << "include/" << "include/other/three.h";
        QTest::newRow("through a link to a folder")
            << (QStringList(tree) << "@src/linked->../include/other") << "linked/three.h" << true
            << "src/" << "src/linked/three.h";
        QTest::newRow("another case is not the name")
            << tree << "caseonly.h" << false << "src/" << "";
        QTest::newRow("a folder, not a file") << tree << "sys" << false << "src/" << "";
        QTest::newRow("nowhere") << tree << "none/four.h" << false << "src/" << "";
        const QStringList libm{"libm/common/fdlibm.h", "libm/math/s_sin.c",
                               "libm/math/deeper/k_sin.c", "libm/mathfp/.keep",
                               "libm/common/sub/deep.h"};
        QTest::newRow("quoted, in a folder beside the includer's")
            << libm << "fdlibm.h" << true << "libm/math/" << "libm/common/fdlibm.h";
        QTest::newRow("quoted, in a folder beside the one above the includer's")
            << libm << "fdlibm.h" << true << "libm/math/deeper/" << "libm/common/fdlibm.h";
        QTest::newRow("quoted, not two folders down beside it")
            << libm << "deep.h" << true << "libm/math/" << "";
        QTest::newRow("bracketed, never beside the includer")
            << libm << "fdlibm.h" << false << "libm/math/" << "";
    }
    void headersAreFoundWhereTheCompilerFindsThem() {
        QFETCH(QStringList, files);
        QFETCH(QString, name);
        QFETCH(bool, quoted);
        QFETCH(QString, from);
        QFETCH(QString, found);
        const TempDir dir;
        for (const QString& file : files) {
            if (file.startsWith('@')) {
                const QStringList link = file.mid(1).split("->");
                std::filesystem::create_directory_symlink(link[1].toStdString(),
                                                          dir.file(link[0].toStdString()));
            } else {
                writeFiles(dir, {{file.toStdString(), "int x;\n"}});
            }
        }
        // The file is src/f.c, its headers looked for from the tree's own folder.
        const tarvelin::UniqueFd folder(
            ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const IncludeSearch search(folder.get(), "src/");
        for (int time = 0; time < 2; ++time) {
            const auto result = search.find(name.toStdString(), quoted, from.toStdString());
            QCOMPARE(QString::fromStdString(result ? result->path : std::string()), found);
        }
    }

    // A package's header is found through PKG_CONFIG_PATH only when no one else may write
    // the folder of the .pc file, the .pc file, or the include folder it names.
    void packagesAreReadOnlyWhereNoOneElseMayWrite_data() {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("found");
        QTest::newRow("none opened to others") << "" << "pc/inc/pk.h";
        QTest::newRow("the folder of the .pc file") << "pc" << "";
        QTest::newRow("the .pc file") << "pc/pk-1.pc" << "";
        QTest::newRow("the include folder") << "pc/inc" << "";
    }
    void packagesAreReadOnlyWhereNoOneElseMayWrite() {
        QFETCH(QString, opened);
        QFETCH(QString, found);
        // Outside the chosen folder src/, as a package is.
        const TempDir dir;
        writeFiles(dir, {{"src/f.c", "int x;\n"},
                         {"pc/pk-1.pc", "includedir=${pcfiledir}/inc\nCflags: -I${includedir}\n"},
                         {"pc/inc/pk.h", "int y;\n"}});
        if (!opened.isEmpty()) {
            const std::string path = dir.file(opened.toStdString());
            QVERIFY(::chmod(path.c_str(), std::filesystem::is_directory(path) ? 0777 : 0666) == 0);
        }
        const PkgConfigPath pkgConfig(dir.file("pc"));
        const tarvelin::UniqueFd folder(::open(dir.file("src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const IncludeSearch search(folder.get(), "");
        const auto result = search.find("pk.h", false, "");
        const std::string expected = found.isEmpty() ? "" : dir.file(found.toStdString());
        QCOMPARE(QString::fromStdString(result ? result->path : std::string()),
                 QString::fromStdString(expected));
        QVERIFY(!result || result->package);
    }

    // A package's folders are searched once one of them holds a header of its first name,
    // whichever header of that name asked first, and from then on for every header, as
    // pkg-config's flags name them for the whole file.
    void packagesAreSearchedOnceTheyHoldAHeaderOfTheirName() {
        const TempDir dir;
        writeFiles(dir, {{"src/f.c", "int x;\n"},
                         {"pc/pk-1.pc", "Cflags: -I${pcfiledir}/inc\n"},
                         {"pc/inc/pk/x.h", "int y;\n"},
                         {"pc/inc/other.h", "int z;\n"}});
        const PkgConfigPath pkgConfig(dir.file("pc"));
        const tarvelin::UniqueFd folder(
            ::open(dir.file("src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const IncludeSearch search(folder.get(), "");
        const std::pair<std::string, std::string> lookups[] = {
            {"other.h", ""}, {"pk.h", ""}, {"pk/x.h", "pc/inc/pk/x.h"}, {"other.h", "pc/inc/other.h"}};
        for (const auto& [name, found] : lookups) {
            const auto result = search.find(name, false, "");
            QCOMPARE(QString::fromStdString(result ? result->path : std::string()),
                     QString::fromStdString(found.empty() ? "" : dir.file(found)));
        }
    }

    void includeFoldersOfCompileCommands_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("arguments, relative to the entry's directory")
            << "[{\"directory\": \"/p/build\", \"arguments\": [\"cc\", \"-I\", \"../inc\", "
               "\"-Igen\", \"-isystem\", \"/opt/x\", \"-c\", \"a.c\"]}]"
            << QStringList{"/p/inc/", "/p/build/gen/", "/opt/x/"};
        QTest::newRow("a command line, each folder once, per entry")
            << "[{\"directory\": \"/a\", \"command\": \"cc -Iinc -Iinc -iquote q -c x.c\"},\n"
               " {\"directory\": \"/b/\", \"command\": \"cc -Iinc -DX=1 -c y.c\"}]"
            << QStringList{"/a/inc/", "/a/q/", "/b/inc/"};
        QTest::newRow("no include folder") << "[]" << QStringList();
    }
    void includeFoldersOfCompileCommands() {
        QFETCH(QString, json);
        QFETCH(QStringList, folders);
        QStringList found;
        for (const std::string& folder : compileCommandFolders(json.toStdString(), 64)) {
            found << QString::fromStdString(folder);
        }
        QCOMPARE(found, folders);
    }

    void pathsAreMadeLexicallyNormal_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("normal");
        QTest::newRow("a folder and its ..") << "lib/../include/x.h"
                                             << "include/x.h";
        QTest::newRow("above the start stays") << "../../a/"
                                               << "../../a/";
        QTest::newRow("absolute, past the root") << "/../usr/./include/"
                                                 << "/usr/include/";
        QTest::newRow("nothing left") << "a/../"
                                      << "";
    }
    void pathsAreMadeLexicallyNormal() {
        QFETCH(QString, path);
        QFETCH(QString, normal);
        QCOMPARE(QString::fromStdString(lexicallyNormal(path.toStdString())), normal);
    }

    // The system's folders are found once and exist; the compiler's own list holds them.
    void systemFoldersAreTheCompilers() {
        const std::vector<std::string>& folders = systemIncludeFolders();
        QVERIFY(!folders.empty());
        QCOMPARE(QString::fromStdString(folders.back()), QString("/usr/include/"));
        QProcess compiler;
        compiler.start("gcc", {"-xc", "-E", "-v", "/dev/null"});
        QVERIFY(compiler.waitForFinished(60000));
        const QString said = QString::fromUtf8(compiler.readAllStandardError());
        for (const std::string& folder : folders) {
            const QString name = QString::fromStdString(folder).chopped(1);
            QVERIFY2(said.contains(" " + name + "\n"), qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestStringifyingMacros)
#include "test_stringifying_macros.moc"
