// gif_file.cpp - GIF: records read one by one (frames straight into their images, interlaced rows
// put in their places), extensions kept; the same records written back
#include "gif_file.h"

#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stop.h"

namespace tavenh {
namespace {

// giflib's input callback. It returns the number of bytes delivered, and a count below `size` is
// how giflib learns that the data ended or failed.
int ReadBytes(GifFileType* gif, GifByteType* bytes, int size)
{
    const int fd = *static_cast<int*>(gif->UserData);
    int done = 0;
    while (done < size) {
        const ssize_t n = read(fd, bytes + done, static_cast<size_t>(size - done));
        // A signal that arrives before any byte was read is no error; without the retry it would
        // look like a truncated file.
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop and give a short count.
        if (n <= 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

// giflib's output callback, the mirror of ReadBytes: it goes on after partial writes and returns a
// short count when the descriptor takes no more.
int WriteBytes(GifFileType* gif, const GifByteType* bytes, int size)
{
    const int fd = *static_cast<int*>(gif->UserData);
    int done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

// The row each line of a frame goes to, interlaced or not.
std::vector<uint32_t> RowOrder(uint32_t height, bool interlaced)
{
    std::vector<uint32_t> order;
    if (!interlaced) {
        for (uint32_t y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    // The four interlace passes. For a height of 10 the order is 0, 8, then 4, then 2, 6, then 1,
    // 3, 5, 7, 9, so each row comes exactly once. A pass that starts below the last row of a small
    // frame adds nothing.
    static constexpr uint32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
    return order;
}

void CopyMap(const ColorMapObject* map, std::array<uint8_t, 768>& palette, uint32_t& entries)
{
    // Entries the map does not define stay black, whatever the array held before.
    palette.fill(0);
    // Without a map there are no entries. The cap of 256 keeps the writes inside the 768 bytes.
    entries = map ? static_cast<uint32_t>(std::min(map->ColorCount, 256)) : 0;
    for (uint32_t i = 0; i < entries; ++i) {
        palette[3 * i] = map->Colors[i].Red;
        palette[3 * i + 1] = map->Colors[i].Green;
        palette[3 * i + 2] = map->Colors[i].Blue;
    }
}

// Lets a unique_ptr close the reader, so the many early returns of ReadGif need no clean-up of
// their own.
struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

std::string GifError(int error, const char* fallback)
{
    // giflib returns null for a code it has no text for, and a string must not be built from null.
    const char* text = GifErrorString(error);
    return text ? text : fallback;
}

}  // namespace

bool LooksLikeGif(const uint8_t* head, size_t size)
{
    // The size is tested first so that the comparison does not read past a shorter head.
    return size >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

bool ReadGif(int fd, const ReadOptions& options, Document& document, std::string& why)
{
    // giflib keeps the address of `input` for its callbacks. It is declared before the handle, so
    // it is still there when the handle is closed.
    int input = fd, error = 0;
    if (lseek(fd, 0, SEEK_SET) != 0) {
        why = std::strerror(errno);
        return false;
    }
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, ReadBytes, &error));
    if (!gif) {
        why = "not a readable GIF file: " + GifError(error, "giflib could not open it");
        return false;
    }
    GifScreen screen;
    screen.width = static_cast<uint16_t>(gif->SWidth);
    screen.height = static_cast<uint16_t>(gif->SHeight);
    screen.background = static_cast<uint8_t>(gif->SBackGroundColor);
    screen.colourResolution = static_cast<uint8_t>(gif->SColorResolution);
    screen.globalPalette = gif->SColorMap != nullptr;
    CopyMap(gif->SColorMap, screen.palette, screen.paletteEntries);
    GifFrame next;  // what the graphic control extension says of the frame that follows it
    constexpr size_t kMostFrames = 65535;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            why = "corrupt or truncated GIF file: " + GifError(gif->Error, "a record cannot be read");
            return false;
        }
        // The one way out of the loop that is not a failure; whatever follows the trailer in the
        // file is not read.
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                why = "corrupt GIF file: " + GifError(gif->Error, "an extension cannot be read");
                return false;
            }
            bool netscape = false;
            std::string comment;
            // An extension arrives as sub-blocks: block[0] is the length, the data start at
            // block[1], and a null block marks the end.
            for (int index = 0; block != nullptr; ++index) {
                // The data are a flag byte, the delay with its low byte first, and the transparent
                // entry. Flags of 0x09 mean disposal 2 with a transparent entry, since 9 >> 2 is 2
                // and bit 0 is set.
                if (code == GRAPHICS_EXT_FUNC_CODE && index == 0 && block[0] >= 4) {
                    next.disposal = static_cast<uint8_t>((block[1] >> 2) & 7);
                    next.delay = static_cast<uint16_t>(block[2] | block[3] << 8);
                    // Stored only when the flag says so, as entry 0 is a valid transparent entry
                    // and must differ from having none.
                    if (block[1] & 1) next.transparent = block[4];
                } else if (code == APPLICATION_EXT_FUNC_CODE && index == 0) {
                    // The first sub-block names the application. The loop count in a later
                    // sub-block is taken only after this name; the data of other applications are
                    // read and dropped.
                    netscape = block[0] == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
                } else if (code == APPLICATION_EXT_FUNC_CODE && netscape && block[0] >= 3 && block[1] == 1) {
                    screen.loops = static_cast<uint16_t>(block[2] | block[3] << 8);
                } else if (code == COMMENT_EXT_FUNC_CODE && comment.size() < 65536) {
                    comment.append(reinterpret_cast<const char*>(block + 1), block[0]);
                }
                // Also runs for sub-blocks nobody wants: the extension has to be consumed to its
                // end before the next record type can be read.
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    why = "corrupt GIF file: " + GifError(gif->Error, "an extension cannot be read");
                    return false;
                }
            }
            // Comments after the 64th are still read past, but not kept.
            if (code == COMMENT_EXT_FUNC_CODE && screen.comments.size() < 64)
                screen.comments.push_back(comment);
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            why = "corrupt GIF file: " + GifError(gif->Error, "a frame's descriptor cannot be read");
            return false;
        }
        // Tested before the frame is added, so exactly 65535 frames pass and the next one is
        // refused.
        if (document.pages.size() == kMostFrames) {
            why = "a GIF file of more than 65535 frames is not supported";
            return false;
        }
        const GifImageDesc& d = gif->Image;
        const auto width = static_cast<uint32_t>(d.Width), height = static_cast<uint32_t>(d.Height);
        // An accepted size leaves `why` empty, which the memory check further down relies on when
        // it chooses its message.
        if (why = WhySizeRefused(width, height); !why.empty()) return false;
        // A frame's local palette takes precedence over the global one; a frame with neither
        // cannot be shown in colours and is refused.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (map == nullptr) {
            why = "corrupt GIF file: a frame has no palette";
            return false;
        }
        Picture frame;
        frame.format = FileFormat::Gif;
        frame.pixelType = TAV_PIX_PAL8;
        frame.width = width;
        frame.height = height;
        // The bits a palette file of another format would take for this many entries.
        frame.sampleBits = map->BitsPerPixel <= 1   ? 1
                           : map->BitsPerPixel <= 2 ? 2
                           : map->BitsPerPixel <= 4 ? 4
                                                    : 8;
        next.left = static_cast<uint16_t>(d.Left);
        next.top = static_cast<uint16_t>(d.Top);
        next.interlaced = d.Interlace;
        next.localPalette = d.ColorMap != nullptr;
        std::array<uint8_t, 768> palette{};
        CopyMap(map, palette, frame.paletteEntries);
        if (options.headerOnly) {
            // Decoding skipped: the frame's code blocks are read past.
            GifByteType* block = nullptr;
            int codeSize = 0;
            if (DGifGetCode(gif.get(), &codeSize, &block) == GIF_ERROR) return false;
            // The next record starts after the frame's last code block, so all of them have to be
            // fetched even though no pixel is wanted.
            while (block != nullptr)
                if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) return false;
        } else {
            // The memory is claimed before the image is created, so a frame over the budget is
            // refused without being allocated. The alpha size is 0 because GIF transparency is a
            // palette entry, not a channel.
            if (!ClaimPictureMemory(options, FileFormat::Gif, TAV_PIX_PAL8, width, height, 0, width, why) ||
                !CreateImage(frame, TAV_PIX_PAL8, width, height)) {
                // A reason already given is kept; this text serves a failure that left none.
                if (why.empty())
                    why = "not enough memory for a " + std::to_string(width) + " x " +
                          std::to_string(height) + " frame";
                return false;
            }
            SetFilePalette(frame, palette);
            // Counts lines in file order for the progress, since y jumps about in an interlaced
            // frame.
            uint32_t rowsRead = 0;
            for (const uint32_t y : RowOrder(height, next.interlaced)) {
                if (StopRequestedWhile(Phase::Reading, rowsRead++, height)) {
                    why = "interrupted";
                    return false;
                }
                // Lines come in file order and are decoded straight into their final row, so no
                // second pass is needed to undo the interlacing.
                if (DGifGetLine(gif.get(), PixelRow(frame, y), static_cast<int>(width)) == GIF_ERROR) {
                    why =
                        "corrupt or truncated GIF data: " + GifError(gif->Error, "a frame cannot be decoded");
                    return false;
                }
            }
        }
        frame.details = next;
        document.pages.push_back(std::move(frame));
        // Reset so that a frame without its own graphic control extension does not inherit the
        // delay, disposal or transparent entry of the one before.
        next = GifFrame{};
    }
    if (document.pages.empty()) {
        why = "the GIF file has no frame";
        return false;
    }
    // Set last, so a failed read leaves the document without a screen.
    document.screen = screen;
    return true;
}

