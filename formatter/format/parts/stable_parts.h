#pragma once

#include "formatter/format/parts/row_runs.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarvelin::formatter {

// Parts that the library was seen to lay out as they are, each with its surroundings (and
// texts laid out whole that it was seen to give back, apart from those), and what it made of
// the parts it was given, so that a later pass over the same file needs not format them
// again: formatting is deterministic, and a part found here is what a fresh run would make of
// it.
class StableParts {
public:
    // Whether `key` (see formatInParts) was seen to stay as it is.
    [[nodiscard]] bool contains(const std::string& key) const { return keys_.contains(key); }
    // Records that `key` stays as it is.
    void add(std::string key) { keys_.insert(std::move(key)); }
    // What the part given as `key` was seen to come out as, if it was.
    [[nodiscard]] const std::string* laidOutAs(const std::string& key) const {
        const auto found = laidOut_.find(key);
        return found == laidOut_.end() ? nullptr : &found->second;
    }
    // Records that the part given as `key` came out as `text`.
    void addLaidOut(std::string key, std::string text) {
        laidOut_.try_emplace(std::move(key), std::move(text));
    }
    // What the library's first round made of the part given as `key`, if one was made ahead.
    [[nodiscard]] const std::string* firstRoundOf(const std::string& key) const {
        const auto found = firstRounds_.find(key);
        return found == firstRounds_.end() ? nullptr : &found->second;
    }
    // Records that the library's first round over the part given as `key` gave `text`.
    void addFirstRound(std::string key, std::string text) {
        firstRounds_.try_emplace(std::move(key), std::move(text));
    }
    // What the runs of the file's big lists showed (see layOutByRows).
    RowRunsSeen& rowRuns() { return rowRuns_; }

private:
    std::unordered_set<std::string> keys_;
    std::unordered_map<std::string, std::string> laidOut_;
    std::unordered_map<std::string, std::string> firstRounds_;
    RowRunsSeen rowRuns_;
};

} // namespace tarvelin::formatter
