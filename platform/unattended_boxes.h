#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_box.h"

namespace norvale::platform {

// Boxes of the unattended (silent-deployment) mode: nothing is shown, each box
// is appended to the log as one line of JSON, in this key order:
//   {"caption":"…","text":"…","buttons":"ok"|"yesno",
//    "icon":"none"|"question"|"error"|"warning","answer":"ok"|"oui"|"non"}
// Texts are written as UTF-8 (bytes that are not UTF-8 become U+FFFD); quote,
// backslash and control characters are escaped (\", \\, \n, \r, \t, \u00XX).
// An OK box answers "ok" and takes nothing from the answer list. A Yes/No box
// takes the next answer: "oui" or "non" (blanks around it and letter case
// ignored); any other word counts as "non", and so does a list exhausted.
// The log's folder is created when missing; a line that cannot be written goes
// to the error stream instead, and the answer stands.
class UnattendedBoxes final : public MessageBoxes {
public:
    UnattendedBoxes(std::filesystem::path log, std::string_view answers);
    BoxAnswer Show(const BoxRequest& request) override;

    static std::vector<BoxAnswer> ParseAnswers(std::string_view answers);
    // One log line, with its final "\n".
    static std::string LogLine(const BoxRequest& request, BoxAnswer answer);

private:
    struct State {
        std::mutex mutex;
        std::filesystem::path log;
        std::vector<BoxAnswer> answers;
        std::size_t next = 0;
    };
    explicit UnattendedBoxes(std::shared_ptr<State> state) : state_(std::move(state)) {}
    friend std::unique_ptr<MessageBoxes> UnattendedBoxesFromEnvironment();

    std::shared_ptr<State> state_;
};

}  // namespace norvale::platform
