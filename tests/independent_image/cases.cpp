// cases.cpp - the comparison's calls, the images they start from, and what each operation may ask
// of the image library and must write to it
#include "cases.h"

#include <cstring>
#include <limits>

namespace comparison {
namespace {

// clang-format off
constexpr Variant kVariants[] = {
    // name                  operation       arguments                          region         stop  self
    {"Invert",               Op::Invert,    {1, 1, 1},                          Region::Inner, 0, false},
    {"InvertFirstAndThird",  Op::Invert,    {1, 0, 1},                          Region::Inner, 0, false},
    {"InvertStopped",        Op::Invert,    {1, 1, 1},                          Region::Inner, 5, false},
    {"Posterize3",           Op::Posterize, {1, 1, 1, 3},                       Region::Inner, 0, false},
    {"Posterize1Second",     Op::Posterize, {0, 1, 0, 1},                       Region::Whole, 0, false},
    {"LutApply",             Op::LutApply,  {},                                 Region::Inner, 0, false},
    {"LutApplyWhole",        Op::LutApply,  {},                                 Region::Whole, 0, false},
    {"HistEqAutoLevels",     Op::HistEq,    {TAV_HISTEQ_AUTO_LEVELS},           Region::Inner, 0, false},
    {"HistEqUniform",        Op::HistEq,    {TAV_HISTEQ_UNIFORM},               Region::Inner, 0, false},
    {"HistEqSCurve",         Op::HistEq,    {TAV_HISTEQ_S_CURVE},               Region::Inner, 0, false},
    {"HistEqLogarithmic",    Op::HistEq,    {TAV_HISTEQ_LOGARITHMIC},           Region::Inner, 0, false},
    {"HistEqExponential",    Op::HistEq,    {TAV_HISTEQ_EXPONENTIAL},           Region::Inner, 0, false},
    {"Sharpen0",             Op::Sharpen,   {0},                                Region::Inner, 0, false},
    {"Sharpen7Whole",        Op::Sharpen,   {7},                                Region::Whole, 0, false},
    {"Sharpen10Stopped",     Op::Sharpen,   {10},                               Region::Inner, 4, false},
    {"Blur0Whole",           Op::Blur,      {0},                                Region::Whole, 0, false},
    {"Blur10",               Op::Blur,      {10},                               Region::Inner, 0, false},
    {"Laplace",              Op::Filter,    {TAV_FILTER_LAPLACE},               Region::Inner, 0, false},
    {"Sobel",                Op::Filter,    {TAV_FILTER_SOBEL},                 Region::Whole, 0, false},
    {"EdgeHorz",             Op::Filter,    {TAV_FILTER_EDGE_HORZ},             Region::Inner, 0, false},
    {"EdgeVert",             Op::Filter,    {TAV_FILTER_EDGE_VERT},             Region::Inner, 0, false},
    {"CompassN",             Op::Filter,    {TAV_FILTER_COMPASS_N},             Region::Inner, 0, false},
    {"CompassW",             Op::Filter,    {TAV_FILTER_COMPASS_W},             Region::Whole, 0, false},
    {"CompassNW",            Op::Filter,    {TAV_FILTER_COMPASS_NW},            Region::Inner, 0, false},
    {"Direction",            Op::Filter,    {TAV_FILTER_DIRECTION},             Region::Inner, 0, false},
    {"DiffN",                Op::Filter,    {TAV_FILTER_DIFF_N},                Region::Inner, 0, false},
    {"DiffW",                Op::Filter,    {TAV_FILTER_DIFF_W},                Region::Inner, 0, false},
    {"DiffNW",               Op::Filter,    {TAV_FILTER_DIFF_NW},               Region::Whole, 0, false},
    {"LinesHorz",            Op::Filter,    {TAV_FILTER_LINES_HORZ},            Region::Inner, 0, false},
    {"LinesVert",            Op::Filter,    {TAV_FILTER_LINES_VERT},            Region::Inner, 0, false},
    {"Lines",                Op::Filter,    {TAV_FILTER_LINES},                 Region::Whole, 0, false},
    {"Despeckle3",           Op::Despeckle, {3, 0},                             Region::Inner, 0, false},
    {"Despeckle3Threshold",  Op::Despeckle, {3, 40},                            Region::Whole, 0, false},
    {"Despeckle5",           Op::Despeckle, {5, 20},                            Region::Inner, 0, false},
    {"Despeckle7Whole",      Op::Despeckle, {7, 10},                            Region::Whole, 0, false},
    {"Despeckle5Stopped",    Op::Despeckle, {5, 0},                             Region::Inner, 3, false},
    {"Pixelize3x2",          Op::Pixelize,  {1, 1, 1, 3, 2},                    Region::Inner, 0, false},
    {"Pixelize5x4Second",    Op::Pixelize,  {0, 1, 0, 5, 4},                    Region::Whole, 0, false},
    {"Pixelize1x1",          Op::Pixelize,  {1, 1, 1, 1, 1},                    Region::Inner, 0, false},
    {"Pixelize4x3Stopped",   Op::Pixelize,  {1, 1, 1, 4, 3},                    Region::Inner, 4, false},
    {"MergeCopy",            Op::Merge,     {TAV_MERGE_COPY},                   Region::Inner, 0, false},
    {"MergeAnd",             Op::Merge,     {TAV_MERGE_AND},                    Region::Inner, 0, false},
    {"MergeOr",              Op::Merge,     {TAV_MERGE_OR},                     Region::Whole, 0, false},
    {"MergeNand",            Op::Merge,     {TAV_MERGE_NAND},                   Region::Inner, 0, false},
    {"MergeNor",             Op::Merge,     {TAV_MERGE_NOR},                    Region::Inner, 0, false},
    {"MergeNorWithItself",   Op::Merge,     {TAV_MERGE_NOR},                    Region::Inner, 0, true},
    {"MergeCopyStopped",     Op::Merge,     {TAV_MERGE_COPY},                   Region::Inner, 6, false},
};
// clang-format on

// The inner regions: destination and merge source at different bit positions in their bytes.
struct Box {
    // Both ends are inclusive: the whole image is 0..kWidth - 1 by 0..kHeight - 1, and a box spans
    // right - left + 1 columns.
    int32_t left, top, right, bottom;
};
// 26 x 17 pixels. In a bilevel row, column 5 is the sixth bit of byte 0 and column 30 the seventh
// bit of byte 3, so neither edge lies on a byte boundary.
constexpr Box kInner{5, 3, 30, 19};
// 32 x 18 pixels beginning at the third bit of byte 0, so a merge has to shift bilevel source bits
// by three places, and the two regions differ in size as well.
constexpr Box kSourceInner{2, 4, 33, 21};
constexpr Box kWhole{0, 0, kWidth - 1, kHeight - 1};

// Depends on nothing but its arguments, so the recording run and the comparing run start from
// identical images. The salt separates the uses: 0, 1 and 2 for levels, 3 for lookup tables, 5 for
// the palette, 7 for low bits and fractions. Changing a constant or a salt changes the images, and
// results recorded earlier no longer match.
uint32_t Hash(uint32_t seed, int32_t x, int32_t y, uint32_t salt)
{
    // The coordinates become unsigned before the multiplication, because the products pass 32 bits
    // and have to wrap; in signed arithmetic that would be undefined.
    uint32_t h =
        seed ^ (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u) ^ salt;
    // The shifts carry high bits down into the low ones, which matters because the callers use
    // remainders and low bits of the result.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// A level 0..255 with smooth parts, edges and isolated specks.
uint32_t Level(uint32_t seed, int32_t x, int32_t y, uint32_t salt)
{
    const uint32_t h = Hash(seed, x, y, salt);
    // About one pixel in 47 becomes a speck, some 18 of the 851 pixels. 47 is odd, so whether h is
    // even still varies among the multiples of 47 and both black and white specks can occur.
    if (h % 47 == 0) return h % 2 == 0 ? 0 : 255;  // a speck
    // The step lies at column 18. In row 0 the base goes from 91 at column 17 to 200 at column 18;
    // in row 22 it goes from 157 to 156, so the edge fades towards the bottom.
    const uint32_t base =
        x < kWidth / 2 ? 40 + 3 * static_cast<uint32_t>(x + y) : 200 - 2 * static_cast<uint32_t>(y);
    // The noise adds 0..22. The base lies in 40..157 on the left and 156..200 on the right, so the
    // sum ends at 222 and the mask cuts nothing off with the present image size.
    return (base + h % 23) & 0xFFu;
}

// x counts pixels, not bytes. The copy needs no alignment of the row and stores the value in the
// machine's own byte order.
void StoreWord(uint8_t* row, int32_t x, uint16_t value)
{
    std::memcpy(row + 2 * x, &value, sizeof value);
}

// Like StoreWord, with four bytes to a pixel; the bits of a NaN are copied as they are.
void StoreFloat(uint8_t* row, int32_t x, float value)
{
    std::memcpy(row + 4 * x, &value, sizeof value);
}

// Writes through the row pointers of the image library, one pixel at a time in the layout of the
// given type. The type has to be the one the image was made with, since the row length follows
// from it.
bool FillPixels(TavImage image, int32_t type, uint32_t seed)
{
    for (int32_t y = 0; y < kHeight; ++y) {
        auto* row = static_cast<uint8_t*>(TavImgPixelRow(image, y));
        // Rows before this one are already filled; the caller gives the image up as a whole.
        if (row == nullptr) return false;
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t level = Level(seed, x, y, 0);
            const uint32_t h = Hash(seed, x, y, 7);
            switch (type) {
            case TAV_PIX_BILEVEL:
                // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
                // Bits are set and not cleared, so the rows have to be zero beforehand.
                if (level >= 128) row[x / 8] = static_cast<uint8_t>(row[x / 8] | 0x80u >> (x % 8));
                break;
            case TAV_PIX_RGB24:
                // The three channels share the same base but have their own salts, so noise and
                // specks fall differently in each and a mix-up of channels shows in the result.
                row[3 * x] = static_cast<uint8_t>(level);
                row[3 * x + 1] = static_cast<uint8_t>(Level(seed, x, y, 1));
                row[3 * x + 2] = static_cast<uint8_t>(Level(seed, x, y, 2));
                break;
            // The level fills the upper eight of the twelve bits and the hash the lower four, so a
            // level of 255 gives 4080..4095 and the value stays below 4096.
            case TAV_PIX_GRAY12: StoreWord(row, x, static_cast<uint16_t>(level << 4 | (h & 0xFu))); break;
            // The low byte comes from the hash, so an operation that drops it gives a different
            // result from one that keeps all sixteen bits.
            case TAV_PIX_GRAY16: StoreWord(row, x, static_cast<uint16_t>(level << 8 | (h & 0xFFu))); break;
            // Level 0 gives values from -30 and level 255 values up to about 289.75, so both ends
            // of 0..255 are passed.
            case TAV_PIX_FLOAT: {
                // Negative values, values past 255, fractions, and now and then NaN.
                float v = static_cast<float>(level) * 1.25f - 30.0f + static_cast<float>(h % 1000) / 997.0f;
                // About one pixel in 131. The results are compared as bytes, so a NaN matches
                // another one with the same bits, although as numbers the two would be unequal.
                if (h % 131 == 0) v = std::numeric_limits<float>::quiet_NaN();
                StoreFloat(row, x, v);
                break;
            }
            default: row[x] = static_cast<uint8_t>(level); break;  // grey 8, palette, TAV_PIX_TYPE7
            }
        }
    }
    return true;
}

// Sets the table count, then fills each record, then picks the current table. The count comes
// first so that records 0..2 are there to be asked for, and table 1 exists before it is made
// current.
bool SetUpTables(TavImage image, uint32_t seed)
{
    if (TavImgAttribute(image, TAV_ATTR_SET_LUT_COUNT, kLookupTables, 0, nullptr) != TAV_OK) return false;
    for (uint16_t t = 0; t < kLookupTables; ++t) {
        // The library hands back a pointer to the record, and the values below are written
        // straight through it.
        TavLutRecord* record = nullptr;
        if (TavImgAttribute(image, TAV_ATTR_LUT_RECORD, t, 0, &record) != TAV_OK || record == nullptr)
            return false;
        // Brightness and contrast come out as 44 and 38 for table 0, 51 and 47 for table 1, 58 and
        // 56 for table 2, so using the wrong table changes the result.
        record->brightness = static_cast<int16_t>(44 + 7 * t);
        record->contrast = static_cast<int16_t>(38 + 9 * t);
        // The remainder 0..32 less 16 gives differences of -16..16. The table number goes in as y,
        // which gives each table its own row of differences.
        for (int32_t j = 0; j < 256; ++j)
            record->differences[j] =
                static_cast<int16_t>(static_cast<int32_t>(Hash(seed, j, t, 3) % 33) - 16);
    }
    return TavImgAttribute(image, TAV_ATTR_SET_LUT_INDEX, kCurrentTable, 0, nullptr) == TAV_OK;
}

}  // namespace

// Crosses each variant with each pixel type, as in "Blur10_gray8". The name serves as test name
// and as file name, so variant names have to be unique and hold only letters, digits and
// underscores, as GoogleTest demands.
std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    // Each case keeps a pointer into kVariants, which lives as long as the program, so cases can
    // be copied freely. The inner loop needs pixel type ids without gaps from TAV_PIX_BILEVEL to
    // TAV_PIX_TYPE7.
    for (const Variant& v : kVariants)
        for (int32_t type = TAV_PIX_BILEVEL; type <= TAV_PIX_TYPE7; ++type)
            cases.push_back(Case{&v, type, std::string(v.name) + "_" + PixelTypeName(type)});
    return cases;
}

