// twin_check.h - the harness of every SIMD twin test: a kernel and its scalar definition on the
// same awkward values, on every width and start offset, inside guard samples neither may write,
// with every instruction set the processor has
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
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

// --- Values ---------------------------------------------------------------------------------

inline uint8_t RandomByte(std::mt19937& random)
{
    return static_cast<uint8_t>(random());
}
inline uint16_t RandomWord(std::mt19937& random)
{
    return static_cast<uint16_t>(random());
}

// Integer samples: the extremes of the sample width and the edges of 8 and 12 bits, often, and
// random samples otherwise.
template <typename T>
T AwkwardSample(std::mt19937& random)
{
    const T extremes[] = {0, 1, T(~T{0}), T(~T{0} - 1), T(4095), T(4096), 128, 255};
    if (random() % 3 == 0) return extremes[random() % std::size(extremes)];
    return static_cast<T>(random());
}

// Floats of every kind the kernels must handle: fractions of either sign, negative zero, values
// at and beyond the limits of the 32-bit integers (where a truncation saturates) and of the
// floats, infinities and NaN, often; otherwise values around the 8-bit levels and well beyond.
template <>
inline float AwkwardSample<float>(std::mt19937& random)
{
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              2147483648.0f,
                              -2147483648.0f,
                              2147483520.0f,  // the largest float below 2^31
                              -2147483904.0f,
                              3e9f,
                              -3e9f,
                              -0.0f,
                              0.5f,
                              -0.5f,
                              -1.5f,
                              -2.7f,
                              255.5f,
                              255.75f,
                              256.0f};
    if (random() % 4 == 0) return specials[random() % std::size(specials)];
    const float limit = random() % 2 ? 1000.0f : 70000.0f;
    return std::uniform_real_distribution<float>(-limit, limit)(random);
}
inline float AwkwardFloat(std::mt19937& random)
{
    return AwkwardSample<float>(random);
}

// Samples as their stored bits: a NaN equals the same NaN, and -0 differs from 0.
template <typename T>
std::vector<uint64_t> BitsOf(const T* samples, size_t count)
{
    std::vector<uint64_t> bits(count);
    for (size_t i = 0; i < count; ++i) std::memcpy(&bits[i], samples + i, sizeof(T));
    return bits;
}
template <typename T>
std::vector<uint64_t> BitsOf(const GuardedRow<T>& row)
{
    return BitsOf(row.data(), row.size());
}

// Runs a kernel and its scalar definition on copies of one row of `count` samples from
// `make(random)`, as kernel(row, count), and compares their rows bit for bit; the kernel must
// leave the guards as they were.
template <typename T, typename Make, typename Scalar, typename Simd>
void ExpectTwins(size_t count, size_t offset, std::mt19937& random, Make make, Scalar scalar, Simd simd)
{
    GuardedRow<T> expected(count, offset), actual(count, offset);
    expected.Fill(random, make);
    if (count > 0) std::memcpy(actual.data(), expected.data(), count * sizeof(T));
    scalar(expected.data(), static_cast<uint32_t>(count));
    simd(actual.data(), static_cast<uint32_t>(count));
    EXPECT_EQ(BitsOf(actual), BitsOf(expected));
    EXPECT_TRUE(actual.GuardsIntact());
}

}  // namespace tavtest
