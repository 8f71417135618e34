// png_codecs.cpp - PNG decoding and encoding with libpng (called as the tool calls it) against
// libspng, and the deflate stream alone with zlib against libdeflate, on the same pictures
//
//   png_codecs [--side N] [--repeat R] [--threads N]
//   (default: 5000 x 5000, 25 megapixels; 3 repetitions; the zlib stream cut into one piece a processor)
//
// The pictures are 8-bit grey and colour, broad gradients and fine noise from a fixed seed, as
// the other benchmarks make them, and the same after a 3 x 3 median (what the tool writes after
// a despeckle: smoother, so deflate's levels differ more). Every codec works in memory, row by row where it
// can (the tool decodes into the library's rows and encodes from them), so the file system plays no part.
// Each figure is the median of the repetitions in megabytes of raw pixels per second; sizes are of the PNG
// file or of the zlib stream. Every decoded picture is compared with the original. Prints Markdown tables;
// asserts nothing about speed.
#include <libdeflate.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 1;
    Bytes pixels;  // rows one after the other, no padding

    size_t stride() const { return size_t{width} * channels; }
    unsigned char* row(uint32_t y) { return pixels.data() + y * stride(); }
    const unsigned char* row(uint32_t y) const { return pixels.data() + y * stride(); }
};

// A wave across the whole picture plus Gaussian noise: neither flat (which any codec packs to
// nothing) nor pure noise (which none packs at all).
Picture MakePicture(uint32_t side, int channels, uint32_t seed)
{
    Picture p{side, side, channels, Bytes(size_t{side} * side * channels)};
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 12.0f);
    const float offsets[3] = {0.0f, 20.0f, -20.0f};
    for (uint32_t y = 0; y < side; ++y) {
        unsigned char* out = p.row(y);
        const float wave = std::cos(static_cast<float>(y) / side * 3.0f);
        for (uint32_t x = 0; x < side; ++x) {
            const float base = 128.0f + 90.0f * wave * std::sin(static_cast<float>(x) / side * 5.0f + seed);
            for (int c = 0; c < channels; ++c) {
                const float v = base + offsets[c] + noise(random);
                *out++ = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
    return p;
}

// --- libpng, as the tool uses it: one row at a time, the filter left to libpng ----------------

struct ReadCursor {
    const Bytes* data;
    size_t at;
};

void PngFail(png_structp png, png_const_charp message)
{
    std::fprintf(stderr, "libpng: %s\n", message);
    png_longjmp(png, 1);
}

// libpng reports errors by longjmp: the two functions below keep no C++ object of their own
// alive across setjmp, change no local of their own after it that the error path reads, and
// write only into their caller's. A callback never longjmps from inside a catch handler (that
// would skip the end of the handler and leak the exception): it notes the failure and calls
// png_error after the handler has ended.
bool LibpngEncodeInto(const Picture& p, int level, Bytes& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp s, png_bytep data, size_t length) {
            auto* sink = static_cast<Bytes*>(png_get_io_ptr(s));
            bool stored = true;
            try {
                sink->insert(sink->end(), data, data + length);
            } catch (...) {  // no exception may cross libpng's C frames
                stored = false;
            }
            if (!stored) png_error(s, "out of memory");
        },
        [](png_structp) {});
    png_set_IHDR(png, info, p.width, p.height, 8, p.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    for (uint32_t y = 0; y < p.height; ++y) png_write_row(png, p.row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

Bytes LibpngEncode(const Picture& p, int level)
{
    Bytes out;
    out.reserve(p.pixels.size());  // fewer reallocations while libpng writes
    if (!LibpngEncodeInto(p, level, out)) throw std::runtime_error("libpng: encoding failed");
    return out;
}

bool LibpngDecodeInto(ReadCursor& cursor, Picture& p)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &cursor, [](png_structp s, png_bytep data, size_t length) {
        auto* c = static_cast<ReadCursor*>(png_get_io_ptr(s));
        if (c->at + length > c->data->size()) png_error(s, "read past the end");
        std::memcpy(data, c->data->data() + c->at, length);
        c->at += length;
    });
    png_read_info(png, info);
    p.width = png_get_image_width(png, info);
    p.height = png_get_image_height(png, info);
    p.channels = png_get_channels(png, info);
    bool allocated = true;
    try {
        p.pixels.resize(p.stride() * p.height);
    } catch (...) {  // thrown past this frame, it would leave libpng's structures behind
        allocated = false;
    }
    if (!allocated) png_error(png, "out of memory");
    for (uint32_t y = 0; y < p.height; ++y) png_read_row(png, p.row(y), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

Picture LibpngDecode(const Bytes& file)
{
    ReadCursor cursor{&file, 0};
    Picture p;
    if (!LibpngDecodeInto(cursor, p)) throw std::runtime_error("libpng: decoding failed");
    return p;
}

// --- libspng, row by row too (its progressive mode), with its default filter choice ----------

void SpngCheck(int status, const char* what)
{
    if (status != 0) throw std::runtime_error(std::string("libspng: ") + what + ": " + spng_strerror(status));
}

Bytes SpngEncode(const Picture& p, int level)
{
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) throw std::runtime_error("libspng: no context");
    Bytes out;
    try {
        SpngCheck(spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1), "to buffer");
        SpngCheck(spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level), "level");
        spng_ihdr ihdr{};
        ihdr.width = p.width;
        ihdr.height = p.height;
        ihdr.bit_depth = 8;
        ihdr.color_type = p.channels == 3 ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_GRAYSCALE;
        SpngCheck(spng_set_ihdr(ctx, &ihdr), "header");
        SpngCheck(
            spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
            "start");
        for (uint32_t y = 0; y < p.height; ++y) {
            const int status = spng_encode_row(ctx, p.row(y), p.stride());
            // The last row answers SPNG_EOI: the image is complete.
            if (status != 0 && !(status == SPNG_EOI && y + 1 == p.height)) SpngCheck(status, "row");
        }
        size_t length = 0;
        int error = 0;
        void* buffer = spng_get_png_buffer(ctx, &length, &error);
        SpngCheck(error, "buffer");
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        out.assign(bytes, bytes + length);
        std::free(buffer);  // the buffer is the caller's, from spng's default allocator
    } catch (...) {
        spng_ctx_free(ctx);
        throw;
    }
    spng_ctx_free(ctx);
    return out;
}

