// despeckle_simd_test.cpp - the SIMD twins of despeckle's selectors against their scalar
// definitions on every awkward width (colour rows in planes and interleaved), and the comparator networks
// they are built from checked on every input that decides them
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "median_network.h"
#include "median_select.h"
#include "row_conversions.h"
#include "tavenh32.h"
#include "twin_check.h"

namespace tavtest {
namespace {

using tav::Comparator;

// --- The networks ---------------------------------------------------------------------------
//
// Steps that take the smaller or the larger of two values commute with every threshold
// function, so a network gives the right value for every input when it does for every input of
// 0s and 1s (the 0-1 principle).

template <size_t kCount>
bool SortsEveryInput(const Comparator (&sorter)[kCount], int32_t size)
{
    for (uint32_t bits = 0; bits < (1u << size); ++bits) {
        int32_t v[8];
        for (int32_t i = 0; i < size; ++i) v[i] = (bits >> i) & 1;
        for (const Comparator& c : sorter)
            if (v[c.low] > v[c.high]) std::swap(v[c.low], v[c.high]);
        if (!std::is_sorted(v, v + size)) return false;
    }
    return true;
}

TEST(DespeckleNetworkTest, ColumnSortersSortEveryInput)
{
    EXPECT_TRUE(SortsEveryInput(tav::kSort3, 3));
    EXPECT_TRUE(SortsEveryInput(tav::kSort5, 5));
    EXPECT_TRUE(SortsEveryInput(tav::kSort7, 7));
}

// A sorted column of 0s and 1s is given by its count of 1s, so the windows of sorted columns of
// 0s and 1s are the (side + 1)^side combinations of counts; 64 of them are run at once, one per
// bit, with AND as the smaller and OR as the larger value.
template <const auto& kNetwork>
void ExpectMedianOfEverySortedWindow()
{
    constexpr int32_t side = kNetwork.side;
    const int32_t majority = (side * side + 1) / 2;  // the median is 1 when this many samples are
    uint32_t combinations = 1;
    for (int32_t c = 0; c < side; ++c) combinations *= side + 1;
    std::vector<uint64_t> wire(kNetwork.wires);
    for (uint32_t base = 0; base < combinations; base += 64) {
        std::fill(wire.begin(), wire.end(), 0);
        uint64_t expected = 0;
        for (uint32_t bit = 0; bit < 64 && base + bit < combinations; ++bit) {
            uint32_t rest = base + bit;
            int32_t ones = 0;
            for (int32_t c = 0; c < side; ++c, rest /= side + 1) {
                const auto count = static_cast<int32_t>(rest % (side + 1));
                ones += count;
                for (int32_t r = side - count; r < side; ++r) wire[c * side + r] |= uint64_t{1} << bit;
            }
            if (ones >= majority) expected |= uint64_t{1} << bit;
        }
        for (const tav::MedianStep& step : kNetwork.steps)
            wire[step.out] = step.larger ? wire[step.a] | wire[step.b] : wire[step.a] & wire[step.b];
        ASSERT_EQ(wire[kNetwork.median], expected) << "combinations from " << base;
    }
}

TEST(DespeckleNetworkTest, MedianNetworksTakeTheMedianOfEverySortedWindow)
{
    ExpectMedianOfEverySortedWindow<tav::kMedianNetwork<5>>();
    ExpectMedianOfEverySortedWindow<tav::kMedianNetwork<7>>();
}

TEST(DespeckleNetworkTest, EveryStepAddsTheNextWire)
{
    const auto check = [](const auto& network) {
        int32_t next = network.side * network.side;
        for (const tav::MedianStep& step : network.steps) {
            EXPECT_EQ(step.out, next++);
            EXPECT_LT(step.a, step.out);
            EXPECT_LT(step.b, step.out);
        }
        EXPECT_EQ(next, network.wires);
        EXPECT_LT(network.median, network.wires);
    };
    check(tav::kMedianNetwork<5>);
    check(tav::kMedianNetwork<7>);
}

// --- The selectors ---------------------------------------------------------------------------

// A window of side rows with planes planes of `width` samples (and the spare byte the
// histogram selector may read), and an output row holding a copy of the centre row.
struct Window {
    Window(int32_t side, int32_t width, int32_t planes, size_t offset)
    {
        const auto samples = static_cast<size_t>(planes) * width;
        for (int32_t r = 0; r <= side; ++r)
            rows.push_back(std::make_unique<GuardedRow<uint8_t>>(samples + 1, offset));
        record.kernelCols = record.kernelRows = side;
        record.firstCol = side / 2;
        record.lastCol = width - 1 - side / 2;
        record.planeStride = width;
        for (int32_t r = 0; r <= side; ++r) record.rows[r] = rows[r]->data();
    }

