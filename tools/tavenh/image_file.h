// image_file.h - reading and writing image files: the format read from the file's first bytes,
// the format written from the output's extension, and what each format can hold
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "picture.h"
#include "row_stream.h"

namespace tavenh {

class MemoryClaim;

struct ReadOptions {
    bool gray12 = false;  // 16-bit grey samples become TAV_PIX_GRAY12; values above 4095 refused
    // What the file says of itself, without its pixels (info): no image, no alpha samples.
    bool headerOnly = false;
    // Where the decoded picture's memory is claimed before it is allocated; null: no budget.
    MemoryClaim* memory = nullptr;
    // Bytes the job needs beside the picture (merge's copy of SOURCE), claimed with it.
    uint64_t alsoNeeded = 0;
    // The format the picture will be written in, for the encoder's share; none: the file's own.
    std::optional<FileFormat> output;
};

// An input file open for reading, its format known from its first bytes; "-" is standard input,
// copied into a file without a name (the readers seek).
class ImageInput {
public:
    ImageInput() = default;
    ImageInput(const ImageInput&) = delete;
    ImageInput& operator=(const ImageInput&) = delete;
    ~ImageInput();

    // False with `why` when the file cannot be opened or is not of a format the tool reads.
    bool Open(const std::string& path, std::string& why);
    int fd() const { return fd_; }
    FileFormat format() const { return format_; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    FileFormat format_ = FileFormat::Tiff;
    std::string path_;
};

// Reads an image file, every page of it. False with `why` (one line, without the file name) when
// the file cannot be read, is not of a format the tool reads, holds something the tool does not
// take, or is corrupt or truncated.
bool ReadImageFile(const ImageInput& input, const ReadOptions& options, Document& document, std::string& why);
bool ReadImageFile(const std::string& path, const ReadOptions& options, Document& document, std::string& why);

// The format an output name asks for (its extension, any case), if any.
std::optional<FileFormat> FormatOfName(const std::string& path);

// The format a --format name asks for (tiff, png, jpeg, pnm, bmp, webp, gif), if any.
std::optional<FileFormat> FormatOfWord(const std::string& word);

// The extensions and --format names the tool knows, for messages.
std::string KnownExtensions();

// Empty when `format` can hold the picture as it is, else why not.
std::string WhyFormatCannotHold(FileFormat format, const Picture& picture);
// The same for every page, and for their number.
std::string WhyFormatCannotHold(FileFormat format, const Document& document);

// How an output is to be encoded where the input does not say, or not as the user wants.
struct WriteOptions {
    std::optional<int> quality;           // --quality 1..100: JPEG, JPEG-compressed TIFF
    std::optional<uint16_t> compression;  // --compression: TIFF (libtiff's COMPRESSION_...)
    std::optional<int> level;             // --compression-level 0..9: PNG, Deflate and Zstandard TIFF
};

// The zlib level PNG outputs are written at unless --compression-level says otherwise: 1 writes
// a 25-megapixel picture of plasma noise about four times as fast as zlib's default 6, for a file
// a fifth larger (and still far smaller than a stored one).
constexpr int kDefaultPngLevel = 1;

// Empty when the options fit an output of `format` holding the picture, else why not.
std::string WhyOptionsDoNotFit(FileFormat format, const Picture& picture, const WriteOptions& options);

// Writes the picture to `fd` in `format` (checked with WhyFormatCannotHold and WhyOptionsDoNotFit
// first). False with `why` on failure; `note` tells of anything the file could not keep as it was.
bool WriteImageFile(int fd, FileFormat format, const Document& document, const WriteOptions& options,
                    std::string& why, std::string& note);

// The input for reading a band of rows at a time (a single-page TIFF file, a PNG file that is not
// interlaced): `picture` gets everything but the pixels, `decoderBytes` what the decoder takes
// beside them. Null with `why` for a file that cannot be read so, or at all.
std::unique_ptr<RowReader> OpenRowReader(const ImageInput& input, const ReadOptions& options,
                                         Picture& picture, uint64_t& decoderBytes, std::string& why);

// An output of `format` (TIFF or PNG) for the single page of `document` (its pixels not needed),
// written a band of rows at a time. Null with `why` when it cannot be written so, or at all.
std::unique_ptr<RowWriter> StartRowWriter(int fd, FileFormat format, const Document& document,
                                          const WriteOptions& options, std::string& why, std::string& note);

// With --gray12 the 16-bit samples of rows [top, bottom) must be 12-bit values.
bool CheckGray12(const Picture& picture, uint32_t top, uint32_t bottom, std::string& why);

// For the readers: empty when the image library can hold an image of this size, else why not.
std::string WhySizeRefused(uint64_t width, uint64_t height);

// For the readers, once the header is read and before anything is allocated: claims what the
// picture will take (the image, its alpha samples, `decoderBytes` of the reader's own working
// memory, the encoder's share for the output format, and options.alsoNeeded). False with `why`
// when that does not fit the budget.
bool ClaimPictureMemory(const ReadOptions& options, FileFormat input, int32_t pixelType, uint64_t width,
                        uint64_t height, uint32_t alphaSampleBytes, uint64_t decoderBytes, std::string& why,
                        uint32_t planes = 1);

// Bytes the image library takes for an image (its rows start on 64-byte boundaries).
uint64_t ImageBytes(int32_t pixelType, uint64_t width, uint64_t height);

}  // namespace tavenh
