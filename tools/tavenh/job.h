// job.h - one file through the tool: read, region, operation, write to a temporary file, rename
#pragma once

#include <optional>
#include <span>
#include <string>

#include "console.h"
#include "memory_budget.h"
#include "operations.h"
#include "picture.h"
#include "progress.h"
#include "settings.h"

namespace tavenh {

struct Task {
    std::string input;
    std::string output;
    std::optional<FileFormat> format;  // none: the input's own format
};

struct JobContext {
    std::span<const Step> steps;
    std::span<const Document* const>
        sources;  // per step: merge's SOURCE, read once for every file; else null
    const RunSettings* settings;
    Console* console;
    MemoryBudget* memory;  // what the decoded pictures of the run may take at once
    unsigned cores;        // the threads a picture's bands may use when --threads does not say
    BatchProgress* batch;  // a batch's progress bar, or null for one file
};

// Exit statuses of one file.
constexpr int kWritten = 0;
constexpr int kFailed = 1;        // the operation or the output failed
constexpr int kInputRefused = 3;  // the input could not be read or is not taken
constexpr int kStopped = -1;      // a stop was requested; nothing written

// Runs one task and reports its failure, if any, on the console.
int RunJob(const Task& task, const JobContext& context);

// Reads a merge step's SOURCE, its memory claimed for the whole run, and checks its --source-roi
// on it. False, with the failure reported and the run's exit status in `status`, when it cannot
// be used.
bool ReadSource(const Step& step, const RunSettings& settings, Console& console, MemoryClaim& claim,
                Document& source, int& status);

// The message for a library status: "region is smaller than 3 pixels (TAV_ERR_TOO_SMALL)".
std::string StatusMessage(int32_t status);

}  // namespace tavenh
