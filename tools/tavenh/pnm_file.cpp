// pnm_file.cpp - PBM, PGM, PPM and PAM: header tokens and comments, ASCII and binary samples of
// one or two bytes (big-endian), maxvals other than the sample width's scaled both ways
#include "pnm_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "stdio_file.h"
#include "stop.h"

namespace tavenh {
namespace {

// Both header readers stop storing comments at this count. Further ones are still consumed but
// dropped without an error, so a file full of comments cannot grow the list without bound.
constexpr size_t kMostComments = 64;

// The header of a file, as read.
struct Header {
    // Kept as the character itself. Range tests such as kind <= '3' for the ASCII kinds therefore
    // depend on the digits being in order.
    char kind = 0;  // '1' to '7'
    uint32_t width = 0, height = 0, depth = 1, maxval = 1;
    // Filled from TUPLTYPE when a PAM file is read, and by OutputHeader for a file to be written.
    // For P1 to P6 input it stays empty, and MapHeader works out the equivalent name from kind and
    // depth.
    std::string tupleType;
    std::vector<std::string> comments;
};

// Reads whitespace-separated tokens and comments from the start of a file.
class Tokens {
public:
    // Holds references to the caller's stream and list, so both must outlive this object. The
    // position lives in the stream itself, which lets ReadRows create a second reader that carries
    // on where the header's one stopped.
    explicit Tokens(std::FILE* file, std::vector<std::string>& comments) : file_(file), comments_(comments) {}

    // The next whole number, or false at anything else.
    bool Number(uint32_t& value)
    {
        int c = SkipSpace();
        if (c < '0' || c > '9') return false;
        uint64_t v = 0;
        while (c >= '0' && c <= '9') {
            v = v * 10 + static_cast<uint64_t>(c - '0');
            // Tested after each digit, so v is below 2^32 before the next multiplication and the
            // 64-bit sum cannot wrap.
            if (v > UINT32_MAX) return false;
            c = std::getc(file_);
        }
        // The character after the number goes back to the stream. EndOfHeader needs to see it if
        // it is the whitespace before binary samples, and SkipSpace needs it if it is a '#'. One
        // character is the pushback that the C library guarantees.
        if (c != EOF) std::ungetc(c, file_);
        value = static_cast<uint32_t>(v);
        return true;
    }