    template <typename Make>
    void Fill(std::mt19937& random, Make make)
    {
        for (int32_t r = 0; r < record.kernelRows; ++r) rows[r]->Fill(random, make);
    }
    void CopyCentre()
    {
        const int32_t side = record.kernelRows;
        std::memcpy(rows[side]->data(), rows[side / 2]->data(), rows[side]->size());
    }

    std::vector<std::vector<uint8_t>> Contents() const
    {
        std::vector<std::vector<uint8_t>> contents;
        for (const auto& row : rows) contents.push_back(row->Contents());
        return contents;
    }

    ::testing::AssertionResult GuardsIntact() const
    {
        for (const auto& row : rows)
            if (auto intact = row->GuardsIntact(); !intact) return intact;
        return ::testing::AssertionSuccess();
    }

    std::vector<std::unique_ptr<GuardedRow<uint8_t>>> rows;
    tav::DespeckleWindow record{};
};

using Selector = void (*)(const tav::DespeckleWindow&, const tav::DespeckleParams&, int32_t);

struct SelectorCase {
    int32_t side;
    Selector scalar, simd;
};

// Bytes with many extremes (AwkwardSample), and a few levels only, so that windows hold ties and
// medians at both ends of the range.
uint8_t FewLevels(std::mt19937& random)
{
    const uint8_t levels[] = {0, 1, 128, 254, 255};
    return levels[random() % 5];
}

// Every plane of a window of `count` columns through the scalar selector and through its twin
// on every target, at every threshold.
void ExpectSameSelection(const SelectorCase& selector, size_t count, size_t offset, std::mt19937& random)
{
    // 0 replaces every difference; 255 and above none; a threshold at or above 2^31 counts as
    // negative and replaces every difference too.
    const uint32_t thresholds[] = {0, 1, 254, 255, 0x80000000u};
    const auto width = static_cast<int32_t>(count);
    // One plane or three by the start offset, and the kind of content by the count, so that
    // every count meets both plane layouts.
    const int32_t planes = offset % 2 ? 3 : 1;
    Window scalar(selector.side, width, planes, offset);
    scalar.Fill(random, count % 2 ? AwkwardSample<uint8_t> : FewLevels);
    for (uint32_t threshold : thresholds) {
        SCOPED_TRACE(::testing::Message() << planes << " planes, threshold " << threshold);
        const tav::DespeckleParams params{threshold, selector.side};
        scalar.CopyCentre();
        for (int32_t plane = 0; plane < planes; ++plane) selector.scalar(scalar.record, params, plane);
        const auto expected = scalar.Contents();
        ForEachSimdTarget([&] {
            Window simd(selector.side, width, planes, offset);
            for (int32_t r = 0; r < selector.side; ++r)
                std::memcpy(simd.rows[r]->data(), scalar.rows[r]->data(), scalar.rows[r]->size());
            simd.CopyCentre();
            for (int32_t plane = 0; plane < planes; ++plane) selector.simd(simd.record, params, plane);
            EXPECT_EQ(simd.Contents(), expected);
            EXPECT_TRUE(simd.GuardsIntact());
        });
        if (::testing::Test::HasFailure()) return;
    }
}

const SelectorCase kSelectors[] = {
    {3, tav::MedianSelect3x3, tav::MedianSelect3x3Simd},
    {5, tav::MedianSelectHistogram, tav::MedianSelectHistogramSimd},
    {7, tav::MedianSelectHistogram, tav::MedianSelectHistogramSimd},
};

TEST(DespeckleSimdTest, SelectorsMatchTheirScalarDefinitions)
{
    for (const SelectorCase& selector : kSelectors) {
        SCOPED_TRACE("window " + std::to_string(selector.side));
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            ExpectSameSelection(selector, count, offset, random);
        });
    }
}

