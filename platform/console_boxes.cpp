/*
 * Writes the box, then settles the answer in a fixed order: an OK box returns at once, a question
 * without a terminal gets No, and only an interactive one reads a line.
 */
#include "platform/console_boxes.h"

#include <istream>
#include <ostream>
#include <string>

#include "common/ascii.h"
#include "common/utf8.h"

namespace norvale::platform {

BoxAnswer ConsoleBoxes::Show(const BoxRequest& request) {
    if (!request.caption.empty()) output_ << '[' << request.caption << "] ";
    output_ << request.text << '\n';
    if (request.buttons == BoxButtons::Ok) {
        output_.flush();
        return BoxAnswer::Ok;
    }
    if (!interactive_) {
        output_ << "-> non (pas de terminal pour répondre)\n";
        output_.flush();
        return BoxAnswer::No;
    }
    output_ << "(o/N) ";
    // Flushed so that the prompt is visible before getline blocks.
    output_.flush();
    std::string line;
    if (!std::getline(input_, line)) return BoxAnswer::No;
    // " OUI " is trimmed and folded to "oui", hence Yes.
    const std::string word = AsciiLower(Trim(line));
    return word == "o" || word == "oui" ? BoxAnswer::Yes : BoxAnswer::No;
}

}  // namespace norvale::platform
