#pragma once

#include "engine/seams.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin::testing {

// A program folder whose code.exe is a shell script that appends the folder it was started in
// and its arguments ("FOLDER: ARGS"), one run a line, to "runs.log" beside itself.
class WindowStubFormatter final : public ProgramFolder {
public:
    WindowStubFormatter() {
        TempDir::writeTo(dir_.file("code.exe"),
                         "#!/bin/sh\nprintf '%s: %s\\n' \"$(pwd -P)\" \"$*\" >> \"$(dirname \"$0\")/runs.log\"\n",
                         0755);
    }

    std::string folder() override { return dir_.path(); }
    std::string formatterPath() const { return dir_.file("code.exe"); }

    // The runs logged so far, waiting up to `timeout` until there are at least `count`.
    std::vector<std::string>
    runs(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::vector<std::string> lines = loggedRuns();
            if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) {
                return lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    std::vector<std::string> loggedRuns() const {
        const std::optional<std::string> log = readFile(dir_.file("runs.log"));
        std::vector<std::string> lines;
        if (!log) {
            return lines;
        }
        std::istringstream in(*log);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    TempDir dir_;
};

} // namespace tarvelin::testing
