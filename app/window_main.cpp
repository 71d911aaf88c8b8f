// The window program, which `tarvelin` becomes: one main window over the tidy engine, with
// the file named on the command line (`tarvelin-window [FILE]`) chosen as if dropped on it.
#include "cli/program.h"
#include "cli/texts.h"
#include "core/file_size_limit.h"
#include "engine/path_rules.h"
#include "window/main_window.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[]) {
    tarvelin::treatFileSizeLimitAsWriteError();
    // Without a display Qt would abort; this says what to do instead.
    if (!tarvelin::cli::displayReachable(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                         std::getenv("WAYLAND_DISPLAY"))) {
        const std::string line =
            tarvelin::cli::say(tarvelin::cli::environmentLanguage(), tarvelin::cli::Text::NoDisplay);
        std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    // The file is the program's own argument: Qt is given none of them to read as its options.
    const bool fileNamed = argc > 1;
    const std::string file = fileNamed ? tarvelin::absolutePath(argv[1]) : "";
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("tarvelin"));
    // Lets the desktop match the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvelin"));
    tarvelin::MainWindow form;
    form.show();
    if (fileNamed) {
        form.openFile(file);
    }
    return QApplication::exec();
}
