// job.cpp - one file through the tool
#include "job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "atomic_output.h"
#include "image_file.h"
#include "steps.h"
#include "stop.h"
#include "streaming.h"

namespace tavenh {
namespace {

// What the output takes over from the input: its permission bits; in place, everything of the
// file's identity that a new file can be given.
OutputIdentity IdentityFor(const std::string& input, bool inPlace)
{
    // When the input cannot be examined, the identity goes back with its defaults, so Commit still
    // gets something to work with and the file is not failed for it.
    OutputIdentity identity;
    struct stat status {};
    if (stat(input.c_str(), &status) != 0) return identity;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file's 0100644 gives 0644.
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
    // lstat looks at the link itself, where stat would look through it. A path that holds nothing,
    // or something other than a link, passes with `output` unchanged.
    if (lstat(output.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    std::error_code error;
    // canonical follows a chain of links to its end and needs that end to exist, so a dangling
    // link or a loop comes back as an error here.
    const std::filesystem::path target = std::filesystem::canonical(output, error);
    if (error) {
        why = "a symbolic link that names no file (" + error.message() + ")";
        return false;
    }
    // The output is put in place by a rename, which would replace the link and leave its target as
    // it was; renaming onto the target's own path keeps the link.
    output = target.string();
    return true;
}

// Uses lstat so that a link counts as existing even when its target is gone; without --force such
// a path is refused too.
bool Exists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// Bytes the whole picture of a single-page file takes, as its reader claims them.
uint64_t WholePictureBytes(const Document& document, const ReadOptions& options)
{
    // Needs a document with at least one page. Run asks only when the page count is 1, and the
    // header-only read has already filled in the sizes used here.
    const Picture& page = document.pages.front();
    return ImageBytes(page.pixelType, page.width, page.height) * PlaneCount(page) +
           uint64_t{page.width} * page.height * page.alpha.sampleBytes + options.alsoNeeded;
}

// The steps on every page of the whole picture.
int RunSteps(const JobContext& context, const std::string& input, const std::string& output,
             Document& document, const std::vector<std::vector<std::optional<Region>>>& regions,
             MemoryClaim& memory, FileProgress& progress, bool& expanded)
{
    // Steps are the outer loop, so a step is done with every page before the next step starts. The
    // first failure ends the whole file, pages already changed included, because Run then returns
    // before Commit.
    Console& console = *context.console;
    const size_t pages = document.pages.size();
    auto named = [pages](size_t i, const std::string& why) {
        return pages > 1 ? "page " + std::to_string(i + 1) + ": " + why : why;
    };
    std::string why;
    for (size_t s = 0; s < context.steps.size(); ++s) {
        const Step& step = context.steps[s];
        progress.Step(s);
        for (size_t i = 0; i < pages; ++i) {
            Picture& page = document.pages[i];
            // No region means the page was not selected, or that the step's region does not fit
            // this page of a multi-page file; the step passes it by.
            if (!regions[s][i]) continue;
            const Region& region = *regions[s][i];
            // A palette is the whole picture's: for a region alone, the region's pixels get
            // colours of their own (from this step on, as a run of this step alone would write).
            if (page.pixelType == TAV_PIX_PAL8 && step.operation->changesPalette &&
                !CoversPicture(region, page)) {
                const uint64_t colourBytes =
                    ImageBytes(TAV_PIX_RGB24, page.width, page.height) + uint64_t{page.width} * page.height;
                // The memory is claimed before the page is expanded. A failed expansion leaves
                // `why` empty, which is why the message below has wording of its own to fall back
                // on.
                if (!memory.Claim(colourBytes, "the picture in 24-bit colour", why, false) ||
                    !ExpandPalette(page)) {
                    console.Failure(input,
                                    why.empty() ? "not enough memory for the picture in 24-bit colour" : why);
                    return kFailed;
                }
                // Tells Run that a page changed its pixel type, so the output format and options
                // have to be checked again before writing.
                expanded = true;
                console.Note(Printable(output) + ": " + StepWords(context, s) +
                             named(i,
                                   "written as 24-bit colour: the palette is the whole picture's, and --roi "
                                   "changes only part of it"));
            }
            // Each file gets its own copy of SOURCE's page, so no image is shared between the
            // threads of a batch.
            Picture source;
            Region sourceRegion{};
            if (const Document* from = context.sources[s]) {
                // The index is in range because Run has refused a SOURCE whose page count differs
                // from this file's.
                const Picture& fromPage = from->pages[i];
                const std::optional<Region> r =
                    step.sourceRoi ? RegionOnPage(*step.sourceRoi, fromPage, false) : WholePage(fromPage);
                if (!r) {
                    console.Failure(input, StepWords(context, s) +
                                               named(i, "--source-roi " + RegionText(*step.sourceRoi) +
                                                            " leaves SOURCE's page"));
                    return kFailed;
                }
                sourceRegion = *r;
                if (!CopyPixels(fromPage, source)) {
                    console.Failure(input, "not enough memory");
                    return kFailed;
                }
            }
            const CallResult result = RunOnPage(
                context, step, page, region, context.sources[s] ? &source : nullptr, sourceRegion, &progress);
            // Looked at before the result, so that a step cut short by a stop counts as stopped
            // and is not reported as a failure of the operation.
            if (StopRequested()) return kStopped;
            if (result.status != TAV_OK) {
                console.Failure(input, StepWords(context, s) + named(i, FailureMessage(result, page)));
                return kFailed;
            }
        }
    }
    return kWritten;
}

// Takes one file from checks to rename. What can be refused from the paths or the header is
// refused before pixels are decoded, and the temporary file is opened before the steps run.
// Failures are reported where they arise; kStopped is returned without a message.
int Run(const Task& task, const JobContext& context)
{
    const RunSettings& settings = *context.settings;
    Console& console = *context.console;
    // Commit gets the same flag at the end, since the check below only tells how things stood
    // before the work began.
    const bool replace = settings.force || settings.inPlace;
    const bool toStandardOutput = task.output == "-";
    if (!replace && !toStandardOutput && Exists(task.output)) {
        console.Failure(task.output, "exists (--force replaces it)");
        return kFailed;
    }
    std::string why;
    // Only this copy is resolved through a link; messages go on naming the output as the user gave
    // it.
    std::string outputPath = task.output;
    if (settings.force && !toStandardOutput && !FollowOutputLink(outputPath, why)) {
        console.Failure(task.output, why);
        return kFailed;
    }
    const size_t stepCount = context.steps.size();
    std::vector<std::string> stepNames;
    for (const Step& step : context.steps) stepNames.push_back(step.operation->name);
    FileProgress progress(console, Printable(task.input), stepNames, context.batch);
    const ReportingFile reporting(&progress);
    // Declared first, so that it is given back after everything it was claimed for is gone.
    MemoryClaim memory(context.memory);
    ImageInput input;
    progress.Reading();
    if (!input.Open(task.input, why)) {
        if (StopRequested()) return kStopped;
        console.Failure(task.input, why);
        return kInputRefused;
    }
    ReadOptions options;
    options.gray12 = settings.gray12;
    options.memory = &memory;
    options.output = task.format;
    // Makes room for the copies RunSteps takes of SOURCE. It copies one page at a time, but all
    // pages are counted, which is an upper bound: three pages of 10 MB add 30 MB though one copy
    // holds 10.
    for (const Document* source : context.sources)
        if (source)
            for (const Picture& page : source->pages)
                options.alsoNeeded += ImageBytes(page.pixelType, page.width, page.height) * PlaneCount(page);
    // What the file says of itself: its pages, their sizes and kinds.
    Document document;
    // The first read takes no pixels, so it is given no claim to draw on; the budget is touched
    // only once the picture is really decoded.
    ReadOptions headerOnly = options;
    headerOnly.headerOnly = true;
    headerOnly.memory = nullptr;
    if (!ReadImageFile(input, headerOnly, document, why)) {
        if (StopRequested()) return kStopped;
        console.Failure(task.input, why);
        return kInputRefused;
    }
    const size_t pages = document.pages.size();
    // Pages are numbered from 1, so --page 3 is good for a three-page file and --page 4 is
    // refused.
    for (const uint32_t p : settings.pages)
        if (p > pages) {
            console.Failure(task.input, "--page " + std::to_string(p) + ": the file has " +
                                            std::to_string(pages) + (pages == 1 ? " page" : " pages"));
            return kFailed;
        }
    // RunSteps pairs page i with SOURCE's page i, so unequal counts would leave pages without a
    // partner.
    for (size_t s = 0; s < stepCount; ++s)
        if (const Document* source = context.sources[s]; source && source->pages.size() != pages) {
            console.Failure(task.input, StepWords(context, s) + "SOURCE has " +
                                            std::to_string(source->pages.size()) + " pages and this file " +
                                            std::to_string(pages) + ": merge works page by page");
            return kFailed;
        }
    // An empty list selects every page. The index counts from 0 and --page from 1, so --page 1
    // matches i = 0.
    auto selected = [&](size_t i) {
        return settings.pages.empty() || std::find(settings.pages.begin(), settings.pages.end(),
                                                   static_cast<uint32_t>(i + 1)) != settings.pages.end();
    };
    // Each step's region on each page; none where the step leaves the page as it is.
    std::vector<std::vector<std::optional<Region>>> regions(stepCount,
                                                            std::vector<std::optional<Region>>(pages));
    for (size_t i = 0; i < pages; ++i) {
        const Picture& page = document.pages[i];
        if (!selected(i)) continue;
        for (size_t s = 0; s < stepCount; ++s) {
            const Step& step = context.steps[s];
            regions[s][i] = step.roi ? RegionOnPage(*step.roi, page, pages > 1) : WholePage(page);
            // A region that does not fit is an error only when the file has a single page; among
            // several pages, the step just leaves that page alone.
            if (!regions[s][i] && pages == 1) {
                console.Failure(task.input, StepWords(context, s) + "--roi " + RegionText(*step.roi) +
                                                " leaves the " + std::to_string(page.width) + " x " +
                                                std::to_string(page.height) + " image");
                return kFailed;
            }
            // Asked for every step on every selected page before anything is decoded, so a late
            // step cannot fail for this reason after the earlier ones have done their work.
            if (const auto refused = WhyPlanesRefused(*step.operation, page)) {
                console.Failure(task.input, StepWords(context, s) +
                                                (pages > 1 ? "page " + std::to_string(i + 1) + ": " : "") +
                                                *refused);
                return kFailed;
            }
        }
    }
    const FileFormat format = task.format.value_or(document.format);
    const WriteOptions writeOptions{settings.quality, settings.compression, settings.compressionLevel};
    // A picture goes through in bands of rows wherever it can: it takes a few bands' memory, not
    // the whole picture's, and the file is read, changed and written at once. A picture larger
    // than the run's memory that cannot is refused, saying why.
    std::vector<std::optional<Region>> pageRegions;
    // Entry s is step s's region on the first page, or none. front() relies on the file having at
    // least one page.
    for (const auto& step : regions) pageRegions.push_back(step.front());
    const BandedFile banded{&context, &input,       &document, &pageRegions,
                            format,   writeOptions, &progress, &memory};
    // No value means the file can go through in bands; otherwise it holds the reason, kept for the
    // message should the whole picture not fit.
    const std::optional<std::string> whyWhole = WhyNotInBands(banded);
    // Refuses nothing by itself: it only decides whether a failed read below also explains why
    // bands were no way out. It compares with what the budget has free now, which other files'
    // claims may have lowered.
    const bool tooLarge = pages == 1 && WholePictureBytes(document, options) > context.memory->available();
    const bool inBands = !whyWhole;
    // Reads the file a second time, now with its pixels and under the memory claim. For bands this
    // is skipped, and the document keeps just what the header gave.
    if (!inBands && !ReadImageFile(input, options, document, why)) {
        if (StopRequested()) return kStopped;
        if (tooLarge && whyWhole) why += "; it cannot go through in bands: " + *whyWhole;
        console.Failure(task.input, why);
        return kInputRefused;
    }
    if (StopRequested()) return kStopped;
    // Gives the first reason found, the format's before any page's options, or an empty string
    // when everything fits. It reads `document` at the time of the call, so calling it again after
    // the steps judges the changed pages.
    auto whyNotWritten = [&] {
        std::string why = WhyFormatCannotHold(format, document);
        for (size_t i = 0; i < pages && why.empty(); ++i)
            why = WhyOptionsDoNotFit(format, document.pages[i], writeOptions);
        return why;
    };
    if (why = whyNotWritten(); !why.empty()) {
        console.Failure(task.output, why);
        return kFailed;
    }
    // The temporary file comes before the operation, so an output folder that takes no file
    // fails at once rather than after the work.
    AtomicOutput output;
    if (!output.Open(outputPath, why)) {
        console.Failure(task.output, why);
        return kFailed;
    }
    if (inBands) {
        // A status other than kWritten is passed on without a message from here.
        if (const int status = RunInBands(banded, output.fd(), task.output); status != kWritten)
            return status;
    } else {
        bool expanded = false;
        if (const int status =
                RunSteps(context, task.input, task.output, document, regions, memory, progress, expanded);
            status != kWritten)
            return status;
        if (expanded) {
            // The check before the steps saw a palette picture; a format or option that suited it
            // may not suit 24-bit colour.
            if (why = whyNotWritten(); !why.empty()) {
                console.Failure(task.output, why);
                return kFailed;
            }
        }
        progress.Writing();
        std::string note;
        if (!WriteImageFile(output.fd(), format, document, writeOptions, why, note)) {
            // A write broken off by a stop also returns false, as WriteJpeg does with
            // "interrupted", so the stop is looked for before a failure is reported.
            if (StopRequested()) return kStopped;
            console.Failure(task.output, "cannot write: " + why);
            return kFailed;
        }
        if (!note.empty()) console.Note(Printable(task.output) + ": " + note);
    }
    // The last point at which a stop leaves the output path as it was; after it the finished file
    // is put in place.
    if (StopRequested()) return kStopped;
    std::string kept;
    // The input is examined while this call's arguments are built, before the rename. In place,
    // the same path would afterwards lead to the new file, and the old owner, group and mode could
    // no longer be read from it.
    if (!output.Commit(IdentityFor(task.input, settings.inPlace), replace, why, kept)) {
        console.Failure(task.output, why);
        return kFailed;
    }
    if (!kept.empty()) console.Note(Printable(task.output) + ": " + kept);
    progress.Finished();
    return kWritten;
}

}  // namespace

std::string StatusMessage(int32_t status)
{
    return std::string(TavStatusText(status)) + " (" + TavStatusName(status) + ")";
}

bool ReadSource(const Step& step, const RunSettings& settings, Console& console, MemoryClaim& claim,
                Document& source, int& status)
{
    std::string why;
    ReadOptions options;
    options.gray12 = settings.gray12;
    options.memory = &claim;
    options.output = FileFormat::Tiff;  // SOURCE itself is never written
    if (!ReadImageFile(step.source, options, source, why)) {
        if (StopRequested()) {
            // The caller uses `status` as the run's exit status, so a stop gives StopExitStatus
            // here and not kStopped, which is negative and meant for a single file.
            status = StopExitStatus();
            return false;
        }
        console.Failure(step.source, why);
        status = kInputRefused;
        return false;
    }
    // The region has to fit every page, since any of them may be merged; one page it leaves is
    // enough to refuse SOURCE. On success `status` is not written.
    if (step.sourceRoi)
        for (const Picture& page : source.pages)
            if (!RegionOnPage(*step.sourceRoi, page, false)) {
                console.Failure(step.source, "--source-roi " + RegionText(*step.sourceRoi) + " leaves the " +
                                                 std::to_string(page.width) + " x " +
                                                 std::to_string(page.height) + " image");
                status = kFailed;
                return false;
            }
    return true;
}

int RunJob(const Task& task, const JobContext& context)
{
    // Leaving Run by an exception still unwinds its locals, so the memory claim is given back
    // before the failure is reported. bad_alloc derives from std::exception and has to be caught
    // first to get its own message; both end as kFailed, and neither exception reaches the caller.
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
