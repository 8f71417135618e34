// png_file.cpp - PNG files through libpng: grey (1, 8, 16 bits), palette (1 to 8 bits), RGB
// (8 bits), each with its alpha channel or tRNS transparency, interlaced or not; the colour
// chunks (iCCP, sRGB, gAMA, cHRM, sBIT) and pHYs kept
#include "png_file.h"

#include <png.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "exif.h"
#include "pixel_rows.h"
#include "stdio_file.h"
#include "stop.h"

namespace tavenh {
namespace {

// libpng reports failures by a long jump. Everything it may jump out of happens in the small
// functions below, whose frames hold no object with a destructor; they return false after a jump.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    bool writing = false;
    char error[256] = "";
    int savedErrno = 0;  // errno when the error was raised, for write failures
    // While the rows are decoded a warning (libpng's benign errors among them) means damaged
    // pixel data: the first is kept, and the file refused.
    bool collectWarnings = false;
    char warning[256] = "";
    bool stopped = false;  // a stop was requested between two rows
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->savedErrno = errno;
    if (state->error[0] == '\0') std::snprintf(state->error, sizeof state->error, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    if (state->collectWarnings && state->warning[0] == '\0')
        std::snprintf(state->warning, sizeof state->warning, "%s", message);
}

// Frees libpng's structures on every path.
struct PngGuard {
    PngState& state;
    ~PngGuard()
    {
        if (state.writing) {
            if (state.endInfo != nullptr) png_destroy_info_struct(state.png, &state.endInfo);
            png_destroy_write_struct(&state.png, &state.info);
        } else
            png_destroy_read_struct(&state.png, &state.info, &state.endInfo);
    }
};

// What the file's header and chunks before the pixel data say; pointers are libpng's, valid
// while the read structure lives.
struct Header {
    png_uint_32 width, height;
    int depth, colourType, interlace;
    png_colorp palette;
    int paletteSize;
    png_bytep paletteAlpha;
    int transparentCount;
    png_color_16p transparentColour;
    bool hasTransparency;
    png_uint_32 physX, physY;
    int physUnit;
    bool hasPhys;
    png_charp iccName;
    png_bytep iccData;
    png_uint_32 iccLength;
    bool hasIcc;
    int srgbIntent;
    bool hasSrgb;
    png_fixed_point gamma;
    bool hasGamma;
    png_fixed_point chromaticities[8];
    bool hasChromaticities;
    png_color_8p significantBits;
    bool hasSignificantBits;
    bool keyToAlpha;  // a grey or RGB image's tRNS colour key, read as an alpha channel
};

bool ReadHeader(PngState& state, std::FILE* file, Header& h)
{
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_set_benign_errors(state.png, 1);
    png_set_keep_unknown_chunks(state.png, PNG_HANDLE_CHUNK_IF_SAFE, nullptr, 0);
    png_init_io(state.png, file);
    png_read_info(state.png, state.info);
    png_structp png = state.png;
    png_infop info = state.info;
    png_get_IHDR(png, info, &h.width, &h.height, &h.depth, &h.colourType, &h.interlace, nullptr, nullptr);
    h.paletteSize = 0;
    if (png_get_PLTE(png, info, &h.palette, &h.paletteSize) == 0) h.paletteSize = 0;
    h.hasTransparency =
        png_get_tRNS(png, info, &h.paletteAlpha, &h.transparentCount, &h.transparentColour) & PNG_INFO_tRNS;
    h.hasPhys = png_get_pHYs(png, info, &h.physX, &h.physY, &h.physUnit) & PNG_INFO_pHYs;
    int compression = 0;
    h.hasIcc = png_get_iCCP(png, info, &h.iccName, &compression, &h.iccData, &h.iccLength) & PNG_INFO_iCCP;
    h.hasSrgb = png_get_sRGB(png, info, &h.srgbIntent) & PNG_INFO_sRGB;
    h.hasGamma = png_get_gAMA_fixed(png, info, &h.gamma) & PNG_INFO_gAMA;
    png_fixed_point* c = h.chromaticities;
    h.hasChromaticities =
        png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) & PNG_INFO_cHRM;
    h.hasSignificantBits = png_get_sBIT(png, info, &h.significantBits) & PNG_INFO_sBIT;
    h.keyToAlpha = h.hasTransparency && h.transparentColour != nullptr &&
                   (h.colourType == PNG_COLOR_TYPE_GRAY || h.colourType == PNG_COLOR_TYPE_RGB);
    return true;
}

// Sets the transforms: native 16-bit order, one byte per palette index, interlace passes.
bool SetTransforms(PngState& state, const Header& h, size_t& rowBytes, int& passes)
{
    if (setjmp(png_jmpbuf(state.png))) return false;
    if (h.depth == 16 && std::endian::native == std::endian::little) png_set_swap(state.png);
    if (h.colourType == PNG_COLOR_TYPE_PALETTE && h.depth < 8) png_set_packing(state.png);
    // The colour key becomes alpha (and 1-bit grey 8-bit grey, 0 and 255, to carry it).
    if (h.keyToAlpha) png_set_tRNS_to_alpha(state.png);
    passes = h.interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(state.png) : 1;
    png_read_update_info(state.png, state.info);
    rowBytes = png_get_rowbytes(state.png, state.info);
    return true;
}

struct Mapping {
    int32_t pixelType;
    SampleLayout samples;
    Components components = Components::Native;  // Rgb: 16-bit colour in three 16-bit planes
};

// Where the rows go: a file row is the image's row itself, unless alpha samples sit between the
// colour samples; then it passes through `line` and is split into the image row and the alpha row.
struct RowTarget {
    Picture* picture;
    SampleLayout samples;
    png_bytep line;  // rowBytes, for pictures with alpha
    int passes;
};

// Rows [top, bottom) of every interlace pass into the picture (an interlaced file is read whole).
// An interlaced pass fills in some pixels of a row and keeps the others: with alpha, the row is
// put together again from the image and alpha rows first.
bool ReadRowRange(PngState& state, const RowTarget& target, uint32_t top, uint32_t bottom)
{
    if (setjmp(png_jmpbuf(state.png))) return false;
    Picture& picture = *target.picture;
    const bool alpha = target.samples.alpha;
    const bool planar = picture.components != Components::Native;
    for (int pass = 0; pass < target.passes; ++pass) {
        for (uint32_t y = top; y < bottom; ++y) {
            if (StopRequestedWhile(Phase::Reading, static_cast<uint64_t>(pass) * picture.height + y,
                                   uint64_t{picture.height} * static_cast<uint64_t>(target.passes))) {
                state.stopped = true;
                return false;
            }
            if (planar) {
                uint8_t* alphaRow = alpha ? AlphaRow(picture, y) : nullptr;
                if (target.passes > 1) JoinFromPlanes(target.line, picture, y, alphaRow);
                png_read_row(state.png, target.line, nullptr);
                SplitToPlanes(target.line, picture, y, 0, picture.width, alphaRow);
                continue;
            }
            if (!alpha) {
                png_read_row(state.png, PixelRow(picture, y), nullptr);
                continue;
            }
            if (target.passes > 1)
                JoinSamples(target.line, PixelRow(picture, y), AlphaRow(picture, y), picture.width,
                            target.samples);
            png_read_row(state.png, target.line, nullptr);
            SplitSamples(target.line, PixelRow(picture, y), AlphaRow(picture, y), picture.width,
                         target.samples);
        }
    }
    return true;
}

// The chunks after the pixels up to IEND, so that a file cut short is noticed.
bool ReadEnd(PngState& state)
{
    if (setjmp(png_jmpbuf(state.png))) return false;
    state.collectWarnings = false;
    png_read_end(state.png, state.endInfo);
    return true;
}

// The first pixel whose index is past the palette's entries, as "x,y", or nothing.
std::optional<std::string> IndexPastPalette(const Picture& picture, uint32_t entries, uint32_t& index)
{
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = PixelRow(picture, y);
        for (uint32_t x = 0; x < picture.width; ++x)
            if (row[x] >= entries) {
                index = row[x];
                return std::to_string(x) + "," + std::to_string(y);
            }
    }
    return std::nullopt;
}

