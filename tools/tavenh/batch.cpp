// batch.cpp - planning and running many files
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "image_file.h"
#include "stop.h"

namespace tavenh {
namespace fs = std::filesystem;

namespace {

// The output name as the file system will see it, for comparing names.
std::string Normalised(const std::string& path)
{
    // Purely textual: "a.png", "./a.png" and "x/../a.png" all become one name, and the file need
    // not exist yet. Where no absolute path can be had, the name is tidied as it was given.
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? fs::path(path) : absolute).lexically_normal().string();
}

std::string OutputFor(const std::string& input, const RunSettings& settings)
{
    if (settings.inPlace) {
        std::error_code error;
        const fs::path target = fs::canonical(input, error);  // the file a link names is what changes
        return error ? input : target.string();
    }
    return (fs::path(settings.outputDir) / fs::path(input).filename()).string();
}

}  // namespace

bool PlanBatch(const std::vector<std::string>& inputs, const RunSettings& settings, std::vector<Task>& tasks,
               std::string& why)
{
    if (!settings.inPlace) {
        std::error_code error;
        if (!fs::is_directory(settings.outputDir, error)) {
            why = "--output-dir " + Printable(settings.outputDir) + ": not a folder";
            return false;
        }
    }
    std::map<std::string, const std::string*> claimed;  // output name -> input writing it
    tasks.clear();
    for (const std::string& input : inputs) {
        Task task{input, OutputFor(input, settings), std::nullopt};
        if (fs::path(input).filename().empty()) {
            why = Printable(input) + ": not a file name";
            return false;
        }
        // The output name's own extension wins over the format in the settings; with neither, the
        // task goes on with no format set.
        task.format = FormatOfName(task.output);
        if (!task.format) task.format = settings.format;
        // On a clash emplace keeps the earlier entry, so `place->second` still points at the first
        // input to claim the name. An input listed twice is caught here too.
        const auto [place, fresh] = claimed.emplace(Normalised(task.output), &input);
        if (!fresh) {
            why = Printable(*place->second) + " and " + Printable(input) + " would both be written to " +
                  Printable(task.output);
            return false;
        }
        tasks.push_back(std::move(task));
    }
    return true;
}

unsigned BatchJobs(unsigned jobs, size_t files)
{
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    // 8 jobs for 3 files give 3 threads; no files still give 1.
    return static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(files, 1)));
}

int RunBatch(const std::vector<Task>& tasks, JobContext context, unsigned jobs, const std::string& label,
             bool summary)
{
    Console& console = *context.console;
    const size_t count = tasks.size();
    const size_t threads = BatchJobs(jobs, count);
    // Files no thread picks up before a stop keep this value and are counted as not written.
    std::vector<int> statuses(count, kStopped);
    std::atomic<size_t> next{0};
    BatchProgress progress(console, label, count);
    // `context` is this function's own copy, so the pointer to the local bar does not reach the
    // caller's context.
    context.batch = &progress;
    auto work = [&] {
        while (!StopRequested()) {
            // The atomic increment hands each index to one thread only, so the writes to
            // `statuses` touch separate elements and need no lock.
            const size_t i = next++;
            if (i >= count) break;
            statuses[i] = RunJob(tasks[i], context);
            progress.FileDone();
        }
    };
    {
        // The jthreads join when this block ends, so `statuses` is complete before it is counted
        // below.
        std::vector<std::jthread> helpers;
        try {
            // Counting starts at 1 because the calling thread works as well.
            for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones that started share the work.
        }
        work();
    }
    console.ClearProgress();

    const auto written = static_cast<size_t>(std::count(statuses.begin(), statuses.end(), kWritten));
    const auto notRun = static_cast<size_t>(std::count(statuses.begin(), statuses.end(), kStopped));
    const size_t failed = count - written - notRun;
    const std::string counts = std::to_string(written) + " written, " + std::to_string(failed) + " failed";
    if (StopRequested()) {
        console.Error("interrupted: " + counts + ", " + std::to_string(notRun) + " not written");
        return StopExitStatus();
    }
    if (summary) console.Note(counts);
    return failed == 0 ? 0 : *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace tavenh
