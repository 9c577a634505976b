#pragma once

// Header only: it needs Qt, which the support library does not link.

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/Patience.h"

namespace vantor::test {

// What a server ran, as MONITOR shows it: "<db> <COMMAND> <args…>" for each
// command (the command upper-cased, the arguments as MONITOR quotes them).
class ServerMonitor {
public:
    explicit ServerMonitor(int port)
    {
        process_.start(QStringLiteral("redis-cli"),
                       {QStringLiteral("-p"), QString::number(port), QStringLiteral("monitor")});
        started_ = process_.waitForStarted() &&
                   QTest::qWaitFor([&] { return read().contains("OK"); }, patienceMs);
    }
    ~ServerMonitor()
    {
        process_.kill();
        process_.waitForFinished();
    }
    ServerMonitor(const ServerMonitor&) = delete;
    ServerMonitor& operator=(const ServerMonitor&) = delete;

    bool started() const { return started_; }
    // The commands so far; of the client at `address` only, when given.
    QStringList commands(const QString& address = {})
    {
        static const QRegularExpression line(QStringLiteral(R"(^\S+ \[(\d+) ([^\]]+)\] (.*)$)"));
        static const QRegularExpression word(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
        QStringList commands;
        for (const QString& text : QString::fromUtf8(read()).split(u'\n')) {
            const auto match = line.match(text.trimmed());
            if (!match.hasMatch() || (!address.isEmpty() && match.captured(2) != address))
                continue;
            QStringList words{match.captured(1)};
            for (auto it = word.globalMatch(match.captured(3)); it.hasNext();)
                words << it.next().captured(1);
            if (words.size() > 1)
                words[1] = words[1].toUpper();
            commands << words.join(u' ');
        }
        return commands;
    }
    // The same, once every command the server ran before now is in: `cli`
    // runs a command on the server (an ECHO of a marker).
    QStringList settled(const std::function<std::string(const std::vector<std::string>&)>& cli,
                        const QString& address = {})
    {
        const QString marker = QStringLiteral("settled-%1").arg(++markers_);
        cli({"ECHO", marker.toStdString()});
        EXPECT_TRUE(QTest::qWaitFor([&] { return read().contains(marker.toUtf8()); }, patienceMs))
            << "MONITOR never showed " << marker.toStdString();
        return commands(address);
    }

private:
    const QByteArray& read()
    {
        output_ += process_.readAllStandardOutput();
        return output_;
    }
    QProcess process_;
    QByteArray output_;
    bool started_ = false;
    int markers_ = 0;
};

} // namespace vantor::test
