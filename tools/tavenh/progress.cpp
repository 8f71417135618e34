// progress.cpp - the phases of a run on the bar, and the library's progress procedure
#include "progress.h"

#include <algorithm>
#include <csignal>

#include "stop.h"

namespace tavenh {

void BatchProgress::FileDone()
{
    const size_t done = ++done_;
    console_.Progress(label_ + " " + std::to_string(done) + "/" + std::to_string(files_) + " files",
                      static_cast<unsigned>(done * 100 / files_));
}

void BatchProgress::Show(const std::string& file, const std::string& phase, double fraction)
{
    const size_t done = done_.load();
    const double files = static_cast<double>(std::min(done, files_)) + std::clamp(fraction, 0.0, 1.0);
    console_.Progress(
        label_ + " " + std::to_string(done) + "/" + std::to_string(files_) + " files, " + file + ": " + phase,
        static_cast<unsigned>(std::min(files * 100 / static_cast<double>(files_), 100.0)));
}

FileProgress::FileProgress(Console& console, std::string file, std::vector<std::string> steps,
                           BatchProgress* batch)
    : console_(console),
      file_(std::move(file)),
      steps_(std::move(steps)),
      batch_(batch),
      draw_(console.showsProgress())
{
}

FileProgress::~FileProgress()
{
    if (draw_ && batch_ == nullptr) console_.ClearProgress();
}

std::string FileProgress::PhaseWords(size_t phase) const
{
    if (inBands_) {
        std::string words;
        for (const std::string& step : steps_) words += (words.empty() ? "" : ", ") + step;
        return words + " in bands of rows";
    }
    if (phase == 0) return "reading";
    if (phase > steps_.size()) return "writing";
    if (steps_.size() == 1) return steps_.front();
    return steps_[phase - 1] + " (step " + std::to_string(phase) + " of " + std::to_string(steps_.size()) +
           ")";
}

void FileProgress::Enter(size_t phase)
{
    phase_ = phase;
    shown_ = ~0u;
    Report(0, 1);
}

void FileProgress::Report(uint64_t done, uint64_t total)
{
    if (!draw_) return;
    const size_t phase = phase_.load();
    const double within =
        total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    const double fraction =
        inBands_ ? within : (static_cast<double>(phase) + within) / static_cast<double>(steps_.size() + 2);
    const auto permille = static_cast<unsigned>(fraction * 1000);
    // Redrawn when a tenth of a percent has passed: the console's lock is taken that often only.
    if (shown_.exchange(permille) == permille) return;
    if (batch_ != nullptr)
        batch_->Show(file_, PhaseWords(phase), fraction);
    else
        console_.Progress(file_ + ": " + PhaseWords(phase), permille / 10);
}

namespace {

thread_local FileProgress* reportingFile = nullptr;

}  // namespace

ReportingFile::ReportingFile(FileProgress* file) : previous_(reportingFile)
{
    reportingFile = file;
}

ReportingFile::~ReportingFile()
{
    reportingFile = previous_;
}

void ReportToFile(uint64_t done, uint64_t total)
{
    if (reportingFile != nullptr) reportingFile->Report(done, total);
}

// The band whose call runs on this thread: calls run on the caller's thread, one at a time per
// thread. The record's user value points at the band; the procedure picks it up at START, since
// later events do not carry it.
thread_local CallsProgress::Band* currentBand = nullptr;

// Step numbers and bounds are read in their low 16 bits, which every operation fills. The rows
// done are told by the step's number or by the number of steps so far, whichever says more:
// pixelize numbers every row of a band of blocks by the band's first row.
int32_t TAVAPI OnLibraryProgress(int32_t event, int32_t a, int32_t b, intptr_t c)
{
    CallsProgress::Band* band = currentBand;
    switch (event) {
    case TAV_PROGRESS_START: currentBand = reinterpret_cast<CallsProgress::Band*>(c); return 0;
    case TAV_PROGRESS_RANGE:
        if (band) {
            band->lower = a;
            band->upper = b;
            band->steps = 0;
        }
        return 0;
    case TAV_PROGRESS_STEP:
        if (StopAtFirstStepForTests()) RequestStop(SIGINT);
        if (StopRequested()) return 1;
        if (band) {
            ++band->steps;
            const int64_t lower = band->lower & 0xFFFF, upper = band->upper & 0xFFFF, at = a & 0xFFFF;
            if (upper > lower) {
                const int64_t done = std::max(at - lower + 1, band->steps);
                band->done = static_cast<uint32_t>(
                    std::clamp<int64_t>(done * band->rows / (upper - lower), 0, band->rows));
                band->calls->Moved();
            }
        }
        return 0;
    case TAV_PROGRESS_END: currentBand = nullptr; return 0;
    default: return 0;
    }
}

TavProgress CallsProgress::Record(size_t band, uint32_t rows)
{
    Band& b = bands_[band];
    b.calls = this;
    b.rows = rows;
    return TavProgress{OnLibraryProgress, reinterpret_cast<intptr_t>(&b)};
}

void CallsProgress::Moved()
{
    if (file_ == nullptr) return;
    uint64_t done = 0, total = 0;
    for (const Band& band : bands_) {
        done += band.done.load(std::memory_order_relaxed);
        total += band.rows;
    }
    file_->Report(done, total);
}

}  // namespace tavenh
