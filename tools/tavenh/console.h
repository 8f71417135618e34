// console.h - everything the tool says on stderr: one line per failure ("tavenh: FILE: why"),
// notes, and the progress bar, from any number of threads without lines mixing
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace tavenh {

// A file name fit for a message: control characters and bytes that are not UTF-8 shown as
// \xHH, so a name can neither break the one-line form of a message nor steer the terminal.
std::string Printable(std::string_view name);

class Console {
public:
    Console(bool quiet, bool progressBar) : quiet_(quiet), progressBar_(progressBar) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool quiet() const { return quiet_; }
    bool showsProgress() const { return progressBar_; }

    // "tavenh: FILE: WHY" (the file made printable); always shown.
    void Failure(std::string_view file, std::string_view why);
    // "tavenh: TEXT"; always shown.
    void Error(std::string_view text);
    // "tavenh: TEXT", unless quiet.
    void Note(std::string_view text);
    // Note(text) the first time it is asked for in the run, nothing after that.
    void NoteOnce(std::string_view text);

    // Draws the bar (when shown) for `label` at `percent` (0..100); redrawn only on change.
    void Progress(std::string_view label, unsigned percent);
    // Takes the bar off the screen.
    void ClearProgress();

private:
    void WriteLine(std::string_view text);  // with the lock held
    void EraseBar();                        // with the lock held

    std::mutex mutex_;
    bool quiet_;
    bool progressBar_;
    bool noted_ = false;  // NoteOnce has written its line
    std::string bar_;     // what is on the screen now, empty when nothing
    std::string label_;
    unsigned percent_ = 0;
};

}  // namespace tavenh