// A 16-bit grey file whose sBIT chunk says its grey samples have 12 significant bits holds 12-bit
// values scaled up to 16 bits; --gray12 instead takes 16-bit samples as 12-bit values as they are.
bool HoldsScaledGray12(const Header& h, const ReadOptions& options)
{
    return !options.gray12 && h.depth == 16 && h.hasSignificantBits && h.significantBits != nullptr &&
           h.significantBits->gray == 12 &&
           (h.colourType == PNG_COLOR_TYPE_GRAY || h.colourType == PNG_COLOR_TYPE_GRAY_ALPHA);
}

bool MapHeader(const Header& h, const ReadOptions& options, Mapping& mapping, std::string& why)
{
    const bool wide = h.depth == 16;
    const bool gray12 = options.gray12 || HoldsScaledGray12(h, options);
    const int32_t grey = wide ? (gray12 ? TAV_PIX_GRAY12 : TAV_PIX_GRAY16) : TAV_PIX_GRAY8;
    const uint32_t sampleBytes = wide ? 2 : 1;
    const std::string depth = std::to_string(h.depth) + "-bit ";
    switch (h.colourType) {
    case PNG_COLOR_TYPE_GRAY:
        if (h.depth == 1) {
            mapping =
                h.keyToAlpha ? Mapping{TAV_PIX_GRAY8, {1, true, 1}} : Mapping{TAV_PIX_BILEVEL, {1, false, 1}};
            return true;
        }
        if (h.depth == 8 || h.depth == 16) {
            mapping = {grey, {1, h.keyToAlpha, sampleBytes}};
            return true;
        }
        why = depth + "grey is not supported (1, 8 and 16-bit grey are)";
        return false;
    case PNG_COLOR_TYPE_GRAY_ALPHA: mapping = {grey, {1, true, sampleBytes}}; return true;
    case PNG_COLOR_TYPE_PALETTE: mapping = {TAV_PIX_PAL8, {1, false, 1}}; return true;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        if (wide) {
            mapping = {TAV_PIX_GRAY16,
                       {3, h.colourType == PNG_COLOR_TYPE_RGB_ALPHA || h.keyToAlpha, 2},
                       Components::Rgb};
            return true;
        }
        mapping = {TAV_PIX_RGB24, {3, h.colourType == PNG_COLOR_TYPE_RGB_ALPHA || h.keyToAlpha, 1}};
        return true;
    default: why = "PNG colour type " + std::to_string(h.colourType) + " is not supported"; return false;
    }
}

