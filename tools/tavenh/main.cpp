// main.cpp - tavenh: runs one of the library's operations on image files
//   tavenh OPERATION [OPTIONS] INPUT OUTPUT
//   tavenh OPERATION [OPTIONS] INPUT... --output-dir DIR [--jobs N]
//   tavenh OPERATION [OPTIONS] --in-place INPUT...
//   tavenh merge --mode MODE [OPTIONS] SOURCE DEST OUTPUT
//   tavenh info FILE...
#include <cstdio>
#include <exception>
#include <new>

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
    JobContext context{command.operation, &command.runner, &settings, &console, false, nullptr, &memory};
    const bool batch = !settings.outputDir.empty() || (settings.inPlace && command.files.size() > 1);
    std::vector<Task> tasks;
    if (settings.inPlace || batch) {
        std::string why;
        if (!PlanBatch(command.files, settings, tasks, why)) return UsageError(why);
    } else {
        const std::optional<FileFormat> named = FormatOfName(command.files[1]);
        tasks.push_back(Task{command.files[0], command.files[1], named ? named : settings.format});
    }
    MemoryClaim sourceMemory(&memory);
    Document source;
    if (command.operation->takesSource) {
        if (int status = 0; !ReadSource(command.source, settings, console, sourceMemory, source, status)) {
            if (StopRequested()) console.Error("interrupted; nothing written");
            return status;
        }
        if (StopRequested()) {
            console.Error("interrupted; nothing written");
            return StopExitStatus();
        }
        context.source = &source;
    }
    if (batch) return RunBatch(tasks, context, settings.jobs, true);

    context.barPerRow = console.showsProgress();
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
