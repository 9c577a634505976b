/*
 * Turns command arguments built from text, numbers, raw bytes or ready values into protocol
 * values, one result for each input and in the same order. toRESPValues reserves the result once
 * and converts argument by argument through RedisArg::toRESPValue, which switches on the
 * alternative its variant holds.
 */
#include "connect/RedisArg.h"

#include <string>
#include <string_view>

#include "protocol/TextCodec.h"

namespace dravo {

vantor::RESPValue RedisArg::toRESPValue() const {
    switch (kind()) {
        case Kind::str: {
            const QByteArray utf8 = std::get<QString>(value_).toUtf8();
            return vantor::RESPValue::bulkBytes(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        }
        case Kind::int64:
            return vantor::RESPValue::bulkBytes(std::to_string(std::get<qint64>(value_)));
        case Kind::float64:
            return vantor::RESPValue::bulkBytes(vantor::text::formatDouble(std::get<double>(value_)));
        case Kind::data: {
            // Pointer and length go together, so a zero byte inside the data does not end the
            // argument early.
            const QByteArray& bytes = std::get<QByteArray>(value_);
            return vantor::RESPValue::bulkBytes(
                std::string_view(bytes.constData(), std::size_t(bytes.size())));
        }
        case Kind::resp:
            return std::get<vantor::RESPValue>(value_);
    }
    return {};
}

std::vector<vantor::RESPValue> toRESPValues(const RedisArgs& args) {
    std::vector<vantor::RESPValue> values;
    values.reserve(args.size());
    for (const auto& arg : args) values.push_back(arg.toRESPValue());
    return values;
}

}  // namespace dravo