Picture SpngDecode(const Bytes& file)
{
    spng_ctx* ctx = spng_ctx_new(0);
    if (ctx == nullptr) throw std::runtime_error("libspng: no context");
    Picture p;
    try {
        SpngCheck(spng_set_png_buffer(ctx, file.data(), file.size()), "buffer");
        spng_ihdr ihdr{};
        SpngCheck(spng_get_ihdr(ctx, &ihdr), "header");
        p.width = ihdr.width;
        p.height = ihdr.height;
        p.channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 1;
        p.pixels.resize(p.stride() * p.height);
        SpngCheck(spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE), "start");
        for (uint32_t y = 0; y < p.height; ++y) {
            const int status = spng_decode_row(ctx, p.row(y), p.stride());
            if (status != 0 && !(status == SPNG_EOI && y + 1 == p.height)) SpngCheck(status, "row");
        }
    } catch (...) {
        spng_ctx_free(ctx);
        throw;
    }
    spng_ctx_free(ctx);
    return p;
}

// --- The deflate stream alone: what libpng's filters made, compressed again ------------------

uint32_t BigEndian(const unsigned char* b)
{
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// The zlib stream of a PNG: its IDAT chunks put together.
Bytes IdatStream(const Bytes& file)
{
    Bytes stream;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = BigEndian(&file[at]);
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
        at += size_t{12} + length;
    }
    return stream;
}

Bytes ZlibInflate(const Bytes& stream, size_t size)
{
    Bytes out(size);
    uLongf length = size;
    if (uncompress(out.data(), &length, stream.data(), stream.size()) != Z_OK || length != size)
        throw std::runtime_error("zlib: inflate failed");
    return out;
}

// As libpng sets zlib up for filtered rows: the default window and memory, Z_FILTERED.
Bytes ZlibDeflate(const Bytes& data, int level)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
        throw std::runtime_error("zlib: init");
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("zlib: deflate failed");
    return out;
}

Bytes LibdeflateDeflate(const Bytes& data, int level)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (c == nullptr) throw std::runtime_error("libdeflate: no compressor");
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    if (out.empty()) throw std::runtime_error("libdeflate: deflate failed");
    return out;
}

Bytes LibdeflateInflate(const Bytes& stream, size_t size)
{
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr) throw std::runtime_error("libdeflate: no decompressor");
    Bytes out(size);
    const libdeflate_result r =
        libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), size, nullptr);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS) throw std::runtime_error("libdeflate: inflate failed");
    return out;
}

