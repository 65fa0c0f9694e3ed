#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvale::platform {

enum class BoxButtons { Ok, YesNo };
enum class BoxIcon { None, Question, Error, Warning };
enum class BoxAnswer { Ok, Yes, No, Cancel };

struct BoxRequest {
    std::string text;
    std::string caption;
    BoxButtons buttons = BoxButtons::Ok;
    BoxIcon icon = BoxIcon::None;
};

// The one way the programs ask the user something in a box.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual BoxAnswer Show(const BoxRequest& request) = 0;
};

// Unattended mode, selected by the environment on every platform: when
// NORVALE_BOXES_LOG names a file, no box is shown; each box is appended to it as
// one JSON line {caption, text, buttons, icon, answer}, and Yes/No questions take
// their answers in order from NORVALE_BOXES_ANSWERS ("oui,non,…"; "non" once
// the list is exhausted). Returns nullptr when the mode is not selected.
std::unique_ptr<MessageBoxes> UnattendedBoxesFromEnvironment();

// In-process fake for tests: records every request, answers from a queue
// (Ok for OK boxes, No for Yes/No once the queue is empty).
class FakeMessageBoxes final : public MessageBoxes {
public:
    BoxAnswer Show(const BoxRequest& request) override;
    void QueueAnswer(BoxAnswer answer);
    std::vector<BoxRequest> Shown() const;

private:
    mutable std::mutex mutex_;
    std::vector<BoxRequest> shown_;
    std::vector<BoxAnswer> answers_;
};

}  // namespace norvale::platform
