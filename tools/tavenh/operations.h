// operations.h - the operations the tool offers: one table entry each, with its own options and
// how it calls the library
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "tavenh32.h"

namespace CLI {
class App;
}

namespace tavenh {

// What the tool hands an operation for one file: the image (region of interest already set),
// for merge the source image (its region set by --source-roi; null for the other operations),
// the channel flags of --channels (first, second, third component), the progress record, and
// whether --legacy-precision asks for the 8-bit forms on samples wider than 8 bits.
struct OperationCall {
    TavImage image;
    TavImage source;
    std::array<int32_t, 3> channels;
    const TavProgress* progress;
    bool legacyPrecision = false;
};

// Whether the call runs an operation's full-width form: on 12-bit, 16-bit and float samples,
// unless --legacy-precision asks for the 8-bit form. 8-bit, palette and bilevel images always
// run the 8-bit form, which is what the full-width form gives on them.
bool FullWidth(const OperationCall& call);

// Whether a pixel type's samples are wider than 8 bits (12-bit, 16-bit, float).
bool IsWideSampleType(int32_t pixelType);

// The library's status for one file and, when it failed, what the operation can say of the
// failure beyond the status's words (a block larger than the region), or nothing.
struct CallResult {
    CallResult(int32_t status_) : status(status_) {}  // a status alone says all there is
    int32_t status;
    std::string context;
};

// Calls the library for one file.
using Runner = std::function<CallResult(const OperationCall&)>;

// How far from the pixels it writes an operation reads, which is what a band of rows worked on
// alone needs of the rows around it.
struct Reach {
    enum class Kind {
        Pixel,   // each pixel alone (the point operations, merge)
        Rows,    // `rows` rows above and below each row it writes (the filters, despeckle)
        Blocks,  // blocks of `columns` x `rows` pixels from the region's top left (pixelize)
        Table,   // a table made from the whole image, then each pixel alone (equalize)
    };
    Kind kind = Kind::Pixel;
    uint32_t rows = 0;
    // Rows: the region widened by `rows` is read, the image's outermost rows never written (the
    // 3 x 3 filters); otherwise only the region is read and its outermost `rows` rows are left as
    // they are (despeckle).
    bool widens = false;
    uint32_t columns = 0;  // Blocks: the blocks' width
    // At full width on float samples the call reads the range of the whole picture's values
    // (invert and posterize place their results by it, despeckle's default threshold is a part
    // of it), which a band of rows read alone from a file does not have.
    bool floatRange = false;
};

// What an operation's command sets up: its call, and what the call reads, known once the
// options are parsed.
struct Action {
    Runner run;
    std::function<Reach()> reach;
    // Table only: writes the image's lookup table, which TavLutApply then applies to any part of
    // the image.
    std::function<int32_t(TavImage)> makeTable;
};

struct Operation {
    const char* name;
    const char* summary;   // one line for --help
    const char* required;  // the options it cannot do without, for its usage lines ("--bits N"), or ""
    const char* notes;     // more for its own --help, or ""
    bool takesChannels;    // offers --channels
    bool takesSource;      // merge: a SOURCE file comes before the files it changes
    bool changesPalette;   // on a palette image it changes the palette (the whole picture), not pixels
    // What it does to samples wider than 8 bits: works at their full width always (Full), has a
    // full-width form the tool runs unless --legacy-precision asks for the 8-bit one (Chosen),
    // or works at 8-bit levels in any case (Levels: equalize's 256-level table).
    enum class Width { Full, Chosen, Levels } width;
    // On pictures held as planes (16-bit colour, CMYK): each component as grey (ComponentWise),
    // each channel of colour but not ink (ColourChannels: the library works on colour by its
    // intensity, which planes do not have), or not at all (Refused).
    enum class Planes { ComponentWise, ColourChannels, Refused } planes;
    // Adds the operation's own options to its command and returns what calls the library with
    // their parsed values.
    Action (*setUp)(CLI::App& command);
};

std::span<const Operation> Operations();

}  // namespace tavenh
