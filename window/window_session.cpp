/*
 * Refuses changes to the path, selection and batch while a batch runs, otherwise passes them to
 * the list or engine. A drop sets path and list together, but typing changes only the path, so the
 * two can name different folders. An undo goes askUndo(), undo(), relist(), handing on one
 * question.
 */
#include "window/window_session.h"

#include "engine/batch_files.h"

namespace tarvelin::window {

// sources_ is declared before engine_, so it is already built when the engine receives it.
WindowSession::WindowSession(Seams seams, std::size_t formatterBound)
    : seams_(seams), engine_(seams, sources_, formatterBound) {}

void WindowSession::setChosenPath(std::string path) {
    if (!batchRunning()) {
        chosenPath_ = std::move(path);
    }
}

Drop WindowSession::dropFile(std::string path) {
    if (batchRunning()) {
        return Drop{};
    }
    chosenPath_ = std::move(path);
    // Whatever fails here is told; the drop itself was taken.
    ListedFolder listed = listChosenFolder(chosenPath_, sources_);
    Drop drop{true, {}};
    if (listed.message) {
        drop.messages.push_back(std::move(*listed.message));
    }
    return drop;
}

void WindowSession::selectEntry(ListSize index) {
    if (!batchRunning()) {
        sources_.select(index);
    }
}

std::vector<Message> WindowSession::start() {
    if (batchRunning()) {
        return {};
    }
    BatchRequest request;
    request.chosenPath = chosenPath_;
    return engine_.begin(std::move(request));
}

void WindowSession::formatSelected() {
    if (batchRunning() || sources_.selected() < 0 || chosenPath_.empty()) {
        return;
    }
    engine_.formatOne(sources_.folder(), sources_.selectedName());
}

// Does not test for a running batch; callers check readyToUndo() first.
UndoQuestion WindowSession::askUndo() {
    // The last batch's journal is done with: the undo takes the run as it ended.
    engine_.endOwnJournal();
    // Qualified because the member of the same name hides the free function.
    return tarvelin::askUndo(sources_.folder());
}

UndoTold WindowSession::undo(const UndoQuestion& question) {
    return undoAsked(question, seams_.waits);
}

void WindowSession::relist(const UndoQuestion& question) {
    // Without a folder in the question, the list stays as it was.
    if (question.folder) {
        (void)sources_.read(*question.folder);
    }
}

} // namespace tarvelin::window
