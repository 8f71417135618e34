// webp_file.cpp - WebP: the bitstream decoded straight into the image's rows (with alpha, through
// one RGBA buffer), the lossy quantiser read back to estimate the quality, metadata through libwebpmux
#include "webp_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "exif.h"
#include "pixel_rows.h"
#include "stop.h"

namespace tavenh {
namespace {

// The first partition of a VP8 key frame is arithmetic-coded: this reads it (RFC 6386, 7.3).
class BoolDecoder {
public:
    // The decoder borrows the bytes and doesn't own them, so they must outlive it. Two bytes are
    // loaded at the start because Bit compares against a split shifted up by eight: the upper byte
    // is the one being decided, the lower one is lookahead.
    BoolDecoder(const uint8_t* data, size_t size) : data_(data), end_(data + size)
    {
        for (int i = 0; i < 2; ++i) value_ = value_ << 8 | Next();
    }
    // Returns one decoded bit, where `probability` out of 256 is the chance that it is 0. The
    // default of 128 is the even chance used for the header's plain flags and numbers.
    int Bit(int probability = 128)
    {
        // With the starting range of 255 and probability 128, split is 1 + (254 * 128 >> 8) = 128,
        // so the first bit is 1 exactly when the first byte is 128 or more.
        const uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(probability)) >> 8);
        const uint32_t big = split << 8;
        int bit = 0;
        if (value_ >= big) {
            bit = 1;
            range_ -= split;
            value_ -= big;
        } else {
            range_ = split;
        }
        // Brings the range back to 128..255, the precondition of the next split. After a 1 from
        // range 255 the range is 127, so one shift makes it 254. Value and range must shift
        // together, and every eighth shift has emptied the low byte, which takes the next input
        // byte.
        while (range_ < 128) {
            value_ <<= 1;
            range_ <<= 1;
            if (++bits_ == 8) {
                bits_ = 0;
                value_ |= Next();
            }
        }
        return bit;
    }
    // Reads an unsigned number with the highest bit first: bits 1, 0, 1 give 5.
    uint32_t Literal(int count)
    {
        uint32_t v = 0;
        while (count-- > 0) v = v << 1 | static_cast<uint32_t>(Bit());
        return v;
    }
    // A flag, and when it is set a value of `count` bits (and a sign when `sign`).
    void SkipOptional(int count, bool sign)
    {
        // The flag is consumed either way, so a call with 6 and a sign moves on by one bit or by
        // eight. Skipped fields must still be decoded, because the coder's state depends on every
        // bit before it.
        if (Bit()) Literal(count + (sign ? 1 : 0));
    }

private:
    // Past the end it supplies zeros, so a truncated header yields some value but never reads
    // outside the buffer.
    uint32_t Next() { return data_ < end_ ? *data_++ : 0; }
    const uint8_t* data_;
    const uint8_t* end_;
    // Between calls range_ stays within 128..255 and value_ below range_ << 8.
    uint32_t value_ = 0, range_ = 255;
    // Counts the shifts since the last byte was taken in, 0 to 7.
    int bits_ = 0;
};

