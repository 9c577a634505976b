// The yardsticks of the start-up bench: a plain Qt main window of the same
// size as the program's first window, shown and painted once; with the
// argument "menu" it also has a menu bar, as the program's windows do.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    if (app.arguments().contains(QStringLiteral("menu")))
        window.menuBar()->addMenu(QStringLiteral("File"));
    window.setCentralWidget(new QLabel(QStringLiteral("Plain window")));
    window.resize(860, 560);
    window.show();
    return QApplication::exec();
}
