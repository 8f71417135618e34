// memory_budget.cpp - the run's memory budget and each job's claim on it
#include "memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "stop.h"

namespace tavenh {

uint64_t MemoryBudget::available()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return limit_ - forTheRun_;
}

bool MemoryBudget::Take(uint64_t bytes, std::string& why, bool wait, bool forTheRun)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // What the run holds for as long as it runs is never given back while a job waits: a job that
    // does not fit beside it is refused rather than left waiting.
    if (bytes > limit_ - forTheRun_) {
        why = "over the memory limit of " + MemorySizeText(limit_) + " (--memory-limit)" +
              (forTheRun_ > 0 ? ", less the " + MemorySizeText(forTheRun_) + " merge's SOURCE takes" : "");
        return false;
    }
    // Woken by every release; the timeout lets a stop requested by a signal end the wait.
    while (taken_ + bytes > limit_) {
        if (!wait) {
            why = "more than is left of the memory limit of " + MemorySizeText(limit_) + " (--memory-limit)";
            return false;
        }
        if (StopRequested()) {
            why = "interrupted";
            return false;
        }
        freed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    taken_ += bytes;
    if (forTheRun) forTheRun_ += bytes;
    return true;
}

void MemoryBudget::Give(uint64_t bytes, bool forTheRun)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_ -= bytes;
        if (forTheRun) forTheRun_ -= bytes;
    }
    freed_.notify_all();
}

MemoryClaim::~MemoryClaim()
{
    if (budget_ && held_ > 0) budget_->Give(held_, forTheRun_);
}

bool MemoryClaim::Claim(uint64_t bytes, std::string_view what, std::string& why, bool wait)
{
    if (budget_ == nullptr || bytes == 0) return true;
    // A job that already holds a share never waits for more: the others might be waiting for it.
    std::string reason;
    if (!budget_->Take(bytes, reason, wait && held_ == 0, forTheRun_)) {
        why = reason == "interrupted" ? reason
                                      : std::string(what) + " needs " + MemorySizeText(bytes) + ", " + reason;
        return false;
    }
    held_ += bytes;
    return true;
}

uint64_t DefaultMemoryLimit()
{
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    uint64_t physical = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : uint64_t{4} << 30;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < physical)
        physical = limit.rlim_cur;
    return physical / 2;
}

std::optional<uint64_t> ParseMemorySize(std::string_view text)
{
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data() || !(number > 0) || !std::isfinite(number))
        return std::nullopt;
    std::string_view unit(end, static_cast<size_t>(text.data() + text.size() - end));
    double scale = 1;
    if (!unit.empty()) {
        switch (unit.front()) {
        case 'k':
        case 'K': scale = 1024.0; break;
        case 'm':
        case 'M': scale = 1024.0 * 1024; break;
        case 'g':
        case 'G': scale = 1024.0 * 1024 * 1024; break;
        case 't':
        case 'T': scale = 1024.0 * 1024 * 1024 * 1024; break;
        case 'b':
        case 'B': break;
        default: return std::nullopt;
        }
        if (scale > 1) unit.remove_prefix(1);
        if (unit != "" && unit != "B" && unit != "b" && unit != "iB" && unit != "ib") return std::nullopt;
    }
    const double bytes = std::floor(number * scale);
    if (bytes < 1 || bytes >= 18446744073709551616.0) return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

std::string MemorySizeText(uint64_t bytes)
{
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return text;
}

}  // namespace tavenh
