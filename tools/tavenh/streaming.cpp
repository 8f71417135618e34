// streaming.cpp - a picture through the steps a band of rows at a time
#include "streaming.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "memory_budget.h"
#include "steps.h"
#include "stop.h"

namespace tavenh {
namespace {

// Rows written in each band, about: enough that the calls and the rows read twice cost little.
constexpr uint64_t kBandBytes = uint64_t{32} << 20;
constexpr uint32_t kFewestBandRows = 64;

// Rows a step reads beyond those it writes, on each side, and so the rows a band holds beyond
// those it writes for the step's result there to be exactly the whole picture's. Pixelize keeps
// two blocks' height, less a row: the block grid is found again within the band, with at least a
// whole block above the first row written.
uint32_t MarginOf(const Reach& reach)
{
    switch (reach.kind) {
    case Reach::Kind::Rows: return reach.rows;
    case Reach::Kind::Blocks: return 2 * reach.rows - 1;
    case Reach::Kind::Pixel:
    case Reach::Kind::Table: return 0;
    }
    return 0;
}

uint64_t RowBytes(const Picture& picture)
{
    return ImageBytes(picture.pixelType, picture.width, 1) * PlaneCount(picture) +
           uint64_t{picture.width} * picture.alpha.sampleBytes;
}

// Copies rows [top, bottom) of `from` into `to` (both holding them), every plane and alpha.
void CopyRows(const Picture& from, Picture& to, uint32_t top, uint32_t bottom)
{
    const size_t bytes = PixelRowBytes(from.pixelType, from.width);
    const size_t alphaBytes = size_t{from.width} * from.alpha.sampleBytes;
    for (uint32_t y = top; y < bottom; ++y) {
        for (uint32_t k = 0; k < PlaneCount(from); ++k)
            std::memcpy(PlaneRow(to, k, y), PlaneRow(from, k, y), bytes);
        if (alphaBytes != 0) std::memcpy(AlphaRow(to, y), AlphaRow(from, y), alphaBytes);
    }
}

// The part of a step's region that it is called on in a band holding rows [lo, hi), of which
// rows [first, last) are needed of it (the rows written and those the later steps read); nothing
// when the region holds none of the needed rows.
std::optional<Region> RegionInBand(const Region& r, const Reach& reach, uint32_t lo, uint32_t hi,
                                   uint64_t first, uint64_t last)
{
    if (r.top >= last || uint64_t{r.top} + r.height <= first) return std::nullopt;
    uint64_t top = std::max<uint64_t>(r.top, lo);
    const uint64_t bottom = std::min<uint64_t>(uint64_t{r.top} + r.height, hi);
    if (reach.kind == Reach::Kind::Blocks) {
        // From the first line of the region's block grid in the band; a part of a block at the
        // band's end that is not the region's end lies among the rows read but not written.
        const uint64_t block = reach.rows;
        top = r.top + (top - r.top + block - 1) / block * block;
        if (top >= bottom || (bottom - top < block && bottom < uint64_t{r.top} + r.height))
            return std::nullopt;
    }
    if (top >= bottom) return std::nullopt;
    return Region{r.left, static_cast<uint32_t>(top), r.width, static_cast<uint32_t>(bottom - top)};
}

}  // namespace

std::optional<std::string> WhyNotInBands(const BandedFile& file)
{
    const Document& header = *file.header;
    const FileFormat input = file.input->format();
    if (input != FileFormat::Tiff && input != FileFormat::Png)
        return std::string(FormatName(input)) +
               " files are read whole (TIFF and PNG files go through in bands)";
    if (file.format != FileFormat::Tiff && file.format != FileFormat::Png)
        return std::string(FormatName(file.format)) +
               " files are written whole (TIFF and PNG files are written in bands)";
    if (header.pages.size() != 1) return std::string("a file of several pages is read whole");
    const Picture& page = header.pages.front();
    if (page.pixelType == TAV_PIX_PAL8) return std::string("a palette picture is read whole");
    if (const auto* png = std::get_if<PngDetails>(&page.details); png && png->interlace != 0)
        return std::string("an interlaced PNG file is read whole");
    if (const auto* tiff = std::get_if<TiffDetails>(&page.details); tiff && tiff->separatePlanes)
        return std::string("a TIFF file with its samples in separate planes is read whole");
    const auto& steps = file.context->steps;
    for (size_t s = 0; s < steps.size(); ++s) {
        const Reach reach = steps[s].action.reach();
        if (reach.kind == Reach::Kind::Table)
            return StepWords(*file.context, s) + std::string(steps[s].operation->name) +
                   " needs the histogram of the whole picture";
        // The 3 x 3 filters keep float results within the range of the whole picture's values.
        if (reach.widens && page.pixelType == TAV_PIX_FLOAT)
            return StepWords(*file.context, s) + std::string(steps[s].operation->name) +
                   " on float samples needs the range of the whole picture's values";
        // At full width, invert, posterize and despeckle's default threshold place float results
        // by that range too.
        if (reach.floatRange && page.pixelType == TAV_PIX_FLOAT && !file.context->settings->legacyPrecision)
            return StepWords(*file.context, s) + std::string(steps[s].operation->name) +
                   " on float samples at full width needs the range of the whole picture's values";
        const std::optional<Region>& region = (*file.regions)[s];
        if (reach.kind == Reach::Kind::Blocks && region &&
            (reach.rows > region->height || reach.columns > region->width))
            return StepWords(*file.context, s) + "the block is larger than the region";
    }
    return std::nullopt;
}

// A band on its way from the reader through the steps to the writer: rows [a, b) written, rows
// [lo, hi) held.
struct Band {
    Picture rows;
    uint32_t a = 0, b = 0, lo = 0, hi = 0;
};

// Bands handed from one stage to the next. Pop waits for one; it gives null once the queue is
// closed and empty, or at once when the run has failed.
class BandQueue {
public:
    void Push(Band* band)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bands_.push_back(band);
        }
        ready_.notify_one();
    }
    Band* Pop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !bands_.empty() || closed_ || aborted_; });
        if (aborted_ || bands_.empty()) return nullptr;
        Band* band = bands_.front();
        bands_.pop_front();
        return band;
    }
    void Close() { Shut(closed_); }
    void Abort() { Shut(aborted_); }

