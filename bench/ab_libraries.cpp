// ab_libraries.cpp - two builds of the libraries timed side by side in one process: each build's
// three libraries are loaded into a namespace of their own (dlmopen), and every case alternates
// between them, trial by trial, on pixels made the same way. A change that moves a call by a few
// per cent shows here, where runs of separate processes on a shared machine drift by more.
//
//   tav_ab_libraries DIR_A DIR_B [TRIALS]
//
// DIR_A and DIR_B each hold libtavenh32.so.1, libtavimg32.so.1 and libtavcnv32.so.1. Printed a
// case a line: the median time of a call with each build, B over A, and the first quartiles.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavenh32.h"
#include "tavimg32.h"

namespace {

// The calls a case makes, from one build.
struct Build {
    decltype(&TavImgCreate) create;
    decltype(&TavImgDestroy) destroy;
    decltype(&TavImgPixelRow) pixelRow;
    decltype(&TavImgSetRoi) setRoi;
    decltype(&TavInvert) invert;
    decltype(&TavSharpen) sharpen;
    decltype(&TavDespeckle) despeckle;
    decltype(&TavPixelize) pixelize;
};

template <typename F>
void Find(void* library, const char* name, F& function)
{
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "ab_libraries: %s: %s\n", name, dlerror());
        std::exit(1);
    }
    function = reinterpret_cast<F>(symbol);
}

void* Open(Lmid_t space, const std::string& path)
{
    void* library = dlmopen(space, path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "ab_libraries: %s\n", dlerror());
        std::exit(1);
    }
    return library;
}

// The siblings first, from the same directory, so that the enhancement library's needs are met by
// them rather than by its run path.
Build Load(const std::string& dir)
{
    void* image = Open(LM_ID_NEWLM, dir + "/libtavimg32.so.1");
    Lmid_t space = 0;
    dlinfo(image, RTLD_DI_LMID, &space);
    Open(space, dir + "/libtavcnv32.so.1");
    void* enhancement = Open(space, dir + "/libtavenh32.so.1");
    Build b{};
    Find(image, "TavImgCreate", b.create);
    Find(image, "TavImgDestroy", b.destroy);
    Find(image, "TavImgPixelRow", b.pixelRow);
    Find(image, "TavImgSetRoi", b.setRoi);
    Find(enhancement, "TavInvert", b.invert);
    Find(enhancement, "TavSharpen", b.sharpen);
    Find(enhancement, "TavDespeckle", b.despeckle);
    Find(enhancement, "TavPixelize", b.pixelize);
    return b;
}

enum class Operation { Invert, Sharpen, Despeckle3, Despeckle5, Pixelize8 };

struct Case {
    Operation operation;
    int32_t type;
    int32_t width, height;  // of the region, in the middle of a 4096 x 4096 picture
};

void Call(const Build& b, Operation operation, TavImage image)
{
    switch (operation) {
    case Operation::Invert: b.invert(image, 1, 1, 1, nullptr); break;
    case Operation::Sharpen: b.sharpen(image, 5, nullptr); break;
    case Operation::Despeckle3: b.despeckle(image, 3, 0, nullptr); break;
    case Operation::Despeckle5: b.despeckle(image, 5, 0, nullptr); break;
    case Operation::Pixelize8: b.pixelize(image, 1, 1, 1, 8, 8, nullptr); break;
    }
}

const char* NameOf(Operation operation)
{
    switch (operation) {
    case Operation::Invert: return "invert";
    case Operation::Sharpen: return "sharpen";
    case Operation::Despeckle3: return "despeckle3";
    case Operation::Despeckle5: return "despeckle5";
    case Operation::Pixelize8: return "pixelize8";
    }
    return "?";
}

constexpr int32_t kSide = 4096;

const char* TypeName(int32_t type)
{
    return type == TAV_PIX_GRAY8 ? "grey" : type == TAV_PIX_GRAY16 ? "grey16" : "rgb";
}

// The picture of a case, filled with the same pattern in both builds, its region set.
TavImage MakePicture(const Build& b, const Case& c)
{
    TavImage image = b.create(c.type, kSide, kSide);
    if (image == nullptr) {
        std::fprintf(stderr, "ab_libraries: no %d x %d picture\n", kSide, kSide);
        std::exit(1);
    }
    const int32_t bytes = (c.type == TAV_PIX_RGB24 ? 3 : c.type == TAV_PIX_GRAY16 ? 2 : 1) * kSide;
    for (int32_t y = 0; y < kSide; ++y) {
        auto* row = static_cast<uint8_t*>(b.pixelRow(image, y));
        for (int32_t x = 0; x < bytes; ++x) row[x] = static_cast<uint8_t>(7 * x + 13 * y + ((x * y) >> 5));
    }
    const int32_t left = (kSide - c.width) / 2, top = (kSide - c.height) / 2;
    b.setRoi(image, left, top, left + c.width - 1, top + c.height - 1);
    return image;
}

// Calls a trial makes: about 50 microseconds of work, so that the clock's steps do not count.
int32_t CallsOf(const Case& c)
{
    const int64_t pixels = int64_t{c.width} * c.height;
    const int64_t perCall = c.operation == Operation::Invert ? pixels / 100 + 200 : pixels + 1000;
    return static_cast<int32_t>(std::max<int64_t>(1, 50000 * 100 / perCall));
}

double Median(std::vector<double> v, size_t quarter)
{
    std::sort(v.begin(), v.end());
    return v[v.size() * quarter / 4];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tav_ab_libraries DIR_A DIR_B [TRIALS]\n");
        return 2;
    }
    const Build builds[2] = {Load(argv[1]), Load(argv[2])};
    const int trials = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;

    // Every operation on small regions of grey and colour pictures; the memory-bound inversion on
    // the whole picture too, with 16-bit grey.
    std::vector<Case> cases;
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24})
        for (Operation operation : {Operation::Invert, Operation::Sharpen, Operation::Despeckle3,
                                    Operation::Despeckle5, Operation::Pixelize8})
            for (int32_t side : {16, 24, 32, 256}) cases.push_back({operation, type, side, side});
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_GRAY16, TAV_PIX_RGB24})
        cases.push_back({Operation::Invert, type, kSide, kSide});

    std::printf("%-10s %-6s %11s %12s %12s %7s\n", "operation", "type", "region", "A ns", "B ns", "B / A");
    for (const Case& c : cases) {
        TavImage pictures[2] = {MakePicture(builds[0], c), MakePicture(builds[1], c)};
        const int32_t calls = CallsOf(c);
        std::vector<double> times[2];
        // The builds take turns, the first of a pair alternating, so that neither always runs on
        // the caches the other left.
        for (int t = 0; t < trials; ++t)
            for (int k = 0; k < 2; ++k) {
                const int v = t % 2 ? 1 - k : k;
                const auto start = std::chrono::steady_clock::now();
                for (int32_t i = 0; i < calls; ++i) Call(builds[v], c.operation, pictures[v]);
                const std::chrono::duration<double, std::nano> spent =
                    std::chrono::steady_clock::now() - start;
                times[v].push_back(spent.count() / calls);
            }
        const double a = Median(times[0], 2), b = Median(times[1], 2);
        std::printf("%-10s %-6s %4d x %-4d %12.0f %12.0f %7.3f   (first quartiles %.0f / %.0f)\n",
                    NameOf(c.operation), TypeName(c.type), c.width, c.height, a, b, b / a,
                    Median(times[0], 1), Median(times[1], 1));
        for (int v = 0; v < 2; ++v) builds[v].destroy(pictures[v]);
    }
    return 0;
}
