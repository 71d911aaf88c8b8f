// The include folders a build names outside compile_commands.json: the project files of
// Keil µVision, IAR Embedded Workbench and Eclipse CDT, and pkg-config's .pc files, read as
// their tools read them, and what they leave to the IDE left out.
#ifndef Q_MOC_RUN
#include "formatter/format/meaning/build_files.h"
#endif

#include <QtTest>
#include <string>

using namespace tarvelin::formatter;

namespace {

// Feeds text and names held in tables to four readers of build metadata: projectFileFolders for
// IDE projects, readPkgConfig for .pc files, and projectKindOf and mayBePackageOf, which are given
// names alone. Qt Test runs each _data slot first, then calls the slot of the same name once per
// row. Base folders such as "p/" are passed in as plain strings. Folder lists go through listed
// before QCOMPARE, so their order and any repeated entry count.
QStringList listed(const std::vector<std::string>& folders) {
    QStringList list;
    for (const std::string& folder : folders) {
        list << QString::fromStdString(folder);
    }
    return list;
}

} // namespace

// QFETCH and addColumn carry the enum by its Qt meta type, and the macro specializes a Qt
// template, so it has to stand outside every namespace.
Q_DECLARE_METATYPE(ProjectKind)

class TestBuildFiles : public QObject {
    Q_OBJECT

private slots:
    void projectFilesNameTheirIncludeFolders_data() {
        QTest::addColumn<ProjectKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("folders");
        // With the project in "p/", "..\inc" is p/../inc and so "inc/". The later "../inc" is the
        // same folder and is listed once; the empty entry and the C: path give nothing.
        QTest::newRow("Keil: ';'-separated, backslashes, relative to the project, no drive")
            << ProjectKind::Keil
            << "<Cads><IncludePath>..\\inc; .\\drivers\\ ;;../inc;C:/Keil/ARM/inc</IncludePath>"
               "</Cads><Aads><IncludePath>/opt/asm</IncludePath></Aads>"
            << QStringList{"inc/", "p/drivers/", "/opt/asm/"};
        QTest::newRow("Keil: an entity in a name")
            << ProjectKind::Keil << "<IncludePath>a&amp;b</IncludePath>"
            << QStringList{"p/a&b/"};
        // Without a closing tag the text is no complete value, so "p/inc/" must not be reported.
        QTest::newRow("Keil: an element never closed")
            << ProjectKind::Keil << "<IncludePath>inc" << QStringList{};
        // $PROJ_DIR$ stands for "p/", which makes the first state "inc/". The states of CCDefines
        // and Other are skipped, since only the include option's count.
        QTest::newRow("IAR: $PROJ_DIR$, the toolkit's folders left to the IDE")
            << ProjectKind::Iar
            << "<option><name>CCDefines</name><state>X</state></option>"
               "<option><name>CCIncludePath2</name><state>$PROJ_DIR$\\..\\inc</state>"
               "<state>$TOOLKIT_DIR$\\CMSIS\\Include</state><state>src</state></option>"
               "<option><name>Other</name><state>never</state></option>"
            << QStringList{"inc/", "p/src/"};
        // "../Core/Inc" starts from a build folder one level below the project, hence
        // "p/Core/Inc/" and not "Core/Inc/". The quotes around the ${ProjDirPath} value are
        // dropped, and a workspace path into another project is left out.
        QTest::newRow("Eclipse: include paths only, relative to the build folder")
            << ProjectKind::Eclipse
            << "<option superClass=\"gnu.c.compiler.option.preprocessor.def.symbols\">"
               "<listOptionValue value=\"NDEBUG\"/></option>"
               "<option valueType=\"includePath\" superClass=\"x.include.paths\">"
               "<listOptionValue builtIn=\"false\" value=\"../Core/Inc\"/>"
               "<listOptionValue builtIn=\"false\" value=\"&quot;${ProjDirPath}/lib&quot;\"/>"
               "<listOptionValue builtIn=\"false\" value=\"${workspace_loc:/p/gen}\"/>"
               "<listOptionValue builtIn=\"false\" value=\"${workspace_loc:/other/inc}\"/>"
               "</option>"
            << QStringList{"p/Core/Inc/", "p/lib/", "p/gen/"};
    }
    void projectFilesNameTheirIncludeFolders() {
        QFETCH(ProjectKind, kind);
        QFETCH(QString, text);
        QFETCH(QStringList, folders);
        QCOMPARE(listed(projectFileFolders(text.toStdString(), kind, "p/", 64)), folders);
    }