// One zlib stream deflated by several threads at once, each a piece of the input primed with
// the 32 KiB before it (pigz's method): every piece but the last ends with a sync flush on a
// byte boundary, so the pieces join into one stream that any inflater reads. libdeflate has no
// flush, so it cannot be cut up this way.
Bytes ZlibDeflateInPieces(const Bytes& data, int level, unsigned pieces)
{
    const size_t n = data.size();
    std::vector<Bytes> out(pieces);
    std::vector<uLong> adlers(pieces);
    std::vector<char> failed(pieces, 0);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < pieces; ++i) {
        threads.emplace_back([&, i] {
            const size_t begin = n * i / pieces, end = n * (i + 1) / pieces;
            const bool last = i + 1 == pieces;
            adlers[i] = adler32(1, data.data() + begin, static_cast<uInt>(end - begin));
            z_stream z{};
            if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
                failed[i] = 1;
                return;
            }
            const size_t dictionary = std::min<size_t>(begin, 32768);
            if (dictionary > 0) deflateSetDictionary(&z, data.data() + begin - dictionary, dictionary);
            Bytes& o = out[i];
            o.resize(deflateBound(&z, end - begin) + 16);  // room for the flush's empty block too
            z.next_in = const_cast<Bytef*>(data.data() + begin);
            z.avail_in = static_cast<uInt>(end - begin);
            z.next_out = o.data();
            z.avail_out = static_cast<uInt>(o.size());
            const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
            if (status != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0 || z.avail_out == 0) failed[i] = 1;
            o.resize(z.total_out);
            deflateEnd(&z);
        });
    }
    for (auto& t : threads) t.join();
    if (std::find(failed.begin(), failed.end(), 1) != failed.end())
        throw std::runtime_error("zlib: a piece failed");
    // The zlib header with the level's flag, the pieces, the Adler-32 of the whole.
    const unsigned flag = (level <= 1 ? 0u : level <= 5 ? 1u : level == 6 ? 2u : 3u) << 6;
    Bytes stream = {0x78, static_cast<unsigned char>(flag + 31 - (0x7800 + flag) % 31)};
    uLong adler = adlers[0];
    for (unsigned i = 0; i < pieces; ++i) {
        stream.insert(stream.end(), out[i].begin(), out[i].end());
        if (i > 0)
            adler = adler32_combine(adler, adlers[i],
                                    static_cast<z_off_t>(n * (i + 1) / pieces - n * i / pieces));
    }
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<unsigned char>(adler >> shift));
    return stream;
}

// The picture after a 3 x 3 median (edges kept): smoother, so deflate finds more to match and its
// levels differ more in speed than on the noisy original.
Picture Median3(const Picture& p)
{
    Picture m = p;
    const int c = p.channels;
    for (uint32_t y = 1; y + 1 < p.height; ++y) {
        for (uint32_t x = 1; x + 1 < p.width; ++x) {
            for (int k = 0; k < c; ++k) {
                unsigned char w[9];
                int i = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) w[i++] = p.row(y + dy)[(x + dx) * c + k];
                std::nth_element(w, w + 4, w + 9);
                m.row(y)[x * c + k] = w[4];
            }
        }
    }
    return m;
}

// --- Timing and the report -------------------------------------------------------------------

int repeat = 3;

