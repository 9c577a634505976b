#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "protocol/RESPValue.h"

namespace dravo {

// One argument of a command as the views build it. Text goes as its UTF-8
// bytes, numbers as their decimal text, bytes unchanged, a ready value as is.
class RedisArg {
  public:
    enum class Kind { str, int64, float64, data, resp };

    RedisArg(QString text) : value_(std::move(text)) {}
    RedisArg(const char* text) : value_(QString::fromUtf8(text)) {}
    // Any integer type (qint64, int, std::int64_t, std::size_t …).
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) RedisArg(T number)
        : value_(qint64(number)) {}
    RedisArg(double number) : value_(number) {}
    RedisArg(QByteArray bytes) : value_(std::move(bytes)) {}
    RedisArg(vantor::RESPValue value) : value_(std::move(value)) {}

    static RedisArg str(QString text) { return RedisArg(std::move(text)); }
    static RedisArg int64(qint64 number) { return RedisArg(number); }
    static RedisArg float64(double number) { return RedisArg(number); }
    static RedisArg data(QByteArray bytes) { return RedisArg(std::move(bytes)); }
    static RedisArg resp(vantor::RESPValue value) { return RedisArg(std::move(value)); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const QString* text() const { return std::get_if<QString>(&value_); }
    const QByteArray* bytes() const { return std::get_if<QByteArray>(&value_); }

    vantor::RESPValue toRESPValue() const;

    friend bool operator==(const RedisArg& a, const RedisArg& b) { return a.value_ == b.value_; }

  private:
    std::variant<QString, qint64, double, QByteArray, vantor::RESPValue> value_;
};

using RedisArgs = std::vector<RedisArg>;

std::vector<vantor::RESPValue> toRESPValues(const RedisArgs& args);

}  // namespace dravo
