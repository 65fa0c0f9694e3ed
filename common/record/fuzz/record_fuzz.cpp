// libFuzzer target: a Cloud answer's bytes into the client's record reader,
// then every member through the conversions the pages and the engine use, in
// the invariant and the French culture. Only a JsonReadError may come out;
// what was read must write back to JSON that reads as the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/culture.h"
#include "common/record/record.h"
#include "common/record/record_json.h"
#include "common/utf8.h"

namespace {

void Convert(const norvale::Value& value, int depth) {
    using namespace norvale;
    for (const Culture& culture : {Culture::Invariant(), Culture::French()}) {
        (void)ValueText(value, culture);
        (void)TextOf(&value, culture);
        if (const auto n = NumberOf(&value, culture); n && !std::isfinite(*n)) __builtin_trap();
        (void)IntegerOf(&value, culture);
    }
    if (depth > 3) return;
    if (const Record* record = value.AsRecord()) {
        for (const auto& [key, member] : *record) {
            if (Field(record, key) == nullptr) __builtin_trap();
            (void)Val(record, key, Culture::French());
            (void)Num(record, key, Culture::French());
            (void)Rows(record, key);
            Convert(member, depth + 1);
        }
    } else if (const List* list = value.AsList()) {
        for (const Value& element : *list) Convert(element, depth + 1);
    }
}

// The same value, except that a floating value may come back as the exact
// decimal its shortest text names (the writer gives it no exponent).
bool Same(const norvale::Value& a, const norvale::Value& b) {
    using norvale::Value;
    if (a.GetKind() == Value::Kind::Float && b.GetKind() == Value::Kind::Decimal)
        return *a.AsFloat() == b.AsDecimal()->ToDouble();
    if (a.GetKind() != b.GetKind()) return false;
    if (const auto* ra = a.AsRecord()) {
        const auto* rb = b.AsRecord();
        if (ra->size() != rb->size()) return false;
        auto ib = rb->begin();
        for (const auto& [key, member] : *ra) {
            if (key != ib->first || !Same(member, ib->second)) return false;
            ++ib;
        }
        return true;
    }
    if (const auto* la = a.AsList()) {
        const auto* lb = b.AsList();
        if (la->size() != lb->size()) return false;
        for (std::size_t i = 0; i < la->size(); ++i) {
            if (!Same((*la)[i], (*lb)[i])) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvale;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Value value;
    try {
        value = ReadJson(text);
    } catch (const JsonReadError&) {
        return 0;
    }
    Convert(value, 0);
    (void)ReadRecord(text);
    const std::string written = WriteJson(value);
    if (!IsValidUtf8(written)) __builtin_trap();
    try {
        if (!Same(value, ReadJson(written))) __builtin_trap();
    } catch (const JsonReadError&) {
        __builtin_trap();
    }
    return 0;
}