// The colour pixels of a planar window's rows, interleaved as an image row holds them: rows of
// exactly 3 x width bytes, since image rows stand in for them.
struct InterleavedWindow {
    InterleavedWindow(const Window& planar, size_t offset) : record(planar.record)
    {
        const auto width = static_cast<size_t>(record.planeStride);
        for (const auto& from : planar.rows) {
            rows.push_back(std::make_unique<GuardedRow<uint8_t>>(3 * width, offset));
            for (size_t x = 0; x < width; ++x)
                for (size_t c = 0; c < 3; ++c) rows.back()->data()[3 * x + c] = from->data()[c * width + x];
        }
        for (size_t r = 0; r < rows.size(); ++r) record.rows[r] = rows[r]->data();
    }

    std::vector<std::vector<uint8_t>> Contents() const
    {
        std::vector<std::vector<uint8_t>> contents;
        for (const auto& row : rows) contents.push_back(row->Contents());
        return contents;
    }

    ::testing::AssertionResult GuardsIntact() const
    {
        for (const auto& row : rows)
            if (auto intact = row->GuardsIntact(); !intact) return intact;
        return ::testing::AssertionSuccess();
    }

    std::vector<std::unique_ptr<GuardedRow<uint8_t>>> rows;
    tav::DespeckleWindow record;
};

// Three planes of a window of `count` columns through the scalar selector, and the same pixels
// interleaved through the interleaved twin on every target, at every threshold: the twin must
// give the scalar selector's planes, interleaved.
void ExpectSameInterleavedSelection(const SelectorCase& selector, size_t count, size_t offset,
                                    std::mt19937& random)
{
    const uint32_t thresholds[] = {0, 1, 254, 255, 0x80000000u};
    Window planar(selector.side, static_cast<int32_t>(count), 3, offset);
    planar.Fill(random, count % 2 ? AwkwardSample<uint8_t> : FewLevels);
    planar.CopyCentre();
    const InterleavedWindow before(planar, offset);
    for (uint32_t threshold : thresholds) {
        SCOPED_TRACE(::testing::Message() << "threshold " << threshold);
        const tav::DespeckleParams params{threshold, selector.side};
        planar.CopyCentre();
        for (int32_t plane = 0; plane < 3; ++plane) selector.scalar(planar.record, params, plane);
        const auto expected = InterleavedWindow(planar, offset).Contents();
        ForEachSimdTarget([&] {
            InterleavedWindow simd(planar, offset);
            for (size_t r = 0; r < simd.rows.size(); ++r)
                std::memcpy(simd.rows[r]->data(), before.rows[r]->data(), simd.rows[r]->size());
            tav::MedianSelectInterleavedSimd(simd.record, params);
            EXPECT_EQ(simd.Contents(), expected);
            EXPECT_TRUE(simd.GuardsIntact());
        });
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(DespeckleSimdTest, InterleavedSelectorMatchesTheScalarDefinitionsOnPlanes)
{
    for (const SelectorCase& selector : kSelectors) {
        SCOPED_TRACE("window " + std::to_string(selector.side));
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            ExpectSameInterleavedSelection(selector, count, offset, random);
        });
    }
}

// Rows long enough to be taken in several pieces, with every remainder around the pieces'
// likely sizes, in planes and interleaved.
TEST(DespeckleSimdTest, SelectorsMatchTheirScalarDefinitionsOnLongRows)
{
    std::vector<size_t> counts;
    for (size_t count = 250; count <= 272; ++count) counts.push_back(count);
    for (size_t count = 505; count <= 525; ++count) counts.push_back(count);
    counts.push_back(1000);
    counts.push_back(4099);
    for (const SelectorCase& selector : kSelectors) {
        for (size_t count : counts) {
            SCOPED_TRACE("window " + std::to_string(selector.side) + ", count " + std::to_string(count));
            std::mt19937 random(static_cast<uint32_t>(count));
            for (size_t offset : {0, 1}) ExpectSameSelection(selector, count, offset, random);
            ExpectSameInterleavedSelection(selector, count, 2, random);
            if (HasFailure()) return;
        }
    }
}

// --- The full-width selectors ------------------------------------------------------------------

