#pragma once

// The logging facade: labelled loggers with a level and string metadata,
// writing to a back end (spdlog by default; a recording one in tests).
// A message and its metadata are built only when the logger admits the level.

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

enum class LogLevel { trace, debug, info, notice, warning, error, critical };

std::string_view toString(LogLevel level);

// Ordered, so a record's text is the same every time.
using LogMetadata = std::map<std::string, std::string>;

struct LogRecord {
    LogLevel level;
    std::string label;
    std::string message;
    LogMetadata metadata;
    std::string file;
    unsigned line = 0;
};

class LogHandler {
public:
    virtual ~LogHandler() = default;
    // May be called from any thread.
    virtual void log(const LogRecord& record) = 0;
};

// The process-wide back end that new loggers take their handler and level from.
class LoggingSystem {
public:
    using Factory = std::function<std::shared_ptr<LogHandler>(const std::string& label)>;
    // Replaces the back end for loggers made afterwards.
    static void bootstrap(Factory factory, LogLevel defaultLevel = LogLevel::info);
    static std::shared_ptr<LogHandler> makeHandler(const std::string& label);
    static LogLevel defaultLevel();
};

// A value: copies share the handler but have their own level and metadata.
class Logger {
public:
    explicit Logger(std::string label);
    Logger(std::string label, std::shared_ptr<LogHandler> handler, LogLevel level);

    const std::string& label() const noexcept { return label_; }
    LogLevel logLevel() const noexcept { return level_; }
    void setLogLevel(LogLevel level) noexcept { level_ = level; }
    const LogMetadata& metadata() const noexcept { return metadata_; }
    void setMetadata(std::string key, std::string value) { metadata_[std::move(key)] = std::move(value); }
    std::optional<std::string> metadataValue(const std::string& key) const;

    bool admits(LogLevel level) const noexcept { return level >= level_; }

    void log(LogLevel level, std::string_view message,
             const std::source_location& where = std::source_location::current()) const
    {
        if (admits(level))
            write(level, std::string(message), {}, where);
    }

    // makeMetadata() -> LogMetadata runs only when the level is admitted.
    template <class F>
        requires std::convertible_to<std::invoke_result_t<F&>, LogMetadata>
    void log(LogLevel level, std::string_view message, F makeMetadata,
             const std::source_location& where = std::source_location::current()) const
    {
        if (admits(level))
            write(level, std::string(message), makeMetadata(), where);
    }

    // makeMessage() -> std::string runs only when the level is admitted.
    template <class F>
        requires std::convertible_to<std::invoke_result_t<F&>, std::string>
    void log(LogLevel level, F makeMessage, const std::source_location& where = std::source_location::current()) const
    {
        if (admits(level))
            write(level, makeMessage(), {}, where);
    }

    void trace(std::string_view m, const std::source_location& w = std::source_location::current()) const { log(LogLevel::trace, m, w); }
    void debug(std::string_view m, const std::source_location& w = std::source_location::current()) const { log(LogLevel::debug, m, w); }
    void info(std::string_view m, const std::source_location& w = std::source_location::current()) const { log(LogLevel::info, m, w); }
    void notice(std::string_view m, const std::source_location& w = std::source_location::current()) const { log(LogLevel::notice, m, w); }
    void warning(std::string_view m, const std::source_location& w = std::source_location::current()) const { log(LogLevel::warning, m, w); }
    void error(std::string_view m, const std::source_location& w = std::source_location::current()) const { log(LogLevel::error, m, w); }
    void critical(std::string_view m, const std::source_location& w = std::source_location::current()) const { log(LogLevel::critical, m, w); }

private:
    void write(LogLevel level, std::string message, LogMetadata extra, const std::source_location& where) const;

    std::string label_;
    std::shared_ptr<LogHandler> handler_;
    LogLevel level_;
    LogMetadata metadata_;
};

// Keeps every record, for tests.
class RecordingLogHandler final : public LogHandler {
public:
    void log(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

}  // namespace vantor
