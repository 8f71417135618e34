// job.cpp - one file through the tool
#include "job.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "atomic_output.h"
#include "call_progress.h"
#include "image_file.h"
#include "stop.h"

namespace tavenh {
namespace {

std::string RegionText(const Region& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

// Sets the region of interest of --roi (or --source-roi, named by `option`); false with `why`
// when it leaves the image.
bool SetRegion(const Picture& picture, const Region& r, const char* option, std::string& why)
{
    if (uint64_t{r.left} + r.width > picture.width || uint64_t{r.top} + r.height > picture.height) {
        why = std::string(option) + " " + RegionText(r) + " leaves the " + std::to_string(picture.width) +
              " x " + std::to_string(picture.height) + " image";
        return false;
    }
    const int32_t status =
        TavImgSetRoi(picture.image.get(), static_cast<int32_t>(r.left), static_cast<int32_t>(r.top),
                     static_cast<int32_t>(r.left + r.width - 1), static_cast<int32_t>(r.top + r.height - 1));
    if (status != TAV_OK) why = std::string(option) + " " + RegionText(r) + ": " + StatusMessage(status);
    return status == TAV_OK;
}

bool CoversPicture(const Region& r, const Picture& picture)
{
    return r.left == 0 && r.top == 0 && r.width >= picture.width && r.height >= picture.height;
}

// The message for a failed call: the library's words, after what the operation or the pixel
// type can add.
std::string FailureMessage(const CallResult& result, const Picture& picture)
{
    std::string context = result.context;
    if (context.empty() && result.status == TAV_ERR_BAD_TYPE)
        context = std::string(PixelTypeWords(picture.pixelType)) + " image";
    return (context.empty() ? "" : context + ": ") + StatusMessage(result.status);
}

// What the output takes over from the input: its permission bits; in place, everything of the
// file's identity that a new file can be given.
OutputIdentity IdentityFor(const std::string& input, bool inPlace)
{
    OutputIdentity identity;
    struct stat status {};
    if (stat(input.c_str(), &status) != 0) return identity;
    identity.mode = status.st_mode & 07777;
    identity.whole = inPlace;
    identity.owner = status.st_uid;
    identity.group = status.st_gid;
    identity.attributesFrom = input;
    return identity;
}

// --force writes through a symbolic link at OUTPUT to the file it names, as --in-place does; a
// link that names no file is refused rather than replaced.
bool FollowOutputLink(std::string& output, std::string& why)
{
    struct stat status {};
    if (lstat(output.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(output, error);
    if (error) {
        why = "a symbolic link that names no file (" + error.message() + ")";
        return false;
    }
    output = target.string();
    return true;
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

int Run(const Task& task, const JobContext& context)
{
    const RunSettings& settings = *context.settings;
    Console& console = *context.console;
    const bool replace = settings.force || settings.inPlace;
    if (!replace && Exists(task.output)) {
        console.Failure(task.output, "exists (--force replaces it)");
        return kFailed;
    }
    std::string why;
    std::string outputPath = task.output;
    if (settings.force && !FollowOutputLink(outputPath, why)) {
        console.Failure(task.output, why);
        return kFailed;
    }
    // Declared first, so that it is given back after everything it was claimed for is gone.
    MemoryClaim memory(context.memory);
    Picture picture;
    ReadOptions options;
    options.gray12 = settings.gray12;
    options.memory = &memory;
    options.output = task.format;
    if (context.source)
        options.alsoNeeded =
            ImageBytes(context.source->pixelType, context.source->width, context.source->height);
    if (!ReadImageFile(task.input, options, picture, why)) {
        if (StopRequested()) return kStopped;
        console.Failure(task.input, why);
        return kInputRefused;
    }
    if (StopRequested()) return kStopped;
    // A palette is the whole picture's: for a region alone, the region's pixels get colours of
    // their own.
    if (picture.pixelType == TAV_PIX_PAL8 && context.operation->changesPalette && settings.roi &&
        !CoversPicture(*settings.roi, picture)) {
        const uint64_t colourBytes = ImageBytes(TAV_PIX_RGB24, picture.width, picture.height) +
                                     uint64_t{picture.width} * picture.height;
        if (!memory.Claim(colourBytes, "the picture in 24-bit colour", why, false) ||
            !ExpandPalette(picture)) {
            console.Failure(task.input,
                            why.empty() ? "not enough memory for the picture in 24-bit colour" : why);
            return kFailed;
        }
        console.Note(Printable(task.output) +
                     ": written as 24-bit colour: the palette is the whole picture's, and --roi changes only "
                     "part of it");
    }
    const FileFormat format = task.format.value_or(picture.format);
    const WriteOptions writeOptions{settings.quality, settings.compression};
    if (why = WhyFormatCannotHold(format, picture); why.empty())
        why = WhyOptionsDoNotFit(format, picture, writeOptions);
    if (!why.empty()) {
        console.Failure(task.output, why);
        return kFailed;
    }
    if (settings.roi && !SetRegion(picture, *settings.roi, "--roi", why)) {
        console.Failure(task.input, why);
        return kFailed;
    }
    // Each file gets its own copy of SOURCE, so no image is shared between the threads of a batch.
    Picture source;
    if (context.source) {
        if (!CopyPixels(*context.source, source)) {
            console.Failure(task.input, "not enough memory");
            return kFailed;
        }
        if (settings.sourceRoi && !SetRegion(source, *settings.sourceRoi, "--source-roi", why)) {
            console.Failure(task.input, why);
            return kFailed;
        }
    }
    // The temporary file comes before the operation, so an output folder that takes no file
    // fails at once rather than after the work.
    AtomicOutput output;
    if (!output.Open(outputPath, why)) {
        console.Failure(task.output, why);
        return kFailed;
    }
    CallProgress progress{&console, std::string(context.operation->name) + " " + task.input,
                          context.barPerRow};
    const TavProgress record = ProgressRecord(progress);
    const CallResult result =
        (*context.runner)(OperationCall{picture.image.get(), source.image.get(), settings.channels, &record});
    if (context.barPerRow) console.ClearProgress();
    if (StopRequested()) return kStopped;
    if (result.status != TAV_OK) {
        console.Failure(task.input, FailureMessage(result, picture));
        return kFailed;
    }
    std::string note;
    if (!WriteImageFile(output.fd(), format, picture, writeOptions, why, note)) {
        if (StopRequested()) return kStopped;
        console.Failure(task.output, "cannot write: " + why);
        return kFailed;
    }
    if (!note.empty()) console.Note(Printable(task.output) + ": " + note);
    if (StopRequested()) return kStopped;
    std::string kept;
    if (!output.Commit(IdentityFor(task.input, settings.inPlace), replace, why, kept)) {
        console.Failure(task.output, why);
        return kFailed;
    }
    if (!kept.empty()) console.Note(Printable(task.output) + ": " + kept);
    return kWritten;
}

}  // namespace

std::string StatusMessage(int32_t status)
{
    return std::string(TavStatusText(status)) + " (" + TavStatusName(status) + ")";
}

bool ReadSource(const std::string& path, const RunSettings& settings, Console& console, MemoryClaim& claim,
                Picture& source, int& status)
{
    std::string why;
    ReadOptions options;
    options.gray12 = settings.gray12;
    options.memory = &claim;
    options.output = FileFormat::Tiff;  // SOURCE itself is never written
    if (!ReadImageFile(path, options, source, why)) {
        if (StopRequested()) {
            status = StopExitStatus();
            return false;
        }
        console.Failure(path, why);
        status = kInputRefused;
        return false;
    }
    if (settings.sourceRoi && !SetRegion(source, *settings.sourceRoi, "--source-roi", why)) {
        console.Failure(path, why);
        status = kFailed;
        return false;
    }
    return true;
}

int RunJob(const Task& task, const JobContext& context)
{
    try {
        return Run(task, context);
    } catch (const std::bad_alloc&) {
        context.console->Failure(task.input, "not enough memory");
    } catch (const std::exception& e) {
        context.console->Failure(task.input, e.what());
    }
    return kFailed;
}

}  // namespace tavenh
