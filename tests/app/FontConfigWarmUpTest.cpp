#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QProcess>

#include <algorithm>
#include <clocale>
#include <string>

#include "app/FontConfigWarmUp.h"

namespace dravo {
namespace {

// What a fresh start of this test binary lays its text out with (see main.cpp).
std::string fontReport(const QStringList& arguments) {
    QProcess start;
    start.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--font-report")} + arguments);
    EXPECT_TRUE(start.waitForFinished(60000));
    EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
    return start.readAllStandardOutput().toStdString();
}

TEST(FontConfigWarmUp, AStartLaysTextOutWithTheSameFontsAsWithoutIt) {
    const std::string without = fontReport({});
    // Families, then family, style, height and width for the application font,
    // a bold title font and the fixed-width font.
    ASSERT_EQ(std::count(without.begin(), without.end(), '\n'), 4) << without;
    for (int start = 0; start < 3; ++start) EXPECT_EQ(fontReport({QStringLiteral("warm-up")}), without) << start;
}

TEST(FontConfigWarmUp, LateWarmUpKeepsTheLoadedConfigurationAndLocale) {
    // Qt's fonts are already loaded (this binary's other tests lay out text).
    const QStringList families = QFontDatabase::families();
    const int width = QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("Quick Connect"));
    FcConfig* const loaded = FcConfigGetCurrent();
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    {
        FontConfigWarmUp late;
        late.wait();
        late.wait();  // a second wait returns at once
    }
    { FontConfigWarmUp unwaited; }  // waits as it goes
    EXPECT_EQ(FcConfigGetCurrent(), loaded);
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), locale);
    EXPECT_EQ(QFontDatabase::families(), families);
    EXPECT_EQ(QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("Quick Connect")), width);
}

}  // namespace
}  // namespace dravo
