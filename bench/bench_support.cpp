// bench_support.cpp - test pictures, OpenCV views, registration, and the run's main()
#include "bench_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include <opencv2/core/utility.hpp>

namespace tavbench {

// The environment is read once, on the first call, and the answer is kept for the rest of the run.
// Because the value sits in a function-local static, static initialisers in other files can call
// this before main() starts, as the region benchmarks do.
int32_t PictureSide()
{
    static const int32_t side = [] {
        const char* value = std::getenv("TAV_BENCH_SIZE");
        const int parsed = value ? std::atoi(value) : 0;
        // Text that is not a number parses as 0 and so takes the default, as does any size outside
        // 16..65535: "256" gives 256, "8" gives 4096.
        return parsed >= 16 && parsed <= 65535 ? parsed : 4096;
    }();
    return side;
}

namespace {

// Bytes of pixel data in one row, without the padding a picture's stride may add. Bilevel packs
// eight pixels to a byte and rounds up, so 17 pixels take 3 bytes. The default covers the types of
// one byte a pixel.
size_t RowBytesOf(int32_t type, int32_t width)
{
    switch (type) {
    case TAV_PIX_BILEVEL: return (static_cast<size_t>(width) + 7) / 8;
    case TAV_PIX_RGB24: return 3 * static_cast<size_t>(width);
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return 2 * static_cast<size_t>(width);
    case TAV_PIX_FLOAT: return 4 * static_cast<size_t>(width);
    default: return static_cast<size_t>(width);
    }
}

// A level 0..255 (with fractions): broad gradients in both directions and fine noise, the kind
// of content a photograph has. Component c is shifted in phase so colours differ.
double Level(int32_t x, int32_t y, int c, double noise)
{
    const double u = x / 640.0 + c * 0.7, v = y / 480.0 - c * 0.4;
    // The smooth part stays within 18..238 (128 plus or minus 70 + 40), which leaves room for the
    // noise, so clamping is rare.
    const double smooth =
        128 + 70 * std::sin(u * 2.1 + v) * std::cos(v * 1.3 - u * 0.5) + 40 * std::sin(u * 0.3 - v * 0.8);
    return std::clamp(smooth + noise, 0.0, 255.0);
}

}  // namespace

Picture::Picture(int32_t pixelType, int32_t width, int32_t height, uint32_t seed)
    : type_(pixelType),
      width_(width),
      height_(height),
      rowBytes_(RowBytesOf(pixelType, width)),
      image_(TavImgCreate(pixelType, width, height))
{
    // There is nothing to measure without the picture, so failure ends the whole process instead
    // of reaching the caller.
    if (image_ == nullptr) {
        std::fprintf(stderr, "bench: cannot create a %dx%d picture\n", width, height);
        std::exit(1);
    }
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 6.0);
    for (int32_t y = 0; y < height; ++y) {
        auto* row = static_cast<uint8_t*>(TavImgPixelRow(image_, y));
        for (int32_t x = 0; x < width; ++x) {
            const double level = Level(x, y, 0, noise(random));
            switch (pixelType) {
            case TAV_PIX_BILEVEL:
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Bits are only
                // set, never cleared, so this relies on the new rows starting at zero.
                if (level > 128) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
                break;
            case TAV_PIX_RGB24:
                row[3 * x] = static_cast<uint8_t>(level);
                row[3 * x + 1] = static_cast<uint8_t>(Level(x, y, 1, noise(random)));
                row[3 * x + 2] = static_cast<uint8_t>(Level(x, y, 2, noise(random)));
                break;
            case TAV_PIX_GRAY12: {
                // Stretches 0..255 to the 12-bit range, so 255 becomes 4095. The value goes in by
                // memcpy because row is a byte pointer.
                const auto v = static_cast<uint16_t>(level * 4095.0 / 255.0);
                std::memcpy(row + 2 * x, &v, 2);
                break;
            }
            case TAV_PIX_GRAY16: {
                // 257 is 65535 / 255, so 255 lands exactly on 65535.
                const auto v = static_cast<uint16_t>(level * 257.0);
                std::memcpy(row + 2 * x, &v, 2);
                break;
            }
            case TAV_PIX_FLOAT: {
                const auto v = static_cast<float>(level);
                std::memcpy(row + 4 * x, &v, 4);
                break;
            }
            default: row[x] = static_cast<uint8_t>(level); break;
            }
        }
    }
    if (pixelType == TAV_PIX_PAL8) {  // a palette of 256 distinct colours along a warm ramp
        uint8_t palette[768];
        for (int i = 0; i < 256; ++i) {
            // The first component is the index itself, which is what keeps the entries distinct:
            // entry 0 is (0, 0, 255) and entry 255 is (255, 191, 128).
            palette[3 * i] = static_cast<uint8_t>(i);
            palette[3 * i + 1] = static_cast<uint8_t>(i * 3 / 4);
            palette[3 * i + 2] = static_cast<uint8_t>(255 - i / 2);
        }
        TavImgAttribute(image_, TAV_ATTR_SET_PALETTE, 0, 0, palette);
    }
    // The copy is packed, with row y at rowBytes_ * y, whatever stride the picture has. It is
    // taken last, once the rows hold their final content.
    original_.resize(bytes());
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(original_.data() + rowBytes_ * y, TavImgPixelRow(image_, y), rowBytes_);
}

