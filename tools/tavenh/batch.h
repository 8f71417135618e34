// batch.h - many files at once: tasks planned from the inputs, checked for clashing output
// names before anything starts, run in parallel, each failure reported, a summary at the end
#pragma once

#include <string>
#include <vector>

#include "job.h"

namespace tavenh {

// The tasks for the inputs of a batch: each written under its own name into `outputDir`, or
// over itself (following symbolic links) when `inPlace`. False with `why` when two inputs would
// be written to one output or the folder is not one.
bool PlanBatch(const std::vector<std::string>& inputs, const RunSettings& settings, std::vector<Task>& tasks,
               std::string& why);

// Runs the tasks on `jobs` threads (0: one per core) and returns the exit status: 0 when every
// file was written, the highest status of a failed file otherwise, 128 + signal when stopped.
int RunBatch(const std::vector<Task>& tasks, const JobContext& context, unsigned jobs, bool summary);

}  // namespace tavenh