// The quantiser index (0..127) of a lossy WebP file's key frame: the mean of its segments' when
// they are given as absolute values (libwebp's encoder spreads them around the quality's index),
// else the frame's base index; nothing when the file holds no key frame.
std::optional<double> MeanQuantiser(const uint8_t* file, size_t size)
{
    // The "VP8 " chunk, after the RIFF header and any VP8X, ICCP or ALPH chunks.
    for (size_t at = 12; at + 8 <= size;) {
        const uint32_t length = uint32_t{file[at + 4]} | uint32_t{file[at + 5]} << 8 |
                                uint32_t{file[at + 6]} << 16 | uint32_t{file[at + 7]} << 24;
        if (std::memcmp(file + at, "VP8 ", 4) == 0) {
            const uint8_t* frame = file + at + 8;
            // The chunk's stated length may run past the file, so the frame is cut to the bytes
            // that are there.
            const size_t frameSize = std::min<size_t>(length, size - at - 8);
            // The ten bytes skipped below are the uncompressed frame tag, start code and
            // dimensions; this check also keeps frameSize - 10 from wrapping.
            if (frameSize < 10 || (frame[0] & 1) != 0) return std::nullopt;  // not a key frame
            BoolDecoder header(frame + 10, frameSize - 10);
            // From here to the base index the reads follow the order of the bitstream. None can be
            // dropped or moved, since each field's position depends on the ones before it.
            header.Literal(2);  // colour space, clamping
            double segments = 0;
            int counted = 0;
            if (header.Bit()) {  // segmentation
                const int updateMap = header.Bit();
                if (header.Bit()) {  // segment data
                    const int absolute = header.Bit();
                    for (int i = 0; i < 4; ++i) {
                        if (!header.Bit()) continue;
                        int v = static_cast<int>(header.Literal(7));
                        if (header.Bit()) v = -v;
                        // Relative values are read to keep the position but stay out of the mean,
                        // so such a frame reports its base index.
                        if (absolute) {
                            segments += v;
                            ++counted;
                        }
                    }
                    // The segments' loop filter strengths, of no use here.
                    for (int i = 0; i < 4; ++i) header.SkipOptional(6, true);
                }
                if (updateMap)
                    for (int i = 0; i < 3; ++i) header.SkipOptional(8, false);
            }
            header.Literal(1 + 6 + 3);         // filter type, level, sharpness
            // The second flag exists only when the first is set, which the short circuit of &&
            // respects.
            if (header.Bit() && header.Bit())  // loop filter deltas, updated
                for (int i = 0; i < 8; ++i) header.SkipOptional(6, true);
            header.Literal(2);  // partitions
            const auto base = static_cast<double>(header.Literal(7));
            return counted > 0 ? segments / counted : base;
        }
        at += 8 + length + (length & 1);
    }
    return std::nullopt;
}

// libwebp's encoder turns quality q (0..1) into a "compression" c = cbrt(q < 0.75 ? 2q / 3 : 2q - 1)
// and a quantiser index 127 (1 - c); this is that mapping backwards.
std::optional<int> EstimateQuality(const uint8_t* file, size_t size)
{
    const std::optional<double> q = MeanQuantiser(file, size);
    if (!q) return std::nullopt;
    // An index below 0 or above 127 is pulled into range here before it is cubed.
    const double c = std::clamp(1.0 - *q / 127.0, 0.0, 1.0);
    const double linear = c * c * c;
    // The two branches meet at linear 0.5, quality 0.75. Index 40 gives c = 0.685 and linear
    // 0.321, so quality 48; index 26 gives linear 0.503, so the other branch and quality 75.
    const double quality = linear < 0.5 ? linear * 1.5 : (linear + 1) / 2;
    return static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
}

// Copies the chunk out, because the muxer's pointer is valid only while the mux lives. A chunk
// that is absent gives an empty vector.
std::vector<uint8_t> Chunk(const WebPMux* mux, const char* name)
{
    WebPData data{};
    if (WebPMuxGetChunk(mux, name, &data) != WEBP_MUX_OK) return {};
    return std::vector<uint8_t>(data.bytes, data.bytes + data.size);
}

}  // namespace