void KeepMetadata(const Header& h, Picture& picture, PngDetails& details)
{
    details.interlace = h.interlace;
    details.paletteBitDepth = h.depth;
    if (h.hasTransparency && h.colourType == PNG_COLOR_TYPE_PALETTE && h.paletteAlpha != nullptr)
        details.paletteAlpha.assign(h.paletteAlpha, h.paletteAlpha + h.transparentCount);
    details.keyBecameAlpha = h.keyToAlpha;
    if (h.hasSrgb) details.srgbIntent = h.srgbIntent;
    if (h.hasGamma) details.gamma = h.gamma;
    if (h.hasChromaticities) {
        std::array<int32_t, 8> c{};
        std::copy(std::begin(h.chromaticities), std::end(h.chromaticities), c.begin());
        details.chromaticities = c;
    }
    if (h.hasSignificantBits && h.significantBits != nullptr) {
        const png_color_8& s = *h.significantBits;
        details.significantBits = std::array<uint8_t, 5>{s.red, s.green, s.blue, s.gray, s.alpha};
    }
    if (h.hasIcc && h.iccData != nullptr) {
        picture.iccProfile.assign(h.iccData, h.iccData + h.iccLength);
        if (h.iccName != nullptr && h.iccName[0] != '\0') details.iccName = h.iccName;
    }
    if (h.hasPhys && h.physX > 0 && h.physY > 0)
        picture.resolution = h.physUnit == PNG_RESOLUTION_METER
                                 ? Resolution{ResolutionUnit::Centimetre, h.physX / 100.0, h.physY / 100.0}
                                 : Resolution{ResolutionUnit::None, double(h.physX), double(h.physY)};
}

// The chunks that say things about the picture rather than hold it: text, EXIF, background,
// time, and the chunks libpng does not know that are marked safe to copy.
void KeepChunks(png_structp png, png_infop info, bool afterPixels, Picture& picture, PngDetails& details)
{
    png_textp texts = nullptr;
    const int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count; ++i) {
        const png_text& t = texts[i];
        const size_t length = t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length;
        details.texts.push_back({t.compression, t.key ? t.key : "", std::string(t.text ? t.text : "", length),
                                 t.lang ? t.lang : "", t.lang_key ? t.lang_key : "", afterPixels});
    }
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) & PNG_INFO_eXIf) {
        picture.exif.assign(exif, exif + exifLength);
        picture.orientation = ExifOrientation(picture.exif);
    }
    png_color_16p background = nullptr;
    if (png_get_bKGD(png, info, &background) & PNG_INFO_bKGD)
        details.background = {background->index, background->red, background->green, background->blue,
                              background->gray};
    png_timep time = nullptr;
    if (png_get_tIME(png, info, &time) & PNG_INFO_tIME) details.hadTime = true;
    png_unknown_chunkp chunks = nullptr;
    const int unknown = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < unknown; ++i) {
        // libpng keeps every ancillary chunk it does not know; the PNG rules let an editor copy only
        // those marked safe to copy (a lower-case fourth letter) into a file whose pixels changed.
        if ((chunks[i].name[3] & 0x20) == 0) continue;
        PngDetails::Chunk c{};
        static_assert(sizeof c.name == sizeof chunks[i].name);
        std::memcpy(c.name.data(), chunks[i].name, sizeof c.name);
        c.data.assign(chunks[i].data, chunks[i].data + chunks[i].size);
        c.location = afterPixels ? PNG_AFTER_IDAT : chunks[i].location;
        details.chunks.push_back(std::move(c));
    }
}

