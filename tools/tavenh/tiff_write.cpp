// tiff_write.cpp - TIFF files out: interleaved strips with the input's compression (where
// libtiff can write it), photometric form, byte order, strip size and tags
#include <cstring>
#include <memory>
#include <vector>

#include "pixel_rows.h"
#include "stop.h"
#include "tiff_common.h"
#include "tiff_file.h"

namespace tavenh {
namespace {

// The colour map to write for a palette of 2^bits entries: entries that did not change keep the
// file's 16-bit values exactly, changed ones are widened in the file's own style.
std::vector<uint16_t> MakeColormap(const std::array<uint8_t, 768>& palette, uint16_t bits,
                                   const TiffDetails* details)
{
    const size_t entries = size_t{1} << bits;
    std::vector<uint16_t> map(3 * entries);
    const std::vector<uint16_t>* original =
        details && !details->colormap.empty() ? &details->colormap : nullptr;
    const size_t originalEntries = original ? original->size() / 3 : 0;
    const bool eightBit = original && IsEightBitColormap(*original);
    for (size_t i = 0; i < entries; ++i) {
        for (size_t k = 0; k < 3; ++k) {
            const uint8_t v = palette[3 * i + k];
            uint16_t wide = eightBit ? v : static_cast<uint16_t>(v * 257);
            if (i < originalEntries) {
                const uint16_t was = (*original)[k * originalEntries + i];
                if ((eightBit ? was : was >> 8) == v) wide = was;
            }
            map[k * entries + i] = wide;
        }
    }
    return map;
}

uint16_t ExtraSampleOf(AlphaMeaning meaning)
{
    switch (meaning) {
    case AlphaMeaning::Associated: return EXTRASAMPLE_ASSOCALPHA;
    case AlphaMeaning::Unassociated: return EXTRASAMPLE_UNASSALPHA;
    case AlphaMeaning::Unspecified: return EXTRASAMPLE_UNSPECIFIED;
    }
    return EXTRASAMPLE_UNSPECIFIED;
}

bool CanEncode(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_PIXARLOG:
    case COMPRESSION_JBIG:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
    case COMPRESSION_WEBP:
    case COMPRESSION_LERC: return TIFFIsCODECConfigured(compression) != 0;
    default: return false;  // old-style JPEG, ThunderScan, NeXT and the like are read-only in libtiff
    }
}

// Bits per index for a palette image: the file's depth while every index fits it, else 8.
uint16_t PaletteBits(const Picture& picture)
{
    const uint32_t bits = picture.sampleBits;
    if (bits >= 8) return 8;
    const uint32_t limit = 1u << bits;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = PixelRow(picture, y);
        for (uint32_t x = 0; x < picture.width; ++x)
            if (row[x] >= limit) return 8;
    }
    return static_cast<uint16_t>(bits);
}

uint16_t FileBits(const Picture& picture)
{
    switch (picture.pixelType) {
    case TAV_PIX_BILEVEL: return 1;
    case TAV_PIX_PAL8: return PaletteBits(picture);
    case TAV_PIX_GRAY12: return picture.sampleBits == 12 ? 12 : 16;
    case TAV_PIX_GRAY16: return 16;
    case TAV_PIX_FLOAT: return 32;
    default: return 8;
    }
}

void SetMetadata(TIFF* tiff, const Picture& picture)
{
    if (!picture.iccProfile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(picture.iccProfile.size()),
                     picture.iccProfile.data());
    if (picture.resolution) {
        const Resolution& r = *picture.resolution;
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(r.x));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(r.y));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT,
                     r.unit == ResolutionUnit::Inch         ? RESUNIT_INCH
                     : r.unit == ResolutionUnit::Centimetre ? RESUNIT_CENTIMETER
                                                            : RESUNIT_NONE);
    }
}

// The most a codec's output can grow beyond the raw bytes it is given, as a multiple of them:
// PackBits adds a byte per 128, Deflate and its kin a few per block, LZW's codes reach 12 bits a
// byte, fax codes on noise take several bits a pixel, JPEG at high quality on noise about twice.
double WorstCaseGrowth(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE: return 1.0;
    case COMPRESSION_PACKBITS:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD: return 1.01;
    case COMPRESSION_LZW: return 1.5;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return 10.0;
    default: return 2.0;
    }
}

}  // namespace

bool MayPassClassicLimit(uint64_t rawBytes, uint16_t compression)
{
    // Room for the directory, the tags and the strip tables besides the data.
    constexpr double kClassicData = 4294967295.0 - double(64 << 20);
    return double(rawBytes) * WorstCaseGrowth(compression) > kClassicData;
}