const char* PixelTypeName(int32_t pixelType)
{
    // Indexed by the pixel type id, so the names have to stay in the order of the ids. They become
    // part of the file names, and renaming one makes earlier recordings unfindable.
    static const char* const names[] = {"bilevel", "gray8", "pal8",   "rgb24",
                                        "gray12",  "float", "gray16", "type7"};
    return pixelType >= 0 && pixelType < 8 ? names[pixelType] : "unknown";
}

bool SetUpImage(TavImage image, int32_t pixelType, uint32_t seed, bool isSource, Region region)
{
    // Each byte is hashed by itself, so the three components of an entry generally differ.
    uint8_t palette[768];
    for (int32_t i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(Hash(seed, i, 0, 5));
    // With Region::Whole the source gets the same box as the destination; the inner regions alone
    // are displaced against each other.
    const Box box = region == Region::Whole ? kWhole : isSource ? kSourceInner : kInner;
    // The steps run from left to right and stop at the first that fails, so after false the image
    // is only partly set up.
    return FillPixels(image, pixelType, seed) &&
           TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette) == TAV_OK &&
           SetUpTables(image, seed) &&
           TavImgSetRoi(image, box.left, box.top, box.right, box.bottom) == TAV_OK;
}

int32_t CallOperation(const Case& c, TavImage image, TavImage source, const TavProgress* progress)
{
    // A variant that lists fewer than five arguments has zeros in the rest: {7} is stored as 7, 0,
    // 0, 0, 0.
    const int32_t* p = c.variant->arguments;
    switch (c.variant->op) {
    case Op::Invert: return TavInvert(image, p[0], p[1], p[2], progress);
    case Op::Posterize: return TavPosterize(image, p[0], p[1], p[2], p[3], progress);
    case Op::LutApply: return TavLutApply(image, progress);
    // Takes no progress record, so these cases log no progress events.
    case Op::HistEq: return TavHistEq(image, p[0]);
    case Op::Sharpen: return TavSharpen(image, p[0], progress);
    case Op::Blur: return TavBlur(image, p[0], progress);
    case Op::Filter: return TavFilter(image, p[0], progress);
    case Op::Despeckle: return TavDespeckle(image, p[0], p[1], progress);
    case Op::Pixelize: return TavPixelize(image, p[0], p[1], p[2], p[3], p[4], progress);
    // The source counts for a merge alone, and a merge with itself passes the destination twice
    // and leaves the separate source image out.
    case Op::Merge: return TavMerge(image, c.variant->sourceIsDest ? image : source, p[0], progress);
    }
    // Reached only with a value outside the enumeration, as each operation returns above.
    return TAV_ERR_BAD_PARAM;
}

