// main.cpp - tavenh: runs one of the library's operations on image files
//   tavenh OPERATION [OPTIONS] INPUT OUTPUT
//   tavenh OPERATION [OPTIONS] INPUT... --output-dir DIR [--jobs N]
//   tavenh OPERATION [OPTIONS] --in-place INPUT...
//   tavenh merge --mode MODE [OPTIONS] SOURCE DEST OUTPUT
//   tavenh chain [OPTIONS] STEP... INPUT OUTPUT
//   tavenh info FILE...
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>

#include "batch.h"
#include "command_line.h"
#include "console.h"
#include "image_file.h"
#include "info.h"
#include "job.h"
#include "stop.h"

namespace tavenh {
namespace {

int RunFiles(const Command& command, Console& console)
{
    const RunSettings& settings = command.settings;
    MemoryBudget memory(settings.memoryLimit != 0 ? settings.memoryLimit : DefaultMemoryLimit());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    JobContext context{command.steps, {}, &settings, &console, &memory, cores, nullptr};
    const bool batch = !settings.outputDir.empty() || (settings.inPlace && command.files.size() > 1);
    std::vector<Task> tasks;
    if (settings.inPlace || batch) {
        std::string why;
        if (!PlanBatch(command.files, settings, tasks, why)) return UsageError(why);
    } else {
        const std::optional<FileFormat> named = FormatOfName(command.files[1]);
        tasks.push_back(Task{command.files[0], command.files[1], named ? named : settings.format});
    }
    // Each merge step's SOURCE, read once for every file.
    MemoryClaim sourceMemory(&memory, true);
    std::vector<Document> sources(command.steps.size());
    std::vector<const Document*> sourceOf(command.steps.size(), nullptr);
    for (size_t s = 0; s < command.steps.size(); ++s) {
        const Step& step = command.steps[s];
        if (!step.operation->takesSource) continue;
        if (int status = 0; !ReadSource(step, settings, console, sourceMemory, sources[s], status)) {
            if (StopRequested()) console.Error("interrupted; nothing written");
            return status;
        }
        if (StopRequested()) {
            console.Error("interrupted; nothing written");
            return StopExitStatus();
        }
        sourceOf[s] = &sources[s];
    }
    context.sources = sourceOf;
    if (batch) {
        // The files at once share the cores with the bands of each.
        const unsigned jobs = BatchJobs(settings.jobs, tasks.size());
        context.cores = std::max(1u, cores / jobs);
        return RunBatch(tasks, context, settings.jobs,
                        command.chain ? "chain" : command.steps.front().operation->name, true);
    }
    const int status = RunJob(tasks.front(), context);
    if (status != kStopped) return status;
    console.Error("interrupted; " + Printable(tasks.front().output) + " not written");
    return StopExitStatus();
}

int Main(int argc, char** argv)
{
    InstallStopHandlers();
    Command command;
    if (const auto status = ParseCommandLine(argc, argv, command)) return *status;
    Console console(command.settings.quiet, command.settings.progressBar);
    if (command.kind == Command::Kind::Info) return RunInfo(command.files, command.json, console);
    return RunFiles(command, console);
}

}  // namespace
}  // namespace tavenh

int main(int argc, char** argv)
{
    try {
        return tavenh::Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tavenh: not enough memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavenh: %s\n", e.what());
    }
    return 1;
}
