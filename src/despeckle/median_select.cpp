// median_select.cpp - the despeckle selectors: a merge of sorted columns for 3 x 3 windows, a
// sliding histogram for larger ones
#include "median_select.h"

#include <cstdlib>
#include <utility>

namespace tav {
namespace {

// The replacement rule: a sample further than the threshold from its median takes the median.
inline void ReplaceSpeck(uint8_t& sample, int32_t median, int32_t threshold)
{
    if (std::abs(int32_t{sample} - median) > threshold) sample = static_cast<uint8_t>(median);
}

// Three samples of one column, largest first. The fourth entry sits below every sample, so a
// column that has given all three values never wins the merge again.
struct SortedColumn {
    int32_t value[4];
};

void SortColumn(SortedColumn& column, int32_t a, int32_t b, int32_t c)
{
    if (a < b) std::swap(a, b);
    if (b < c) std::swap(b, c);
    if (a < b) std::swap(a, b);
    column = SortedColumn{{a, b, c, -1}};
}

// The fifth largest of the nine samples: five values taken from the large ends of the columns.
// On equal heads the right column goes first, then the centre one; the value is the same.
int32_t MedianOfColumns(const SortedColumn& left, const SortedColumn& centre, const SortedColumn& right)
{
    const int32_t* l = left.value;
    const int32_t* c = centre.value;
    const int32_t* r = right.value;
    int32_t taken = 0;
    for (int k = 0; k < 5; ++k) {
        if (*r >= *c && *r >= *l)
            taken = *r++;
        else if (*c >= *l)
            taken = *c++;
        else
            taken = *l++;
    }
    return taken;
}

}  // namespace

void MedianSelect3x3(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
    if (window.lastCol < window.firstCol) return;
    const int32_t offset = plane * window.planeStride;
    const auto threshold = static_cast<int32_t>(params.threshold);
    const uint8_t* top = window.rows[0] + offset;
    const uint8_t* middle = window.rows[1] + offset;
    const uint8_t* bottom = window.rows[2] + offset;
    uint8_t* out = window.rows[3] + offset;

    // Each column is sorted once; the three sorted columns then shift left by exchanging roles.
    SortedColumn columns[3];
    SortedColumn* left = &columns[0];
    SortedColumn* centre = &columns[1];
    SortedColumn* right = &columns[2];
    int32_t x = window.firstCol;
    SortColumn(*left, top[x - 1], middle[x - 1], bottom[x - 1]);
    SortColumn(*centre, top[x], middle[x], bottom[x]);
    for (; x <= window.lastCol; ++x) {
        SortColumn(*right, top[x + 1], middle[x + 1], bottom[x + 1]);
        ReplaceSpeck(out[x], MedianOfColumns(*left, *centre, *right), threshold);
        SortedColumn* oldLeft = left;
        left = centre;
        centre = right;
        right = oldLeft;
    }
}

void MedianSelectHistogram(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
    if (window.lastCol < window.firstCol) return;
    const int32_t offset = plane * window.planeStride;
    const auto threshold = static_cast<int32_t>(params.threshold);
    const int32_t cols = window.kernelCols;
    const int32_t rows = window.kernelRows;
    // The median is the target-th smallest sample, counted from 1.
    const int32_t target = (cols * rows + 1) / 2;

    // Counts of at most 255 samples fit a byte.
    uint8_t counts[256] = {};
    const uint8_t* cursor[8];
    for (int32_t r = 0; r < rows; ++r) {
        cursor[r] = window.rows[r] + offset;
        for (int32_t c = 0; c < cols; ++c) ++counts[cursor[r][c]];
    }
    uint8_t* out = window.rows[rows] + offset;
    for (int32_t x = window.firstCol; x <= window.lastCol; ++x) {
        int32_t median = 0;
        for (int32_t remaining = target - counts[0]; remaining > 0; remaining -= counts[median]) ++median;
        ReplaceSpeck(out[x], median, threshold);
        for (int32_t r = 0; r < rows; ++r) {
            --counts[cursor[r][0]];
            ++counts[cursor[r][cols]];
            ++cursor[r];
        }
    }
}

}  // namespace tav
