#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvale::platform {

enum class BoxButtons { Ok, YesNo };
enum class BoxIcon { None, Question, Error, Warning };
enum class BoxAnswer { Ok, Yes, No, Cancel };

struct BoxRequest {
    std::string text;     // UTF-8
    std::string caption;  // UTF-8; empty: a box without caption
    BoxButtons buttons = BoxButtons::Ok;
    BoxIcon icon = BoxIcon::None;
};

// The one way the programs ask the user something in a box. Callers treat
// every answer but Yes as "no" (a box closed without a button gives Cancel).
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual BoxAnswer Show(const BoxRequest& request) = 0;

    // A plain box: the text under its caption, an OK button, the icon asked for.
    void Tell(const std::string& text, const std::string& caption = {}, BoxIcon icon = BoxIcon::None);
    // A Yes/No question with the question icon; true only for Yes.
    bool Ask(const std::string& text, const std::string& caption);
};

// Unattended mode, selected by the environment on every platform: when
// NORVALE_BOXES_LOG names a file, no box is shown; each box is appended to it as
// one JSON line {caption, text, buttons, icon, answer}, and Yes/No questions take
// their answers in order from NORVALE_BOXES_ANSWERS ("oui,non,…"; "non" once
// the list is exhausted). Returns nullptr when the mode is not selected. Every
// object returned in one process shares the position in the answer list.
// (UnattendedBoxes in unattended_boxes.h gives the line format.)
std::unique_ptr<MessageBoxes> UnattendedBoxesFromEnvironment();

// The platform's own boxes, whatever the environment says. Windows: MessageBoxW,
// with user32.dll loaded by name at the moment a box is shown. Linux (programs
// without a window): ConsoleBoxes on the error stream, asking on the terminal
// when there is one, else taking the default answer (console_boxes.h).
std::unique_ptr<MessageBoxes> NativeBoxes();

// The system's boxes for a program without a GUI toolkit: unattended mode when
// the environment selects it, else NativeBoxes(). Programs with a window use
// GuiSystemBoxes() (gui_boxes.h) instead.
std::unique_ptr<MessageBoxes> SystemBoxes();

// In-process fake for tests: records every request, answers from a queue
// (Ok for OK boxes, No for Yes/No once the queue is empty). OK boxes do not
// take an answer from the queue.
class FakeMessageBoxes final : public MessageBoxes {
public:
    BoxAnswer Show(const BoxRequest& request) override;
    void QueueAnswer(BoxAnswer answer);
    std::vector<BoxRequest> Shown() const;
    // Runs for every box while it is open (recorded, not yet answered), as
    // the event loop of a real box runs other work meanwhile; empty: none.
    void WhileOpen(std::function<void(const BoxRequest&)> action);

private:
    mutable std::mutex mutex_;
    std::vector<BoxRequest> shown_;
    std::vector<BoxAnswer> answers_;
    std::function<void(const BoxRequest&)> whileOpen_;
};

}  // namespace norvale::platform
