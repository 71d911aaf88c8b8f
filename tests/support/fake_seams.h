#pragma once

#include "engine/seams.h"
#include "window/texts.h"

#include <functional>
#include <string>
#include <vector>

namespace tarvelin::testing {

// A yield that counts its calls and runs an optional action in the middle of the work,
// as a window event handled at the yield would.
class FakeYield final : public EventYield {
public:
    AfterYield yieldOnce() override {
        ++calls;
        if (onYield) {
            return onYield(calls);
        }
        return AfterYield::Continue;
    }

    int calls = 0;
    // Called with the number of the call (from 1).
    std::function<AfterYield(int)> onYield;
};

// A message sink that records every message it is shown, with the words the window gives it.
class FakeMessages final : public MessageSink {
public:
    struct Message {
        std::string text;
        std::string title;
        tarvelin::Message message;
    };

    void showMessage(const tarvelin::Message& message) override {
        text::ShownMessage words = text::shownMessage(message);
        shown.push_back({std::move(words.text), std::move(words.title), message});
    }

    std::vector<Message> shown;
};

// A process starter that records the argument vectors instead of starting anything.
class FakeProcesses final : public ProcessStarter {
public:
    Status start(const std::vector<std::string>& argv) override {
        started.push_back(argv);
        if (onStart) {
            onStart(argv);
        }
        if (failWith) {
            return systemFailure(argv.empty() ? std::string() : argv.front(), failWith);
        }
        return success();
    }

    std::vector<std::vector<std::string>> started;
    // Called with each argument vector, as the program would start.
    std::function<void(const std::vector<std::string>&)> onStart;
    // When non-zero, every start fails with this error number.
    int failWith = 0;
};

// A program folder fixed by the test.
class FakeProgramFolder final : public ProgramFolder {
public:
    explicit FakeProgramFolder(std::string path) : path(std::move(path)) {}
    std::string folder() override { return path; }
    std::string path;
};

// All four fakes, ready to hand to an engine.
struct FakeSeams {
    FakeYield yield;
    FakeMessages messages;
    FakeProcesses processes;
    FakeProgramFolder program{"/opt/tarvelin"};

    Seams seams() { return Seams{yield, messages, processes, program}; }
};

} // namespace tarvelin::testing