Picture::~Picture()
{
    TavImgDestroy(image_);
}

// Goes row by row because the two sides may have different strides. Only pixel bytes come back; a
// palette or a region of interest set since then stays as it is.
void Picture::Restore()
{
    for (int32_t y = 0; y < height_; ++y)
        std::memcpy(TavImgPixelRow(image_, y), original_.data() + rowBytes_ * y, rowBytes_);
}

// The Mat borrows the picture's memory and copies nothing: writes through it change the picture,
// and it must not outlive this object.
cv::Mat Picture::Mat() const
{
    intptr_t stride = 0;
    TavImgAttribute(image_, TAV_ATTR_ROW_STRIDE, 0, 0, &stride);
    int cvType = CV_8UC1;
    if (type_ == TAV_PIX_RGB24) cvType = CV_8UC3;
    if (type_ == TAV_PIX_GRAY12 || type_ == TAV_PIX_GRAY16) cvType = CV_16UC1;
    if (type_ == TAV_PIX_FLOAT) cvType = CV_32FC1;
    return cv::Mat(height_, width_, cvType, TavImgPixelRow(image_, 0), static_cast<size_t>(stride));
}

const char* TypeName(int32_t pixelType)
{
    // Indexed by the TAV_PIX_ value, so the order of the names has to follow those constants.
    static const char* const names[] = {"Bilevel", "Gray8", "Pal8",   "Rgb24",
                                        "Gray12",  "Float", "Gray16", "Type7"};
    return pixelType >= 0 && pixelType < 8 ? names[pixelType] : "Unknown";
}

std::string Name(const std::string& operation, int32_t pixelType, const char* implementation)
{
    return operation + "/" + TypeName(pixelType) + "/" + implementation;
}

// Call it after the timed loop, when the iteration count is final; the pixels are those of one
// iteration.
void CountPixels(benchmark::State& state, int64_t pixels)
{
    state.SetItemsProcessed(state.iterations() * pixels);
}

namespace {

// One picture per pixel type for the whole run (making one takes longer than most benchmarks).
Picture& SharedPicture(int32_t pixelType)
{
    static std::unique_ptr<Picture> pictures[8];
    // The mask keeps the index inside the array; types 0..7 each get their own slot.
    auto& picture = pictures[pixelType & 7];
    if (!picture) picture = std::make_unique<Picture>(pixelType, PictureSide(), PictureSide());
    return *picture;
}

}  // namespace

void Register(const std::string& operation, int32_t pixelType, const char* implementation,
              void (*body)(benchmark::State&, Picture&))
{
    // The lambda captures by value because it runs long after Register has returned. The body must
    // contain the timed loop itself.
    benchmark::RegisterBenchmark(Name(operation, pixelType, implementation).c_str(),
                                 [pixelType, body](benchmark::State& state) {
                                     Picture& picture = SharedPicture(pixelType);
                                     // The picture is shared, so an earlier benchmark may have
                                     // changed it. This runs before the body's loop and is not
                                     // timed.
                                     picture.Restore();
                                     body(state, picture);
                                     CountPixels(state, picture.pixels());
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

// The bandwidth roofline: copying as many bytes as the picture's pixels hold.
void Memcpy(benchmark::State& state, Picture& picture)
{
    // Both buffers are written here, so their pages are in place before timing starts.
    std::vector<uint8_t> source(picture.bytes(), 1), target(picture.bytes());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        // Makes the compiler treat the copied bytes as read; otherwise it could drop the copy.
        benchmark::ClobberMemory();
    }
}

}  // namespace tavbench

int main(int argc, char** argv)
{
    cv::setNumThreads(1);  // every call of the library is single-threaded; so is the comparison
    // Each type needs its own figure because the bytes differ: a row of 4096 pixels is 512 bytes
    // in bilevel and 16384 in float.
    for (int32_t type : {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_PAL8, TAV_PIX_RGB24, TAV_PIX_GRAY12,
                         TAV_PIX_FLOAT, TAV_PIX_GRAY16})
        tavbench::Register("Memcpy", type, "memcpy", tavbench::Memcpy);
    benchmark::AddCustomContext(
        "picture", std::to_string(tavbench::PictureSide()) + " x " + std::to_string(tavbench::PictureSide()));
    // Initialize takes the flags it knows out of argv, so whatever is left for the next check is a
    // mistake.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
