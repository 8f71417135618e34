// tiff_tags.cpp - the main directory's other tags through libtiff; the EXIF and GPS directories as
// raw entries, read from the input and appended to the output by hand (libtiff cannot rewrite a
// main directory that points at a custom one it wrote)
#include "tiff_tags.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace tavenh {
namespace {

// What the writer sets from the picture itself, or what would be false after an operation.
bool WrittenByTheTool(uint32_t tag)
{
    // A tag not listed here is carried over, and SetTiffTags would then lay the input's value over
    // whatever had been set for it earlier on the same page. A tag that the writer starts to
    // derive from the picture has to be added.
    switch (tag) {
    case TIFFTAG_SUBFILETYPE:
    case TIFFTAG_IMAGEWIDTH:
    case TIFFTAG_IMAGELENGTH:
    case TIFFTAG_BITSPERSAMPLE:
    case TIFFTAG_COMPRESSION:
    case TIFFTAG_PHOTOMETRIC:
    case TIFFTAG_THRESHHOLDING:
    case TIFFTAG_FILLORDER:
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_ORIENTATION:
    case TIFFTAG_SAMPLESPERPIXEL:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_MINSAMPLEVALUE:
    case TIFFTAG_MAXSAMPLEVALUE:
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION:
    case TIFFTAG_PLANARCONFIG:
    case TIFFTAG_RESOLUTIONUNIT:
    case TIFFTAG_T4OPTIONS:
    case TIFFTAG_T6OPTIONS:
    case TIFFTAG_PREDICTOR:
    case TIFFTAG_COLORMAP:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_SUBIFD:  // thumbnails' directories: pointers into the input
    case TIFFTAG_EXTRASAMPLES:
    case TIFFTAG_SAMPLEFORMAT:
    case TIFFTAG_SMINSAMPLEVALUE:  // the range of the samples, which an operation changes
    case TIFFTAG_SMAXSAMPLEVALUE:
    case TIFFTAG_JPEGTABLES:
    case TIFFTAG_JPEGIFOFFSET:
    case TIFFTAG_JPEGIFBYTECOUNT:
    case TIFFTAG_YCBCRSUBSAMPLING:
    case TIFFTAG_ICCPROFILE:
    // Offsets into the input as well. ReadTiffTags follows these two separately, SetTiffTags sets
    // them again as zero placeholders and AppendTiffDirectories fills in the new offsets.
    case TIFFTAG_EXIFIFD:
    case TIFFTAG_GPSIFD: return true;
    default: return false;
    }
}

// Serves both as the entry that ReadDirectory follows and as the pointerTag of the child it finds,
// which is how LayOut matches the two again.
constexpr uint16_t kInteroperabilityTag = 40965;

// Bytes that one value of a type takes in the file, or 0 for a type not listed. ReadDirectory
// skips entries of size 0, and a result of 8 tells the pointer-patching code to write a wide
// offset.
int TypeSize(uint16_t type)
{
    switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED: return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT: return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
    case TIFF_IFD: return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8: return 8;
    default: return 0;
    }
}

// Bytes of a file read at absolute offsets, every read checked against the file's size.
struct FileBytes {
    int fd;
    uint64_t size;
    bool big;