// Bytes 4 to 7 hold the RIFF size and are not compared.
bool LooksLikeWebp(const uint8_t* head, size_t size)
{
    return size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

bool ReadWebp(int fd, const ReadOptions& options, Picture& picture, std::string& why)
{
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const auto size = static_cast<size_t>(status.st_size);
    if (size > (size_t{1} << 31)) {
        why = "the WebP file is larger than a WebP file can be";
        return false;
    }
    std::vector<uint8_t> file(size);
    // pread leaves the descriptor's file position alone. An empty file gets past this and is
    // refused by WebPGetFeatures.
    if (pread(fd, file.data(), size, 0) != static_cast<ssize_t>(size)) {
        why = "cannot read: " + std::string(std::strerror(errno));
        return false;
    }
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(file.data(), size, &features) != VP8_STATUS_OK) {
        why = "not a readable WebP file";
        return false;
    }
    if (features.has_animation) {
        why = "animated WebP is not supported (still pictures are)";
        return false;
    }
    const auto width = static_cast<uint32_t>(features.width), height = static_cast<uint32_t>(features.height);
    // An empty `why` means the size is accepted, and it stays empty from here on, which the memory
    // check further down relies on.
    if (why = WhySizeRefused(width, height); !why.empty()) return false;
    picture.format = FileFormat::Webp;
    picture.pixelType = TAV_PIX_RGB24;
    picture.width = width;
    picture.height = height;
    picture.sampleBits = 8;
    WebpDetails details;
    // libwebp reports 1 for lossy and 2 for lossless. Only lossy data has a quantiser to estimate
    // a quality from.
    details.lossless = features.format == 2;
    if (!details.lossless) details.quality = EstimateQuality(file.data(), size);
    const WebPData whole{file.data(), size};
    // The 0 makes the mux refer to `file` without copying it. If no mux can be made, the metadata
    // stays unset and the read goes on.
    if (WebPMux* mux = WebPMuxCreate(&whole, 0)) {
        picture.iccProfile = Chunk(mux, "ICCP");
        picture.exif = Chunk(mux, "EXIF");
        details.xmp = Chunk(mux, "XMP ");
        WebPMuxDelete(mux);
    }
    if (!picture.exif.empty()) picture.orientation = ExifOrientation(picture.exif);
    const bool alpha = features.has_alpha != 0;
    if (alpha) picture.alpha.sampleBytes = 1;
    // The format, size, metadata and presence of alpha are known by now, so a header-only read
    // ends without creating an image.
    if (options.headerOnly) {
        picture.details = std::move(details);
        return true;
    }
    // The claim covers the working memory too: the whole file, plus four bytes a pixel for the
    // RGBA buffer when there is alpha. For 1000 x 500 that buffer adds 2,000,000 bytes.
    // CreateImage runs only once the claim is granted.
    if (!ClaimPictureMemory(options, FileFormat::Webp, TAV_PIX_RGB24, width, height, alpha ? 1 : 0,
                            size + (alpha ? uint64_t{width} * height * 4 : 0), why) ||
        !CreateImage(picture, TAV_PIX_RGB24, width, height)) {
        // A reason already given by the claim is kept; an empty one gets the general message.
        if (why.empty())
            why = "not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) +
                  " image";
        return false;
    }
    intptr_t stride = 0;
    TavImgAttribute(picture.image.get(), TAV_ATTR_ROW_STRIDE, 0, 0, &stride);
    // Asked before decoding, because libwebp then decodes the whole picture in one call.
    if (StopRequestedWhile(Phase::Reading, 0, 1)) {
        why = "interrupted";
        return false;
    }
    if (!alpha) {
        // Straight into the image's rows, which lie at one stride.
        if (WebPDecodeRGBInto(file.data(), size, PixelRow(picture, 0), static_cast<size_t>(stride) * height,
                              static_cast<int>(stride)) == nullptr) {
            why = "corrupt or truncated WebP data";
            return false;
        }
    } else {
        // The picture keeps colour and alpha in separate buffers while libwebp delivers them
        // interleaved, so this buffer holds the pixels until they are split row by row.
        const auto rgba = TryAllocate(uint64_t{width} * height * 4);
        picture.alpha.samples = TryAllocate(uint64_t{width} * height);
        if (!rgba || !picture.alpha.samples) {
            why = "not enough memory to decode a " + std::to_string(width) + " x " + std::to_string(height) +
                  " image";
            return false;
        }
        if (WebPDecodeRGBAInto(file.data(), size, rgba.get(), size_t{width} * height * 4,
                               static_cast<int>(width * 4)) == nullptr) {
            why = "corrupt or truncated WebP data";
            return false;
        }
        for (uint32_t y = 0; y < height; ++y)
            SplitSamples(rgba.get() + size_t{y} * width * 4, PixelRow(picture, y), AlphaRow(picture, y),
                         width, SampleLayout{3, true, 1});
    }
    // Set only on success; after a failed decode the picture may already have its size and
    // metadata but not these details.
    picture.details = std::move(details);
    return true;
}

