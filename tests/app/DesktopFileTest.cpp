/*
 * Reads the desktop entry from the source tree as text to check its link schemes and the %u
 * argument, then has desktop-file-validate judge the whole entry if that tool can be found.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

QString desktopFile() {
    return QStringLiteral(DRAVO_SOURCE_DIR "/data/dravo.desktop");
}

TEST(DesktopFile, IsValidAndRegistersBothSchemes) {
    ASSERT_TRUE(QFile::exists(desktopFile())) << desktopFile().toStdString();
    QFile file(desktopFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList types;
    QString exec;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // "MimeType=" is nine characters, so mid(9) leaves the bare list.
        if (line.startsWith(QLatin1String("MimeType=")))
            types = line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (line.startsWith(QLatin1String("Exec="))) exec = line.mid(5);
    }
    EXPECT_TRUE(types.contains(QStringLiteral("x-scheme-handler/dravo")));
    EXPECT_TRUE(types.contains(QStringLiteral("x-scheme-handler/dravos")));
    EXPECT_TRUE(exec.contains(QStringLiteral("%u")));

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The checks above have already run, so a failure among them still fails the test even when
    // the validator is absent and this skips.
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
    QProcess run;
    run.start(validator, {desktopFile()});
    ASSERT_TRUE(run.waitForFinished(30000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardOutput().toStdString();
}

}  // namespace