    // The first test keeps `size - at` from wrapping below zero, and the sum `at + bytes`, which
    // could overflow, is never formed. A short read counts as failure, and pread leaves the
    // descriptor's file position where it was.
    bool Read(uint64_t at, void* out, uint64_t bytes) const
    {
        if (at > size || bytes > size - at) return false;
        return pread(fd, out, bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(bytes);
    }
    // Reads an unsigned number of at most 8 bytes, the size of the buffer, and leaves `value`
    // untouched on failure. The bytes 01 02 give 258 in a big-endian file and 513 in a
    // little-endian one, whatever the host's own order.
    bool Number(uint64_t at, int bytes, uint64_t& value) const
    {
        uint8_t b[8];
        if (!Read(at, b, static_cast<uint64_t>(bytes))) return false;
        value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | b[big ? i : bytes - 1 - i];
        return true;
    }
};

// A directory (and the interoperability directory of an EXIF one) read whole, or false. The
// limits keep a hostile file from making it large.
bool ReadDirectory(const FileBytes& file, bool bigTiff, uint64_t offset, uint16_t pointerTag, int depth,
                   RawDirectory& out)
{
    constexpr uint64_t kMostEntries = 4096, kMostValueBytes = 16u << 20;
    out.pointerTag = pointerTag;
    uint64_t count = 0;
    if (!file.Number(offset, bigTiff ? 8 : 2, count) || count == 0 || count > kMostEntries) return false;
    // A classic entry is tag 2, type 2, count 4 and value slot 4 bytes, 12 in all; in BigTIFF the
    // count and the slot take 8 each, which makes 20.
    const int entryBytes = bigTiff ? 20 : 12, slot = bigTiff ? 8 : 4;
    for (uint64_t e = 0; e < count; ++e) {
        const uint64_t at = offset + (bigTiff ? 8 : 2) + e * entryBytes;
        uint64_t tag = 0, type = 0, values = 0;
        if (!file.Number(at, 2, tag) || !file.Number(at + 2, 2, type) ||
            !file.Number(at + 4, bigTiff ? 8 : 4, values))
            return false;
        const int size = TypeSize(static_cast<uint16_t>(type));
        // The zero test has to come first, since the size is the divisor. Dividing the limit
        // instead of multiplying the count avoids overflow: an 8-byte type may have at most
        // 2097152 values. An entry skipped here does not make the directory fail.
        if (size == 0 || values > kMostValueBytes / size) continue;  // a type this reader does not know
        RawDirectory::Entry entry{static_cast<uint16_t>(tag), static_cast<uint16_t>(type), values,
                                  std::vector<uint8_t>(values * size)};
        const uint64_t valueAt = at + 4 + (bigTiff ? 8 : 4);
        // A value that fits the slot is stored in the slot itself, a longer one at the offset the
        // slot holds. Three SHORTs are 6 bytes: behind an offset in a classic file, inline in
        // BigTIFF.
        if (entry.value.size() <= static_cast<size_t>(slot)) {
            if (!file.Read(valueAt, entry.value.data(), entry.value.size())) return false;
        } else {
            uint64_t where = 0;
            if (!file.Number(valueAt, slot, where) ||
                !file.Read(where, entry.value.data(), entry.value.size()))
                return false;
        }
        // Followed from the top level only, so directories that point at each other cannot recurse
        // without end.
        if (tag == kInteroperabilityTag && depth == 0 && values == 1) {
            uint64_t child = 0;
            // The entry's bytes are still in file order, so the offset is put together by hand in
            // the same way as in FileBytes::Number.
            for (int i = 0; i < size; ++i) child = child << 8 | entry.value[file.big ? i : size - 1 - i];
            RawDirectory interoperability;
            // When the child cannot be read, its pointer entry is dropped too, because the offset
            // in it means nothing outside the input. The rest of the directory is still kept.
            if (!ReadDirectory(file, bigTiff, child, kInteroperabilityTag, depth + 1, interoperability))
                continue;
            out.children.push_back(std::move(interoperability));
        }
        out.entries.push_back(std::move(entry));
    }
    return true;
}

// Numbers in one byte order, appended to a buffer or written into it.
struct Bytes {
    std::vector<uint8_t>& b;
    bool big;
    // Big-endian starts with the highest byte: 0x0102 in 2 bytes is appended as 01 02, and
    // little-endian gives 02 01.
    void Put(uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            b.push_back(static_cast<uint8_t>(value >> 8 * (big ? size - 1 - i : i)));
    }
    // Overwrites bytes that are already there and never grows the buffer, so the slot must have
    // been reserved with Put or resize first.
    void PutAt(size_t at, uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            b[at + i] = static_cast<uint8_t>(value >> 8 * (big ? size - 1 - i : i));
    }
};

// Lays out a directory at `offset` (the end of `out`, even), its long values after it, then the
// directories it points to.
void LayOut(const RawDirectory& directory, bool bigTiff, uint64_t base, std::vector<uint8_t>& out, bool big)
{
    Bytes bytes{out, big};
    const int slot = bigTiff ? 8 : 4;
    std::vector<const RawDirectory::Entry*> entries;
    // Classic TIFF has no 8-byte integer types, so such entries are dropped when the output is
    // classic. RATIONAL and DOUBLE also take 8 bytes but exist in both forms and stay.
    for (const RawDirectory::Entry& e : directory.entries)
        if (bigTiff || TypeSize(e.type) < 8 ||
            (e.type != TIFF_LONG8 && e.type != TIFF_SLONG8 && e.type != TIFF_IFD8))
            entries.push_back(&e);
    // TIFF requires the entries of a directory in ascending tag order.
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->tag < b->tag; });
    // `base` is the file offset of the byte at `start`, so a position in the buffer becomes a file
    // offset as base + (out.size() - start). With base 1000, a classic directory of two entries
    // takes 2 + 24 + 4 bytes and its first long value lands at 1030.
    const size_t start = out.size();
    bytes.Put(entries.size(), bigTiff ? 8 : 2);
    // Kept as indexes, not pointers, because `out` may reallocate while it grows.
    std::vector<std::pair<size_t, const RawDirectory::Entry*>> pending;  // value slots to fill
    for (const RawDirectory::Entry* e : entries) {
        bytes.Put(e->tag, 2);
        bytes.Put(e->type, 2);
        bytes.Put(e->count, bigTiff ? 8 : 4);
        const size_t at = out.size();
        // Short values go in as they were read, already in file order, at the start of the slot
        // with zeros after them. One byte in a classic slot becomes that byte and three zeros.
        if (e->value.size() <= static_cast<size_t>(slot)) {
            out.insert(out.end(), e->value.begin(), e->value.end());
            out.resize(at + slot, 0);
        } else {
            bytes.Put(0, slot);
        }
        // Inline entries are recorded too: the pointer to a child directory is one of them, and
        // the loop over the children patches it through this list.
        pending.push_back({at, e});
    }
    bytes.Put(0, slot);  // no further directory
    for (auto [at, e] : pending) {
        if (e->value.size() <= static_cast<size_t>(slot)) continue;
        if (out.size() % 2) out.push_back(0);
        // The slot is patched before the value is appended, while the buffer's end is still the
        // place where the value will begin.
        bytes.PutAt(at, base + (out.size() - start), slot);
        out.insert(out.end(), e->value.begin(), e->value.end());
    }
    for (const RawDirectory& child : directory.children) {
        if (out.size() % 2) out.push_back(0);
        const uint64_t childAt = base + (out.size() - start);
        // The pointer read from the input still holds the input's offset and is replaced here. The
        // width follows the entry's type, since a 4-byte type uses only the first half of a
        // BigTIFF slot.
        for (auto [at, e] : pending)
            if (e->tag == child.pointerTag) bytes.PutAt(at, childAt, TypeSize(e->type) == 8 ? 8 : 4);
        std::vector<uint8_t> laid;
        LayOut(child, bigTiff, childAt, laid, big);
        out.insert(out.end(), laid.begin(), laid.end());
    }
}

}  // namespace

