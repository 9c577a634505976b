#pragma once

#include "model/Alert.h"
#include "model/DravoError.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

namespace dravo {

class SettingsStore;

// Encoder scripts are the user's own executables in the scripts folder, named
// "encoder_…". A script gets one argument, "decode" or "encode", reads the
// input as Base64 text on standard input and writes the result as Base64 text
// on standard output; standard error is free text shown on request.

enum class EncoderScriptMode { decode, encode };
QString encoderScriptArgument(EncoderScriptMode mode);

// What a run hands to its completion.
struct EncoderScriptResult {
    std::optional<DravoError> error; // none: the script ran and exited with status 0
    QByteArray output;               // standard output as read
    QByteArray errorOutput;          // standard error as read (at most EncoderScriptLimits::maxErrorBytes)
};

// A script is a stranger's program: it runs without a shell, for a limited
// time and with limited output, and can be cancelled.
struct EncoderScriptLimits {
    // Milliseconds before the script is killed; the setting "encoderScriptTimeout" (seconds).
    int timeoutMs = 30'000;
    // Standard output beyond this kills the script: Base64 of the largest
    // Redis string (512 MB) is about 683 MiB.
    qint64 maxOutputBytes = qint64(768) << 20;
    // Standard error beyond this is read and dropped (the run goes on).
    qint64 maxErrorBytes = qint64(1) << 20;
};

// The limits with the time-out from the settings ("encoderScriptTimeout", in
// seconds, default 30; values below 1 read as the default).
EncoderScriptLimits encoderScriptLimits(SettingsStore& settings);

// One run of a script. Made by runEncoderScript; lives on the thread that
// started it (the main thread: its event loop feeds and drains the pipes) and
// deletes itself after its completion ran (hold it in a QPointer to cancel).
class EncoderScriptRun : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(EncoderScriptResult)>;

    // Kills the script; the completion then gets DravoError::userCanceled().
    void cancel();

private:
    friend EncoderScriptRun* runEncoderScript(const QString&, EncoderScriptMode, const QByteArray&,
                                              EncoderScriptRun::Completion, EncoderScriptLimits);
    EncoderScriptRun(Completion completion, EncoderScriptLimits limits);
    void start(const QString& scriptPath, EncoderScriptMode mode, const QByteArray& base64Input);
    void readOutput();
    void readErrorOutput();
    void stop(DravoError error);
    void processFinished(int exitCode, QProcess::ExitStatus status);
    void finish(EncoderScriptResult result);

    Completion completion_;
    EncoderScriptLimits limits_;
    QProcess process_;
    QTimer timeout_;
    QString scriptPath_;
    QByteArray output_;
    QByteArray errorOutput_;
    // Why we stopped the script ourselves (time-out, output cap, cancel).
    std::optional<DravoError> stopReason_;
    bool finished_ = false;
};

// Runs the script with the argument for `mode` and the Base64 text on its
// standard input; standard output and error are read while the input is
// written, so neither side can block the other. The completion runs once on
// the calling thread: before this returns (and then null is returned) when
// the file is missing or not executable, otherwise after the script ended.
// A script that exits with status 0 succeeds even when it did not read all of
// its input.
EncoderScriptRun* runEncoderScript(const QString& scriptPath, EncoderScriptMode mode, const QByteArray& base64Input,
                                   EncoderScriptRun::Completion completion, EncoderScriptLimits limits = {});

// The script's output as bytes: strict Base64 without line breaks or spaces
// (empty output is the empty value); none otherwise.
std::optional<QByteArray> decodedScriptOutput(const QByteArray& output);

// An alert about a script, as the views show it: the first button closes it,
// the second (when there is one) shows `details`.
struct EncoderScriptAlert {
    Alert alert;
    QStringList buttons;
    std::optional<Alert> details;

    friend bool operator==(const EncoderScriptAlert&, const EncoderScriptAlert&) = default;
};

// "Failed to decode" / "Failed to encode" with the error's description;
// "View Stderr Output" only when the script wrote to standard error.
EncoderScriptAlert scriptFailureAlert(EncoderScriptMode mode, const DravoError& error, const QByteArray& errorOutput);
// The output was not Base64; "View Stdout Output" shows it with every line
// feed as backslash and "n", so a stray final line break shows.
EncoderScriptAlert scriptOutputNotBase64Alert(EncoderScriptMode mode, const QByteArray& output);

} // namespace dravo
