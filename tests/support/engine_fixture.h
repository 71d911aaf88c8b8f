#pragma once

#include "tests/support/fake_seams.h"
#include "engine/tidy_engine.h"

#include <QtTest>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tarvelin::testing {

// An engine over recording fakes; the process starter may be swapped for a real one.
struct EngineFixture {
    FakeSeams fakes;
    TidyEngine engine;

    explicit EngineFixture(ProcessStarter* starter = nullptr,
                           std::size_t formatterBound = defaultFormatterBound())
        : engine(Seams{fakes.yield, fakes.messages, starter ? *starter : fakes.processes,
                       fakes.program},
                 formatterBound) {}

    // Drops `chosen` and selects the entry `name` of its folder.
    void select(const std::string& chosen, const std::string& name) {
        engine.dropFile(chosen);
        const auto& entries = engine.state().sources.entries();
        const auto it = std::find(entries.begin(), entries.end(), name);
        QVERIFY(it != entries.end());
        engine.selectEntry(it - entries.begin());
    }

    const std::vector<FakeMessages::Message>& messages() const { return fakes.messages.shown; }

    // Ends every formatter still running, as their ends come in, and follows them.
    void finishFormatters() {
        while (!fakes.processes.live.empty()) {
            fakes.processes.endOldest();
            engine.followFormatters();
        }
        engine.followFormatters();
    }
};

// Each file's outcome of both passes in `report`, in list order.
inline std::vector<std::pair<TidyOutcome, FormatOutcome>> kinds(const BatchReport& report) {
    std::vector<std::pair<TidyOutcome, FormatOutcome>> kinds;
    for (const FileOutcome& outcome : report.files) {
        kinds.emplace_back(outcome.tidy, outcome.format);
    }
    return kinds;
}

} // namespace tarvelin::testing
