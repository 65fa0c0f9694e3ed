/*
 * Chooses the boxes for a program without a GUI toolkit and holds the parts that are the same on
 * every platform. The environment is asked first; when it selects no log, the native boxes are
 * used. Tell() and Ask() only build a BoxRequest and pass it to the virtual Show(), so a new kind
 * of box has just that one method to supply. Unattended boxes share a state kept for the life of
 * the process, while the fake keeps its lists under its own mutex.
 */
#include "platform/message_box.h"

#include <map>
#include <tuple>
#include <utility>

#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/unattended_boxes.h"

namespace norvale::platform {

std::unique_ptr<MessageBoxes> UnattendedBoxesFromEnvironment() {
    const std::optional<std::string> log = EnvironmentValue("NORVALE_BOXES_LOG");
    if (!log || log->empty()) return nullptr;
    const std::string answers = EnvironmentValue("NORVALE_BOXES_ANSWERS").value_or("");

    // One position in the answer list per process: the installer or the client
    // may build their boxes in several places, and the list is one sequence of
    // questions for the whole program.
    static std::mutex registryMutex;
    // Keyed on both variables: the same pair goes on where it stood, a changed log or answer list
    // starts a new sequence. The map owns the state too, so the position survives the box objects.
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<UnattendedBoxes::State>> states;
    std::lock_guard lock(registryMutex);
    auto& state = states[{*log, answers}];
    // operator[] leaves a null pointer for a pair not met before, so the answers are parsed once.
    if (!state) {
        state = std::make_shared<UnattendedBoxes::State>();
        state->log = PathFromUtf8(*log);
        state->answers = UnattendedBoxes::ParseAnswers(answers);
    }
    return std::unique_ptr<MessageBoxes>(new UnattendedBoxes(state));
}

std::unique_ptr<MessageBoxes> SystemBoxes() {
    if (auto unattended = UnattendedBoxesFromEnvironment()) return unattended;
    return NativeBoxes();
}

void MessageBoxes::Tell(const std::string& text, const std::string& caption, BoxIcon icon) {
    Show({text, caption, BoxButtons::Ok, icon});
}

bool MessageBoxes::Ask(const std::string& text, const std::string& caption) {
    return Show({text, caption, BoxButtons::YesNo, BoxIcon::Question}) == BoxAnswer::Yes;
}

BoxAnswer FakeMessageBoxes::Show(const BoxRequest& request) {
    std::function<void(const BoxRequest&)> whileOpen;
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(request);
        whileOpen = whileOpen_;
    }
    // Unlocked: the action may show boxes of its own.
    if (whileOpen) whileOpen(request);
    std::lock_guard lock(mutex_);
    // Tested before the queue is touched: with Yes queued, an OK box followed by a question gives
    // Ok, then Yes.
    if (request.buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    if (answers_.empty()) return BoxAnswer::No;
    const BoxAnswer answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
}

void FakeMessageBoxes::WhileOpen(std::function<void(const BoxRequest&)> action) {
    std::lock_guard lock(mutex_);
    whileOpen_ = std::move(action);
}

void FakeMessageBoxes::QueueAnswer(BoxAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

std::vector<BoxRequest> FakeMessageBoxes::Shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

}  // namespace norvale::platform
