// info.cpp - the info command: what a file says of itself, read without decoding its pixels
#include "info.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <optional>

#include "image_file.h"
#include "jpeg_file.h"
#include "stop.h"
#include "tiff_file.h"

namespace tavenh {
namespace {

// %g keeps six significant digits and drops trailing zeros, so 72.0 prints as "72", 118.11 as
// "118.11" and 1234567 as "1.23457e+06". The longest result is far shorter than the buffer.
std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The cases are the TIFF and EXIF orientation values. Both 1 and a value outside 1..8 come out as
// "as stored"; FactsOf prints the number in front of the words, so an odd value can still be told
// from a plain 1.
const char* OrientationWords(uint16_t orientation)
{
    switch (orientation) {
    case 2: return "mirrored left to right";
    case 3: return "turned 180 degrees";
    case 4: return "mirrored top to bottom";
    case 5: return "mirrored along the top-left diagonal";
    case 6: return "turned 90 degrees clockwise for showing";
    case 7: return "mirrored along the top-right diagonal";
    case 8: return "turned 90 degrees counter-clockwise for showing";
    default: return "as stored";
    }
}

// What the file found, as the fields both forms print.
struct Facts {
    std::string kind, alpha, compression, orientation;
    // bits is the width the samples have in the file; how many of those bits carry a value goes in
    // significantBits.
    uint32_t width = 0, height = 0, bits = 0, pages = 1;
    std::optional<std::string> place;  // a GIF frame's place on the screen and its delay
    // An empty optional means the file does not say. PageWords then leaves the item out, while
    // JsonPage writes null for it.
    std::optional<uint32_t> significantBits, paletteEntries, iccBytes;
    std::optional<std::string> readAs;           // what the tool reads samples of fewer significant bits as
    std::optional<std::string> significantFrom;  // what says how many bits are significant, beside sBIT
    std::optional<Resolution> resolution;
    std::vector<std::string> metadata;
};

// The two PNG cases come before the present() test because that transparency is recorded in
// PngDetails: a colour key or palette alpha is named whatever p.alpha says.
std::string AlphaWords(const Picture& p)
{
    const auto* png = std::get_if<PngDetails>(&p.details);
    if (png && png->keyBecameAlpha) return "from the tRNS colour key";
    if (png && !png->paletteAlpha.empty()) return "per palette entry (tRNS)";
    if (!p.alpha.present()) return "none";
    switch (p.alpha.meaning) {
    case AlphaMeaning::Associated: return "associated (premultiplied)";
    case AlphaMeaning::Unassociated: return "unassociated";
    case AlphaMeaning::Unspecified: return "an extra sample of unspecified meaning";
    }
    // Reached when meaning is none of the three cases above, so a new AlphaMeaning shows as "?"
    // until it gets its own words.
    return "?";
}

// Tags other than these three go by the name stored with them, or by number when that name is
// empty, as in "tag 50000".
std::string TagWords(const TiffTag& t)
{
    switch (t.tag) {
    case TIFFTAG_XMLPACKET: return "XMP";
    case TIFFTAG_RICHTIFFIPTC: return "IPTC";
    case TIFFTAG_PHOTOSHOP: return "Photoshop resources";
    default: return t.name.empty() ? "tag " + std::to_string(t.tag) : t.name;
    }
}

// Gives one word per marker in the order of the list, without merging: metadata split over two
// APP2 markers shows as "APP2" twice.
std::vector<std::string> JpegMarkerWords(const JpegDetails& j)
{
    std::vector<std::string> words;
    for (const JpegDetails::Marker& m : j.markers) {
        // The size is compared first so that std::equal does not read past the end of a marker
        // shorter than the prefix.
        const auto starts = [&m](const char* prefix) {
            const std::string p(prefix);
            return m.data.size() >= p.size() && std::equal(p.begin(), p.end(), m.data.begin());
        };
        // APP1 carries either EXIF or XMP, so its first bytes decide; one that starts with neither
        // falls to the last branch and is named "APP1" (0xE1 - 0xE0 = 1). APP13 and comments are
        // named from the code alone, without a look at their data.
        if (m.code == 0xE1 && starts("Exif"))
            words.push_back("EXIF");
        else if (m.code == 0xE1 && starts("http://ns.adobe.com/xap/1.0/"))
            words.push_back("XMP");
        else if (m.code == 0xED)
            words.push_back("IPTC (APP13)");
        else if (m.code == 0xFE)
            words.push_back("comment");
        else
            words.push_back("APP" + std::to_string(m.code - 0xE0));
    }
    return words;
}

// Fills the fields common to all formats first, then the ones that depend on which details the
// variant holds. get_if gives null for the alternatives not held, so at most one of the branches
// below runs.
Facts FactsOf(const Picture& p)
{
    Facts f;
    f.width = p.width;
    f.height = p.height;
    // Indexed by pixelType, so the order must follow the values of the TAV_PIX_ constants, and the
    // bound of 7 below must grow with the table. The three "grey" entries differ in depth, which
    // the bits field tells.
    static constexpr const char* kKinds[] = {"bilevel", "grey",       "palette", "RGB colour",
                                             "grey",    "float grey", "grey"};
    // The components are asked before the pixel type, so CMYK and RGB pictures are named rightly
    // whatever type their pixels are kept in. The range check keeps an unknown or negative type
    // from indexing outside the table.
    f.kind = p.components == Components::Cmyk      ? "CMYK"
             : p.components == Components::Rgb     ? "RGB colour"
             : p.pixelType >= 0 && p.pixelType < 7 ? kKinds[p.pixelType]
                                                   : "?";
    f.bits = p.sampleBits;
    f.alpha = AlphaWords(p);
    f.orientation = std::to_string(p.orientation) + " (" + OrientationWords(p.orientation) + ")";
    if (p.pixelType == TAV_PIX_PAL8) f.paletteEntries = p.paletteEntries;
    if (!p.iccProfile.empty()) f.iccBytes = static_cast<uint32_t>(p.iccProfile.size());
    f.resolution = p.resolution;
    if (const auto* tiff = std::get_if<TiffDetails>(&p.details)) {
        f.compression = TiffCompressionName(tiff->compression);
        // A largest sample value below the top of the samples' bits says how many are used; the
        // samples are read at their stored width all the same.
        const double top = std::ldexp(1.0, static_cast<int>(std::min(p.sampleBits, 32u))) - 1;
        // For 16-bit samples top is 65535: a largest value of 4095 gives bit_width 12, 4096 gives
        // 13, and 65535 itself says nothing new and is skipped. Values below 1 are left out before
        // the cast to unsigned, and float samples because their range says nothing about bits.
        if (const auto largest = tiff->largestSampleValue;
            largest && p.pixelType != TAV_PIX_FLOAT && *largest >= 1 && *largest < top) {
            f.significantBits = static_cast<uint32_t>(std::bit_width(static_cast<uint64_t>(*largest)));
            f.significantFrom = "by SMaxSampleValue " + Number(*largest);
        }
        if (tiff->jpegQuality) f.compression += ", quality about " + std::to_string(*tiff->jpegQuality);
        for (const TiffTag& t : tiff->tags.tags) f.metadata.push_back(TagWords(t));
        // Directories are told apart by the tag that points to them: the GPS one is named so and
        // the rest count as EXIF.
        for (const RawDirectory& d : tiff->tags.directories)
            f.metadata.push_back(d.pointerTag == TIFFTAG_GPSIFD ? "GPS" : "EXIF");
    } else if (const auto* png = std::get_if<PngDetails>(&p.details)) {
        f.compression = std::string("Deflate") + (png->interlace ? ", Adam7 interlaced" : "");
        if (png->significantBits) {
            // Facts has room for one number, so a colour picture reports its deepest channel: 5, 6
            // and 5 bits give 6. Grey has its own entry after the three colours.
            const auto& s = *png->significantBits;
            const bool colour = p.pixelType == TAV_PIX_RGB24 || p.components == Components::Rgb;
            f.significantBits = colour ? std::max({s[0], s[1], s[2]}) : s[3];
        }
        // 16-bit samples holding 12-bit values, which the tool reads as 12-bit grey.
        if (p.pixelType == TAV_PIX_GRAY12 && p.sampleBits == 12) {
            // Replaces the 12 copied from sampleBits above, since bits must tell the width stored
            // in the file, not the one the tool reads.
            f.bits = 16;
            f.readAs = "12-bit grey";
        }
        // libpng numbers the two iTXt forms, plain and compressed, above zTXt, so >= catches both.
        // Just the keyword is listed, as in "iTXt Title", not the text itself.
        for (const PngDetails::Text& t : png->texts)
            f.metadata.push_back(std::string(t.compression >= PNG_ITXT_COMPRESSION_NONE   ? "iTXt "
                                             : t.compression == PNG_TEXT_COMPRESSION_zTXt ? "zTXt "
                                                                                          : "tEXt ") +
                                 t.key);
        if (!p.exif.empty()) f.metadata.push_back("eXIf");
        if (png->background) f.metadata.push_back("bKGD");
        if (png->hadTime) f.metadata.push_back("tIME");
        // A chunk name is four bytes, so the length is passed rather than relying on a terminating
        // zero.
        for (const PngDetails::Chunk& c : png->chunks) f.metadata.push_back(std::string(c.name.data(), 4));
    } else if (const auto* frame = std::get_if<GifFrame>(&p.details)) {
        f.compression = std::string("LZW") + (frame->interlaced ? ", interlaced" : "");
        // GIF counts delays in hundredths of a second, hence the factor of 10: a delay of 7 is
        // shown as 70 ms.
        f.place =
            "at " + std::to_string(frame->left) + "," + std::to_string(frame->top) + ", shown for " +
            std::to_string(frame->delay * 10) + " ms" +
            (frame->transparent ? ", entry " + std::to_string(*frame->transparent) + " transparent" : "");
    } else if (const auto* pnm = std::get_if<PnmDetails>(&p.details)) {
        // kind is the digit of the file's "P" signature as a character: '1' to '3' are the ASCII
        // forms, later ones hold binary samples.
        f.compression = std::string(pnm->kind <= '3' ? "none (ASCII)" : "none") + ", maxval " +
                        std::to_string(pnm->maxval);
        if (!pnm->comments.empty())
            f.metadata.push_back(std::to_string(pnm->comments.size()) + " comment lines");
    } else if (const auto* bmp = std::get_if<BmpDetails>(&p.details)) {
        f.compression = bmp->compression == 1 ? "RLE8" : bmp->compression == 2 ? "RLE4" : "none";
        f.compression += std::string(", ") + (bmp->topDown ? "top-down" : "bottom-up");
    } else if (const auto* webp = std::get_if<WebpDetails>(&p.details)) {
        f.compression = webp->lossless ? "lossless" : "lossy";
        if (webp->quality) f.compression += ", quality about " + std::to_string(*webp->quality);
        if (!p.exif.empty()) f.metadata.push_back("EXIF");
        if (!webp->xmp.empty()) f.metadata.push_back("XMP");
    } else if (const auto* jpeg = std::get_if<JpegDetails>(&p.details)) {
        f.compression = std::string(jpeg->progressive ? "progressive" : "baseline") +
                        (jpeg->arithmetic ? ", arithmetic coding" : "");
        // The estimate comes from the first quantization table. When that table is absent, or
        // QualityOfTable finds no matching quality, the line stays silent about it.
        if (jpeg->quantTables[0]) {
            if (const auto quality = QualityOfTable(*jpeg->quantTables[0]))
                f.compression += ", quality about " + std::to_string(*quality);
        }
        // This assigns the whole list, so anything else to be listed for a JPEG must be added
        // after it. EXIF is already among the marker words and is not taken from p.exif.
        f.metadata = JpegMarkerWords(*jpeg);
    }
    return f;
}

// Without a unit the two numbers only mean something relative to each other, so they are labelled
// as an aspect ratio.
std::string ResolutionWords(const Resolution& r)
{
    return Number(r.x) + " x " + Number(r.y) +
           (r.unit == ResolutionUnit::Inch         ? " per inch"
            : r.unit == ResolutionUnit::Centimetre ? " per cm"
                                                   : " (aspect ratio)");
}

// The facts of one page after "FORMAT, " (the first) or "page N: " (the others).
std::string PageWords(const Facts& f)
{
    std::string line = std::to_string(f.width) + " x " + std::to_string(f.height) + ", " + f.kind + ", " +
                       std::to_string(f.bits) + (f.bits == 1 ? " bit" : " bits") + " per sample";
    // The source and the readAs words sit inside this parenthesis, so they appear only when
    // significantBits is set, for example "16 bits per sample (12 significant by SMaxSampleValue
    // 4095)".
    if (f.significantBits)
        line += " (" + std::to_string(*f.significantBits) + " significant" +
                (f.significantFrom ? " " + *f.significantFrom : "") +
                (f.readAs ? ", read as " + *f.readAs : "") + ")";
    if (f.place) line += ", " + *f.place;
    line += ", alpha: " + f.alpha;
    if (f.paletteEntries) line += ", palette: " + std::to_string(*f.paletteEntries) + " entries";
    line += ", compression: " + f.compression + ", orientation: " + f.orientation;
    line += ", ICC profile: " + (f.iccBytes ? std::to_string(*f.iccBytes) + " bytes" : std::string("none"));
    if (f.resolution) line += ", resolution: " + ResolutionWords(*f.resolution);
    line += ", metadata: ";
    if (f.metadata.empty()) line += "none";
    for (size_t i = 0; i < f.metadata.size(); ++i) line += (i ? ", " : "") + f.metadata[i];
    return line;
}

// The document must have at least one page, as front() is taken unchecked. The first page shares
// the line with the file name; the others follow indented, numbered from 2.
std::string Lines(const std::string& file, const Document& document)
{
    const size_t pages = document.pages.size();
    std::string text = Printable(file) + ": " + FormatName(document.format) + ", " + std::to_string(pages) +
                       (pages == 1 ? " page, " : " pages, ") + PageWords(FactsOf(document.pages.front())) +
                       "\n";
    for (size_t i = 1; i < pages; ++i)
        text += "  page " + std::to_string(i + 1) + ": " + PageWords(FactsOf(document.pages[i])) + "\n";
    return text;
}

// A JSON string: quotes, backslashes and control characters escaped, the rest as it is (file
// names are made printable first, so what is left is UTF-8).
std::string Json(const std::string& text)
{
    std::string out = "\"";
    // The bytes must be unsigned: as signed chars, the bytes of a UTF-8 sequence would be
    // negative, pass the < 0x20 test and be escaped as control characters.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// For numbers alone, which JSON takes unquoted; optional strings must go through Json instead, as
// readAs does in JsonPage.
template <typename T>
std::string JsonOr(const std::optional<T>& value)
{
    return value ? std::to_string(*value) : "null";
}

// Every key is written even when its value is null, except "place", which appears just for GIF
// frames. JsonObject relies on the result starting with "{" and ending with "}". significantFrom
// is not part of this form.
std::string JsonPage(const Facts& f)
{
    std::string o = "{\"width\": " + std::to_string(f.width) + ", \"height\": " + std::to_string(f.height) +
                    ", \"kind\": " + Json(f.kind) + ", \"bitsPerSample\": " + std::to_string(f.bits) +
                    ", \"significantBits\": " + JsonOr(f.significantBits) +
                    ", \"readAs\": " + (f.readAs ? Json(*f.readAs) : std::string("null")) +
                    ", \"alpha\": " + Json(f.alpha) + ", \"paletteEntries\": " + JsonOr(f.paletteEntries) +
                    ", \"compression\": " + Json(f.compression) +
                    ", \"orientation\": " + Json(f.orientation) +
                    ", \"iccProfileBytes\": " + JsonOr(f.iccBytes) +
                    ", \"resolution\": " + (f.resolution ? Json(ResolutionWords(*f.resolution)) : "null") +
                    ", \"metadata\": [";
    for (size_t i = 0; i < f.metadata.size(); ++i) o += (i ? ", " : "") + Json(f.metadata[i]);
    return o + "]" + (f.place ? ", \"place\": " + Json(*f.place) : std::string()) + "}";
}

// The first page's facts beside the file's name and format, and every page's in "pages".
std::string JsonObject(const std::string& file, const Document& document)
{
    std::string first = JsonPage(FactsOf(document.pages.front()));
    // The substr drops the outer braces of the first page's object, so that its members stand
    // directly in the file's object: {"width": 8, ...} becomes "width": 8, ...
    std::string o = "{\"file\": " + Json(Printable(file)) +
                    ", \"format\": " + Json(FormatName(document.format)) +
                    ", \"pageCount\": " + std::to_string(document.pages.size()) + ", " +
                    first.substr(1, first.size() - 2) + ", \"pages\": [";
    for (size_t i = 0; i < document.pages.size(); ++i)
        o += (i ? ", " : "") + JsonPage(FactsOf(document.pages[i]));
    return o + "]}";
}

}  // namespace

// Returns 0 when all files were read, 3 when at least one failed, 1 when the output could not be
// written (which overrides 3), or the stop status. A failed file does not keep the following ones
// from being read.
int RunInfo(const std::vector<std::string>& files, bool json, Console& console)
{
    int status = 0;
    std::vector<std::string> objects;
    for (const std::string& file : files) {
        // Looked at before each file. With json nothing has been printed by then, so a stop leaves
        // no half-written array behind; without it, the lines of earlier files have already been
        // given to stdout.
        if (StopRequested()) return StopExitStatus();
        Document document;
        std::string why;
        ReadOptions options;
        options.headerOnly = true;
        if (!ReadImageFile(file, options, document, why)) {
            console.Failure(file, why);
            // The failed file also gets an object, with "error" in place of the facts, so the
            // array keeps one element per file in the order given.
            if (json)
                objects.push_back("{\"file\": " + Json(Printable(file)) + ", \"error\": " + Json(why) + "}");
            status = 3;
            continue;
        }
        if (json)
            objects.push_back(JsonObject(file, document));
        else
            std::printf("%s", Lines(file, document).c_str());
    }
    if (json) {
        std::printf("[");
        // The comma goes before each object but the first, so none trails the last one. With no
        // files the output is just "[]".
        for (size_t i = 0; i < objects.size(); ++i) std::printf("%s\n  %s", i ? "," : "", objects[i].c_str());
        std::printf("%s]\n", objects.empty() ? "" : "\n");
    }
    // stdout is buffered, so a full disk may not show until the flush; ferror catches a write that
    // failed earlier, when the flush itself has nothing left to report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        console.Error("cannot write to standard output");
        return 1;
    }
    return status;
}

}  // namespace tavenh