// --- Writing ------------------------------------------------------------------------------------

namespace {

// Closes the writer when WriteGif leaves early. On success the handle is released first and closed
// by hand, because this deleter discards the error.
struct WriterCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using Map = std::unique_ptr<ColorMapObject, MapDeleter>;

// A colour map of a power of two entries that holds `entries` colours of `palette`.
Map MakeMap(const std::array<uint8_t, 768>& palette, uint32_t entries)
{
    // GIF stores the size of a colour table as a power of two: 5 entries give a map of 8, and 256
    // stay 256.
    int size = 2;
    while (size < static_cast<int>(entries)) size *= 2;
    GifColorType colours[256] = {};
    // Copies up to `size` entries, not just `entries`. With at most 256 entries asked for, the
    // last index is 255 and the read stays inside the palette.
    for (int i = 0; i < size; ++i) colours[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    return Map(GifMakeMapObject(size, colours));
}

// The entries a frame needs: its palette's, and as many as its indices reach.
uint32_t EntriesOf(const Picture& frame)
{
    // Two is the smallest colour table a GIF can have.
    uint32_t entries = std::max(frame.paletteEntries, 2u);
    for (uint32_t y = 0; y < frame.height; ++y) {
        const uint8_t* row = PixelRow(frame, y);
        // An index needs a table one longer than itself: a pixel of 200 asks for 201 entries. The
        // scan guards against pixels that reach beyond the declared palette, which the file's
        // table would otherwise not cover.
        for (uint32_t x = 0; x < frame.width; ++x) entries = std::max<uint32_t>(entries, row[x] + 1u);
    }
    return std::min(entries, 256u);
}

}  // namespace

bool WriteGif(int fd, const Document& document, std::string& why)
{
    // Pictures from another format bring no screen; the defaults are then used with the first
    // page's size. The document must have at least one page.
    GifScreen screen = document.screen.value_or(GifScreen{});
    if (!document.screen) {
        screen.width = static_cast<uint16_t>(document.pages.front().width);
        screen.height = static_cast<uint16_t>(document.pages.front().height);
    }
    // The global palette is the first global-palette frame's, as the operation left it.
    bool global = screen.globalPalette;
    // A frame without GIF details counts as one on the global palette. If every frame has a local
    // palette this stays null, and the screen's own flag and palette decide whether a global map
    // is written.
    const Picture* firstGlobal = nullptr;
    for (const Picture& frame : document.pages) {
        const auto* f = std::get_if<GifFrame>(&frame.details);
        if (!f || !f->localPalette) {
            firstGlobal = &frame;
            break;
        }
    }
    if (firstGlobal) {
        screen.palette = ReadPalette(*firstGlobal);
        // The larger count wins, so the table neither shrinks below the file's own nor misses an
        // index the frame uses.
        screen.paletteEntries = std::max(screen.paletteEntries, EntriesOf(*firstGlobal));
        global = true;
    }
    // giflib keeps the address of `output`, so it has to outlive the handle declared after it.
    int output = fd, error = 0;
    std::unique_ptr<GifFileType, WriterCloser> gif(EGifOpen(&output, WriteBytes, &error));
    if (!gif) {
        why = "giflib could not start the file: " + GifError(error, "?");
        return false;
    }
    // Asks for GIF89a, the version that defines the extensions written below.
    EGifSetGifVersion(gif.get(), true);
    const Map globalMap = global ? MakeMap(screen.palette, screen.paletteEntries) : nullptr;
    // Returns false so that a caller can set the reason and leave in one statement. It reads the
    // handle's error, so it can be used only while `gif` still holds it.
    auto failed = [&](const char* what) {
        why = std::string(what) + ": " + GifError(gif->Error, "giflib could not write it");
        return false;
    };
    if (EGifPutScreenDesc(gif.get(), screen.width, screen.height, screen.colourResolution, screen.background,
                          globalMap.get()) == GIF_ERROR)
        return failed("the screen");
    // Tests whether there is a count, not whether it is non-zero: a count of 0 is written as well.
    if (screen.loops) {
        const GifByteType name[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        // Sub-block 1 with the count's low byte first, as ReadGif takes it apart: 300 becomes 1,
        // 44, 1.
        const GifByteType loop[] = {1, static_cast<GifByteType>(*screen.loops & 0xFF),
                                    static_cast<GifByteType>(*screen.loops >> 8)};
        if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif.get(), sizeof name, name) == GIF_ERROR ||
            EGifPutExtensionBlock(gif.get(), sizeof loop, loop) == GIF_ERROR ||
            EGifPutExtensionTrailer(gif.get()) == GIF_ERROR)
            return failed("the loop count");
    }
    // Comments all go before the first frame, wherever they stood in the file they came from.
    for (const std::string& comment : screen.comments)
        if (EGifPutComment(gif.get(), comment.c_str()) == GIF_ERROR) return failed("a comment");
    for (const Picture& frame : document.pages) {
        const GifFrame f =
            std::get_if<GifFrame>(&frame.details) ? *std::get_if<GifFrame>(&frame.details) : GifFrame{};
        // The extension is left out when it would say nothing. A transparent entry of 0 still
        // counts, as the test is for its presence. It has to come directly before its frame, since
        // it applies to the image that follows.
        if (f.delay || f.disposal || f.transparent) {
            const GifByteType control[] = {
                static_cast<GifByteType>((f.disposal & 7) << 2 | (f.transparent ? 1 : 0)),
                static_cast<GifByteType>(f.delay & 0xFF), static_cast<GifByteType>(f.delay >> 8),
                f.transparent.value_or(0)};
            if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, sizeof control, control) == GIF_ERROR)
                return failed("a frame's delay");
        }
        const std::array<uint8_t, 768> palette = ReadPalette(frame);
        const uint32_t entries = EntriesOf(frame);
        // A frame gets its own map when there is no global one, when it needs more entries than
        // the global one has, or when a colour differs among the entries it needs. Differences
        // beyond those do not matter. The frame's localPalette flag is not asked, so an equal
        // local palette is folded into the global one.
        const bool ownMap =
            !global || entries > screen.paletteEntries ||
            !std::equal(palette.begin(), palette.begin() + 3 * entries, screen.palette.begin());
        // A null map tells giflib that the frame uses the global palette.
        const Map map = ownMap ? MakeMap(palette, entries) : nullptr;
        if (EGifPutImageDesc(gif.get(), f.left, f.top, static_cast<int>(frame.width),
                             static_cast<int>(frame.height), f.interlaced, map.get()) == GIF_ERROR)
            return failed("a frame");
        uint32_t rowsWritten = 0;
        // giflib writes lines as they come and does not reorder them, so an interlaced frame has
        // to be handed over in pass order to match its flag.
        for (const uint32_t y : RowOrder(frame.height, f.interlaced)) {
            if (StopRequestedWhile(Phase::Writing, rowsWritten++, frame.height)) {
                why = "interrupted";
                return false;
            }
            if (EGifPutLine(gif.get(), PixelRow(frame, y), static_cast<int>(frame.width)) == GIF_ERROR)
                return failed("a frame's pixels");
        }
    }
    // Released before the close, as EGifCloseFile takes the handle apart and the deleter must not
    // close it a second time.
    GifFileType* done = gif.release();
    // The close writes the file's trailer, so a failure here still means an incomplete file. The
    // reason comes from `error`, because the handle can no longer be asked.
    if (EGifCloseFile(done, &error) == GIF_ERROR) {
        why = "giflib could not finish the file: " + GifError(error, "?");
        return false;
    }
    return true;
}

}  // namespace tavenh
