// libFuzzer target: a request body through the JSON reader and the typed
// member readers the routes use. Anything but a Refusal (400 and its text)
// escaping, or a sanitizer finding, is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/server/http/json_body.h"

namespace {

void ReadMember(const norvale::server::http::Json& body, std::string_view key) {
    using namespace norvale::server::http;
    const auto read = [&](auto reader) {
        try {
            reader(body, key);
        } catch (const Refusal& r) {
            if (r.Status() != 400 || r.Erreur().empty()) __builtin_trap();
        }
    };
    read(TextField);
    read(OptionalTextField);
    read(BoolField);
    read(NumberField);
    read(IntegerField);
    read(RowIdField);
    read([](const Json& b, std::string_view k) { return NullableField(b, k, NumberField); });
}

// Every reader on the members the input has (the first few: each refusal
// is an exception, and trying names the input lacks only repeats the
// missing-member path) and on one name it lacks.
void ReadMembers(const norvale::server::http::Json& body) {
    int tried = 0;
    for (const auto& [key, value] : body.items()) {
        if (++tried > 8) break;
        ReadMember(body, key);
    }
    if (!body.contains("absent")) ReadMember(body, "absent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvale::server::http;
    Request request;
    request.method = "POST";
    request.contentType = "application/json";
    request.body.assign(reinterpret_cast<const char*>(data), size);
    (void)JsonNestingDepth(request.body);
    try {
        ReadMembers(ParseJsonObject(request));
    } catch (const Refusal& r) {
        if (r.Status() != 400 || r.Erreur().empty()) __builtin_trap();
    }
    return 0;
}