    void projectFilesAreKnownByTheirNames_data() {
        QTest::addColumn<QString>("name");
        // Held as int so that -1 can stand for "no project file", which the enum has no value for.
        QTest::addColumn<int>("kind");
        QTest::newRow("uvprojx") << "blinky.uvprojx" << int(ProjectKind::Keil);
        QTest::newRow("uvproj") << "blinky.uvproj" << int(ProjectKind::Keil);
        QTest::newRow("ewp") << "blinky.ewp" << int(ProjectKind::Iar);
        QTest::newRow(".cproject") << ".cproject" << int(ProjectKind::Eclipse);
        // Eclipse's file is known by its whole name, so ending in ".cproject" is not enough.
        QTest::newRow("a .cproject of another name") << "x.cproject" << -1;
        QTest::newRow("Keil's user options") << "blinky.uvoptx" << -1;
    }
    void projectFilesAreKnownByTheirNames() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        const auto found = projectKindOf(name.toStdString());
        QCOMPARE(found ? int(*found) : -1, kind);
    }

    void pkgConfigFilesNameFoldersAndPackages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("required");
        // Expansion has to go through two levels: ${libdir} holds ${prefix}, giving
        // /usr/lib/x86_64-linux-gnu. Private requirements count too, without their version bound,
        // and the -L folder is no include folder.
        QTest::newRow("GLib's, variables within variables")
            << "prefix=/usr\nlibdir=${prefix}/lib/x86_64-linux-gnu\n"
               "includedir=${prefix}/include\n\nName: GLib\nRequires.private: libpcre2-8 >= 10.32\n"
               "Libs: -L${libdir} -lglib-2.0\n"
               "Cflags: -I${includedir}/glib-2.0 -I${libdir}/glib-2.0/include\n"
            << QStringList{"/usr/include/glib-2.0/", "/usr/lib/x86_64-linux-gnu/glib-2.0/include/"}
            << QStringList{"libpcre2-8"};
        // ${pcfiledir} is the folder handed to readPkgConfig, so /p/pc/../inc comes out as
        // /p/inc/.
        QTest::newRow("-I apart, -isystem, ${pcfiledir}, other flags passed over")
            << "Cflags: -DX=1 -I ${pcfiledir}/../inc -isystem /opt/s -pthread\n"
               "Requires: a, b > 1, c\n"
            << QStringList{"/p/inc/", "/opt/s/"} << QStringList{"a", "b", "c"};
        // Expansion must end although the variable never resolves. Sixteen rounds each leave one x
        // and the reference still open then becomes empty, so the folder has 17 of them with the
        // one written in Cflags.
        QTest::newRow("a variable that names itself")
            << "loop=${loop}x\nCflags: -I/x${loop}\n" << QStringList{"/x" + QString(16, 'x') + "/"}
            << QStringList{};
        // An unknown variable expands to nothing, which leaves "/inc/" and does not drop the flag.
        QTest::newRow("an unknown variable, a comment")
            << "# Cflags: -I/no\nCflags: -I${nowhere}/inc\n" << QStringList{"/inc/"}
            << QStringList{};
    }
    void pkgConfigFilesNameFoldersAndPackages() {
        QFETCH(QString, text);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, required);
        const PkgConfigFile file = readPkgConfig(text.toStdString(), "/p/pc/", 64);
        QCOMPARE(listed(file.includeFolders), folders);
        QCOMPARE(listed(file.required), required);
    }

    void aHeaderMayBeOfThePackagesOfItsFirstName_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("may");
        QTest::newRow("glib.h, glib-2.0") << "glib-2.0.pc" << "glib.h" << true;
        QTest::newRow("a folder's header") << "dbus-1.pc" << "dbus/dbus.h" << true;
        // A digit straight after the name starts a version, while in the glibmm row below letters
        // follow and make it another package.
        QTest::newRow("a version without '-'") << "lua5.4.pc" << "lua.h" << true;
        QTest::newRow("the name alone") << "zlib.pc" << "zlib.h" << true;
        QTest::newRow("a longer name") << "glibmm-2.4.pc" << "glib.h" << false;
        QTest::newRow("not a .pc file") << "glib-2.0.pc.orig" << "glib.h" << false;
    }
    void aHeaderMayBeOfThePackagesOfItsFirstName() {
        QFETCH(QString, entry);
        QFETCH(QString, header);
        QFETCH(bool, may);
        QCOMPARE(mayBePackageOf(entry.toStdString(), header.toStdString()), may);
    }
};

QTEST_GUILESS_MAIN(TestBuildFiles)
#include "test_build_files.moc"
