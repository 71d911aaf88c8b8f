// The program: one main window over the tidy engine.
#include "window/main_window.h"
#include "core/file_size_limit.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    tarvelin::treatFileSizeLimitAsWriteError();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarvelin"));
    // Lets the desktop match the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvelin"));
    tarvelin::MainWindow form;
    form.show();
    return QApplication::exec();
}