const std::set<int32_t>& AllowedAttributes(Op op)
{
    // What each operation's definition reads and writes; every operation may also hold the
    // region of its images while it runs.
    static const std::set<int32_t> kInvert{
        TAV_ATTR_PIXEL_TYPE,  TAV_ATTR_ROI_SIZE,        TAV_ATTR_ROI_RECT,       TAV_ATTR_GET_PALETTE,
        TAV_ATTR_SET_PALETTE, TAV_ATTR_MAPPING_CHANGED, TAV_ATTR_PIXELS_CHANGED, TAV_ATTR_HOLD_REGION};
    // Has no TAV_ATTR_MAPPING_CHANGED, unlike inverting: ExpectedWrites expects no notice after a
    // posterized palette either.
    static const std::set<int32_t> kPosterize{
        TAV_ATTR_PIXEL_TYPE,  TAV_ATTR_ROI_SIZE,       TAV_ATTR_ROI_RECT,   TAV_ATTR_GET_PALETTE,
        TAV_ATTR_SET_PALETTE, TAV_ATTR_PIXELS_CHANGED, TAV_ATTR_HOLD_REGION};
    // Has to contain each id that ExpectedWrites lists for this operation, or the same write would
    // be demanded by one check and reported by the other.
    static const std::set<int32_t> kLutApply{
        TAV_ATTR_PIXEL_TYPE,     TAV_ATTR_ROI_SIZE,    TAV_ATTR_ROI_RECT,   TAV_ATTR_FLOAT_RANGE,
        TAV_ATTR_GET_PALETTE,    TAV_ATTR_SET_PALETTE, TAV_ATTR_LUT_TABLES, TAV_ATTR_DATA_STATE,
        TAV_ATTR_MODIFIED,       TAV_ATTR_LUT_COUNT,   TAV_ATTR_LUT_RESET,  TAV_ATTR_MAPPING_CHANGED,
        TAV_ATTR_PIXELS_CHANGED, TAV_ATTR_HOLD_REGION};
    // Asks for the image size and not for the region, and may not announce changed pixels: the
    // result goes into the lookup table.
    static const std::set<int32_t> kHistEq{TAV_ATTR_PIXEL_TYPE,      TAV_ATTR_IMAGE_SIZE, TAV_ATTR_HISTOGRAM,
                                           TAV_ATTR_LUT_INDEX,       TAV_ATTR_LUT_RECORD, TAV_ATTR_LUT_RESET,
                                           TAV_ATTR_MAPPING_CHANGED, TAV_ATTR_HOLD_REGION};
    static const std::set<int32_t> kFilters{TAV_ATTR_PIXEL_TYPE, TAV_ATTR_FLOAT_RANGE, TAV_ATTR_IMAGE_RECT,
                                            TAV_ATTR_ROI_RECT,   TAV_ATTR_ROW_BYTES,   TAV_ATTR_MODIFIED,
                                            TAV_ATTR_HOLD_REGION};
    static const std::set<int32_t> kDespeckle{TAV_ATTR_PIXEL_TYPE, TAV_ATTR_ROI_SIZE, TAV_ATTR_ROI_RECT,
                                              TAV_ATTR_WORK_ROW_BYTES, TAV_ATTR_HOLD_REGION};
    // The palette may be read but not written back.
    static const std::set<int32_t> kPixelize{TAV_ATTR_PIXEL_TYPE,     TAV_ATTR_ROI_SIZE,
                                             TAV_ATTR_ROI_RECT,       TAV_ATTR_GET_PALETTE,
                                             TAV_ATTR_PIXELS_CHANGED, TAV_ATTR_HOLD_REGION};
    // Holds no id that writes, in keeping with the empty list ExpectedWrites gives for a merge.
    static const std::set<int32_t> kMerge{TAV_ATTR_PIXEL_TYPE, TAV_ATTR_ROI_SIZE, TAV_ATTR_ROI_RECT,
                                          TAV_ATTR_HOLD_REGION};
    switch (op) {
    case Op::Invert: return kInvert;
    case Op::Posterize: return kPosterize;
    case Op::LutApply: return kLutApply;
    case Op::HistEq: return kHistEq;
    case Op::Sharpen:
    case Op::Blur:
    case Op::Filter: return kFilters;
    case Op::Despeckle: return kDespeckle;
    case Op::Pixelize: return kPixelize;
    case Op::Merge: break;
    }
    return kMerge;
}