bool WriteWebp(int fd, const Picture& picture, std::optional<int> quality, std::string& why,
               std::string& note)
{
    const auto* d = std::get_if<WebpDetails>(&picture.details);
    // A requested quality forces lossy. Without one a WebP source keeps its own kind, and a
    // picture from another format is written lossless.
    const bool lossless = quality ? false : d ? d->lossless : true;
    // The order is the requested quality, then the one estimated on reading, then 75. A lossy
    // source estimated at 80 is thus written again at 80.
    const int q = quality.value_or(d && d->quality ? *d->quality : 75);
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        why = "libwebp refused its configuration";
        return false;
    }
    config.lossless = lossless ? 1 : 0;
    // In lossless mode libwebp takes this number as compression effort, not as picture quality.
    config.quality = lossless ? 75.0f : static_cast<float>(q);
    config.exact = 1;  // colour under transparent pixels stays as it was
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) {
        why = "libwebp refused the picture";
        return false;
    }
    // This and the dimensions must be set before the import, which converts the pixels to ARGB for
    // lossless or to YUV for lossy.
    pic.use_argb = lossless ? 1 : 0;
    pic.width = static_cast<int>(picture.width);
    pic.height = static_cast<int>(picture.height);
    const bool alpha = picture.alpha.present();
    std::vector<uint8_t> interleaved(size_t{picture.width} * picture.height * (alpha ? 4 : 3));
    const bool grey = picture.pixelType == TAV_PIX_GRAY8;
    if (grey) note = "written as colour of equal components: WebP has no grey";
    for (uint32_t y = 0; y < picture.height; ++y) {
        uint8_t* out = interleaved.data() + size_t{y} * picture.width * (alpha ? 4 : 3);
        const uint8_t* row = PixelRow(picture, y);
        const uint8_t* a = alpha ? AlphaRow(picture, y) : nullptr;
        for (uint32_t x = 0; x < picture.width; ++x) {
            uint8_t* pixel = out + size_t{x} * (alpha ? 4 : 3);
            // Grey is repeated into all three components, so a sample of 90 becomes 90, 90, 90.
            for (int k = 0; k < 3; ++k) pixel[k] = grey ? row[x] : row[3 * x + k];
            if (alpha) pixel[3] = a[x];
        }
    }
    const int imported =
        alpha ? WebPPictureImportRGBA(&pic, interleaved.data(), static_cast<int>(picture.width * 4))
              : WebPPictureImportRGB(&pic, interleaved.data(), static_cast<int>(picture.width * 3));
    interleaved = {};
    // The encoder writes to memory, not to the descriptor, since metadata can only be added to a
    // complete file.
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    const bool encoded = imported && WebPEncode(&config, &pic);
    const int errorCode = pic.error_code;
    WebPPictureFree(&pic);
    // Takes ownership only after encoding, as the writer may move its buffer while it grows. It is
    // released on every return below, including a failed encode.
    std::unique_ptr<uint8_t, void (*)(void*)> bytes(writer.mem, WebPFree);
    if (!encoded) {
        why = "libwebp could not encode the picture (error " + std::to_string(errorCode) + ")";
        return false;
    }
    // The metadata chunks, through the muxer; the orientation as the picture now is.
    std::vector<uint8_t> exif = picture.exif;
    // Changes a copy, as the picture is const. Without Exif a block is made only for an
    // orientation other than 1, the upright default.
    if (!exif.empty())
        SetExifOrientation(exif, picture.orientation);
    else if (picture.orientation != 1)
        exif = OrientationExif(picture.orientation);
    const std::vector<uint8_t> empty;
    const std::vector<uint8_t>& xmp = d ? d->xmp : empty;
    // Starts as a view of the encoder's bytes and is what gets written when there is no metadata.
    WebPData assembled{bytes.get(), writer.size};
    WebPMux* mux = nullptr;
    if (!picture.iccProfile.empty() || !exif.empty() || !xmp.empty()) {
        const WebPData image{bytes.get(), writer.size};
        mux = WebPMuxCreate(&image, 1);
        // An empty chunk counts as added, so the chain below stops only at a real failure.
        auto add = [mux](const char* name, const std::vector<uint8_t>& chunk) {
            if (chunk.empty()) return true;
            const WebPData data{chunk.data(), chunk.size()};
            return WebPMuxSetChunk(mux, name, &data, 1) == WEBP_MUX_OK;
        };
        // Drops the view, so that the muxer can put a buffer of its own here.
        WebPDataInit(&assembled);
        if (mux == nullptr || !add("ICCP", picture.iccProfile) || !add("EXIF", exif) || !add("XMP ", xmp) ||
            WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK) {
            WebPMuxDelete(mux);
            why = "libwebpmux could not add the metadata";
            return false;
        }
        WebPMuxDelete(mux);
    }
    size_t done = 0;
    // write may take only part of the data: if 4096 of 10000 bytes go out, the next call starts at
    // 4096. An interrupted call is repeated.
    while (done < assembled.size) {
        const ssize_t n = write(fd, assembled.bytes + done, assembled.size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::strerror(errno);
            if (assembled.bytes != bytes.get()) WebPDataClear(&assembled);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Differing pointers mean that the muxer allocated this buffer and it must be freed here. The
    // encoder's own buffer belongs to `bytes`, and clearing it too would free it twice.
    if (assembled.bytes != bytes.get()) WebPDataClear(&assembled);
    return true;
}

}  // namespace tavenh
