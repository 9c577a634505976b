/*
 * Runs real shell scripts through runEncoderScript and checks what comes back: output, error
 * output, error and the alerts built from them. The fixture writes a script into a temporary
 * folder, starts it and spins an event loop until the completion arrives, so a test reads like a
 * synchronous call. The tests cover data passing through unchanged, scripts that cannot start or
 * that fail, and the ways a run is cut short: time-out, output cap and cancel. The last one checks
 * how the time-out is read from the settings.
 */
#include "encoding/EncoderScript.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace dravo;

namespace {

// GoogleTest builds a new fixture for each test, so the folder and the counter start fresh and the
// scripts of one test are not seen by another.
class EncoderScriptTest : public ::testing::Test {
protected:
    // A script file in a private folder, executable unless asked otherwise.
    QString script(const QByteArray& body, bool executable = true)
    {
        // The counter gives each script its own name, so a test can hold several paths without a
        // later script overwriting an earlier one.
        const QString path = dir_.filePath("encoder_" + QString::number(++count_));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        // Closing flushes the text and must come before the run: Linux refuses to execute a file
        // that is still open for writing.
        file.close();
        auto permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner;
        file.setPermissions(permissions);
        return path;
    }

    // Runs the script and waits for its completion; `whileRunning` gets the run.
    EncoderScriptResult run(const QString& path, const QByteArray& input, EncoderScriptLimits limits = {},
                            EncoderScriptMode mode = EncoderScriptMode::decode,
                            const std::function<void(EncoderScriptRun*)>& whileRunning = {})
    {
        // These locals are captured by reference, so the completion must arrive before this method
        // returns. That is why it waits below.
        std::optional<EncoderScriptResult> result;
        int calls = 0;
        QEventLoop loop;
        // The completion may be called before runEncoderScript returns, so both orders are handled
        // below. QPointer turns null when the run is deleted, which makes the deletion observable
        // without touching a dangling pointer.
        QPointer<EncoderScriptRun> started = runEncoderScript(
            path, mode, input,
            [&](EncoderScriptResult r) {
                ++calls;
                result = std::move(r);
                loop.quit();
            },
            limits);
        if (!result) {
            EXPECT_FALSE(started.isNull());
            if (whileRunning)
                whileRunning(started);
            // Generous: only a broken run would take this long.
            QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
            // Checked again because whileRunning may already have completed the run. A quit()
            // before exec() has no effect, so entering the loop then would wait for the long
            // timer.
            if (!result)
                loop.exec();
        } else {
            EXPECT_TRUE(started.isNull());
        }
        // The run deletes itself once it has reported.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A deferred delete is only a queued event. Without the flush above, the run could still
        // exist here.
        EXPECT_TRUE(started.isNull());
        // Exactly one completion per run, however it ended: a second call would show up here as 2.
        EXPECT_EQ(calls, 1);
        // A missing completion becomes an error, so the calling test fails on its expectations
        // instead of reading an empty optional.
        return result.value_or(EncoderScriptResult{DravoError::generalError("no completion"), {}, {}});
    }

    static QString description(const EncoderScriptResult& result)
    {
        return result.error ? result.error->errorDescription() : QString();
    }

    QTemporaryDir dir_;
    int count_ = 0;
};

} // namespace

TEST_F(EncoderScriptTest, IdentityScriptKeepsEveryValue)
{
    const QString cat = script("exec cat");
    for (const auto mode : {EncoderScriptMode::decode, EncoderScriptMode::encode}) {
        // The empty value must survive as empty, not turn into a refusal. The three-byte value
        // contains a NUL and a line break, which only get through because the script sees Base64
        // and not the raw bytes.
        for (const QByteArray& value : {QByteArray(), QByteArray("A"), QByteArray("\x00\xff\n", 3)}) {
            const auto result = run(cat, value.toBase64(), {}, mode);
            EXPECT_FALSE(result.error.has_value()) << description(result).toStdString();
            EXPECT_EQ(decodedScriptOutput(result.output), value);
        }
    }
}

