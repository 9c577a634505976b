/*
 * Short makers for RESP values, so that expected values in tests read almost like the bytes they
 * stand for; bulkArray wraps each text with bulk, in order, which is the shape of a request.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/RESPValue.h"

namespace vantor::test {

inline RESPValue bulk(std::string_view text) { return RESPValue::bulkBytes(text); }
inline RESPValue simple(std::string_view text) { return RESPValue::simpleString(ByteBuffer::copyOf(text)); }
inline RESPValue integer(std::int64_t n) { return RESPValue::integer(n); }
inline RESPValue array(std::vector<RESPValue> elements) { return RESPValue::array(std::move(elements)); }
inline RESPValue bulkArray(std::vector<std::string> texts) {
    RESPValue::Array elements;
    for (const auto& text : texts) elements.push_back(bulk(text));
    return RESPValue::array(std::move(elements));
}

}  // namespace vantor::test