TiffTags ReadTiffTags(TIFF* tiff, int fd, uint64_t fileSize)
{
    TiffTags result;
    result.bigEndian = TIFFIsBigEndian(tiff) != 0;
    const int count = TIFFGetTagListCount(tiff);
    for (int i = 0; i < count; ++i) {
        const uint32_t tag = TIFFGetTagListEntry(tiff, i);
        if (WrittenByTheTool(tag)) continue;
        const TIFFField* field = TIFFFieldWithTag(tiff, tag);
        if (field == nullptr) continue;
        TiffTag t;
        t.tag = tag;
        t.type = TIFFFieldDataType(field);
        // The size in memory, which can differ from TypeSize: libtiff hands out a RATIONAL, 8
        // bytes in the file, as a float or a double.
        t.valueSize = TIFFFieldSetGetSize(field);
        t.anonymous = TIFFFieldIsAnonymous(field) != 0;
        t.name = TIFFFieldName(field) ? TIFFFieldName(field) : "";
        if (t.valueSize <= 0) continue;
        if (TIFFFieldPassCount(field)) {
            // libtiff writes the count through a pointer of exactly this width and the variable
            // arguments carry no type, so the variable passed has to match. The size is kept
            // because SetTiffTags must pass the count back in the same way.
            t.countSize = TIFFFieldSetGetCountSize(field);
            const void* data = nullptr;
            if (t.countSize == 4) {
                uint32_t n = 0;
                if (TIFFGetField(tiff, tag, &n, &data) != 1) continue;
                t.count = n;
            } else {
                uint16_t n = 0;
                if (TIFFGetField(tiff, tag, &n, &data) != 1) continue;
                t.count = n;
            }
            if (data == nullptr) continue;
            const auto* bytes = static_cast<const uint8_t*>(data);
            // Copied because the array belongs to libtiff. The count is widened to size_t before
            // multiplying, so the product is not computed in 32 bits.
            t.data.assign(bytes, bytes + size_t{t.count} * t.valueSize);
        } else if (t.type == TIFF_ASCII) {
            const char* text = nullptr;
            if (TIFFGetField(tiff, tag, &text) != 1 || text == nullptr) continue;
            // Copies up to and including the first NUL, so "Ab" is stored as 3 bytes. SetTiffTags
            // passes only the pointer and depends on that NUL.
            t.data.assign(text, text + std::strlen(text) + 1);
            t.count = static_cast<uint32_t>(t.data.size());
        } else if (TIFFFieldReadCount(field) == 1) {
            // libtiff stores a single value straight into this buffer, aligned for a double or a
            // 64-bit integer. The size test stands before the call so that nothing larger is
            // written into it.
            alignas(8) uint8_t value[8] = {};
            if (t.valueSize > 8 || TIFFGetField(tiff, tag, value) != 1) continue;
            t.count = 1;
            t.data.assign(value, value + t.valueSize);
        } else if (TIFFFieldReadCount(field) > 1) {
            const void* data = nullptr;
            if (TIFFGetField(tiff, tag, &data) != 1 || data == nullptr) continue;
            t.count = static_cast<uint32_t>(TIFFFieldReadCount(field));
            const auto* bytes = static_cast<const uint8_t*>(data);
            t.data.assign(bytes, bytes + size_t{t.count} * t.valueSize);
        } else {
            // With no count passed and no positive fixed count, nothing tells how many values to
            // copy.
            continue;
        }
        result.tags.push_back(std::move(t));
    }
    const FileBytes file{fd, fileSize, result.bigEndian};
    for (const uint16_t pointer : {uint16_t{TIFFTAG_EXIFIFD}, uint16_t{TIFFTAG_GPSIFD}}) {
        uint64_t offset = 0;
        // The pointer comes back as 64 bits even from a classic file. A zero offset means no
        // directory, so it is not counted as unreadable.
        if (TIFFGetField(tiff, pointer, &offset) != 1 || offset == 0) continue;
        RawDirectory directory;
        // A failed read may leave `directory` partly filled; it is then discarded and only
        // counted.
        if (ReadDirectory(file, TIFFIsBigTIFF(tiff) != 0, offset, pointer, 0, directory))
            result.directories.push_back(std::move(directory));
        else
            ++result.unreadableDirectories;
    }
    uint16_t subIfds = 0;
    const void* subIfdOffsets = nullptr;
    // Asked for the number alone; the offsets are not used.
    if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &subIfds, &subIfdOffsets) == 1) result.thumbnails = subIfds;
    return result;
}