private:
    void Shut(bool& flag)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flag = true;
        }
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Band*> bands_;
    bool closed_ = false, aborted_ = false;
};

// The first failure of a stage, which ends the others.
class StageFailure {
public:
    explicit StageFailure(std::initializer_list<BandQueue*> queues) : queues_(queues) {}
    void Set(int status, const std::string& file, const std::string& why)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (status_ != kWritten) return;
            status_ = StopRequested() ? kStopped : status;
            file_ = file;
            why_ = why;
        }
        for (BandQueue* queue : queues_) queue->Abort();
    }
    // kWritten when no stage failed; else the status, with the failure reported (unless stopped).
    int Report(Console& console)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (status_ != kWritten && status_ != kStopped) console.Failure(file_, why_);
        return status_;
    }

private:
    std::vector<BandQueue*> queues_;
    std::mutex mutex_;
    int status_ = kWritten;
    std::string file_, why_;
};

// Runs `stage` on a thread of its own, a failure (an exception) ending the run.
std::jthread StageThread(StageFailure& failure, const std::string& file, std::function<void()> stage)
{
    return std::jthread([&failure, file, stage = std::move(stage)] {
        try {
            stage();
        } catch (const std::bad_alloc&) {
            failure.Set(kFailed, file, "not enough memory");
        } catch (const std::exception& e) {
            failure.Set(kFailed, file, e.what());
        }
    });
}