TEST_F(EncoderScriptTest, GetsTheModeAsItsOnlyArgument)
{
    // Prints the argument count and the first argument, so "1|decode" proves that nothing else was
    // passed. The -w0 keeps base64 from adding a line break, which decodedScriptOutput would
    // refuse.
    const QString echo = script(R"(printf '%s|%s' "$#" "$1" | base64 -w0)");
    EXPECT_EQ(decodedScriptOutput(run(echo, {}, {}, EncoderScriptMode::decode).output), "1|decode");
    EXPECT_EQ(decodedScriptOutput(run(echo, {}, {}, EncoderScriptMode::encode).output), "1|encode");
}

TEST_F(EncoderScriptTest, FiftyMegabytesThroughCat)
{
    QByteArray input(50 << 20, 'Q');
    // This is about volume through the pipes, not about the time-out: a
    // sanitizer build on a busy machine needs more than the default 30 s.
    EncoderScriptLimits limits;
    limits.timeoutMs = 240'000;
    const auto result = run(script("exec cat"), input, limits);
    EXPECT_FALSE(result.error.has_value()) << description(result).toStdString();
    // Compared with EXPECT_TRUE so that a mismatch does not make GoogleTest print two 50 MiB
    // values.
    EXPECT_TRUE(result.output == input);
}

TEST_F(EncoderScriptTest, TrailingLineBreakIsNotBase64)
{
    // The echo adds one line break after the copied input. The run itself counts as a success;
    // only the later Base64 step refuses the output.
    const auto result = run(script("cat; echo"), "QUJD");
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(result.output, "QUJD\n");
    EXPECT_EQ(decodedScriptOutput(result.output), std::nullopt);

    const auto alert = scriptOutputNotBase64Alert(EncoderScriptMode::decode, result.output);
    EXPECT_EQ(alert.alert.messageText, "Failed to decode");
    EXPECT_EQ(alert.alert.informativeText, "Ouput returned by the custom encoder is not a valid base64 string.");
    EXPECT_EQ(alert.buttons, QStringList({"OK", "View Stdout Output"}));
    ASSERT_TRUE(alert.details.has_value());
    EXPECT_EQ(alert.details->messageText, "Standard Output");
    // Standard output is shown with its line break escaped as a backslash and an "n", which makes
    // the offending character visible.
    EXPECT_EQ(alert.details->informativeText, "QUJD\\n");
    EXPECT_EQ(alert.details->style, Alert::Style::informational);
}

TEST_F(EncoderScriptTest, MissingOrNotExecutable)
{
    const QString notExecutable = script("exec cat", false);
    const QString removed = script("exec cat");
    QFile::remove(removed);
    // Three ways to be unusable: a file without the execute bit, a path with nothing there, and a
    // folder. All must give the same message and, as nothing ran, no output of either kind.
    for (const QString& path : {notExecutable, removed, dir_.path()}) {
        SCOPED_TRACE(path.toStdString());
        const auto result = run(path, "QUJD");
        EXPECT_EQ(description(result), "Please make sure the script \"" + path + "\" exists and is executable");
        EXPECT_TRUE(result.output.isEmpty());
        EXPECT_TRUE(result.errorOutput.isEmpty());
        const auto alert = scriptFailureAlert(EncoderScriptMode::encode, *result.error, result.errorOutput);
        EXPECT_EQ(alert.alert.messageText, "Failed to encode");
        EXPECT_EQ(alert.buttons, QStringList({"OK"}));
        EXPECT_FALSE(alert.details.has_value());
    }
}

TEST_F(EncoderScriptTest, FailureWithAndWithoutStandardError)
{
    const auto loud = run(script("echo 'bad input' >&2; exit 1"), "QUJD");
    EXPECT_EQ(description(loud), "The script exited with status 1.");
    EXPECT_EQ(loud.errorOutput, "bad input\n");
    const auto alert = scriptFailureAlert(EncoderScriptMode::decode, *loud.error, loud.errorOutput);
    EXPECT_EQ(alert.alert.informativeText, "The script exited with status 1.");
    // The second button and the details go together, and both depend on the script having written
    // to standard error. The silent script below gets only "OK".
    EXPECT_EQ(alert.buttons, QStringList({"OK", "View Stderr Output"}));
    ASSERT_TRUE(alert.details.has_value());
    EXPECT_EQ(alert.details->messageText, "Standard Error");
    EXPECT_EQ(alert.details->informativeText, "bad input\n");

    const auto silent = run(script("exit 3"), "QUJD");
    EXPECT_EQ(description(silent), "The script exited with status 3.");
    EXPECT_EQ(scriptFailureAlert(EncoderScriptMode::decode, *silent.error, silent.errorOutput).buttons,
              QStringList({"OK"}));

    // $$ is the shell's own process id, so the script dies from a signal and has no exit status to
    // report. Only the presence of an error is required, not its wording.
    const auto crashed = run(script("kill -SEGV $$"), "QUJD");
    EXPECT_TRUE(crashed.error.has_value());
}

TEST_F(EncoderScriptTest, ScriptThatNeverReadsItsInput)
{
    // Far more than a pipe holds: the write fails once the script has gone,
    // and the script's own successful exit decides the run.
    const auto result = run(script("printf QUJD"), QByteArray(8 << 20, 'A'));
    EXPECT_FALSE(result.error.has_value()) << description(result).toStdString();
    EXPECT_EQ(decodedScriptOutput(result.output), "ABC");

    // The broken write must not hide the cause here either: the reported error is the exit status
    // 2.
    const auto failing = run(script("exit 2"), QByteArray(8 << 20, 'A'));
    EXPECT_EQ(description(failing), "The script exited with status 2.");
}

TEST_F(EncoderScriptTest, TimeOutKillsTheScript)
{
    EncoderScriptLimits limits;
    limits.timeoutMs = 300;
    // With exec, sleep takes the place of the shell, so killing the script's process ends the
    // sleep too and leaves no child behind. The 300 ms limit appears in the message as 0.3
    // seconds.
    const auto result = run(script("exec sleep 600"), "QUJD", limits);
    EXPECT_EQ(description(result), "The script did not finish within 0.3 seconds.");
}

TEST_F(EncoderScriptTest, OutputCapKillsTheScript)
{
    EncoderScriptLimits limits;
    limits.maxOutputBytes = 1 << 20;
    limits.maxErrorBytes = 10;
    // The script offers 3,000,000 bytes against a cap of 1,048,576, and the final sleep would keep
    // it alive far beyond the test if it were not killed.
    const auto result = run(script("head -c 3000000 /dev/zero | tr '\\0' A; head -c 100 /dev/zero >&2; sleep 600"),
                            {}, limits);
    EXPECT_EQ(description(result), "The script wrote more than 1 MiB.");
    EXPECT_TRUE(result.output.isEmpty());
    // An upper bound, not an exact size: the script may be killed before it reaches the part that
    // writes its 100 bytes to standard error.
    EXPECT_LE(result.errorOutput.size(), 10);
}

TEST_F(EncoderScriptTest, Cancel)
{
    // The run is the timer's context object, so the cancel is dropped if the run is already gone
    // when the 100 ms are over.
    const auto result = run(script("exec sleep 600"), "QUJD", {}, EncoderScriptMode::decode,
                            [](EncoderScriptRun* r) { QTimer::singleShot(100, r, &EncoderScriptRun::cancel); });
    ASSERT_TRUE(result.error.has_value());
    EXPECT_TRUE(result.error->isUserCanceled());
}

TEST_F(EncoderScriptTest, TimeOutFromTheSettings)
{
    SettingsStore settings(dir_.filePath("settings.ini"));
    // The setting counts seconds and the limit milliseconds, so 5 becomes 5,000. A missing key
    // gives 30 seconds, as do zero, negative and non-numeric values, so a bad setting cannot
    // produce a run that times out at once.
    EXPECT_EQ(encoderScriptLimits(settings).timeoutMs, 30'000);
    settings.setValue("encoderScriptTimeout", 5);
    EXPECT_EQ(encoderScriptLimits(settings).timeoutMs, 5'000);
    for (const QVariant& unusable : {QVariant(0), QVariant(-3), QVariant("soon")}) {
        settings.setValue("encoderScriptTimeout", unusable);
        EXPECT_EQ(encoderScriptLimits(settings).timeoutMs, 30'000);
    }
}