// The median time of `repeat` runs of `work`, in seconds.
double Seconds(const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void Row(const char* picture, const std::string& what, double rawBytes, double seconds, size_t size,
         const char* note = "")
{
    std::printf("| %s | %s | %.0f | %.1f | %.2f |%s\n", picture, what.c_str(), rawBytes / 1e6 / seconds,
                size / 1e6, size / rawBytes, note);
}

bool Same(const Picture& a, const Picture& b)
{
    return a.width == b.width && a.height == b.height && a.channels == b.channels && a.pixels == b.pixels;
}

int Run(uint32_t side, unsigned threads)
{
    bool identical = true;
    std::printf(
        "PNG codecs on %u x %u pictures, median of %d runs; MB/s of raw pixels, sizes in MB and "
        "as a share of the raw bytes\n\n",
        side, side, repeat);
    std::printf("libpng %s, libspng %s.%s.%s (deflate by zlib %s), libdeflate %s\n\n", PNG_LIBPNG_VER_STRING,
                std::to_string(SPNG_VERSION_MAJOR).c_str(), std::to_string(SPNG_VERSION_MINOR).c_str(),
                std::to_string(SPNG_VERSION_PATCH).c_str(), zlibVersion(), LIBDEFLATE_VERSION_STRING);
    std::printf("| picture | what | MB/s | MB | of raw |\n|---|---|---:|---:|---:|\n");
    for (int content = 0; content < 4; ++content) {
        const int channels = content % 2 == 0 ? 1 : 3;
        const bool smoothed = content >= 2;
        const std::string label =
            std::string(channels == 1 ? "grey" : "colour") + (smoothed ? ", median 3x3" : "");
        const char* name = label.c_str();
        const Picture original =
            smoothed ? Median3(MakePicture(side, channels, 1)) : MakePicture(side, channels, 1);
        const double raw = static_cast<double>(original.pixels.size());
        for (int level : {1, 6}) {
            Bytes png, spng;
            const double encodePng = Seconds([&] { png = LibpngEncode(original, level); });
            const double encodeSpng = Seconds([&] { spng = SpngEncode(original, level); });
            Picture back;
            const double decodePng = Seconds([&] { back = LibpngDecode(png); });
            identical = identical && Same(back, original);
            const double decodeSpng = Seconds([&] { back = SpngDecode(png); });
            identical = identical && Same(back, original);
            const double decodeSpngOwn = Seconds([&] { back = SpngDecode(spng); });
            identical = identical && Same(back, original) && Same(LibpngDecode(spng), original);
            const std::string l = " level " + std::to_string(level);
            Row(name, "libpng encode" + l, raw, encodePng, png.size());
            Row(name, "libspng encode" + l, raw, encodeSpng, spng.size());
            Row(name, "libpng decode" + l, raw, decodePng, png.size());
            Row(name, "libspng decode" + l + " (libpng's file)", raw, decodeSpng, png.size());
            Row(name, "libspng decode" + l + " (its own file)", raw, decodeSpngOwn, spng.size());

            // The rows exactly as libpng filtered them (a filter byte before each), deflated
            // again by each library: the share of the encoder's time that deflate takes.
            const Bytes stream = IdatStream(png);
            const size_t filteredSize = (original.stride() + 1) * original.height;
            const Bytes filtered = ZlibInflate(stream, filteredSize);
            Bytes z, d;
            const double zDeflate = Seconds([&] { z = ZlibDeflate(filtered, level); });
            const double dDeflate = Seconds([&] { d = LibdeflateDeflate(filtered, level); });
            const double zInflate =
                Seconds([&] { identical = identical && ZlibInflate(z, filteredSize) == filtered; });
            const double dInflate =
                Seconds([&] { identical = identical && LibdeflateInflate(z, filteredSize) == filtered; });
            Row(name, "zlib deflate of the filtered rows" + l, raw, zDeflate, z.size());
            Row(name, "libdeflate deflate of the filtered rows" + l, raw, dDeflate, d.size());
            Row(name, "zlib inflate" + l, raw, zInflate, z.size());
            Row(name, "libdeflate inflate" + l + " (zlib's stream)", raw, dInflate, z.size());
            Bytes pieces;
            const double zPieces = Seconds([&] { pieces = ZlibDeflateInPieces(filtered, level, threads); });
            identical = identical && ZlibInflate(pieces, filteredSize) == filtered;
            Row(name, "zlib deflate in " + std::to_string(threads) + " pieces at once" + l, raw, zPieces,
                pieces.size());
        }
        // libdeflate's levels go to 12; its 9 is often as small as zlib's 9 and much faster.
        const Bytes filtered =
            ZlibInflate(IdatStream(LibpngEncode(original, 6)), (original.stride() + 1) * original.height);
        for (int level : {9, 12}) {
            Bytes d;
            const double dDeflate = Seconds([&] { d = LibdeflateDeflate(filtered, level); });
            Row(name, "libdeflate deflate of the filtered rows level " + std::to_string(level), raw, dDeflate,
                d.size());
        }
    }
    std::printf("\n%s\n", identical ? "Every decoded picture is the original."
                                    : "A DECODED PICTURE DIFFERS FROM THE ORIGINAL.");
    return identical ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    uint32_t side = 5000;
    // The pieces deflated at once: one a processor unless told (taskset does not change what
    // hardware_concurrency says).
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--side" && i + 1 < argc) {
            side = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (option == "--threads" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (option == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: png_codecs [--side N] [--repeat R] [--threads N]\n");
            return 2;
        }
    }
    // zlib's one-call deflate takes at most 4 GiB: the filtered rows of a colour picture must fit.
    if (side < 1 || (uint64_t{side} * 3 + 1) * side > UINT32_MAX) {
        std::fprintf(stderr, "png_codecs: --side from 1 to 37837\n");
        return 2;
    }
    try {
        return Run(side, threads);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "png_codecs: %s\n", e.what());
        return 1;
    }
}
