#include "engine/tidy_engine.h"

#include <algorithm>

namespace tarvelin {

TidyEngine::TidyEngine(Seams seams, SourceList& list, std::size_t formatterBound)
    : seams_(seams), list_(list), pool_(seams.processes, seams.program, formatterBound) {}

BatchContext TidyEngine::context() {
    return BatchContext{pool_,         list_,        closer_,      seams_.waits,
                        sharedJournal_, ownJournal_, biggestFirst_, queueStarts_};
}

std::vector<Message> TidyEngine::begin(BatchRequest request) {
    if (batchRunning()) {
        return {};
    }
    if (request.chosenPath.empty() && !request.folder) {
        return {Message{MessageId::OpenFileFirst}};
    }
    // An earlier batch whose formatters still run keeps its report: they go on filling it in.
    if (current_) {
        current_->supersede();
    }
    current_ = std::make_shared<FolderBatch>(++lastId_, std::move(request), context());
    jobs_.push_back(current_);
    return {};
}

void TidyEngine::formatOne(const std::string& folderPath, const std::string& name) {
    std::shared_ptr<FolderBatch> job = FolderBatch::formatOne(++lastId_, folderPath, name, context());
    jobs_.push_back(job);
    (void)job->advance();
    absorbAll();
}

BatchStep TidyEngine::advance() {
    if (!batchRunning()) {
        return follow();
    }
    BatchStep step = current_->advance();
    absorbAll();
    step.progress = progress();
    return step;
}

BatchStep TidyEngine::follow() {
    if (batchRunning()) {
        return BatchStep{StepKind::Follows, {}, progress()};
    }
    pool_.collect();
    pool_.startQueued();
    absorbAll();
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        FolderBatch& job = **it;
        BatchStep step = job.advance();
        absorbAll();
        if (!job.ended()) {
            ++it;
            continue;
        }
        keepReport(job);
        it = jobs_.erase(it);
        if (!step.messages.empty()) {
            step.progress = progress();
            return step;
        }
    }
    return BatchStep{idle() ? StepKind::Idle : StepKind::Follows, {}, progress()};
}

void TidyEngine::collect() {
    pool_.collect();
    absorbAll();
}

void TidyEngine::stop() {
    if (batchRunning()) {
        current_->stop();
    }
}

void TidyEngine::dropQueuedStarts() {
    pool_.dropQueued();
    absorbAll();
}

bool TidyEngine::formattersRunning() const {
    return pool_.anyRunning() || pool_.anyQueued() ||
           std::any_of(jobs_.begin(), jobs_.end(),
                       [](const auto& job) { return job->single() && job->starting(); });
}

BatchProgress TidyEngine::progress() const {
    return current_ ? current_->progress() : BatchProgress{};
}

const BatchReport& TidyEngine::report() const {
    static const BatchReport none;
    return current_ ? current_->report() : none;
}

std::optional<BatchReport> TidyEngine::takeReport(BatchId batch) {
    const auto it = endedReports_.find(batch);
    if (it == endedReports_.end()) {
        return std::nullopt;
    }
    BatchReport report = std::move(it->second);
    endedReports_.erase(it);
    return report;
}

void TidyEngine::absorbAll() {
    for (const auto& job : jobs_) {
        job->absorb();
    }
}

void TidyEngine::keepReport(const FolderBatch& batch) {
    if (keepReports_ && !batch.single()) {
        endedReports_[batch.id()] = batch.report();
    }
}

} // namespace tarvelin