std::vector<std::pair<int32_t, int32_t>> ExpectedWrites(const Case& c, int32_t status)
{
    const int32_t type = c.pixelType;
    // Only these three count as refusals. With any other status, a stopped call's included, the
    // operation still owes its full list of writes.
    const bool refused =
        status == TAV_ERR_BAD_TYPE || status == TAV_ERR_BAD_PARAM || status == TAV_ERR_BAD_IMAGE;
    switch (c.variant->op) {
    case Op::Invert:
        if (refused) return {};
        // For a palette image the colours are changed and the pixel indices stay, so the mapping
        // notice takes the place of the pixel notice.
        if (type == TAV_PIX_PAL8) return {{TAV_ATTR_SET_PALETTE, 0}, {TAV_ATTR_MAPPING_CHANGED, 0}};
        return {{TAV_ATTR_PIXELS_CHANGED, 1}};
    case Op::Posterize:
        // With 8 bits, and for bilevel images, nothing is written; palettes get no notice.
        if (refused || c.variant->arguments[3] == 8 || type == TAV_PIX_BILEVEL) return {};
        if (type == TAV_PIX_PAL8) return {{TAV_ATTR_SET_PALETTE, 0}};
        return {{TAV_ATTR_PIXELS_CHANGED, 1}};
    // The order is part of the expectation. A palette image owes seven writes: the palette, the
    // modified mark, resets of tables 0, 1 and 2, then the mapping and pixel notices.
    case Op::LutApply: {
        if (refused) return {};
        std::vector<std::pair<int32_t, int32_t>> writes;
        if (type == TAV_PIX_PAL8)
            writes.emplace_back(TAV_ATTR_SET_PALETTE, 0);
        else
            writes.emplace_back(TAV_ATTR_DATA_STATE, 2);
        writes.emplace_back(TAV_ATTR_MODIFIED, 1);
        // All the tables are reset here, not just the current one as after histogram equalization.
        for (int32_t t = 0; t < kLookupTables; ++t) writes.emplace_back(TAV_ATTR_LUT_RESET, t);
        writes.emplace_back(TAV_ATTR_MAPPING_CHANGED, 0);
        writes.emplace_back(TAV_ATTR_PIXELS_CHANGED, 1);
        return writes;
    }
    case Op::HistEq:
        if (refused) return {};
        return {{TAV_ATTR_LUT_RESET, kCurrentTable}, {TAV_ATTR_MAPPING_CHANGED, 0}};
    // The status is left out of account, so a refused pixel type still owes the notice. This holds
    // as long as each Pixelize variant has a block size the operation accepts.
    case Op::Pixelize:
        // Announced once the block size is accepted, before the pixel type is looked at.
        return {{TAV_ATTR_PIXELS_CHANGED, 1}};
    // An empty list is a check too: any write these make to the destination is reported.
    case Op::Sharpen:
    case Op::Blur:
    case Op::Filter:
    case Op::Despeckle:
    case Op::Merge: break;
    }
    return {};
}

int32_t PaletteReadArgument(Op op)
{
    // Applying the table has to start from the mapped colours, because it stores them as the new
    // palette and resets the tables afterwards.
    return op == Op::LutApply ? 1 : 0;
}

}  // namespace comparison
