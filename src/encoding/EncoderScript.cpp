/*
 * Runs a user's script as a child process that converts a value as Base64 text, and builds the
 * alerts for a failed run or unusable output. runEncoderScript checks the file, then an
 * EncoderScriptRun writes the input and collects both outputs through QProcess signals. Time-out,
 * output cap and cancel only note a reason and kill the process; the result is put together once
 * QProcess reports the end. That path and a failed start both go through finish, which calls the
 * completion once.
 */
#include "encoding/EncoderScript.h"

#include "encoding/Base64DataEncoder.h"
#include "model/DisplayHelpers.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace dravo {

namespace {

// The free functions here belong to no class whose tr they could use, so this one names their
// translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("EncoderScript", text);
}

QString failureTitle(EncoderScriptMode mode)
{
    return mode == EncoderScriptMode::decode ? tr("Failed to decode") : tr("Failed to encode");
}

DravoError notExecutable(const QString& path)
{
    return DravoError::generalError(tr("Please make sure the script \"%1\" exists and is executable").arg(path));
}

} // namespace

QString encoderScriptArgument(EncoderScriptMode mode)
{
    return mode == EncoderScriptMode::decode ? QStringLiteral("decode") : QStringLiteral("encode");
}

EncoderScriptLimits encoderScriptLimits(SettingsStore& settings)
{
    EncoderScriptLimits limits;
    if (const auto stored = settings.storedValue(QStringLiteral("encoderScriptTimeout"))) {
        bool ok = false;
        const qint64 seconds = stored->toLongLong(&ok);
        // Text that is no number, or a value outside 1 to 86400, leaves the default time-out. The
        // upper bound also keeps the product within int: 86400 seconds are 86,400,000 ms.
        if (ok && seconds >= 1 && seconds <= 24 * 3600)
            limits.timeoutMs = int(seconds * 1000);
    }
    return limits;
}

EncoderScriptRun::EncoderScriptRun(Completion completion, EncoderScriptLimits limits)
    : completion_(std::move(completion)), limits_(limits)
{
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    timeout_.setSingleShot(true);
    connect(&process_, &QProcess::readyReadStandardOutput, this, &EncoderScriptRun::readOutput);
    connect(&process_, &QProcess::readyReadStandardError, this, &EncoderScriptRun::readErrorOutput);
    connect(&process_, &QProcess::finished, this, &EncoderScriptRun::processFinished);
    // QProcess emits no finished signal for a program that could not be started, so such a run has
    // to be ended here.
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A script that exits without reading all its input makes the write
        // fail; its exit status, not the broken pipe, tells how the run went.
        if (error == QProcess::FailedToStart)
            finish({notExecutable(scriptPath_), {}, {}});
    });
    connect(&timeout_, &QTimer::timeout, this, [this] {
        stop(DravoError::generalError(
            tr("The script did not finish within %1 seconds.").arg(limits_.timeoutMs / 1000.0)));
    });
}

void EncoderScriptRun::start(const QString& scriptPath, EncoderScriptMode mode, const QByteArray& base64Input)
{
    scriptPath_ = scriptPath;
    process_.setProgram(scriptPath);
    process_.setArguments({encoderScriptArgument(mode)});
    timeout_.start(limits_.timeoutMs);
    process_.start();
    // A failed start can be reported from inside start(), and finish has then already run. The
    // object still exists, since deleteLater waits for the event loop, but there is no process to
    // write to.
    if (finished_)
        return;
    // Written as the pipe takes it while the event loop drains both outputs.
    process_.write(base64Input);
    // The script sees the end of its input only when the channel closes, which QProcess does after
    // the data written above has gone out.
    process_.closeWriteChannel();
}

void EncoderScriptRun::cancel()
{
    stop(DravoError::userCanceled());
}

void EncoderScriptRun::stop(DravoError error)
{
    // The first reason wins: a cancel after the time-out does not replace it. The completion is
    // not called here but from processFinished, after the killed process has ended.
    if (finished_ || stopReason_)
        return;
    stopReason_ = std::move(error);
    timeout_.stop();
    process_.kill();
}