    // The single whitespace character that ends the header of P4 to P6.
    bool EndOfHeader()
    {
        // Takes exactly one character. Skipping a run of whitespace would eat samples, since a
        // first sample of 10 or 32 looks like a newline or a space.
        const int c = std::getc(file_);
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

private:
    int SkipSpace()
    {
        for (;;) {
            int c = std::getc(file_);
            if (c == '#') {
                std::string comment;
                // Characters beyond 4096 are read but not kept, so a long comment is cut while the
                // stream still ends up after its line. If the file ends inside the comment, the
                // next getc in the outer loop returns EOF and Number fails.
                while ((c = std::getc(file_)) != EOF && c != '\n' && c != '\r')
                    if (comment.size() < 4096) comment += static_cast<char>(c);
                // One leading space is removed because WritePnm puts "# " before the text. Without
                // this, a comment would gain a space on every read and write.
                if (comments_.size() < kMostComments)
                    comments_.push_back(comment.substr(comment.starts_with(" ") ? 1 : 0));
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
            return c;
        }
    }

    std::FILE* file_;
    std::vector<std::string>& comments_;
};

// A PAM header: lines of "WORD value" up to ENDHDR.
bool ReadPamHeader(std::FILE* file, Header& h, std::string& why)
{
    char line[256];
    bool width = false, height = false, depth = false, maxval = false;
    // The first pass normally sees the rest of the "P7" line, which is empty and skipped. The
    // bound ends the loop for input that never reaches ENDHDR.
    for (int lines = 0; lines < 1000; ++lines) {
        if (std::fgets(line, sizeof line, file) == nullptr) break;
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty()) continue;
        if (text[0] == '#') {
            if (h.comments.size() < kMostComments)
                h.comments.push_back(text.substr(text.starts_with("# ") ? 2 : 1));
            continue;
        }
        if (text == "ENDHDR") {
            // Fields may come in any order, and a repeated one overwrites the earlier value. The
            // flags record presence separately because the defaults in Header would otherwise hide
            // a missing DEPTH or MAXVAL.
            if (width && height && depth && maxval) return true;
            why = "corrupt PAM header: WIDTH, HEIGHT, DEPTH and MAXVAL are all needed";
            return false;
        }
        const size_t space = text.find(' ');
        const std::string word = text.substr(0, space),
                          value = space == std::string::npos ? "" : text.substr(space + 1);
        uint32_t number = 0;
        // The length test comes before stoul: at most nine digits means at most 999999999, which
        // fits 32 bits and cannot make stoul throw. The comma expression assigns number and then
        // yields true, so number is set just when numeric is true.
        const bool numeric = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos &&
                             value.size() < 10 && (number = static_cast<uint32_t>(std::stoul(value)), true);
        if (word == "TUPLTYPE") {
            h.tupleType = value;
        } else if (numeric && word == "WIDTH") {
            h.width = number;
            width = true;
        } else if (numeric && word == "HEIGHT") {
            h.height = number;
            height = true;
        } else if (numeric && word == "DEPTH") {
            h.depth = number;
            depth = true;
        } else if (numeric && word == "MAXVAL") {
            h.maxval = number;
            maxval = true;
        } else {
            why = "corrupt PAM header: '" + text.substr(0, 40) + "'";
            return false;
        }
    }
    why = "corrupt PAM header: no ENDHDR";
    return false;
}

// Leaves the stream at the first sample. A wrong magic returns false without setting why, and
// ReadPnm then supplies a general message.
bool ReadHeader(std::FILE* file, Header& h, std::string& why)
{
    if (std::getc(file) != 'P') return false;
    const int kind = std::getc(file);
    if (kind < '1' || kind > '7') return false;
    h.kind = static_cast<char>(kind);
    if (h.kind == '7') return ReadPamHeader(file, h, why);
    Tokens tokens(file, h.comments);
    if (!tokens.Number(h.width) || !tokens.Number(h.height)) {
        why = "corrupt PNM header: no width and height";
        return false;
    }
    // P1 to P6 do not state a depth, so it follows from the kind. P1 and P4 have no maxval either
    // and keep the 1 set below, which MapHeader requires for BLACKANDWHITE.
    h.depth = h.kind == '3' || h.kind == '6' ? 3 : 1;
    h.maxval = 1;
    if (h.kind != '1' && h.kind != '4' && !tokens.Number(h.maxval)) {
        why = "corrupt PNM header: no maxval";
        return false;
    }
    // P7 has already returned, so this covers P4 to P6. The ASCII kinds need no such check because
    // their samples are tokens themselves.
    if (h.kind >= '4' && !tokens.EndOfHeader()) {
        why = "corrupt PNM header: no whitespace before the samples";
        return false;
    }
    return true;
}

// How the file's samples become the picture.
struct Mapping {
    int32_t pixelType;
    // Native means that the samples lie interleaved in one image of pixelType. Rgb means three
    // separate planes, each with pixelType samples.
    Components components = Components::Native;
    uint32_t colour;  // colour samples per pixel
    bool alpha;
    uint32_t full;  // the largest value of the picture's samples: 1, 255, 4095 or 65535
    bool bilevel;   // 1 = black in the file, packed (P4) or one character each (P1)
};

// Chooses the picture's layout from tuple type, depth and maxval, which must agree with one
// another. The chosen full is at least maxval: 15 maps to 255, 1023 to 65535, and 4095 stays 4095
// for greyscale but becomes 65535 for RGB. That lets ToFile recover the file's values exactly. The
// range check also keeps the scaling from dividing by zero.
bool MapHeader(const Header& h, Mapping& m, std::string& why)
{
    if (h.maxval < 1 || h.maxval > 65535) {
        why = "PNM maxval " + std::to_string(h.maxval) + " is outside 1 to 65535";
        return false;
    }
    std::string type = h.tupleType;
    if (h.kind != '7')
        type = h.kind == '1' || h.kind == '4' ? "BLACKANDWHITE" : h.depth == 3 ? "RGB" : "GRAYSCALE";
    const bool wide = h.maxval > 255;
    m = Mapping{
        wide ? TAV_PIX_GRAY16 : TAV_PIX_GRAY8, Components::Native, 1, false, wide ? 65535u : 255u, false};
    if (type == "BLACKANDWHITE" && h.depth == 1 && h.maxval == 1) {
        m.pixelType = TAV_PIX_BILEVEL;
        m.full = 1;
        m.bilevel = h.kind != '7';  // PAM's samples are bytes, 1 = white
        return true;
    }
    // This only changes the sample type. The depth is still checked below, so a GRAYSCALE header
    // of depth 3 ends in the error message.
    if (h.maxval == 4095 && (type == "GRAYSCALE" || type == "GRAYSCALE_ALPHA")) {
        m.pixelType = TAV_PIX_GRAY12;
        m.full = 4095;
    }
    if ((type == "GRAYSCALE" && h.depth == 1) || (type == "GRAYSCALE_ALPHA" && h.depth == 2)) {
        m.alpha = h.depth == 2;
        return true;
    }
    if ((type == "RGB" && h.depth == 3) || (type == "RGB_ALPHA" && h.depth == 4)) {
        m.colour = 3;
        m.alpha = h.depth == 4;
        // Colour wider than 8 bits is stored as three 16-bit grey planes, keeping the GRAY16 type
        // set above, while 8-bit colour uses one interleaved RGB24 image.
        if (wide)
            m.components = Components::Rgb;
        else
            m.pixelType = TAV_PIX_RGB24;
        return true;
    }
    why = "PAM tuple type '" + type.substr(0, 40) + "' of depth " + std::to_string(h.depth) +
          " is not supported (BLACKANDWHITE, GRAYSCALE, RGB, with _ALPHA)";
    return false;
}

// A file's sample value on the picture's scale and back, rounded to nearest.
inline uint32_t ToPicture(uint32_t v, uint32_t maxval, uint32_t full)
{
    // Adding half the divisor rounds to nearest. With maxval 100 and full 255, a sample of 50
    // gives (12750 + 50) / 100 = 128, and ToFile turns it back with (12800 + 127) / 255 = 50.
    return maxval == full ? v : static_cast<uint32_t>((uint64_t{v} * full + maxval / 2) / maxval);
}
inline uint32_t ToFile(uint32_t v, uint32_t maxval, uint32_t full)
{
    return maxval == full ? v : static_cast<uint32_t>((uint64_t{v} * maxval + full / 2) / full);
}

// The index counts samples, not bytes. Two-byte samples are stored in the machine's byte order,
// unlike the file's big-endian ones, and memcpy avoids assuming that the row is aligned for 16-bit
// access.
void PutSample(uint8_t* row, size_t index, uint32_t bytes, uint32_t v)
{
    if (bytes == 1)
        row[index] = static_cast<uint8_t>(v);
    else {
        const auto word = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * index, &word, 2);
    }
}

uint32_t GetSample(const uint8_t* row, size_t index, uint32_t bytes)
{
    if (bytes == 1) return row[index];
    uint16_t word;
    std::memcpy(&word, row + 2 * index, 2);
    return word;
}

// One row of file samples (already as numbers, `values`, interleaved) into the picture.
void StoreRow(const std::vector<uint32_t>& values, uint32_t y, const Header& h, const Mapping& m,
              Picture& picture)
{
    // per is the number of values per pixel in the file, with alpha last. The colour index in the
    // picture uses m.colour instead, because alpha is kept in a buffer of its own.
    const uint32_t bytes = m.full > 255 ? 2 : 1, per = m.colour + (m.alpha ? 1 : 0);
    if (m.pixelType == TAV_PIX_BILEVEL) {  // PAM BLACKANDWHITE: 1 = white, as the image holds it
        uint8_t* row = PixelRow(picture, y);
        std::memset(row, 0, (picture.width + 7) / 8);
        for (uint32_t x = 0; x < picture.width; ++x)
            if (values[x] == 1) row[x / 8] = static_cast<uint8_t>(row[x / 8] | 0x80u >> (x % 8));
        return;
    }
    for (uint32_t x = 0; x < picture.width; ++x) {
        for (uint32_t k = 0; k < m.colour; ++k) {
            const uint32_t v = ToPicture(values[size_t{x} * per + k], h.maxval, m.full);
            if (m.components == Components::Native)
                PutSample(PixelRow(picture, y), size_t{x} * m.colour + k, bytes, v);
            else
                PutSample(PlaneRow(picture, k, y), x, bytes, v);
        }
        if (m.alpha)
            PutSample(AlphaRow(picture, y), x, bytes,
                      ToPicture(values[size_t{x} * per + m.colour], h.maxval, m.full));
    }
}

// TooLarge also stands for a sample that is not a number. ReadPnm tells the two apart by whether
// badValue was set.
enum class Rows { Done, Truncated, TooLarge, Stopped };

// Needs the mapping from MapHeader and a picture whose pixels, and alpha if any, are already
// allocated. P1 and P4 rows are written straight into the image, while the other kinds pass
// through values and StoreRow.
Rows ReadRows(std::FILE* file, const Header& h, const Mapping& m, Picture& picture, uint32_t& badValue)
{
    const uint32_t per = m.colour + (m.alpha ? 1 : 0);
    const bool ascii = h.kind <= '3';
    std::vector<uint32_t> values(size_t{picture.width} * per);
    const uint32_t fileBytes = h.maxval > 255 ? 2 : 1;
    std::vector<uint8_t> raw(m.bilevel ? (picture.width + 7) / 8 : values.size() * fileBytes);
    std::vector<std::string> noComments;
    // Samples of P2 and P3 go through the same token reader as the header, so comments between
    // them are skipped. They land in noComments and do not reach the picture.
    Tokens tokens(file, noComments);
    for (uint32_t y = 0; y < picture.height; ++y) {
        if (StopRequestedWhile(Phase::Reading, y, picture.height)) return Rows::Stopped;
        if (m.bilevel) {
            uint8_t* row = PixelRow(picture, y);
            if (!ascii) {
                if (std::fread(raw.data(), 1, raw.size(), file) != raw.size()) return Rows::Truncated;
                // The picture holds 1 for white and P4 holds 1 for black, so every bit is
                // inverted, the padding bits at the end of the row included.
                for (size_t i = 0; i < raw.size(); ++i) row[i] = static_cast<uint8_t>(~raw[i]);  // 1 = black
                continue;
            }
            // The row starts all white and black pixels clear their bit. Pixel 10, for example,
            // clears 0x20 in byte 1.
            std::memset(row, 0xFF, raw.size());
            for (uint32_t x = 0; x < picture.width; ++x) {
                int c;
                // P1 digits need no space between them, so "0110" is four pixels. Tokens::Number
                // would read it as the single number 110, which is why characters are taken one at
                // a time here.
                do c = std::getc(file);
                while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
                if (c != '0' && c != '1') return c == EOF ? Rows::Truncated : Rows::TooLarge;
                if (c == '1') row[x / 8] = static_cast<uint8_t>(row[x / 8] & ~(0x80u >> (x % 8)));
            }
            continue;
        }
        if (ascii) {
            // When Number fails, end of file tells a short file from one with a stray character in
            // it.
            for (uint32_t& v : values)
                if (!tokens.Number(v)) return std::feof(file) ? Rows::Truncated : Rows::TooLarge;
        } else {
            if (std::fread(raw.data(), 1, raw.size(), file) != raw.size()) return Rows::Truncated;
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = fileBytes == 1 ? raw[i] : uint32_t{raw[2 * i]} << 8 | raw[2 * i + 1];
        }
        // Checked before scaling, because a larger value would leave the picture's range. With
        // maxval 15, a sample of 16 scales to 272, which PutSample would cut to 16 in a byte.
        for (const uint32_t v : values)
            if (v > h.maxval) {
                badValue = v;
                return Rows::TooLarge;
            }
        StoreRow(values, y, h, m, picture);
    }
    return Rows::Done;
}

}  // namespace

// Requires a separator after the digit, so that text merely starting with "P" and a digit is less
// likely to match.
bool LooksLikePnm(const uint8_t* head, size_t size)
{
    return size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' &&
           (head[2] == ' ' || head[2] == '\t' || head[2] == '\n' || head[2] == '\r' || head[2] == '#');
}

bool ReadPnm(int fd, const ReadOptions& options, Picture& picture, std::string& why)
{
    StdioFile file = OpenStdio(fd, "rb");
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    Header h;
    Mapping m{};
    if (!ReadHeader(file.get(), h, why)) {
        if (why.empty()) why = "not a readable PNM file";
        return false;
    }
    if (!MapHeader(h, m, why)) return false;
    // Comes before any of the picture is filled in and before memory is claimed, so a refused size
    // costs nothing.
    if (why = WhySizeRefused(h.width, h.height); !why.empty()) return false;
    picture.format = FileFormat::Pnm;
    picture.pixelType = m.pixelType;
    picture.components = m.components;
    picture.width = h.width;
    picture.height = h.height;
    // Describes the picture's samples, not the file's: maxval 15 gives 8 bits and maxval 1023
    // gives 16. The file's own maxval is kept in the details for writing.
    picture.sampleBits = m.full == 1 ? 1 : m.full == 255 ? 8 : m.full == 4095 ? 12 : 16;
    PnmDetails details;
    details.kind = h.kind;
    details.maxval = h.maxval;
    details.comments = h.comments;
    const uint32_t bytes = m.full > 255 ? 2 : 1;
    // Set ahead of the header-only return, so that a caller who asked for no pixels still learns
    // the width of the alpha samples.
    if (m.alpha) picture.alpha.sampleBytes = bytes;
    if (options.headerOnly) {
        picture.details = std::move(details);
        return true;
    }
    const uint32_t planes = m.components == Components::Native ? 1 : 3;
    const uint64_t rowValues = uint64_t{h.width} * (m.colour + (m.alpha ? 1 : 0));
    // Claimed before anything large is allocated. The six bytes per row value cover the buffers in
    // ReadRows: four for each entry of values and up to two for its raw bytes.
    if (!ClaimPictureMemory(options, FileFormat::Pnm, m.pixelType, h.width, h.height, m.alpha ? bytes : 0,
                            rowValues * 6, why, planes))
        return false;
    const bool created = m.components == Components::Native
                             ? CreateImage(picture, m.pixelType, h.width, h.height)
                             : CreatePlanes(picture, m.components, m.pixelType, h.width, h.height);
    if (m.alpha) picture.alpha.samples = TryAllocate(uint64_t{h.width} * h.height * bytes);
    if (!created || (m.alpha && !picture.alpha.samples)) {
        why = "not enough memory for a " + std::to_string(h.width) + " x " + std::to_string(h.height) +
              " image";
        return false;
    }
    uint32_t badValue = 0;
    switch (ReadRows(file.get(), h, m, picture, badValue)) {
    case Rows::Done: break;
    case Rows::Truncated:
        why = "corrupt or truncated PNM data: the file ends before its last pixel";
        return false;
    case Rows::TooLarge:
        // Zero can mark "not a number" because a sample refused for its size is above maxval,
        // which is at least 1.
        why = "corrupt PNM data: " + (badValue ? "sample " + std::to_string(badValue) +
                                                     " is above the maxval " + std::to_string(h.maxval)
                                               : std::string("a sample that is not a number"));
        return false;
    case Rows::Stopped: why = "interrupted"; return false;
    }
    picture.details = std::move(details);
    return true;
}

// --- Writing ------------------------------------------------------------------------------------

namespace {

// What the output says of itself: the input's kind and maxval where they fit the picture.
Header OutputHeader(const Picture& picture)
{
    // Starts from the picture alone, giving a binary kind and the full maxval, and then lets the
    // input's details override these where they still fit. A picture without PnmDetails keeps the
    // defaults and has no comments.
    Header h;
    h.width = picture.width;
    h.height = picture.height;
    const bool alpha = picture.alpha.present();
    const uint32_t colour = ComponentCount(picture);
    const uint32_t full = picture.pixelType == TAV_PIX_BILEVEL  ? 1
                          : picture.pixelType == TAV_PIX_GRAY12 ? 4095
                          : SampleBytes(picture.pixelType) == 2 ? 65535
                                                                : 255;
    h.depth = colour + (alpha ? 1 : 0);
    h.maxval = full;
    const char binary = picture.pixelType == TAV_PIX_BILEVEL ? '4' : colour == 3 ? '6' : '5';
    // P1 to P6 have no place for alpha, so its presence forces PAM.
    h.kind = alpha ? '7' : binary;
    if (const auto* d = std::get_if<PnmDetails>(&picture.details)) {
        h.comments = d->comments;
        // The input's maxval where it was scaled to this picture's scale.
        if ((full == 255 && d->maxval <= 255) || (full == 65535 && d->maxval > 255)) h.maxval = d->maxval;
        if (full == 4095 && d->maxval == 4095) h.maxval = 4095;
        // Each ASCII kind is three below its binary twin: '1' and '4', '2' and '5', '3' and '6'. A
        // P2 input thus stays P2 while the picture is grey, but becomes P6 if the picture now has
        // three colours.
        const char ascii = static_cast<char>(binary - 3);
        if (!alpha && (d->kind == ascii || d->kind == binary)) h.kind = d->kind;
        // A PAM input stays PAM even when the picture has no alpha.
        if (d->kind == '7') h.kind = '7';
    }
    h.tupleType = picture.pixelType == TAV_PIX_BILEVEL ? "BLACKANDWHITE" : colour == 3 ? "RGB" : "GRAYSCALE";
    if (alpha) h.tupleType += "_ALPHA";
    return h;
}

}  // namespace

bool WritePnm(int fd, const Picture& picture, std::string& why)
{
    StdioFile file = OpenStdio(fd, "wb");
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    const Header h = OutputHeader(picture);
    std::FILE* out = file.get();
    std::fprintf(out, "P%c\n", h.kind);
    // Comments come right after the magic, where both header readers accept them. After the last
    // header number they would be taken for samples in a binary file.
    for (const std::string& c : h.comments) std::fprintf(out, "# %s\n", c.c_str());
    if (h.kind == '7')
        std::fprintf(out, "WIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n", h.width,
                     h.height, h.depth, h.maxval, h.tupleType.c_str());
    else if (h.kind == '1' || h.kind == '4')
        std::fprintf(out, "%u %u\n", h.width, h.height);
    else
        std::fprintf(out, "%u %u\n%u\n", h.width, h.height, h.maxval);
    const bool ascii = h.kind <= '3';
    const uint32_t colour = ComponentCount(picture), bytes = SampleBytes(picture.pixelType);
    const uint32_t full = picture.pixelType == TAV_PIX_BILEVEL  ? 1
                          : picture.pixelType == TAV_PIX_GRAY12 ? 4095
                          : bytes == 2                          ? 65535
                                                                : 255;
    std::vector<uint8_t> raw;
    std::string text;
    for (uint32_t y = 0; y < picture.height; ++y) {
        if (StopRequestedWhile(Phase::Writing, y, picture.height)) {
            why = "interrupted";
            return false;
        }
        raw.clear();
        text.clear();
        // A bilevel picture written as PAM takes the other branch, since PAM stores one byte per
        // pixel with 1 for white and needs no inversion.
        if (picture.pixelType == TAV_PIX_BILEVEL && h.kind != '7') {
            const uint8_t* row = PixelRow(picture, y);
            for (uint32_t i = 0; i < (picture.width + 7) / 8; ++i)
                raw.push_back(static_cast<uint8_t>(~row[i]));
            // Clears the padding bits that the inversion may have set. For width 11 the remainder
            // is 3 and 0xFF00 >> 3 leaves 0xE0 in the low byte, which keeps three pixels. The test
            // matters: for a remainder of 0 the mask would blank the last eight pixels.
            if (picture.width % 8)
                raw.back() = static_cast<uint8_t>(raw.back() & (0xFF00u >> (picture.width % 8)));
            if (ascii)
                for (uint32_t x = 0; x < picture.width; ++x) {
                    text += (raw[x / 8] >> (7 - x % 8)) & 1 ? '1' : '0';
                    // Breaks after 70 digits and at the end of the row, without a doubled newline
                    // when the two coincide.
                    if (x % 70 == 69 || x + 1 == picture.width) text += '\n';
                }
        } else {
            size_t column = 0;
            for (uint32_t x = 0; x < picture.width; ++x) {
                // Colour samples first and alpha last, the order in which StoreRow takes them.
                for (uint32_t k = 0; k < colour + (picture.alpha.present() ? 1 : 0); ++k) {
                    uint32_t v = 0;
                    if (k == colour)
                        v = GetSample(AlphaRow(picture, y), x, bytes);
                    else if (picture.pixelType == TAV_PIX_BILEVEL)
                        v = (PixelRow(picture, y)[x / 8] >> (7 - x % 8)) & 1;
                    else if (picture.components == Components::Native)
                        v = GetSample(PixelRow(picture, y), size_t{x} * colour + k, bytes);
                    else
                        v = GetSample(PlaneRow(picture, k, y), x, bytes);
                    v = ToFile(v, h.maxval, full);
                    if (ascii) {
                        const std::string number = std::to_string(v);
                        // column counts each number with one separator, so lines stay below 70
                        // characters. With three-digit samples, 17 numbers bring column to 68, and
                        // the next would make 72, so it starts a new line.
                        if (column + number.size() + 1 > 70) {
                            text += '\n';
                            column = 0;
                        }
                        text += (column ? " " : "") + number;
                        column += number.size() + 1;
                    } else if (h.maxval > 255) {
                        // High byte first, as ReadRows expects: 258 is written as 1 and 2. The
                        // choice of two bytes follows the file's maxval, not the picture's sample
                        // width.
                        raw.push_back(static_cast<uint8_t>(v >> 8));
                        raw.push_back(static_cast<uint8_t>(v));
                    } else {
                        raw.push_back(static_cast<uint8_t>(v));
                    }
                }
            }
            if (ascii) text += '\n';
        }
        const bool written = ascii ? std::fwrite(text.data(), 1, text.size(), out) == text.size()
                                   : std::fwrite(raw.data(), 1, raw.size(), out) == raw.size();
        if (!written) break;
    }
    if (!CloseWritten(std::move(file))) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tavenh
