#pragma once

#include "support/Patience.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace dravo::test {

// The desktop's opener for the test's life: PATH names only a folder that
// holds an "xdg-open" script, which writes down what it was asked to open
// and exits with the status given, or (`none`) holds no opener at all.
class FakeDesktopOpener {
public:
    enum class Kind { none, opens, fails };

    explicit FakeDesktopOpener(Kind kind) : path_(qgetenv("PATH"))
    {
        if (kind != Kind::none) {
            QFile script(dir_.filePath(QStringLiteral("xdg-open")));
            if (!script.open(QIODevice::WriteOnly))
                ADD_FAILURE() << "cannot write the fake opener";
            // Only the shell's own commands: PATH holds nothing else.
            script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"${0%/*}/opened\"\nexit " +
                         QByteArray(kind == Kind::opens ? "0" : "4") + "\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(dir_.path()));
    }
    ~FakeDesktopOpener() { qputenv("PATH", path_); }
    FakeDesktopOpener(const FakeDesktopOpener&) = delete;
    FakeDesktopOpener& operator=(const FakeDesktopOpener&) = delete;

    // What the opener was asked to open so far, one entry per run.
    QStringList opened() const
    {
        QFile file(dir_.filePath(QStringLiteral("opened")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Waits until the opener ran `runs` times and the program has heard
    // each run end (the application holds an opener's process until then).
    bool waitForRuns(qsizetype runs) const
    {
        return QTest::qWaitFor(
            [&] {
                if (opened().size() < runs)
                    return false;
                for (QProcess* process : QCoreApplication::instance()->findChildren<QProcess*>(
                         Qt::FindDirectChildrenOnly))
                    if (process->program().endsWith(QLatin1String("/xdg-open")))
                        return false;
                return true;
            },
            vantor::test::patienceMs);
    }

private:
    QTemporaryDir dir_;
    QByteArray path_;
};

} // namespace dravo::test
