// tiff_tags.h - the tags of a TIFF directory that the tool does not write itself (Make, Model,
// Software, Artist, Copyright, DateTime, ImageDescription, DocumentName, PageName, XMP, IPTC and
// the rest, known to libtiff or not) and the EXIF and GPS directories, carried from the input to
// the output as they were
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavenh {

// One tag of the main directory, as libtiff hands it out.
struct TiffTag {
    uint32_t tag = 0;
    TIFFDataType type = TIFF_NOTYPE;
    uint32_t count = 0;         // values (ASCII: bytes with the closing NUL)
    std::vector<uint8_t> data;  // count values of valueSize bytes, in memory order
    int valueSize = 0;          // libtiff's size of one value as set and got
    int countSize = 0;          // 2 or 4 when the count is passed with the value, else 0
    bool anonymous = false;     // a tag libtiff does not know: registered on the output too
    std::string name;
};

// A directory of its own (EXIF, GPS, interoperability) copied byte for byte: its entries with
// their values in the file's byte order, and the directories it points to.
struct RawDirectory {
    struct Entry {
        uint16_t tag, type;
        uint64_t count;
        std::vector<uint8_t> value;  // count values of the type's size
    };
    uint16_t pointerTag = 0;  // the tag of the directory that points here (34665, 34853, 40965)
    std::vector<Entry> entries;
    std::vector<RawDirectory> children;
};

struct TiffTags {
    std::vector<TiffTag> tags;
    std::vector<RawDirectory> directories;  // the EXIF and GPS directories of the main directory
    bool bigEndian = false;                 // the byte order of the directories' values
    // What is not carried over, so that the writer can say so: thumbnails hung under the page
    // (SubIFDs, whose offsets point into the input) and EXIF or GPS directories that cannot be
    // read whole.
    uint32_t thumbnails = 0;
    uint32_t unreadableDirectories = 0;
    bool empty() const { return tags.empty() && directories.empty(); }
};

// "" when every directory of the page is carried over, else what is left out, in words.
std::string TiffTagsLeftOut(const TiffTags& tags);

// The tags of the current directory of `tiff` the tool does not write itself, and the EXIF and
// GPS directories it points to, read from the file open on `fd` (of `fileSize` bytes). A
// directory that cannot be read whole is left out.
TiffTags ReadTiffTags(TIFF* tiff, int fd, uint64_t fileSize);

// Sets the tags on the directory being written, with placeholders for the directories' pointers.
void SetTiffTags(TIFF* tiff, const TiffTags& tags);

// Once libtiff has finished the file open on `fd` (big-endian or not, BigTIFF or classic):
// appends each page's directories (`pages[i]` for the i-th directory of the file, or null) and
// points that page's placeholders at them. False with `why`.
bool AppendTiffDirectories(int fd, const std::vector<const TiffTags*>& pages, bool bigEndian, bool bigTiff,
                           std::string& why);

}  // namespace tavenh
