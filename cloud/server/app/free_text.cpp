/*
 * Reads one free-text member and trims it before counting, so with a minimum of 3 the value "  ab
 * " counts as 2 and is refused.
 */
#include "cloud/server/app/free_text.h"

#include "cloud/server/app/text_rules.h"
#include "cloud/server/http/json_body.h"

namespace norvale::server {

std::string FreeTextField(const http::Json& body, std::string_view key, std::size_t min, std::size_t max,
                          std::string_view erreur) {
    std::string text = Trimmed(http::TextField(body, key));
    const auto n = TextLength(text);
    if (n < min || n > max || !IsFreeText(text)) throw http::Refusal(400, std::string(erreur));
    return text;
}

}  // namespace norvale::server
