// kernel_check.h - checks a SIMD row kernel against its scalar definition on every awkward
// width and start offset, inside guard samples neither may write
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <hwy/targets.h>

namespace tavtest {

// `count` samples that start `offset` samples into their storage, with guard samples before
// and after holding a pattern.
template <typename T>
class GuardedRow {
public:
    static constexpr size_t kGuard = 67;  // more than any vector, and odd

    GuardedRow(size_t count, size_t offset)
        : count_(count), offset_(offset), storage_(count + offset + 2 * kGuard)
    {
        std::memset(storage_.data(), kPattern, storage_.size() * sizeof(T));
    }

    T* data() { return storage_.data() + kGuard + offset_; }
    const T* data() const { return storage_.data() + kGuard + offset_; }
    size_t size() const { return count_; }
    std::vector<T> Contents() const { return std::vector<T>(data(), data() + count_); }

    // Random samples from `make(random)`.
    template <typename Make>
    void Fill(std::mt19937& random, Make make)
    {
        for (size_t i = 0; i < count_; ++i) data()[i] = make(random);
    }

    ::testing::AssertionResult GuardsIntact() const
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(storage_.data());
        const size_t before = (kGuard + offset_) * sizeof(T);
        const size_t after = before + count_ * sizeof(T);
        for (size_t i = 0; i < storage_.size() * sizeof(T); ++i) {
            if ((i < before || i >= after) && bytes[i] != kPattern)
                return ::testing::AssertionFailure()
                       << "guard byte " << (i < before ? "before" : "after") << " the row written";
        }
        return ::testing::AssertionSuccess();
    }

private:
    static constexpr uint8_t kPattern = 0xA5;
    size_t count_, offset_;
    std::vector<T> storage_;
};

// Calls check(count, offset, random) for every count 0..maxCount and start offsets 0..3, each
// with a generator seeded from its count and offset; a failure names all three.
inline void ForEachCountAndOffset(
    size_t maxCount, const std::function<void(size_t count, size_t offset, std::mt19937& random)>& check)
{
    for (size_t count = 0; count <= maxCount; ++count) {
        for (size_t offset = 0; offset < 4; ++offset) {
            const uint32_t seed = static_cast<uint32_t>(count * 4 + offset + 1);
            SCOPED_TRACE(::testing::Message()
                         << "count " << count << ", offset " << offset << ", seed " << seed);
            std::mt19937 random(seed);
            check(count, offset, random);
            if (::testing::Test::HasFailure()) return;  // one failing case says enough
        }
    }
}

// Calls run() once for every instruction set the processor has and the build compiled in, with
// the dynamic dispatch of all three libraries set to it; afterwards the best one is chosen again.
// A failure names the instruction set.
inline void ForEachSimdTarget(const std::function<void()>& run)
{
#if HWY_TARGETS != HWY_STATIC_TARGET
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(::testing::Message() << "instruction set " << hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        run();
        if (::testing::Test::HasFailure()) break;
    }
    hwy::SetSupportedTargetsForTest(0);
#else
    SCOPED_TRACE(::testing::Message() << "instruction set " << hwy::TargetName(HWY_STATIC_TARGET));
    run();
#endif
}

// Enough samples for several vectors of the widest instruction set (64 bytes) and a tail.
constexpr size_t kAwkwardCount = 3 * 64 + 5;

}  // namespace tavtest
