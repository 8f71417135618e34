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

// What libtiff gathers of a strip's encoded bytes before it writes them.
constexpr tmsize_t kEncodedBufferBytes = tmsize_t{1} << 20;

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

// One page into the current directory of a file: its tags, its rows in order (a row at a time:
// libtiff encodes each as it comes and writes whole strips itself, so a single-strip file needs no
// strip-sized buffer), then the directory.
class PageWriter {
public:
    PageWriter(TiffStream& stream, TiffMessages& messages) : stream_(stream), messages_(messages) {}

    bool Begin(TIFF* t, const Picture& picture, const WriteOptions& options, std::string& why,
               std::string& note);
    bool Write(const Picture& band, uint32_t top, uint32_t bottom, std::string& why);
    bool End(std::string& why);

private:
    TiffStream& stream_;
    TiffMessages& messages_;
    TIFF* t_ = nullptr;
    uint16_t bits_ = 8, samplesPerPixel_ = 1;
    SampleLayout samples_{};
    bool planar_ = false, minIsWhite_ = false, premultiply_ = false;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> line_, colour_;
    std::vector<uint16_t> words_;
};

bool PageWriter::Begin(TIFF* t, const Picture& picture, const WriteOptions& options, std::string& why,
                       std::string& note)
{
    TiffStream& stream = stream_;
    TiffMessages& messages = messages_;
    t_ = t;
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
    if (details) {
        if (const std::string leftOut = TiffTagsLeftOut(details->tags); !leftOut.empty())
            note += (note.empty() ? "" : "; ") + leftOut;
    }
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
    // libtiff gathers a strip's encoded bytes in a buffer of the whole strip's size unless told
    // otherwise: for a file of one strip, a second copy of the picture. Its codecs write the buffer
    // out whenever it fills, so a small one does.
    if (TIFFWriteBufferSetup(t, nullptr, kEncodedBufferBytes) != 1) {
        why = TiffFailure(messages, stream, "libtiff has no memory for its buffer");
        return false;
    }

    bits_ = bits;
    samples_ = samples;
    samplesPerPixel_ = samplesPerPixel;
    planar_ = planar;
    minIsWhite_ = minIsWhite;
    premultiply_ = premultiply;
    rowBytes_ = rowBytes;
    line_.resize(rowBytes);
    colour_.resize(PixelRowBytes(picture.pixelType, picture.width));
    words_.resize(bits == 12 ? size_t{picture.width} * samplesPerPixel : 0);
    return true;
}

bool PageWriter::Write(const Picture& picture, uint32_t top, uint32_t bottom, std::string& why)
{
    const uint16_t bits = bits_;
    const SampleLayout& samples = samples_;
    for (uint32_t y = top; y < bottom; ++y) {
        if (StopRequestedWhile(Phase::Writing, y, picture.height)) {
            why = "interrupted";
            return false;
        }
        uint8_t* out = line_.data();
        const uint8_t* row = PixelRow(picture, y);
        if (minIsWhite_ || premultiply_) {
            std::memcpy(colour_.data(), row, colour_.size());
            if (minIsWhite_) ComplementGrey(colour_.data(), picture.pixelType, picture.width);
            if (premultiply_)
                Premultiply(colour_.data(), AlphaRow(picture, y), picture.width, samples.colourSamples,
                            samples.sampleBytes, (1u << bits) - 1);
            row = colour_.data();
        }
        if (planar_) {
            JoinFromPlanes(out, picture, y, samples.alpha ? AlphaRow(picture, y) : nullptr);
            if (premultiply_)
                for (uint32_t x = 0; x < picture.width; ++x)
                    Premultiply(
                        out + size_t{x} * samplesPerPixel_ * samples.sampleBytes,
                        out + (size_t{x} * samplesPerPixel_ + samples.colourSamples) * samples.sampleBytes, 1,
                        samples.colourSamples, samples.sampleBytes, (1u << bits) - 1);
        } else if (picture.pixelType == TAV_PIX_BILEVEL) {
            std::memcpy(out, row, rowBytes_);
        } else if (picture.pixelType == TAV_PIX_PAL8 && bits < 8) {
            PackSmall(row, out, picture.width, bits);
        } else if (!words_.empty()) {
            JoinSamples(reinterpret_cast<uint8_t*>(words_.data()), row,
                        samples.alpha ? AlphaRow(picture, y) : nullptr, picture.width, samples);
            Pack12(words_.data(), out, static_cast<uint32_t>(words_.size()));
        } else {
            JoinSamples(out, row, samples.alpha ? AlphaRow(picture, y) : nullptr, picture.width, samples);
        }
        if (TIFFWriteScanline(t_, out, y, 0) < 0) {
            why = TiffFailure(messages_, stream_, "libtiff could not write the pixel data");
            return false;
        }
    }
    return true;
}

