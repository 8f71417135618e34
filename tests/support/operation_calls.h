// operation_calls.h - every operation behind one call signature, for the tests and fuzzers that
// run all of them alike (the fault sweep, the bad-arguments table, the operations fuzzer)
#pragma once

#include <cstdint>

#include "tavenh32.h"

namespace tavtest {

enum class Operation {
    Invert,
    Posterize,
    LutApply,
    HistEq,
    Sharpen,
    Blur,
    Filter,
    Despeckle,
    DespeckleFull,
    Pixelize,
    Merge,
    // The full-width forms.
    InvertFull,
    PosterizeFull,
    PixelizeFull,
    FilterFull,
};
// The ten, then the full-width forms (the operations fuzzer's seeds name them by this order).
inline constexpr Operation kOperations[] = {
    Operation::Invert,        Operation::Posterize,    Operation::LutApply,      Operation::HistEq,
    Operation::Sharpen,       Operation::Blur,         Operation::Filter,        Operation::Despeckle,
    Operation::Pixelize,      Operation::Merge,        Operation::DespeckleFull, Operation::InvertFull,
    Operation::PosterizeFull, Operation::PixelizeFull, Operation::FilterFull};

inline const char* OperationName(Operation op)
{
    switch (op) {
    case Operation::Invert: return "Invert";
    case Operation::Posterize: return "Posterize";
    case Operation::LutApply: return "LutApply";
    case Operation::HistEq: return "HistEq";
    case Operation::Sharpen: return "Sharpen";
    case Operation::Blur: return "Blur";
    case Operation::Filter: return "Filter";
    case Operation::Despeckle: return "Despeckle";
    case Operation::DespeckleFull: return "DespeckleFull";
    case Operation::Pixelize: return "Pixelize";
    case Operation::Merge: return "Merge";
    case Operation::InvertFull: return "InvertFull";
    case Operation::PosterizeFull: return "PosterizeFull";
    case Operation::PixelizeFull: return "PixelizeFull";
    case Operation::FilterFull: return "FilterFull";
    }
    return "?";
}

// The numeric arguments in the order the operation takes them, after its image (TavMerge: after
// the destination and the source). Unused slots are ignored; TavDespeckleFull takes its window
// from v[0] and its threshold from `real`.
struct Arguments {
    int32_t v[5];
    double real = 0;
};

// Calls the operation; `source` is used by TavMerge only.
inline int32_t CallOperation(Operation op, TavImage image, TavImage source, const Arguments& args,
                             const TavProgress* progress)
{
    const int32_t* v = args.v;
    switch (op) {
    case Operation::Invert: return TavInvert(image, v[0], v[1], v[2], progress);
    case Operation::Posterize: return TavPosterize(image, v[0], v[1], v[2], v[3], progress);
    case Operation::LutApply: return TavLutApply(image, progress);
    case Operation::HistEq: return TavHistEq(image, v[0]);
    case Operation::Sharpen: return TavSharpen(image, v[0], progress);
    case Operation::Blur: return TavBlur(image, v[0], progress);
    case Operation::Filter: return TavFilter(image, v[0], progress);
    case Operation::Despeckle: return TavDespeckle(image, v[0], v[1], progress);
    case Operation::DespeckleFull: return TavDespeckleFull(image, v[0], args.real, progress);
    case Operation::Pixelize: return TavPixelize(image, v[0], v[1], v[2], v[3], v[4], progress);
    case Operation::Merge: return TavMerge(image, source, v[0], progress);
    case Operation::InvertFull: return TavInvertFull(image, v[0], v[1], v[2], progress);
    case Operation::PosterizeFull: return TavPosterizeFull(image, v[0], v[1], v[2], v[3], progress);
    case Operation::PixelizeFull: return TavPixelizeFull(image, v[0], v[1], v[2], v[3], v[4], progress);
    case Operation::FilterFull: return TavFilterFull(image, v[0], progress);
    }
    return 1;  // not a status: the caller's table has a hole
}

}  // namespace tavtest