std::string Failed(const PngState& state, const char* what)
{
    return std::string(what) + (state.error[0] ? std::string(": ") + state.error : std::string());
}

}  // namespace

bool LooksLikePng(const uint8_t* head, size_t size)
{
    return size >= 8 && png_sig_cmp(head, 0, 8) == 0;
}

namespace {

// The 12-bit values of a row of 16-bit samples whose low 4 bits the file's sBIT chunk declares
// not significant (the PNG rules let an encoder fill them in any way; libpng's shift, and most
// encoders, repeat the high bits there).
void DropInsignificantBits(uint8_t* row, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x) {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, sizeof v);
        v = static_cast<uint16_t>(v >> 4);
        std::memcpy(row + 2 * x, &v, sizeof v);
    }
}

// A file read a band of rows at a time (an interlaced one whole), or whole.
class PngReader final : public RowReader {
public:
    // Reads what the file says before its pixels into `picture` (everything but the pixels) and,
    // unless only that is asked for, makes libpng ready to decode the rows.
    bool Open(int fd, const ReadOptions& options, Picture& picture, std::string& why)
    {
        file_ = OpenStdio(fd, "rb");
        if (!file_) {
            why = std::strerror(errno);
            return false;
        }
        state_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state_, OnPngError, OnPngWarning);
        if (state_.png != nullptr) state_.info = png_create_info_struct(state_.png);
        if (state_.info != nullptr) state_.endInfo = png_create_info_struct(state_.png);
        if (state_.endInfo == nullptr) {
            why = "not enough memory for libpng";
            return false;
        }
        if (!ReadHeader(state_, file_.get(), header_)) {
            why = Failed(state_, "not a readable PNG file");
            return false;
        }
        if (!MapHeader(header_, options, mapping_, why)) return false;
        if (why = WhySizeRefused(header_.width, header_.height); !why.empty()) return false;
        if (mapping_.pixelType == TAV_PIX_PAL8 && header_.paletteSize == 0) {
            why = "corrupt PNG file: the palette image has no palette";
            return false;
        }
        picture.format = FileFormat::Png;
        picture.pixelType = mapping_.pixelType;
        picture.components = mapping_.components;
        picture.width = header_.width;
        picture.height = header_.height;
        picture.sampleBits = static_cast<uint32_t>(header_.depth);
        scaledGray12_ = HoldsScaledGray12(header_, options);
        if (scaledGray12_) picture.sampleBits = 12;
        PngDetails details;
        KeepMetadata(header_, picture, details);
        KeepChunks(state_.png, state_.info, false, picture, details);
        if (mapping_.pixelType == TAV_PIX_PAL8)
            picture.paletteEntries = static_cast<uint32_t>(header_.paletteSize);
        if (mapping_.samples.alpha) picture.alpha.sampleBytes = mapping_.samples.sampleBytes;
        picture.details = std::move(details);
        if (options.headerOnly) return true;
        if (!SetTransforms(state_, header_, rowBytes_, passes_)) {
            why = Failed(state_, "corrupt PNG file");
            return false;
        }
        if ((mapping_.components != Components::Native || mapping_.samples.alpha) &&
            !(line_ = TryAllocate(rowBytes_))) {
            why = "not enough memory for a row of a " + std::to_string(header_.width) + " x " +
                  std::to_string(header_.height) + " image";
            return false;
        }
        state_.collectWarnings = true;
        return true;
    }

    bool Interlaced() const { return passes_ > 1; }
    // libpng keeps the row before the current one, besides the row we hand it.
    uint64_t DecoderBytes() const { return 3 * uint64_t{rowBytes_}; }
    uint32_t RowUnit() const override { return 1; }

    bool Read(Picture& band, uint32_t top, uint32_t bottom, std::string& why) override
    {
        if (Interlaced() && (top != 0 || bottom != band.height)) {
            why = "an interlaced file is read whole";
            return false;
        }
        if (!ReadRowRange(state_, RowTarget{&band, mapping_.samples, line_.get(), passes_}, top, bottom)) {
            why =
                state_.stopped ? std::string("interrupted") : Failed(state_, "corrupt or truncated PNG file");
            return false;
        }
        if (state_.warning[0] != '\0') {
            why = std::string("corrupt PNG data: ") + state_.warning;
            return false;
        }
        if (scaledGray12_)
            for (uint32_t y = top; y < bottom; ++y) DropInsignificantBits(PixelRow(band, y), band.width);
        return true;
    }

    bool Finish(Picture& picture, std::string& why) override
    {
        if (!ReadEnd(state_)) {
            why = Failed(state_, "corrupt or truncated PNG file");
            return false;
        }
        KeepChunks(state_.png, state_.endInfo, true, picture, std::get<PngDetails>(picture.details));
        return true;
    }

    std::array<uint8_t, 768> Palette() const
    {
        std::array<uint8_t, 768> palette{};
        for (int i = 0; i < header_.paletteSize && i < 256; ++i) {
            palette[3 * i] = header_.palette[i].red;
            palette[3 * i + 1] = header_.palette[i].green;
            palette[3 * i + 2] = header_.palette[i].blue;
        }
        return palette;
    }