bool PageWriter::End(std::string& why)
{
    if (TIFFWriteDirectory(t_) != 1 || stream_.error != 0) {
        why = TiffFailure(messages_, stream_, "libtiff could not finish the page");
        return false;
    }
    return true;
}

// The mode letters of the output: the byte order and BigTIFF of the input's first page; BigTIFF
// too where the compressed data of all pages may pass the 4 GiB a classic file addresses.
std::string OutputMode(const Document& document, const WriteOptions& options)
{
    const auto* first = std::get_if<TiffDetails>(&document.pages.front().details);
    bool bigTiff = first && first->bigTiff;
    uint64_t worst = 0;
    for (const Picture& page : document.pages)
        worst += MayPassClassicLimit(RawBytes(page), CompressionOf(page, options)) ? uint64_t{1} << 33
                                                                                   : RawBytes(page);
    bigTiff = bigTiff || MayPassClassicLimit(worst, COMPRESSION_LZW);
    std::string mode = "w";
    if (first) mode += first->bigEndian ? "b" : "l";
    if (bigTiff) mode += "8";
    return mode;
}

// A single-page file written a band of rows at a time.
class TiffRowWriter : public RowWriter {
public:
    explicit TiffRowWriter(int fd) : stream_{fd}, page_(stream_, messages_) {}

    bool Start(const Document& document, const WriteOptions& options, std::string& why, std::string& note)
    {
        mode_ = OutputMode(document, options);
        tiff_ = OpenTiff(stream_, "output", mode_.c_str(), messages_);
        if (!tiff_) {
            why = TiffFailure(messages_, stream_, "libtiff could not start the file");
            return false;
        }
        return page_.Begin(tiff_.get(), document.pages.front(), options, why, note);
    }

    bool Write(const Picture& band, uint32_t top, uint32_t bottom, std::string& why) override
    {
        return page_.Write(band, top, bottom, why);
    }

    bool Finish(const Picture& picture, std::string& why) override
    {
        if (!page_.End(why)) return false;
        tiff_.reset();
        if (stream_.error != 0) {
            why = std::strerror(stream_.error);
            return false;
        }
        const auto* details = std::get_if<TiffDetails>(&picture.details);
        return AppendTiffDirectories(stream_.fd, {details ? &details->tags : nullptr},
                                     mode_.find('b') != std::string::npos,
                                     mode_.find('8') != std::string::npos, why);
    }

private:
    TiffStream stream_;  // before the handle, which writes through it
    TiffMessages messages_;
    PageWriter page_;
    std::string mode_;
    TiffHandle tiff_;
};

}  // namespace

bool WriteTiff(int fd, const Document& document, const WriteOptions& options, std::string& why,
               std::string& note)
{
    const std::string mode = OutputMode(document, options);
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
        PageWriter writer(stream, messages);
        if (!writer.Begin(tiff.get(), page, options, why, pageNote) ||
            !writer.Write(page, 0, page.height, why) || !writer.End(why)) {
            if (document.pages.size() > 1 && why != "interrupted")
                why = "page " + std::to_string(i + 1) + ": " + why;
            return false;
        }
        // One line for the file: what more than one page has to say is said once.
        if (!pageNote.empty() && note.find(pageNote) == std::string::npos)
            note += (note.empty() ? "" : "; ") + pageNote;
        const auto* details = std::get_if<TiffDetails>(&page.details);
        tags.push_back(details ? &details->tags : nullptr);
    }
    tiff.reset();
    if (stream.error != 0) {
        why = std::strerror(stream.error);
        return false;
    }
    return AppendTiffDirectories(fd, tags, mode.find('b') != std::string::npos,
                                 mode.find('8') != std::string::npos, why);
}

std::unique_ptr<RowWriter> StartTiffRows(int fd, const Document& document, const WriteOptions& options,
                                         std::string& why, std::string& note)
{
    auto writer = std::make_unique<TiffRowWriter>(fd);
    if (!writer->Start(document, options, why, note)) return nullptr;
    return writer;
}

}  // namespace tavenh