int RunInBands(const BandedFile& file, int fd, const std::string& output)
{
    const JobContext& context = *file.context;
    Console& console = *context.console;
    const std::string& input = file.input->path();
    std::string why;
    // The bar follows the rows written, not the reader's and writer's own counts.
    const ReportingFile silent(nullptr);
    file.progress->InBands();

    ReadOptions options;
    options.gray12 = context.settings->gray12;
    Document document;
    document.format = file.input->format();
    document.pages.emplace_back();
    Picture& picture = document.pages.front();
    uint64_t decoderBytes = 0;
    const std::unique_ptr<RowReader> reader = OpenRowReader(*file.input, options, picture, decoderBytes, why);
    if (!reader) {
        if (StopRequested()) return kStopped;
        console.Failure(input, why);
        return kInputRefused;
    }
    const uint32_t height = picture.height;
    const uint32_t unit = std::max<uint32_t>(reader->RowUnit(), 1);
    // Each step's result is needed on the rows written and on those the later steps read.
    std::vector<Reach> reaches;
    for (const Step& step : context.steps) reaches.push_back(step.action.reach());
    std::vector<uint32_t> later(reaches.size(), 0);
    for (size_t s = reaches.size(); s-- > 1;) later[s - 1] = later[s] + MarginOf(reaches[s]);
    const uint32_t margin = reaches.empty() ? 0 : later.front() + MarginOf(reaches.front());
    // Each merge step's SOURCE page, a copy of this file's own (as for a whole picture).
    uint64_t sourceBytes = 0;
    for (const Document* source : context.sources)
        if (source) sourceBytes += RowBytes(source->pages.front()) * source->pages.front().height;
    // The rows a band writes, a whole number of the reader's units, and what it holds beside them:
    // a quarter of the memory left at most, unless that is less than the fewest rows worth a band.
    const uint64_t rowBytes = std::max<uint64_t>(RowBytes(picture), 1);
    const uint64_t left = context.memory->available();
    const uint64_t bandBytes =
        std::min(kBandBytes, left > sourceBytes + decoderBytes ? (left - sourceBytes - decoderBytes) / 4 : 0);
    uint64_t written = std::max<uint64_t>({bandBytes / rowBytes, kFewestBandRows, 4 * margin});
    written = std::min<uint64_t>((written + unit - 1) / unit * unit, height);
    const uint64_t held = std::min<uint64_t>(written + 2 * margin + unit, height);
    const uint64_t kept = std::min<uint64_t>(2 * margin + unit, height);
    // Up to four bands at once, so that the file is read, the steps run and the file is written at
    // the same time; fewer when the memory left holds fewer.
    const uint64_t bandHeld = held * rowBytes, fixed = kept * rowBytes + decoderBytes + sourceBytes;
    const uint64_t slots = std::clamp<uint64_t>(left > fixed ? (left - fixed) / bandHeld : 1, 1, 4);
    if (!file.memory->Claim(
            slots * bandHeld + fixed,
            "the " + std::to_string(picture.width) + " x " + std::to_string(held) + " band of rows", why)) {
        console.Failure(input, why);
        return kInputRefused;
    }
    std::vector<Band> bands(slots);
    Picture copy = PictureLike(picture);
    bool made = CreateRows(copy, 0, static_cast<uint32_t>(kept));
    for (Band& band : bands)
        made = made && CreateRows(band.rows = PictureLike(picture), 0, static_cast<uint32_t>(held));
    if (!made) {
        console.Failure(input, "not enough memory for " + std::to_string(slots) + " bands of " +
                                   std::to_string(picture.width) + " x " + std::to_string(held) + " pixels");
        return kInputRefused;
    }
    std::vector<Picture> sources(context.steps.size());
    std::vector<Region> sourceRegions(context.steps.size());
    for (size_t s = 0; s < context.steps.size(); ++s) {
        const Document* from = context.sources[s];
        if (!from) continue;
        const Picture& fromPage = from->pages.front();
        const Step& step = context.steps[s];
        const std::optional<Region> r =
            step.sourceRoi ? RegionOnPage(*step.sourceRoi, fromPage, false) : WholePage(fromPage);
        if (!r) {
            console.Failure(input, StepWords(context, s) + "--source-roi " + RegionText(*step.sourceRoi) +
                                       " leaves SOURCE's page");
            return kFailed;
        }
        sourceRegions[s] = *r;
        if (!CopyPixels(fromPage, sources[s])) {
            console.Failure(input, "not enough memory");
            return kFailed;
        }
    }
    std::string note;
    const std::unique_ptr<RowWriter> writer =
        StartRowWriter(fd, file.format, document, file.options, why, note);
    if (!writer) {
        if (StopRequested()) return kStopped;
        console.Failure(output, "cannot write: " + why);
        return kFailed;
    }

    // The reader fills free bands in order: rows [lo, read) from the copy kept of the last band's
    // rows as the file has them, the others from the file. The steps run on this thread; the
    // writer writes each band and hands it back.
    BandQueue free, changed, done;
    StageFailure failure({&free, &changed, &done});
    for (Band& band : bands) free.Push(&band);
    const bool gray12 = picture.pixelType == TAV_PIX_GRAY12 && picture.sampleBits == 16;
    std::jthread reading = StageThread(failure, input, [&] {
        std::string why;
        uint32_t read = 0;
        for (uint32_t a = 0; a < height;) {
            Band* band = free.Pop();
            if (band == nullptr) return;
            band->a = a;
            band->b = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + written, height));
            band->lo = a == 0 ? 0 : a - margin;
            band->hi = band->b == height
                           ? height
                           : static_cast<uint32_t>(std::min<uint64_t>(
                                 (uint64_t{band->b} + margin + unit - 1) / unit * unit, height));
            band->rows.firstRow = band->lo;
            if (read > band->lo) CopyRows(copy, band->rows, band->lo, read);
            if (band->hi > read) {
                if (!reader->Read(band->rows, read, band->hi, why) ||
                    (gray12 && !CheckGray12(band->rows, read, band->hi, why))) {
                    failure.Set(kInputRefused, input, why);
                    return;
                }
                read = band->hi;
            }
            // The rows the next band holds before the ones it reads, as the file has them.
            if (band->b < height && band->hi > band->b - margin) {
                copy.firstRow = band->b - margin;
                CopyRows(band->rows, copy, band->b - margin, band->hi);
            }
            a = band->b;
            changed.Push(band);
        }
        changed.Close();
    });
    std::jthread writing = StageThread(failure, output, [&] {
        std::string why;
        while (Band* band = done.Pop()) {
            if (!writer->Write(band->rows, band->a, band->b, why)) {
                failure.Set(kFailed, output, "cannot write: " + why);
                return;
            }
            file.progress->Report(band->b, height);
            free.Push(band);
        }
    });
    while (Band* band = changed.Pop()) {
        const uint32_t a = band->a, b = band->b, lo = band->lo, hi = band->hi;
        // The steps see the band's rows as the whole image: at the picture's last row they find
        // its edge, as the whole picture's call would.
        Picture view;
        if (!RowsView(band->rows, hi - lo, view)) {
            failure.Set(kFailed, input, "not enough memory");
            break;
        }
        bool stepsDone = true;
        for (size_t s = 0; s < context.steps.size() && stepsDone; ++s) {
            const std::optional<Region>& region = (*file.regions)[s];
            if (!region) continue;
            std::optional<Region> rows = RegionInBand(
                *region, reaches[s], lo, hi, a >= later[s] ? a - later[s] : 0, uint64_t{b} + later[s]);
            const bool merge = context.sources[s] != nullptr;
            if (rows && merge) {
                // Merge changes the rows both regions have.
                const uint32_t common = region->top + std::min(region->height, sourceRegions[s].height);
                if (rows->top >= common)
                    rows.reset();
                else
                    rows->height = std::min(rows->height, common - rows->top);
            }
            if (!rows) continue;
            Region local = *rows;
            local.top -= lo;
            Region sourceLocal{};
            if (merge) {
                sourceLocal = sourceRegions[s];
                sourceLocal.top += rows->top - region->top;
                sourceLocal.height = rows->height;
            }
            const CallResult result = RunOnPage(context, context.steps[s], view, local,
                                                merge ? &sources[s] : nullptr, sourceLocal, nullptr);
            if (result.status != TAV_OK) {
                failure.Set(kFailed, input, StepWords(context, s) + FailureMessage(result, picture));
                stepsDone = false;
            }
        }
        if (!stepsDone) break;
        done.Push(band);
    }
    done.Close();
    writing.join();
    free.Abort();  // the reader, if it still waits for a band
    reading.join();
    if (const int status = failure.Report(console); status != kWritten) return status;
    if (StopRequested()) return kStopped;
    if (!reader->Finish(picture, why)) {
        console.Failure(input, why);
        return kInputRefused;
    }
    if (!writer->Finish(picture, why)) {
        if (StopRequested()) return kStopped;
        console.Failure(output, "cannot write: " + why);
        return kFailed;
    }
    if (!note.empty()) console.Note(Printable(output) + ": " + note);
    return kWritten;
}

}  // namespace tavenh