private:
    StdioFile file_;
    PngState state_;
    PngGuard guard_{state_};
    Header header_{};  // its pointers are libpng's, valid while the read structure lives
    Mapping mapping_{};
    bool scaledGray12_ = false;  // the grey samples are 12-bit values scaled to 16 bits (sBIT)
    size_t rowBytes_ = 0;
    int passes_ = 1;
    std::unique_ptr<uint8_t[]> line_;
};

}  // namespace

bool ReadPng(int fd, const ReadOptions& options, Picture& picture, std::string& why)
{
    PngReader reader;
    if (!reader.Open(fd, options, picture, why)) return false;
    if (options.headerOnly) return true;
    if (!ClaimPictureMemory(options, FileFormat::Png, picture.pixelType, picture.width, picture.height,
                            picture.alpha.sampleBytes, reader.DecoderBytes(), why,
                            picture.components == Components::Native ? 1 : 3))
        return false;
    if (!CreateRows(picture, 0, picture.height)) {
        why = "not enough memory for a " + std::to_string(picture.width) + " x " +
              std::to_string(picture.height) + " image";
        return false;
    }
    // An interlaced file's first pass leaves pixels to later passes: they start as zero.
    if (reader.Interlaced() && picture.alpha.present())
        std::memset(picture.alpha.samples.get(), 0,
                    size_t{picture.width} * picture.height * picture.alpha.sampleBytes);
    if (!reader.Read(picture, 0, picture.height, why) || !reader.Finish(picture, why)) return false;
    if (picture.pixelType == TAV_PIX_PAL8) {
        uint32_t index = 0;
        if (const auto at = IndexPastPalette(picture, picture.paletteEntries, index)) {
            why = "corrupt PNG data: the pixel at " + *at + " is palette entry " + std::to_string(index) +
                  ", past the palette's " + std::to_string(picture.paletteEntries) + " entries";
            return false;
        }
        SetFilePalette(picture, reader.Palette());
    }
    return true;
}

std::unique_ptr<RowReader> OpenPngRows(int fd, const ReadOptions& options, Picture& picture,
                                       uint64_t& decoderBytes, std::string& why)
{
    auto reader = std::make_unique<PngReader>();
    if (!reader->Open(fd, options, picture, why)) return nullptr;
    if (reader->Interlaced()) {
        why = "an interlaced file is read whole";
        return nullptr;
    }
    decoderBytes = reader->DecoderBytes();
    return reader;
}

// --- Writing ------------------------------------------------------------------------------------