// A window of side rows of `width` keys (16-bit words, or the order keys of floats) made from
// samples, and an output row holding a copy of the centre row's samples. The rows hold exactly
// `width` keys, as image rows that stand in for them do.
template <typename Key, typename Sample>
struct WideWindow {
    WideWindow(int32_t side, int32_t width, size_t offset) : out(static_cast<size_t>(width), offset)
    {
        for (int32_t r = 0; r < side; ++r) {
            rows.push_back(std::make_unique<GuardedRow<Key>>(static_cast<size_t>(width), offset));
            samples.emplace_back(static_cast<size_t>(width));
        }
        record.kernelCols = record.kernelRows = side;
        record.firstCol = side / 2;
        record.lastCol = width - 1 - side / 2;
        record.planeStride = width;
        for (int32_t r = 0; r < side; ++r) record.rows[r] = reinterpret_cast<uint8_t*>(rows[r]->data());
        record.rows[side] = reinterpret_cast<uint8_t*>(out.data());
    }

    template <typename Make>
    void Fill(std::mt19937& random, Make make)
    {
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t x = 0; x < samples[r].size(); ++x) {
                samples[r][x] = make(random);
                rows[r]->data()[x] = KeyOf(samples[r][x]);
            }
    }
    void CopyFrom(const WideWindow& other)
    {
        samples = other.samples;
        for (size_t r = 0; r < rows.size(); ++r)
            if (!samples[r].empty())
                std::memcpy(rows[r]->data(), other.rows[r]->data(), samples[r].size() * sizeof(Key));
    }
    void CopyCentre()
    {
        const std::vector<Sample>& centre = samples[rows.size() / 2];
        if (!centre.empty()) std::memcpy(out.data(), centre.data(), centre.size() * sizeof(Sample));
    }

    static Key KeyOf(Sample s)
    {
        if constexpr (std::is_same_v<Sample, float>)
            return tav::KeyOfFloat(s);
        else
            return s;
    }

    ::testing::AssertionResult GuardsIntact() const
    {
        for (const auto& row : rows)
            if (auto intact = row->GuardsIntact(); !intact) return intact;
        return out.GuardsIntact();
    }

    std::vector<std::unique_ptr<GuardedRow<Key>>> rows;
    std::vector<std::vector<Sample>> samples;
    GuardedRow<Sample> out;
    tav::DespeckleWindow record{};
};

// Words with many ties and both ends of the range, or floats of few values (signed zeros, NaNs of
// either sign, infinities), so that windows hold ties, NaN medians and medians at the ends.
uint16_t FewWords(std::mt19937& random)
{
    const uint16_t levels[] = {0, 1, 32768, 65534, 65535};
    return levels[random() % 5];
}
float FewFloats(std::mt19937& random)
{
    const float levels[] = {0.0f,
                            -0.0f,
                            1.0f,
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity(),
                            1.0000001f};
    return levels[random() % 7];
}

template <typename Key, typename Sample>
struct WideSelectorCase {
    void (*scalar)(const tav::DespeckleWindow&, const tav::DespeckleParams&, int32_t);
    void (*simd)(const tav::DespeckleWindow&, const tav::DespeckleParams&, int32_t);
    Sample (*awkward)(std::mt19937&);
    Sample (*few)(std::mt19937&);
    std::vector<tav::DespeckleParams> thresholds;  // window filled in per case
};

// The window of `count` columns through the scalar selector and through its twin on every target,
// at every threshold, compared bit for bit.
template <typename Key, typename Sample>
void ExpectSameWideSelection(const WideSelectorCase<Key, Sample>& selector, int32_t side, size_t count,
                             size_t offset, std::mt19937& random)
{
    const auto width = static_cast<int32_t>(count);
    WideWindow<Key, Sample> scalar(side, width, offset);
    scalar.Fill(random, count % 2 ? selector.awkward : selector.few);
    for (tav::DespeckleParams params : selector.thresholds) {
        SCOPED_TRACE(::testing::Message()
                     << "threshold " << params.threshold << " / " << params.floatThreshold);
        params.window = side;
        scalar.CopyCentre();
        selector.scalar(scalar.record, params, 0);
        const auto expected = BitsOf(scalar.out);
        ForEachSimdTarget([&] {
            WideWindow<Key, Sample> simd(side, width, offset);
            simd.CopyFrom(scalar);
            simd.CopyCentre();
            selector.simd(simd.record, params, 0);
            EXPECT_EQ(BitsOf(simd.out), expected);
            EXPECT_TRUE(simd.GuardsIntact());
        });
        if (::testing::Test::HasFailure()) return;
    }
}

const WideSelectorCase<uint16_t, uint16_t> kWordSelector{
    tav::MedianSelectWords,
    tav::MedianSelectWordsSimd,
    AwkwardSample<uint16_t>,
    FewWords,
    // 0 replaces every difference, 65,535 none; a threshold at or above 2^31 counts as negative.
    {{0, 0}, {1, 0}, {4095, 0}, {65534, 0}, {65535, 0}, {0x80000000u, 0}}};
