/*
 * Turns JSON text into Values and back. ReadJson cleans and measures the text, then lets the
 * nlohmann parser send its events to a Builder, which keeps one stack frame per open object or
 * array. A closed frame becomes a value of its parent, and the outermost value becomes the root. A
 * refused event stops the parse, and ReadJson throws the message the Builder kept. Writing is a
 * recursive walk in which the two Write overloads call each other and append to one string.
 */
#include "common/record/record_json.h"

#include <cmath>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace norvale {

namespace {

// Builds values straight from the parser's events: the number events carry
// the text as written, which is what tells a decimal from a floating value.
class Builder {
public:
    using json = nlohmann::json;

    bool null() { return Put(Value()); }
    bool boolean(bool b) { return Put(Value(b)); }
    bool number_integer(json::number_integer_t n) { return Put(Value(n)); }
    // Values above the signed 64-bit maximum, such as 9223372036854775808, become a Decimal in
    // Value's constructor instead of wrapping round.
    bool number_unsigned(json::number_unsigned_t n) { return Put(Value(n)); }
    // The choice rests on the text because the double has lost it: 12.50 becomes a Decimal that
    // keeps its zero, 1.5e2 a Float of 150.
    bool number_float(json::number_float_t d, const json::string_t& text) {
        if (text.find_first_of("eE") == std::string::npos) {
            // Integers too long for 64 bits arrive here too; they stay exact.
            if (auto dec = Decimal::Parse(text)) return Put(Value(std::move(*dec)));
        }
        if (!std::isfinite(d)) return Fail("Nombre JSON hors limites.");
        return Put(Value(d));
    }
    bool string(json::string_t& s) { return Put(Value(std::move(s))); }
    // The parser's event interface requires this method, though JSON text has no binary values.
    bool binary(json::binary_t&) { return Fail("Réponse JSON invalide."); }
    bool start_object(std::size_t) { return Open(true); }
    // The key waits in the object's own frame until Put receives its value; a nested object or
    // array opens a frame above and leaves it untouched.
    bool key(json::string_t& k) {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(false); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return Fail("Réponse JSON invalide.");
    }

    // Moves the root out, so call it once, after a parse that succeeded.
    Value TakeRoot() { return std::move(root_); }
    const std::string& Error() const { return error_; }

private:
    struct Frame {
        bool isObject;
        Record record;
        List list;
        std::string key;
    };

    // Keeps the first message; the false it returns, passed on by the event methods, is what stops
    // the parser.
    bool Fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }
    bool Open(bool isObject) {
        // Deep nesting is refused rather than followed, so that reading and
        // later releasing an answer never recurses without bound.
        if (stack_.size() >= kMaxJsonDepth) return Fail("Réponse JSON trop imbriquée.");
        stack_.push_back(Frame{isObject, {}, {}, {}});
        return true;
    }
    bool Close() {
        // The frame has to leave the stack before Put runs, so that Put sees the parent on top, or
        // an empty stack when this was the root.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        return frame.isObject ? Put(Value(std::move(frame.record))) : Put(Value(std::move(frame.list)));
    }
    bool Put(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
        } else if (Frame& top = stack_.back(); top.isObject) {
            // A duplicate key keeps its first place and its last value: {"a":1,"b":2,"a":3} gives
            // a = 3, then b = 2.
            top.record.Set(std::move(top.key), std::move(v));
        } else {
            top.list.push_back(std::move(v));
        }
        return true;
    }

    std::vector<Frame> stack_;
    Value root_;
    std::string error_;
};

void WriteText(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Declared outside the call because the view returned by AsValidUtf8 may point into it.
    std::string clean;
    text = AsValidUtf8(text, clean);
    out.push_back('"');
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[u >> 4]);
                    out.push_back(kHex[u & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// Declared ahead because the record overload below calls it for each member.
void Write(std::string& out, const Value& value);

void Write(std::string& out, const Record& record) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, v] : record) {
        if (!first) out.push_back(',');
        first = false;
        WriteText(out, key);
        out.push_back(':');
        Write(out, v);
    }
    out.push_back('}');
}

void Write(std::string& out, const Value& value) {
    switch (value.GetKind()) {
        case Value::Kind::Null:
            out += "null";
            return;
        case Value::Kind::Boolean:
            out += *value.AsBoolean() ? "true" : "false";
            return;
        case Value::Kind::Integer:
            out += std::to_string(*value.AsInteger());
            return;
        case Value::Kind::Decimal:
            out += value.AsDecimal()->Text();
            return;
        // JSON has no NaN or infinity, so those become null. A whole number such as 1e3 is written
        // 1000.0 and therefore reads back as a Decimal, not a Float.
        case Value::Kind::Float: {
            const double d = *value.AsFloat();
            // nlohmann writes the shortest text that reads back to the same double.
            out += std::isfinite(d) ? nlohmann::json(d).dump() : "null";
            return;
        }
        case Value::Kind::Text:
            WriteText(out, *value.AsText());
            return;
        case Value::Kind::Record:
            Write(out, *value.AsRecord());
            return;
        case Value::Kind::List: {
            out.push_back('[');
            bool first = true;
            for (const Value& element : *value.AsList()) {
                if (!first) out.push_back(',');
                first = false;
                Write(out, element);
            }
            out.push_back(']');
            return;
        }
    }
}

}  // namespace

Value ReadJson(std::string_view text) {
    std::string clean;
    text = AsValidUtf8(text, clean);
    // The byte order mark goes first, so that neither the length limit nor the blank test counts
    // it.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // UTF-16 units never outnumber UTF-8 bytes, so short texts need no count.
    if (text.size() > kMaxJsonLength && Utf16Length(text) > kMaxJsonLength)
        throw JsonReadError("Réponse JSON trop volumineuse.");
    // A blank answer is a null value rather than an error, and ReadRecord makes an empty record of
    // it.
    if (IsBlank(text)) return Value();

    Builder builder;
    // The last two arguments make the parser refuse anything but white space after the value, and
    // treat comments as errors.
    if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false))
        throw JsonReadError(builder.Error().empty() ? "Réponse JSON invalide." : builder.Error());
    return builder.TakeRoot();
}

// A valid answer that is not an object gives an empty record; malformed text still throws
// JsonReadError.
Record ReadRecord(std::string_view text) { return Obj(ReadJson(text)); }

std::string WriteJson(const Value& value) {
    std::string out;
    Write(out, value);
    return out;
}

// Writes the record directly, which spares the copy that wrapping it in a Value would need.
std::string WriteJson(const Record& record) {
    std::string out;
    Write(out, record);
    return out;
}

}  // namespace norvale