namespace {

// The raw bytes of a page's pixel data, for the choice of BigTIFF.
uint64_t RawBytes(const Picture& picture)
{
    return uint64_t{PixelRowBytes(picture.pixelType, picture.width)} * PlaneCount(picture) * picture.height +
           uint64_t{picture.width} * picture.height * picture.alpha.sampleBytes;
}

uint16_t CompressionOf(const Picture& picture, const WriteOptions& options)
{
    const auto* details = std::get_if<TiffDetails>(&picture.details);
    uint16_t compression = options.compression.value_or(details ? details->compression : COMPRESSION_LZW);
    return CanEncode(compression) ? compression : COMPRESSION_LZW;
}

// One page into the current directory of `t`, then the directory itself.
bool WritePage(TIFF* t, const Picture& picture, const WriteOptions& options, TiffStream& stream,
               TiffMessages& messages, std::string& why, std::string& note)
{
    const auto* details = std::get_if<TiffDetails>(&picture.details);
    const uint16_t bits = FileBits(picture);
    const SampleLayout samples{ComponentCount(picture), picture.alpha.present(),
                               SampleBytes(picture.pixelType)};
    const bool planar = picture.components != Components::Native;
    const uint16_t samplesPerPixel = static_cast<uint16_t>(samples.colourSamples + (samples.alpha ? 1 : 0));
    const size_t rowBytes = (uint64_t{picture.width} * samplesPerPixel * bits + 7) / 8;
    const bool minIsWhite = details && details->minIsWhite;

    const uint16_t compression = CompressionOf(picture, options);
    if (details && compression != options.compression.value_or(details->compression))
        note =
            "written with LZW compression: libtiff cannot write " + TiffCompressionName(details->compression);
    // JPEG-compressed colour is stored as YCbCr, as readers expect it; the input's subsampling is
    // kept, else the usual half resolution in both directions.
    const bool ycbcrJpeg = compression == COMPRESSION_JPEG && picture.pixelType == TAV_PIX_RGB24;
    const bool keptCodec = details && compression == details->compression;
    // Colour premultiplied by alpha in the file is written premultiplied again.
    const bool premultiply = samples.alpha && picture.alpha.meaning == AlphaMeaning::Associated;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                 picture.pixelType == TAV_PIX_FLOAT ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint16_t photometric = minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    if (picture.pixelType == TAV_PIX_RGB24 || picture.components == Components::Rgb)
        photometric = ycbcrJpeg ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB;
    if (picture.pixelType == TAV_PIX_PAL8) photometric = PHOTOMETRIC_PALETTE;
    if (picture.components == Components::Cmyk) {
        photometric = PHOTOMETRIC_SEPARATED;
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    }
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    if (samples.alpha) {
        const uint16_t meaning = ExtraSampleOf(picture.alpha.meaning);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t{1}, &meaning);
    }
    if (picture.pixelType == TAV_PIX_PAL8) {
        std::vector<uint16_t> map = MakeColormap(ReadPalette(picture), bits, details);
        const size_t entries = map.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
    }
    if (TIFFSetField(t, TIFFTAG_COMPRESSION, compression) != 1) {
        why = TiffFailure(messages, stream, "libtiff refused the compression");
        return false;
    }
    if (details) {
        if (details->predictor != PREDICTOR_NONE && TakesPredictor(compression))
            TIFFSetField(t, TIFFTAG_PREDICTOR, details->predictor);
        if (details->hasT4Options && compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, details->t4Options);
        TIFFSetField(t, TIFFTAG_FILLORDER, details->fillOrder);
        if (details->subfileType != 0) TIFFSetField(t, TIFFTAG_SUBFILETYPE, details->subfileType);
        if (details->pageNumber)
            TIFFSetField(t, TIFFTAG_PAGENUMBER, (*details->pageNumber)[0], (*details->pageNumber)[1]);
        SetTiffTags(t, details->tags);
    }
    if (picture.orientation != ORIENTATION_TOPLEFT) TIFFSetField(t, TIFFTAG_ORIENTATION, picture.orientation);
    if (compression == COMPRESSION_JPEG) {
        const int quality =
            options.quality.value_or(details && details->jpegQuality ? *details->jpegQuality : 75);
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, quality);
    }
    if (options.level) {
        if (compression == COMPRESSION_ZSTD)
            TIFFSetField(t, TIFFTAG_ZSTD_LEVEL, *options.level);
        else if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
            TIFFSetField(t, TIFFTAG_ZIPQUALITY, *options.level);
    }
    if (ycbcrJpeg) {
        const bool kept = details && details->ycbcrJpeg;
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, kept ? details->ycbcrSubsampling[0] : 2,
                     kept ? details->ycbcrSubsampling[1] : 2);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    SetMetadata(t, picture);
    uint32_t rowsPerStrip =
        keptCodec && details->rowsPerStrip != 0 ? details->rowsPerStrip : TIFFDefaultStripSize(t, 0);
    if (compression == COMPRESSION_JPEG && !keptCodec) rowsPerStrip = 16 * ((rowsPerStrip + 15) / 16);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::max<uint32_t>(1, rowsPerStrip));

    // A row at a time: libtiff encodes each as it comes and writes whole strips itself, so a
    // single-strip file needs no strip-sized buffer.
    std::vector<uint8_t> line(rowBytes);
    std::vector<uint8_t> colour(PixelRowBytes(picture.pixelType, picture.width));
    std::vector<uint16_t> words(bits == 12 ? size_t{picture.width} * samplesPerPixel : 0);
    for (uint32_t y = 0; y < picture.height; ++y) {
        if (StopRequestedWhile(Phase::Writing, y, picture.height)) {
            why = "interrupted";
            return false;
        }
        uint8_t* out = line.data();
        const uint8_t* row = PixelRow(picture, y);
        if (minIsWhite || premultiply) {
            std::memcpy(colour.data(), row, colour.size());
            if (minIsWhite) ComplementGrey(colour.data(), picture.pixelType, picture.width);
            if (premultiply)
                Premultiply(colour.data(), AlphaRow(picture, y), picture.width, samples.colourSamples,
                            samples.sampleBytes, (1u << bits) - 1);
            row = colour.data();
        }
        if (planar) {
            JoinFromPlanes(out, picture, y, samples.alpha ? AlphaRow(picture, y) : nullptr);
            if (premultiply)
                for (uint32_t x = 0; x < picture.width; ++x)
                    Premultiply(
                        out + size_t{x} * samplesPerPixel * samples.sampleBytes,
                        out + (size_t{x} * samplesPerPixel + samples.colourSamples) * samples.sampleBytes, 1,
                        samples.colourSamples, samples.sampleBytes, (1u << bits) - 1);
        } else if (picture.pixelType == TAV_PIX_BILEVEL) {
            std::memcpy(out, row, rowBytes);
        } else if (picture.pixelType == TAV_PIX_PAL8 && bits < 8) {
            PackSmall(row, out, picture.width, bits);
        } else if (!words.empty()) {
            JoinSamples(reinterpret_cast<uint8_t*>(words.data()), row,
                        samples.alpha ? AlphaRow(picture, y) : nullptr, picture.width, samples);
            Pack12(words.data(), out, static_cast<uint32_t>(words.size()));
        } else {
            JoinSamples(out, row, samples.alpha ? AlphaRow(picture, y) : nullptr, picture.width, samples);
        }
        if (TIFFWriteScanline(t, out, y, 0) < 0) {
            why = TiffFailure(messages, stream, "libtiff could not write the pixel data");
            return false;
        }
    }
    if (TIFFWriteDirectory(t) != 1 || stream.error != 0) {
        why = TiffFailure(messages, stream, "libtiff could not finish the page");
        return false;
    }
    return true;
}

}  // namespace