namespace {

struct WritePlan {
    png_uint_32 width, height;
    int depth, colourType, interlace;
    png_color palette[256];
    int paletteSize;
    const PngDetails* details;
    const Picture* picture;  // the one the rows are of (its pixels are not read here)
    SampleLayout samples;
    png_bytep line;  // a file row, for pictures with alpha; else the image rows are written as they are
    int level;       // zlib's compression level
    // 12-bit grey written as 16-bit samples scaled up (the high bits repeated below them), with
    // an sBIT chunk saying so, which the reader takes as 12-bit again.
    bool scaledGray12;
    // The chunks about the picture before its pixels, laid out for libpng: texts, the chunks it
    // does not know, the EXIF block.
    png_textp texts;
    int textCount;
    png_unknown_chunkp chunks;
    int chunkCount;
    const std::vector<uint8_t>* exif;
};

// What follows the pixels, laid out for libpng.
struct EndPlan {
    png_textp texts;
    int textCount;
    png_unknown_chunkp chunks;
    int chunkCount;
    bool hadTime;
};

// Everything before the pixels; `passes` the times each row is to be written.
bool WriteStart(PngState& state, std::FILE* file, const WritePlan& plan, int& passes)
{
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_structp png = state.png;
    png_infop info = state.info;
    png_set_benign_errors(png, 1);
    png_init_io(png, file);
    png_set_IHDR(png, info, plan.width, plan.height, plan.depth, plan.colourType, plan.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, plan.level);
    // Stored rows gain nothing from a filter; otherwise libpng picks one per row.
    if (plan.level == 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    if (plan.colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, plan.palette, plan.paletteSize);
    const Picture& picture = *plan.picture;
    if (const PngDetails* d = plan.details) {
        if (!d->paletteAlpha.empty() && plan.colourType == PNG_COLOR_TYPE_PALETTE) {
            const int count = std::min(static_cast<int>(d->paletteAlpha.size()), plan.paletteSize);
            png_set_tRNS(png, info, d->paletteAlpha.data(), count, nullptr);
        }
        if (d->srgbIntent) png_set_sRGB(png, info, *d->srgbIntent);
        if (d->gamma) png_set_gAMA_fixed(png, info, *d->gamma);
        if (d->chromaticities) {
            const auto& c = *d->chromaticities;
            png_set_cHRM_fixed(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
        }
        if (d->significantBits) {
            const auto& s = *d->significantBits;
            png_color_8 bits{s[0], s[1], s[2], s[3], s[4]};
            png_set_sBIT(png, info, &bits);
        }
    }
    if (const PngDetails* d = plan.details) {
        if (d->significantBits && plan.colourType & PNG_COLOR_MASK_ALPHA && (*d->significantBits)[4] == 0) {
            // An alpha channel made from a colour key has every bit significant.
            png_color_8 bits{(*d->significantBits)[0], (*d->significantBits)[1], (*d->significantBits)[2],
                             (*d->significantBits)[3], static_cast<png_byte>(plan.depth)};
            png_set_sBIT(png, info, &bits);
        }
        if (d->background) {
            const auto& b = *d->background;
            png_color_16 colour{static_cast<png_byte>(b[0]), b[1], b[2], b[3], b[4]};
            if (plan.colourType != PNG_COLOR_TYPE_PALETTE || b[0] < plan.paletteSize)
                png_set_bKGD(png, info, &colour);
        }
    }
    if (plan.textCount > 0) png_set_text(png, info, plan.texts, plan.textCount);
    if (plan.exif && !plan.exif->empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(plan.exif->size()),
                       const_cast<png_bytep>(plan.exif->data()));
    // Unknown chunks, also those written after the pixels, are written as they are.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    if (plan.chunkCount > 0) png_set_unknown_chunks(png, info, plan.chunks, plan.chunkCount);
    if (!picture.iccProfile.empty())
        png_set_iCCP(png, info, plan.details ? plan.details->iccName.c_str() : "ICC profile",
                     PNG_COMPRESSION_TYPE_BASE, picture.iccProfile.data(),
                     static_cast<png_uint_32>(picture.iccProfile.size()));
    if (picture.resolution) {
        const Resolution& r = *picture.resolution;
        const double perMetre = r.unit == ResolutionUnit::Inch         ? 100 / 2.54
                                : r.unit == ResolutionUnit::Centimetre ? 100
                                                                       : 1;
        png_set_pHYs(png, info, static_cast<png_uint_32>(r.x * perMetre + 0.5),
                     static_cast<png_uint_32>(r.y * perMetre + 0.5),
                     r.unit == ResolutionUnit::None ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
    }
    png_color_8 scaled{0, 0, 0, 12, 0};
    if (plan.scaledGray12) {
        const PngDetails* d = plan.details;
        scaled.alpha =
            plan.colourType & PNG_COLOR_MASK_ALPHA
                ? (d && d->significantBits && (*d->significantBits)[4] != 0 ? (*d->significantBits)[4]
                                                                            : png_byte{16})
                : png_byte{0};
        png_set_sBIT(png, info, &scaled);
    }
    png_write_info(png, info);
    if (plan.scaledGray12) png_set_shift(png, &scaled);
    if (plan.depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    if (plan.colourType == PNG_COLOR_TYPE_PALETTE && plan.depth < 8) png_set_packing(png);
    passes = plan.interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(png) : 1;
    return true;
}

// Rows [top, bottom) of `picture`, each put together when it is written (libpng copies it before
// it changes anything); an interlaced file takes every row once per pass, so it is written whole.
bool WriteRowRange(PngState& state, const WritePlan& plan, const Picture& picture, uint32_t top,
                   uint32_t bottom, int passes)
{
    if (setjmp(png_jmpbuf(state.png))) return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = top; y < bottom; ++y) {
            if (StopRequestedWhile(Phase::Writing, static_cast<uint64_t>(pass) * plan.height + y,
                                   uint64_t{plan.height} * static_cast<uint64_t>(passes))) {
                state.stopped = true;
                return false;
            }
            png_bytep row = PixelRow(picture, y);
            if (picture.components != Components::Native) {
                JoinFromPlanes(plan.line, picture, y, plan.samples.alpha ? AlphaRow(picture, y) : nullptr);
                row = plan.line;
            } else if (plan.line != nullptr) {
                JoinSamples(plan.line, row, AlphaRow(picture, y), picture.width, plan.samples);
                row = plan.line;
            }
            png_write_row(state.png, row);
        }
    }
    return true;
}

// What followed the pixels follows them again (from an info of its own: given the first, libpng
// would write some of its chunks a second time); the time is when the picture changed.
bool WriteEnd(PngState& state, const EndPlan& plan)
{
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_infop end = state.endInfo;
    if (plan.textCount > 0) png_set_text(state.png, end, plan.texts, plan.textCount);
    if (plan.hadTime) {
        png_time now{};
        png_convert_from_time_t(&now, std::time(nullptr));
        png_set_tIME(state.png, end, &now);
    }
    if (plan.chunkCount > 0) png_set_unknown_chunks(state.png, end, plan.chunks, plan.chunkCount);
    png_write_end(state.png, end);
    return true;
}

int PaletteDepth(const Picture& picture, const PngDetails* details)
{
    const int depth = details ? details->paletteBitDepth : static_cast<int>(picture.sampleBits);
    if (depth >= 8 || depth < 1) return 8;
    const uint32_t limit = 1u << depth;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = PixelRow(picture, y);
        for (uint32_t x = 0; x < picture.width; ++x)
            if (row[x] >= limit) return 8;
    }
    return depth;
}

}  // namespace

namespace {

// The texts and unknown chunks of the details, before or after the pixels, as libpng takes them
// (pointing into the details).
void LayOutChunks(const PngDetails* details, bool afterPixels, std::vector<png_text>& texts,
                  std::vector<png_unknown_chunk>& chunks)
{
    if (details == nullptr) return;
    for (const PngDetails::Text& t : details->texts) {
        if (t.afterPixels != afterPixels) continue;
        png_text text{};
        text.compression = t.compression;
        text.key = const_cast<png_charp>(t.key.c_str());
        text.text = const_cast<png_charp>(t.text.c_str());
        text.text_length = t.compression >= PNG_ITXT_COMPRESSION_NONE ? 0 : t.text.size();
        text.itxt_length = t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.text.size() : 0;
        text.lang = const_cast<png_charp>(t.language.c_str());
        text.lang_key = const_cast<png_charp>(t.translatedKey.c_str());
        texts.push_back(text);
    }
    for (const PngDetails::Chunk& c : details->chunks) {
        if ((c.location == PNG_AFTER_IDAT) != afterPixels) continue;
        png_unknown_chunk chunk{};
        static_assert(sizeof c.name == sizeof chunk.name);
        std::memcpy(chunk.name, c.name.data(), sizeof chunk.name);
        chunk.data = const_cast<png_bytep>(c.data.data());
        chunk.size = c.data.size();
        chunk.location = c.location;
        chunks.push_back(chunk);
    }
}

// A file written a band of rows at a time (an interlaced one whole), or whole.
class PngWriter final : public RowWriter {
public:
    // Everything before the pixels, from `picture`; its pixels are read only for a palette
    // picture, whose indices say how many bits and entries the file needs.
    bool Start(int fd, const Picture& picture, int level, std::string& why)
    {
        const auto* details = std::get_if<PngDetails>(&picture.details);
        WritePlan& plan = plan_;
        plan.width = picture.width;
        plan.height = picture.height;
        plan.interlace = details ? details->interlace : PNG_INTERLACE_NONE;
        plan.details = details;
        plan.picture = &picture;
        plan.level = level;
        const bool alpha = picture.alpha.present();
        const SampleLayout samples{ComponentCount(picture), alpha, SampleBytes(picture.pixelType)};
        switch (picture.pixelType) {
        case TAV_PIX_BILEVEL:
            plan.depth = 1;
            plan.colourType = PNG_COLOR_TYPE_GRAY;
            break;
        case TAV_PIX_PAL8: {
            plan.depth = PaletteDepth(picture, details);
            plan.colourType = PNG_COLOR_TYPE_PALETTE;
            // The file's own entries, and as many more as the indices reach.
            uint32_t used = std::max(picture.paletteEntries, 1u);
            for (uint32_t y = 0; y < picture.height; ++y) {
                const uint8_t* row = PixelRow(picture, y);
                for (uint32_t x = 0; x < picture.width; ++x) used = std::max<uint32_t>(used, row[x] + 1u);
            }
            const std::array<uint8_t, 768> palette = ReadPalette(picture);
            plan.paletteSize = static_cast<int>(std::min(used, 256u));
            for (int i = 0; i < plan.paletteSize; ++i)
                plan.palette[i] = png_color{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
            break;
        }
        case TAV_PIX_RGB24:
            plan.depth = 8;
            plan.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
            break;
        default:
            if (picture.components == Components::Rgb) {
                plan.depth = 16;
                plan.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
                break;
            }
            plan.depth = samples.sampleBytes == 2 ? 16 : 8;
            plan.colourType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
            break;
        }
        plan.samples = samples;
        plan.scaledGray12 = picture.pixelType == TAV_PIX_GRAY12 && picture.sampleBits == 12 &&
                            picture.components == Components::Native;
        LayOutChunks(details, false, texts_, chunks_);
        plan.texts = texts_.data();
        plan.textCount = static_cast<int>(texts_.size());
        plan.chunks = chunks_.data();
        plan.chunkCount = static_cast<int>(chunks_.size());
        // The EXIF block says how the picture is to be shown: it does so for the picture as it now is.
        exif_ = picture.exif;
        if (!exif_.empty())
            SetExifOrientation(exif_, picture.orientation);
        else if (picture.orientation != 1)
            exif_ = OrientationExif(picture.orientation);
        plan.exif = &exif_;
        if (alpha || picture.components != Components::Native) {
            line_ = std::make_unique_for_overwrite<uint8_t[]>(
                size_t{picture.width} * (samples.colourSamples + 1) * samples.sampleBytes);
            plan.line = line_.get();
        }
        file_ = OpenStdio(fd, "wb");
        if (!file_) {
            why = std::strerror(errno);
            return false;
        }
        state_.writing = true;
        state_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state_, OnPngError, OnPngWarning);
        if (state_.png != nullptr) state_.info = png_create_info_struct(state_.png);
        if (state_.info != nullptr) state_.endInfo = png_create_info_struct(state_.png);
        if (state_.endInfo == nullptr) {
            why = "not enough memory for libpng";
            return false;
        }
        if (!WriteStart(state_, file_.get(), plan, passes_)) return Failure(why);
        return true;
    }