std::string TiffTagsLeftOut(const TiffTags& tags)
{
    // One thumbnail and two unreadable directories give "1 thumbnail under the page (SubIFD) left
    // out; 2 EXIF or GPS directories that cannot be read whole left out".
    std::string words;
    auto count = [](uint32_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    if (tags.thumbnails > 0)
        words = count(tags.thumbnails, "thumbnail", "thumbnails") + " under the page (SubIFD) left out";
    if (tags.unreadableDirectories > 0)
        words += (words.empty() ? "" : "; ") +
                 count(tags.unreadableDirectories, "EXIF or GPS directory", "EXIF or GPS directories") +
                 " that cannot be read whole left out";
    return words;
}

void SetTiffTags(TIFF* tiff, const TiffTags& tags)
{
    // The branches below mirror those of ReadTiffTags. TIFFSetField takes variable arguments, so
    // the compiler cannot catch a wrong width or a missing count, and a change to one function
    // needs the matching change in the other.
    for (const TiffTag& t : tags.tags) {
        if (t.anonymous && TIFFFieldWithTag(tiff, t.tag) == nullptr) {
            // TIFF_VARIABLE2 with the count passed makes libtiff expect a 32-bit count, which is
            // what the countSize == 4 branch below supplies.
            TIFFFieldInfo info{t.tag,
                               TIFF_VARIABLE2,
                               TIFF_VARIABLE2,
                               t.type,
                               FIELD_CUSTOM,
                               1,
                               1,
                               const_cast<char*>(t.name.c_str())};
            TIFFMergeFieldInfo(tiff, &info, 1);
        }
        const void* data = t.data.data();
        if (t.countSize == 4) {
            TIFFSetField(tiff, t.tag, t.count, data);
        } else if (t.countSize == 2) {
            TIFFSetField(tiff, t.tag, static_cast<int>(t.count), data);
        } else if (t.type == TIFF_ASCII) {
            TIFFSetField(tiff, t.tag, static_cast<const char*>(data));
        } else if (t.count > 1) {
            TIFFSetField(tiff, t.tag, data);
        } else {
            // One value, passed as C passes it through "...": small integers as int, floats as double.
            const bool real = t.type == TIFF_FLOAT || t.type == TIFF_DOUBLE || t.type == TIFF_RATIONAL ||
                              t.type == TIFF_SRATIONAL;
            // The bytes are those of a float here, whatever the tag's type in the file, so they
            // are read as a float before being widened.
            if (real && t.valueSize == 4) {
                float v;
                std::memcpy(&v, data, 4);
                TIFFSetField(tiff, t.tag, static_cast<double>(v));
            } else if (real) {
                double v;
                std::memcpy(&v, data, 8);
                TIFFSetField(tiff, t.tag, v);
            } else if (t.valueSize == 8) {
                uint64_t v;
                std::memcpy(&v, data, 8);
                TIFFSetField(tiff, t.tag, v);
            } else if (t.valueSize == 4) {
                uint32_t v;
                std::memcpy(&v, data, 4);
                TIFFSetField(tiff, t.tag, v);
            } else if (t.valueSize == 2) {
                uint16_t v;
                std::memcpy(&v, data, 2);
                TIFFSetField(tiff, t.tag, static_cast<int>(v));
            } else {
                TIFFSetField(tiff, t.tag, static_cast<int>(t.data[0]));
            }
        }
    }
    // Placeholders, pointed at the directories once they are appended.
    for (const RawDirectory& d : tags.directories) TIFFSetField(tiff, d.pointerTag, uint64_t{0});
}

bool AppendTiffDirectories(int fd, const std::vector<const TiffTags*>& pages, bool bigEndian, bool bigTiff,
                           std::string& why)
{
    const int slot = bigTiff ? 8 : 4, entryBytes = bigTiff ? 20 : 12;
    uint64_t directory = 0;  // the page's directory, found by walking the chain from the header
    for (size_t page = 0; page < pages.size(); ++page) {
        // Measured again for each page, because the page before may have made the file longer.
        off_t end = lseek(fd, 0, SEEK_END);
        if (end < 0) {
            why = std::strerror(errno);
            return false;
        }
        const FileBytes file{fd, static_cast<uint64_t>(end), bigEndian};
        uint64_t count = 0;
        if (page == 0) {
            // The header holds the first directory's offset at byte 4 in a classic file and at
            // byte 8 in BigTIFF.
            if (!file.Number(bigTiff ? 8 : 4, slot, directory)) break;
        } else {
            uint64_t previous = 0;
            // The next directory's offset follows the last entry: a classic directory at 8 with 10
            // entries has it at 8 + 2 + 120 = 130.
            if (!file.Number(directory, bigTiff ? 8 : 2, previous) ||
                !file.Number(directory + (bigTiff ? 8 : 2) + previous * entryBytes, slot, directory))
                break;
        }
        const TiffTags* tags = pages[page];
        // The directories' values are in the input's byte order, which a TIFF output keeps.
        if (tags == nullptr || tags->directories.empty() || tags->bigEndian != bigEndian) continue;
        std::vector<uint8_t> out(static_cast<size_t>(end % 2), 0);
        std::vector<std::pair<uint16_t, uint64_t>> placed;
        for (const RawDirectory& d : tags->directories) {
            if (out.size() % 2) out.push_back(0);
            const uint64_t offset = static_cast<uint64_t>(end) + out.size();
            if (!bigTiff && offset > UINT32_MAX) {
                why = "no room for the EXIF directories in a classic TIFF file";
                return false;
            }
            std::vector<uint8_t> laid;
            // Given the final file offset, LayOut produces finished pointers, so the bytes can be
            // appended unchanged.
            LayOut(d, bigTiff, offset, laid, bigEndian);
            out.insert(out.end(), laid.begin(), laid.end());
            placed.push_back({d.pointerTag, offset});
        }
        // The data goes in before any pointer to it, so a failure here leaves the placeholders at
        // 0 and not aimed at bytes that were never written.
        if (pwrite(fd, out.data(), out.size(), end) != static_cast<ssize_t>(out.size())) {
            why = std::strerror(errno);
            return false;
        }
        const FileBytes grown{fd, static_cast<uint64_t>(end) + out.size(), bigEndian};
        if (!grown.Number(directory, bigTiff ? 8 : 2, count)) {
            why = "cannot read back a page's directory";
            return false;
        }
        // libtiff wrote the placeholder entries, so they are found by tag. Entries are only
        // patched, never added, which is why SetTiffTags has to set them beforehand.
        for (uint64_t e = 0; e < count; ++e) {
            const uint64_t entry = directory + (bigTiff ? 8 : 2) + e * entryBytes;
            uint64_t tag = 0, type = 0;
            if (!grown.Number(entry, 2, tag) || !grown.Number(entry + 2, 2, type)) break;
            for (auto [pointer, offset] : placed) {
                if (tag != pointer) continue;
                // Taken from the type libtiff chose for the entry. The value starts at the front
                // of the slot, so 8 big-endian bytes under a 4-byte type would be read as the
                // upper, zero half of the offset.
                const int size = TypeSize(static_cast<uint16_t>(type)) == 8 ? 8 : 4;
                std::vector<uint8_t> value;
                Bytes{value, bigEndian}.Put(offset, size);
                if (pwrite(fd, value.data(), value.size(),
                           static_cast<off_t>(entry + 4 + (bigTiff ? 8 : 4))) !=
                    static_cast<ssize_t>(value.size())) {
                    why = std::strerror(errno);
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace tavenh