bool WriteTiff(int fd, const Document& document, const WriteOptions& options, std::string& why,
               std::string& note)
{
    // The byte order and BigTIFF of the input's first page; BigTIFF too where the compressed data
    // of all pages may pass the 4 GiB a classic file addresses.
    const auto* first = std::get_if<TiffDetails>(&document.pages.front().details);
    bool bigTiff = first && first->bigTiff;
    uint64_t worst = 0;
    for (const Picture& page : document.pages)
        worst += MayPassClassicLimit(RawBytes(page), CompressionOf(page, options)) ? uint64_t{1} << 33
                                                                                   : RawBytes(page);
    bigTiff = bigTiff || MayPassClassicLimit(worst, COMPRESSION_LZW);
    const bool bigEndian = first && first->bigEndian;
    std::string mode = "w";
    if (first) mode += bigEndian ? "b" : "l";
    if (bigTiff) mode += "8";
    TiffStream stream{fd};
    TiffMessages messages;
    TiffHandle tiff = OpenTiff(stream, "output", mode.c_str(), messages);
    if (!tiff) {
        why = TiffFailure(messages, stream, "libtiff could not start the file");
        return false;
    }
    std::vector<const TiffTags*> tags;
    for (size_t i = 0; i < document.pages.size(); ++i) {
        const Picture& page = document.pages[i];
        std::string pageNote;
        if (!WritePage(tiff.get(), page, options, stream, messages, why, pageNote)) {
            if (document.pages.size() > 1 && why != "interrupted")
                why = "page " + std::to_string(i + 1) + ": " + why;
            return false;
        }
        if (note.empty()) note = pageNote;
        const auto* details = std::get_if<TiffDetails>(&page.details);
        tags.push_back(details ? &details->tags : nullptr);
    }
    tiff.reset();
    if (stream.error != 0) {
        why = std::strerror(stream.error);
        return false;
    }
    return AppendTiffDirectories(fd, tags, bigEndian, bigTiff, why);
}

}  // namespace tavenh
