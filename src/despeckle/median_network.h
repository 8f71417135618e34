// median_network.h - comparator networks of the SIMD despeckle selectors: sorting networks for
// the columns of a window, and networks that take the median of a k x k window, or of four
// neighbouring k x k windows at once, from their sorted columns, built at compile time
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tav {

// One comparator: afterwards `low` holds the smaller value of the two and `high` the larger.
struct Comparator {
    uint8_t low, high;
};

// The sorting networks with the fewest comparators known for 3, 5 and 7 values.
inline constexpr Comparator kSort3[] = {{0, 1}, {1, 2}, {0, 1}};
inline constexpr Comparator kSort5[] = {{0, 1}, {3, 4}, {2, 4}, {2, 3}, {1, 4},
                                        {0, 3}, {0, 2}, {1, 3}, {1, 2}};
inline constexpr Comparator kSort7[] = {{0, 6}, {2, 3}, {4, 5}, {0, 2}, {1, 4}, {3, 6}, {0, 1}, {2, 5},
                                        {3, 4}, {1, 2}, {4, 6}, {2, 3}, {4, 5}, {1, 2}, {3, 4}, {5, 6}};

// One step of a median network: wire `out` takes the smaller, or the larger, of wires a and b.
struct MedianStep {
    uint16_t out, a, b;
    bool larger;
};

// A network over the samples of a side x side window given as its sorted columns: wire
// c x side + r is the r-th smallest sample of column c; every step adds the next wire; the
// median ends on wire `median`.
template <size_t kSteps>
struct MedianNetwork {
    int32_t side;
    int32_t wires;
    int32_t median;
    std::array<MedianStep, kSteps> steps;
};

// A network over side + 3 sorted columns that takes the medians of the four side x side windows
// starting at columns 0, 1, 2 and 3: wire c x side + r is the r-th smallest sample of column c;
// every step adds the next wire; the median of the window at column i ends on wire medians[i].
// Neighbouring windows share most of their columns, and the network merges what they share once.
template <size_t kSteps>
struct AdjacentMedianNetwork {
    int32_t side;
    int32_t columns;  // side + 3
    int32_t wires;
    std::array<int32_t, 4> medians;
    std::array<MedianStep, kSteps> steps;
};

namespace median_network_detail {

// The network is made of merges of sorted lists (Batcher's odd-even merge), which need lists
// of a power-of-two length: the padding is a wire that stands above every sample and needs no
// comparator.
constexpr int kAboveAll = -1;

// Room for the merges of windows up to 7 x 7, four at once: at most 10 columns of 7 inputs, the
// longest padded list is 64 wires long, and the networks take fewer than 4,096 steps before the
// unneeded ones are dropped. A network that outgrew them would not compile (a constant
// expression may not index past an array).
constexpr int kMaxInputs = 10 * 7;
constexpr int kMaxList = 64;
constexpr int kMaxSteps = 4096;
constexpr int kMaxWires = kMaxInputs + kMaxSteps;

struct WireList {
    int wire[kMaxList] = {};
    int size = 0;
};

class Builder {
public:
    // The inputs are `columns` sorted columns of `side` samples.
    constexpr explicit Builder(int side, int columns = 0)
        : side_(side), inputs_(side * (columns > 0 ? columns : side)), wires_(inputs_)
    {
    }

    // The sorted column c.
    constexpr WireList Column(int c) const
    {
        WireList list;
        for (int r = 0; r < side_; ++r) list.wire[list.size++] = c * side_ + r;
        return list;
    }

    // The merge of two sorted lists.
    constexpr WireList Merge(WireList a, WireList b)
    {
        const int size = a.size + b.size;
        int length = 1;
        while (length < a.size || length < b.size) length *= 2;
        while (a.size < length) a.wire[a.size++] = kAboveAll;
        while (b.size < length) b.wire[b.size++] = kAboveAll;
        WireList merged = MergeEqual(a, b);
        merged.size = size;  // the padding has sorted to the top
        return merged;
    }

    // The rank-th smallest value (from 0) of the union of two sorted lists: the smallest of
    // max(a_i, b_j) over the pairs of counts i + j = rank + 1 taken from the bottom of each.
    constexpr int Select(const WireList& a, const WireList& b, int rank)
    {
        const int taken = rank + 1;
        int result = kAboveAll;
        for (int i = taken - b.size < 0 ? 0 : taken - b.size; i <= taken && i <= a.size; ++i) {
            const int j = taken - i;
            const int term = i == 0   ? b.wire[j - 1]
                             : j == 0 ? a.wire[i - 1]
                                      : Step(a.wire[i - 1], b.wire[j - 1], true);
            result = result == kAboveAll ? term : Step(result, term, false);
        }
        return result;
    }

    // The steps that compute `outputs`, and only those, with the wires renumbered: each step adds
    // the next wire. `renumbered` receives every wire's new number.
    template <size_t kSteps>
    constexpr int Keep(const int* outputs, int count, std::array<MedianStep, kSteps>& steps,
                       int* renumbered) const
    {
        bool needed[kMaxWires] = {};
        for (int i = 0; i < count; ++i) MarkNeeded(outputs[i], needed);
        for (int w = 0; w < inputs_; ++w) renumbered[w] = w;
        int wires = inputs_;
        size_t kept = 0;
        for (int s = 0; s < count_; ++s) {
            const int wire = inputs_ + s;
            if (!needed[wire]) continue;
            const BuiltStep& built = built_[s];
            steps[kept++] =
                MedianStep{static_cast<uint16_t>(wires), static_cast<uint16_t>(renumbered[built.a]),
                           static_cast<uint16_t>(renumbered[built.b]), built.larger};
            renumbered[wire] = wires++;
        }
        return wires;
    }

    // The network that computes `output`.
    template <size_t kSteps>
    constexpr MedianNetwork<kSteps> Network(int output) const
    {
        MedianNetwork<kSteps> network{side_, 0, 0, {}};
        int renumbered[kMaxWires] = {};
        network.wires = Keep(&output, 1, network.steps, renumbered);
        network.median = renumbered[output];
        return network;
    }

    // The network that computes the four `outputs`.
    template <size_t kSteps>
    constexpr AdjacentMedianNetwork<kSteps> Networks(const int (&outputs)[4]) const
    {
        AdjacentMedianNetwork<kSteps> network{side_, inputs_ / side_, 0, {}, {}};
        int renumbered[kMaxWires] = {};
        network.wires = Keep(outputs, 4, network.steps, renumbered);
        for (int i = 0; i < 4; ++i) network.medians[i] = renumbered[outputs[i]];
        return network;
    }

    // How many steps `outputs` need.
    constexpr int Needed(const int* outputs, int count) const
    {
        bool needed[kMaxWires] = {};
        for (int i = 0; i < count; ++i) MarkNeeded(outputs[i], needed);
        int steps = 0;
        for (int s = 0; s < count_; ++s) steps += needed[inputs_ + s];
        return steps;
    }

private:
    struct BuiltStep {
        int a, b;
        bool larger;
    };

    constexpr int Step(int a, int b, bool larger)
    {
        built_[count_++] = BuiltStep{a, b, larger};
        return wires_++;
    }

    constexpr void Exchange(int& a, int& b)
    {
        if (b == kAboveAll) return;
        if (a == kAboveAll) {
            std::swap(a, b);
            return;
        }
        const int low = Step(a, b, false);
        b = Step(a, b, true);
        a = low;
    }

    // Batcher's odd-even merge: the even and the odd positions are merged apart, then each
    // odd result is exchanged with the even result above it.
    constexpr WireList MergeEqual(const WireList& a, const WireList& b)
    {
        WireList merged;
        if (a.size == 1) {
            merged.wire[0] = a.wire[0];
            merged.wire[1] = b.wire[0];
            merged.size = 2;
            Exchange(merged.wire[0], merged.wire[1]);
            return merged;
        }
        WireList aEven, aOdd, bEven, bOdd;
        for (int i = 0; i < a.size; ++i) {
            WireList& half = i % 2 ? aOdd : aEven;
            half.wire[half.size++] = a.wire[i];
            WireList& other = i % 2 ? bOdd : bEven;
            other.wire[other.size++] = b.wire[i];
        }
        const WireList even = MergeEqual(aEven, bEven);
        WireList odd = MergeEqual(aOdd, bOdd);
        merged.wire[merged.size++] = even.wire[0];
        for (int i = 1; i < even.size; ++i) {
            int low = odd.wire[i - 1], high = even.wire[i];
            Exchange(low, high);
            merged.wire[merged.size++] = low;
            merged.wire[merged.size++] = high;
        }
        merged.wire[merged.size++] = odd.wire[odd.size - 1];
        return merged;
    }

    constexpr void MarkNeeded(int output, bool* needed) const
    {
        needed[output] = true;
        for (int s = count_ - 1; s >= 0; --s) {
            if (!needed[inputs_ + s]) continue;
            needed[built_[s].a] = true;
            needed[built_[s].b] = true;
        }
    }

    int side_;
    int inputs_;
    int wires_;
    int count_ = 0;
    BuiltStep built_[kMaxSteps] = {};
};

// The median of the window: the side - 1 left columns merged (in pairs, then the pairs), and
// the median selected between them and the last column.
constexpr int BuildMedian(Builder& builder, int side)
{
    WireList lists[8];
    int count = 0;
    for (int c = 0; c + 1 < side; c += 2)
        lists[count++] = builder.Merge(builder.Column(c), builder.Column(c + 1));
    while (count > 1) {
        int merged = 0;
        for (int i = 0; i + 1 < count; i += 2) lists[merged++] = builder.Merge(lists[i], lists[i + 1]);
        if (count % 2) lists[merged++] = lists[count - 1];
        count = merged;
    }
    return builder.Select(lists[0], builder.Column(side - 1), side * side / 2);
}

constexpr int MedianSteps(int side)
{
    Builder builder(side);
    const int output = BuildMedian(builder, side);
    return builder.Needed(&output, 1);
}

// The sorted merge of columns from .. from + count - 1, halves merged first.
constexpr WireList MergeColumns(Builder& builder, int from, int count)
{
    if (count == 1) return builder.Column(from);
    const int half = count / 2;
    return builder.Merge(MergeColumns(builder, from, half), MergeColumns(builder, from + half, count - half));
}

// The medians of the four windows at columns 0 to 3 of side + 3 columns (side 5 or 7). All four
// hold columns 3 .. side - 1; the first two also 1 and 2, the last two also side and side + 1;
// each then takes the median with its one remaining column.
constexpr void BuildAdjacentMedians(Builder& builder, int side, int (&outputs)[4])
{
    const int rank = side * side / 2;
    const WireList shared = MergeColumns(builder, 3, side - 3);
    const WireList first = builder.Merge(shared, MergeColumns(builder, 1, 2));
    const WireList last = builder.Merge(shared, MergeColumns(builder, side, 2));
    outputs[0] = builder.Select(first, builder.Column(0), rank);
    outputs[1] = builder.Select(first, builder.Column(side), rank);
    outputs[2] = builder.Select(last, builder.Column(2), rank);
    outputs[3] = builder.Select(last, builder.Column(side + 2), rank);
}

constexpr int AdjacentMedianSteps(int side)
{
    Builder builder(side, side + 3);
    int outputs[4] = {};
    BuildAdjacentMedians(builder, side, outputs);
    return builder.Needed(outputs, 4);
}

template <int kSide>
constexpr auto MakeAdjacentMedianNetwork()
{
    Builder builder(kSide, kSide + 3);
    int outputs[4] = {};
    BuildAdjacentMedians(builder, kSide, outputs);
    return builder.Networks<static_cast<size_t>(AdjacentMedianSteps(kSide))>(outputs);
}

template <int kSide>
constexpr auto MakeMedianNetwork()
{
    Builder builder(kSide);
    const int output = BuildMedian(builder, kSide);
    return builder.Network<static_cast<size_t>(MedianSteps(kSide))>(output);
}

}  // namespace median_network_detail

// The networks of the 5 x 5 and 7 x 7 windows.
template <int kSide>
inline constexpr auto kMedianNetwork = median_network_detail::MakeMedianNetwork<kSide>();

// The networks of four neighbouring 5 x 5 and 7 x 7 windows.
template <int kSide>
inline constexpr auto kAdjacentMedianNetwork = median_network_detail::MakeAdjacentMedianNetwork<kSide>();

}  // namespace tav
