// libFuzzer target: raw bytes into the server's HTTP request parser with its
// limits, then the request as the routes see it (path, query parameters,
// bearer token). A crash, a hang or a sanitizer finding is a fault; refusals
// of malformed input are expected.
#include "cloud/server/http/asio_compat.h"  // first: see the header
//
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/server/http/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace bhttp = boost::beast::http;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    parser.eager(true);
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (used < size && !ec && !parser.is_done()) {
        const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
        if (n == 0) break;
        used += n;
    }
    if (ec || !parser.is_done()) return 0;
    auto message = parser.release();
    norvale::server::http::Request request;
    request.method = std::string(message.method_string());
    const std::string_view target(message.target().data(), message.target().size());
    const auto mark = target.find('?');
    request.path = std::string(target.substr(0, mark));
    if (mark != std::string_view::npos) request.query = std::string(target.substr(mark + 1));
    request.authorization = std::string(message[bhttp::field::authorization]);
    request.body = std::move(message.body());
    (void)request.Bearer();
    for (const char* name : {"numero", "jeton", ""}) (void)request.QueryParam(name);
    (void)norvale::server::http::FormValue(request.body, "mot_de_passe");
    return 0;
}