const WideSelectorCase<int32_t, float> kFloatSelector{tav::MedianSelectFloatKeys,
                                                      tav::MedianSelectFloatKeysSimd,
                                                      AwkwardSample<float>,
                                                      FewFloats,
                                                      {{0, 0, 0.0},
                                                       {0, 0, 1e-7},
                                                       {0, 0, 0.5},
                                                       {0, 0, 300.0},
                                                       {0, 0, 3e38},
                                                       {0, 0, std::numeric_limits<double>::infinity()}}};

TEST(DespeckleSimdTest, FullWidthSelectorsMatchTheirScalarDefinitions)
{
    for (int32_t side : {3, 5, 7}) {
        SCOPED_TRACE("window " + std::to_string(side));
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            ExpectSameWideSelection(kWordSelector, side, count, offset, random);
            ExpectSameWideSelection(kFloatSelector, side, count, offset, random);
        });
    }
}

// Rows taken in several chunks, with every remainder around the chunks' likely sizes.
TEST(DespeckleSimdTest, FullWidthSelectorsMatchTheirScalarDefinitionsOnLongRows)
{
    std::vector<size_t> counts;
    for (size_t count = 250; count <= 272; ++count) counts.push_back(count);
    for (size_t count = 505; count <= 525; ++count) counts.push_back(count);
    for (size_t count = 1020; count <= 1034; ++count) counts.push_back(count);
    counts.push_back(2054);
    counts.push_back(4099);
    for (int32_t side : {3, 5, 7}) {
        for (size_t count : counts) {
            SCOPED_TRACE("window " + std::to_string(side) + ", count " + std::to_string(count));
            std::mt19937 random(static_cast<uint32_t>(count));
            ExpectSameWideSelection(kWordSelector, side, count, count % 3, random);
            ExpectSameWideSelection(kFloatSelector, side, count, count % 3, random);
            if (HasFailure()) return;
        }
    }
}

// --- The row conversions ---------------------------------------------------------------------

// Runs a conversion and its twin on the same `count` samples into guarded rows.
template <typename In, typename Out, typename Make>
void ExpectSameConversion(void (*scalar)(Out*, const In*, uint32_t), void (*simd)(Out*, const In*, uint32_t),
                          size_t count, size_t offset, std::mt19937& random, Make make, const char* what)
{
    GuardedRow<In> in(count, offset);
    in.Fill(random, make);
    GuardedRow<Out> byScalar(count, offset), bySimd(count, offset);
    scalar(byScalar.data(), in.data(), static_cast<uint32_t>(count));
    simd(bySimd.data(), in.data(), static_cast<uint32_t>(count));
    if constexpr (std::is_same_v<Out, float>) {
        // Compared as stored: a conversion must not give -0 or another NaN where the other does not.
        ASSERT_EQ(std::memcmp(bySimd.data(), byScalar.data(), count * sizeof(float)), 0) << what;
    } else {
        ASSERT_EQ(bySimd.Contents(), byScalar.Contents()) << what;
    }
    ASSERT_TRUE(bySimd.GuardsIntact()) << what;
}

TEST(DespeckleSimdTest, RowConversionsMatchTheirScalarDefinitions)
{
    using namespace tav;
    const auto byte = RandomByte;
    const auto word = RandomWord;
    const auto real = AwkwardFloat;
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            ExpectSameConversion(LoadGray12, LoadGray12Simd, count, offset, random, word, "load 12-bit");
            ExpectSameConversion(LoadGray16, LoadGray16Simd, count, offset, random, word, "load 16-bit");
            ExpectSameConversion(LoadFloat, LoadFloatSimd, count, offset, random, real, "load float");
            ExpectSameConversion(StoreGray12, StoreGray12Simd, count, offset, random, byte, "store 12-bit");
            ExpectSameConversion(StoreGray16, StoreGray16Simd, count, offset, random, byte, "store 16-bit");
            ExpectSameConversion(StoreFloat, StoreFloatSimd, count, offset, random, byte, "store float");
            ExpectSameConversion(LoadFloatKeys, LoadFloatKeysSimd, count, offset, random, real, "float keys");
        });
    });
}

}  // namespace
}  // namespace tavtest
