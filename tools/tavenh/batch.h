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

// The files a batch of `files` works on at once for --jobs `jobs` (0: one per core).
unsigned BatchJobs(unsigned jobs, size_t files);

// Runs the tasks on BatchJobs(jobs) threads and returns the exit status: 0 when every file was
// written, the highest status of a failed file otherwise, 128 + signal when stopped. The bar
// shows `label` and the count of files.
int RunBatch(const std::vector<Task>& tasks, JobContext context, unsigned jobs, const std::string& label,
             bool summary);

}  // namespace tavenh