    bool Write(const Picture& band, uint32_t top, uint32_t bottom, std::string& why) override
    {
        if (passes_ > 1 && (top != 0 || bottom != plan_.height)) {
            why = "an interlaced file is written whole";
            return false;
        }
        return WriteRowRange(state_, plan_, band, top, bottom, passes_) || Failure(why);
    }

    bool Finish(const Picture& picture, std::string& why) override
    {
        const auto* details = std::get_if<PngDetails>(&picture.details);
        std::vector<png_text> texts;
        std::vector<png_unknown_chunk> chunks;
        LayOutChunks(details, true, texts, chunks);
        const EndPlan end{texts.data(), static_cast<int>(texts.size()), chunks.data(),
                          static_cast<int>(chunks.size()), details && details->hadTime};
        if (!WriteEnd(state_, end)) return Failure(why);
        if (!CloseWritten(std::move(file_))) {
            why = std::strerror(errno);
            return false;
        }
        return true;
    }

private:
    bool Failure(std::string& why) const
    {
        why = state_.stopped                  ? std::string("interrupted")
              : std::ferror(file_.get()) != 0 ? std::string(std::strerror(state_.savedErrno))
                                              : Failed(state_, "libpng could not write the file");
        return false;
    }

    StdioFile file_;
    PngState state_;
    PngGuard guard_{state_};
    WritePlan plan_{};
    std::vector<png_text> texts_;
    std::vector<png_unknown_chunk> chunks_;
    std::vector<uint8_t> exif_;
    std::unique_ptr<uint8_t[]> line_;
    int passes_ = 1;
};

}  // namespace

bool WritePng(int fd, const Picture& picture, int level, std::string& why)
{
    PngWriter writer;
    return writer.Start(fd, picture, level, why) && writer.Write(picture, 0, picture.height, why) &&
           writer.Finish(picture, why);
}

std::unique_ptr<RowWriter> StartPngRows(int fd, const Picture& picture, int level, std::string& why)
{
    const auto* details = std::get_if<PngDetails>(&picture.details);
    if (picture.pixelType == TAV_PIX_PAL8 || (details && details->interlace != PNG_INTERLACE_NONE)) {
        why = "palette pictures and interlaced files are written whole";
        return nullptr;
    }
    auto writer = std::make_unique<PngWriter>();
    if (!writer->Start(fd, picture, level, why)) return nullptr;
    return writer;
}

}  // namespace tavenh
