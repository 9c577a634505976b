#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTextStream>

#include <optional>

#include "app/FontConfigWarmUp.h"
#include "app/InstanceChannel.h"
#include "network/QtNetworkModule.h"

namespace {

// `app_tests --font-report [warm-up]` starts as the program does, with or
// without the font configuration loaded beforehand on its own thread, and
// prints what its text would be laid out with.
int reportFonts(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::optional<dravo::FontConfigWarmUp> warmUp;
    if (argc == 3 && QByteArray(argv[2]) == "warm-up") warmUp.emplace();
    QApplication app(argc, argv);
    if (warmUp) warmUp->wait();
    QTextStream out(stdout);
    out << QFontDatabase::families().join(u',') << '\n';
    QFont title = QApplication::font();
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setBold(true);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const QFont& font : {QApplication::font(), title, fixed}) {
        const QFontMetrics metrics(font);
        out << QFontInfo(font).family() << ' ' << QFontInfo(font).styleName() << ' ' << metrics.height() << ' '
            << metrics.horizontalAdvance(QStringLiteral("New Connection \u00e9\u4e2d\u0416 6379")) << '\n';
    }
    return 0;
}

}  // namespace

// `app_tests --forward-link <socket> <link>` plays a second start of the
// program: it hands the link to the running one and reports whether it was taken.
int main(int argc, char* argv[]) {
    if (argc == 4 && QByteArray(argv[1]) == "--forward-link") {
        QCoreApplication app(argc, argv);
        dravo::InstanceChannel channel(QString::fromLocal8Bit(argv[2]));
        return channel.forward(QString::fromLocal8Bit(argv[3])) ? 0 : 3;
    }
    if (argc >= 2 && QByteArray(argv[1]) == "--font-report") return reportFonts(argc, argv);
    // Test discovery runs the binary outside CTest's environment too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The network code is linked in; the program loads it from its module.
    dravo::network::useModule(&dravo::qtNetworkModule());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
