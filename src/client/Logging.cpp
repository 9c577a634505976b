/*
 * Joins the logging facade to its back end. A Logger made from a label alone takes its handler and
 * level from the shared Backend, whose settings bootstrap replaces; write then builds a LogRecord
 * and hands it to that handler. Until bootstrap is called, new handlers write through spdlog. The
 * Backend mutex guards the factory and level but not the writing, so handlers do their own
 * locking.
 */
#include "client/Logging.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace vantor {

namespace {

spdlog::level::level_enum spdlogLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::trace: return spdlog::level::trace;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info:
    case LogLevel::notice: return spdlog::level::info;  // spdlog has no notice; the text says it
    case LogLevel::warning: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::critical: return spdlog::level::critical;
    }
    // Reached only by a value outside the enumerators.
    return spdlog::level::info;
}

// Writes "message key=value ..." to standard error through spdlog.
class SpdlogHandler final : public LogHandler {
public:
    explicit SpdlogHandler(const std::string& label)
    {
        // One sink serves all these handlers, and its mutex keeps lines written by different
        // threads from mixing.
        static auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        // Built directly rather than through spdlog's registry, which refuses duplicate names, so
        // two loggers may share a label.
        logger_ = std::make_shared<spdlog::logger>(label, sink);
        // The facade filters by level; spdlog writes whatever reaches it.
        logger_->set_level(spdlog::level::trace);
    }

    void log(const LogRecord& record) override
    {
        // A notice "connected" with port=1 and host=a becomes "[notice] connected host=a port=1",
        // as the map is sorted by key.
        std::string text = record.level == LogLevel::notice ? "[notice] " + record.message : record.message;
        for (const auto& [key, value] : record.metadata)
            text += " " + key + "=" + value;
        logger_->log(spdlog::source_loc{record.file.c_str(), static_cast<int>(record.line), ""},
                     spdlogLevel(record.level), text);
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
};

struct Backend {
    std::mutex mutex;
    LoggingSystem::Factory factory = [](const std::string& label) { return std::make_shared<SpdlogHandler>(label); };
    LogLevel level = LogLevel::info;
};

// Never destroyed: event-loop threads keep running while the process exits.
Backend& backend()
{
    static auto* b = new Backend;
    return *b;
}

}  // namespace

std::string_view toString(LogLevel level)
{
    switch (level) {
    case LogLevel::trace: return "trace";
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
    case LogLevel::critical: return "critical";
    }
    return "?";
}

void LoggingSystem::bootstrap(Factory factory, LogLevel defaultLevel)
{
    std::lock_guard lock(backend().mutex);
    backend().factory = std::move(factory);
    backend().level = defaultLevel;
}

std::shared_ptr<LogHandler> LoggingSystem::makeHandler(const std::string& label)
{
    // The factory runs with the mutex held, so it must not call LoggingSystem or make a Logger
    // from a label alone: the mutex is not recursive.
    std::lock_guard lock(backend().mutex);
    return backend().factory(label);
}

LogLevel LoggingSystem::defaultLevel()
{
    std::lock_guard lock(backend().mutex);
    return backend().level;
}

// label_ is declared before handler_ and so is initialised first; makeHandler has to read label_
// because the parameter has been moved from.
Logger::Logger(std::string label)
    : label_(std::move(label)), handler_(LoggingSystem::makeHandler(label_)), level_(LoggingSystem::defaultLevel())
{
}

// Bypasses LoggingSystem; a null handler is allowed and makes the logger silent.
Logger::Logger(std::string label, std::shared_ptr<LogHandler> handler, LogLevel level)
    : label_(std::move(label)), handler_(std::move(handler)), level_(level)
{
}

std::optional<std::string> Logger::metadataValue(const std::string& key) const
{
    // find leaves the map unchanged when the key is missing, and an empty value stays distinct
    // from an absent one.
    auto it = metadata_.find(key);
    if (it == metadata_.end())
        return std::nullopt;
    return it->second;
}

// Does not check the level itself: the log overloads call it only after admits.
void Logger::write(LogLevel level, std::string message, LogMetadata extra, const std::source_location& where) const
{
    if (!handler_)
        return;
    LogRecord record{level, label_, std::move(message), metadata_, where.file_name(), where.line()};
    // The call's metadata wins over the logger's for the same key: id=1 on the logger and id=2
    // here records id=2. Only the record's copy changes.
    for (auto& [key, value] : extra)
        record.metadata[key] = std::move(value);
    handler_->log(record);
}

void RecordingLogHandler::log(const LogRecord& record)
{
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> RecordingLogHandler::records() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while other threads keep
    // logging.
    return records_;
}

void RecordingLogHandler::clear()
{
    std::lock_guard lock(mutex_);
    records_.clear();
}

}  // namespace vantor
