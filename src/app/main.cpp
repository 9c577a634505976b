#include <QApplication>
#include <QLabel>

// Until the connection window exists this shows the program's name and version.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dravo"));
    QApplication::setApplicationVersion(QStringLiteral(DRAVO_VERSION));
    QLabel label(QObject::tr("Dravo %1").arg(QApplication::applicationVersion()));
    label.setMinimumSize(320, 120);
    label.setAlignment(Qt::AlignCenter);
    label.show();
    return QApplication::exec();
}
