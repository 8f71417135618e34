// memory_budget.h - how much memory the decoded pictures of a run may take: every reader asks
// before it allocates, so a few bytes of a file that declare gigabytes of pixels are refused at
// once, and a batch admits a file only while the files being worked on fit beside it
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavenh {

// The budget of a run, shared by its jobs.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    uint64_t limit() const { return limit_; }
    // What one job may take at most: the limit, less what the run holds for as long as it runs.
    uint64_t available();

    // Takes `bytes` out of the budget, waiting while other jobs hold too much of it for them to
    // fit beside (unless `wait` is false: a job that already holds a share must not wait for
    // others that may be waiting for it). False with `why` when `bytes` alone is over what is
    // available, when they do not fit without waiting, or when a stop is requested while waiting.
    // `forTheRun`: held until the run ends (merge's SOURCE), so no job waits for it.
    bool Take(uint64_t bytes, std::string& why, bool wait = true, bool forTheRun = false);
    void Give(uint64_t bytes, bool forTheRun = false);

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    uint64_t limit_;
    uint64_t taken_ = 0;
    uint64_t forTheRun_ = 0;  // of taken_
};

// One job's share of the budget, given back when the job ends.
class MemoryClaim {
public:
    // `forTheRun`: the run's own share, which it holds until it ends (merge's SOURCE).
    explicit MemoryClaim(MemoryBudget* budget, bool forTheRun = false)
        : budget_(budget), forTheRun_(forTheRun)
    {
    }
    MemoryClaim(const MemoryClaim&) = delete;
    MemoryClaim& operator=(const MemoryClaim&) = delete;
    ~MemoryClaim();

    // Adds `bytes` (what `what` needs, for the message) to the claim. A claim without a budget
    // takes anything.
    bool Claim(uint64_t bytes, std::string_view what, std::string& why, bool wait = true);

private:
    MemoryBudget* budget_;
    bool forTheRun_;
    uint64_t held_ = 0;
};

// The default budget: half of the physical memory, or half of the address space the process
// may take (ulimit -v) when that is less.
uint64_t DefaultMemoryLimit();

// "512M", "1.5G", "4096" (bytes), with K, M, G or T (powers of 1024, an optional "iB" or "B");
// nothing when the text is not such a size or is zero.
std::optional<uint64_t> ParseMemorySize(std::string_view text);

// "1.5 GiB", "512 MiB", "800 bytes".
std::string MemorySizeText(uint64_t bytes);

}  // namespace tavenh
