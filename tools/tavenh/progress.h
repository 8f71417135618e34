// progress.h - what the progress bar shows: a file's run through its phases (reading, each step,
// writing) and how much of the phase is done, a batch's count of files; and the progress
// procedure of the library calls, which passes a stop request (Ctrl-C) on to the library
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "console.h"
#include "tavenh32.h"

namespace tavenh {

// A batch's files: how many are done, and the phase of the file that last moved on.
class BatchProgress {
public:
    BatchProgress(Console& console, std::string label, size_t files)
        : console_(console), label_(std::move(label)), files_(files)
    {
    }
    // One more file is done (written, refused or failed).
    void FileDone();
    // `file` is in `phase`, `fraction` (0..1) of the way through its run.
    void Show(const std::string& file, const std::string& phase, double fraction);

private:
    Console& console_;
    const std::string label_;
    const size_t files_;
    std::atomic<size_t> done_{0};
};

// One file's run. Phase 0 is reading, phases 1..steps the steps, the last one writing; the bar
// moves through them evenly, each by the part of it done.
class FileProgress {
public:
    // `steps` names the steps for the bar ("despeckle"); `batch` is null for a single file.
    FileProgress(Console& console, std::string file, std::vector<std::string> steps, BatchProgress* batch);
    FileProgress(const FileProgress&) = delete;
    FileProgress& operator=(const FileProgress&) = delete;
    ~FileProgress();

    void Reading() { Enter(0); }
    void Step(size_t step) { Enter(step + 1); }
    void Writing() { Enter(steps_.size() + 1); }
    // The file is written: the bar at its end.
    void Finished() { Report(1, 1); }
    // A picture too large to hold goes through in bands: reading, the steps and writing in one
    // phase, reported by the rows written.
    void InBands()
    {
        inBands_ = true;
        Enter(0);
    }
    // `done` of `total` of the current phase; from any thread.
    void Report(uint64_t done, uint64_t total);

private:
    void Enter(size_t phase);
    std::string PhaseWords(size_t phase) const;

    Console& console_;
    const std::string file_;
    const std::vector<std::string> steps_;
    BatchProgress* const batch_;
    const bool draw_;
    std::atomic<size_t> phase_{0};
    bool inBands_ = false;
    std::atomic<unsigned> shown_{~0u};  // the last permille drawn
};

// Sets the file whose reading and writing this thread reports (the readers and writers report
// through StopRequestedWhile), for as long as it lives.
class ReportingFile {
public:
    explicit ReportingFile(FileProgress* file);
    ~ReportingFile();
    ReportingFile(const ReportingFile&) = delete;
    ReportingFile& operator=(const ReportingFile&) = delete;

private:
    FileProgress* previous_;
};

// Reports `done` of `total` of the current phase to this thread's file, if any.
void ReportToFile(uint64_t done, uint64_t total);

// The library calls of one step on one image: each band's call has its own part, and the step's
// progress is the rows of all of them done.
class CallsProgress {
public:
    CallsProgress(FileProgress* file, size_t bands) : file_(file), bands_(bands) {}

    // The record for band `band`, whose call writes `rows` rows; it must outlive the call.
    TavProgress Record(size_t band, uint32_t rows);

    struct Band {
        CallsProgress* calls = nullptr;
        int32_t lower = 0, upper = 0;
        int64_t steps = 0;              // STEP events since RANGE
        uint32_t rows = 0;              // rows the call writes
        std::atomic<uint32_t> done{0};  // of them
    };

private:
    friend int32_t TAVAPI OnLibraryProgress(int32_t, int32_t, int32_t, intptr_t);
    void Moved();

    FileProgress* file_;
    std::vector<Band> bands_;
};

}  // namespace tavenh