void EncoderScriptRun::readOutput()
{
    const QByteArray chunk = process_.readAllStandardOutput();
    if (stopReason_)
        return;
    // Output of exactly the cap is accepted; the chunk that would pass it is not kept.
    if (output_.size() + chunk.size() > limits_.maxOutputBytes) {
        stop(DravoError::generalError(
            tr("The script wrote more than %1 MiB.").arg(double(limits_.maxOutputBytes) / (1 << 20))));
        return;
    }
    output_ += chunk;
}

void EncoderScriptRun::readErrorOutput()
{
    const QByteArray chunk = process_.readAllStandardError();
    // With a cap of 1,048,576 bytes and 1,048,570 already kept, a chunk of 10 bytes adds its first
    // 6.
    const qint64 room = limits_.maxErrorBytes - errorOutput_.size();
    if (room > 0)
        errorOutput_ += chunk.left(qsizetype(room));
}

void EncoderScriptRun::processFinished(int exitCode, QProcess::ExitStatus status)
{
    // The last bytes may still be waiting in the process's buffers. They are read before
    // stopReason_ is tested, because this read can itself pass the output cap and set it.
    readOutput();
    readErrorOutput();
    timeout_.stop();
    EncoderScriptResult result{std::nullopt, std::move(output_), std::move(errorOutput_)};
    // Tested before the exit status, because a process killed by stop reports a crash too. Partial
    // output is cleared, while the error output stays available for the alert.
    if (stopReason_) {
        result.error = stopReason_;
        result.output.clear();
    } else if (status == QProcess::CrashExit) {
        result.error = DravoError::generalError(tr("The script crashed."));
    } else if (exitCode != 0) {
        result.error = DravoError::generalError(tr("The script exited with status %1.").arg(exitCode));
    }
    finish(std::move(result));
}

void EncoderScriptRun::finish(EncoderScriptResult result)
{
    if (finished_)
        return;
    // Set before the completion runs, so that a cancel from inside it does nothing. The completion
    // is moved to a local and the deletion scheduled first, so no member is needed after the call.
    finished_ = true;
    timeout_.stop();
    auto completion = std::move(completion_);
    deleteLater();
    if (completion)
        completion(std::move(result));
}

EncoderScriptRun* runEncoderScript(const QString& scriptPath, EncoderScriptMode mode, const QByteArray& base64Input,
                                   EncoderScriptRun::Completion completion, EncoderScriptLimits limits)
{
    const QFileInfo file(scriptPath);
    // A file that changes after this check and then fails to start is still reported, through the
    // errorOccurred handler.
    if (scriptPath.isEmpty() || !file.isFile() || !file.isExecutable()) {
        if (completion)
            completion({notExecutable(scriptPath), {}, {}});
        return nullptr;
    }
    auto* run = new EncoderScriptRun(std::move(completion), limits);
    run->start(scriptPath, mode, base64Input);
    return run;
}

std::optional<QByteArray> decodedScriptOutput(const QByteArray& output)
{
    return Base64DataEncoder::decodeStrict(output);
}

EncoderScriptAlert scriptFailureAlert(EncoderScriptMode mode, const DravoError& error, const QByteArray& errorOutput)
{
    EncoderScriptAlert result;
    result.alert = {failureTitle(mode), error.errorDescription(), Alert::Style::warning};
    result.buttons << tr("OK");
    // The second button and the details are added together, so a view that finds the button has
    // something to show.
    if (!errorOutput.isEmpty()) {
        result.buttons << tr("View Stderr Output");
        result.details = Alert{tr("Standard Error"), displayString(errorOutput), Alert::Style::informational};
    }
    return result;
}

EncoderScriptAlert scriptOutputNotBase64Alert(EncoderScriptMode mode, const QByteArray& output)
{
    EncoderScriptAlert result;
    result.alert = {failureTitle(mode), tr("Ouput returned by the custom encoder is not a valid base64 string."),
                    Alert::Style::warning};
    result.buttons << tr("OK") << tr("View Stdout Output");
    result.details = Alert{tr("Standard Output"), displayString(output).replace(u'\n', QStringLiteral("\\n")),
                           Alert::Style::informational};
    return result;
}

} // namespace dravo
