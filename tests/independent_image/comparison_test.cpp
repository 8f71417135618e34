// comparison_test.cpp - every operation of the unchanged enhancement library on every pixel type,
// once with our image library and once with the independent one, compared byte for byte.
//
// The program runs twice with the same cases:
//   comparison_test --record DIR    with our image library loaded: what each call returned, sent
//                                   and left in its images is written to DIR
//   comparison_test --compare DIR   with the independent image library loaded in its place (Linux:
//                                   first on the library path; Windows: the TAVIMG32.dll beside
//                                   this program): each call must return, send and leave the same,
//                                   and must ask that library only what the interface offers, as
//                                   its record of the calls shows.
// It calls nothing of an image library but the interface and what making an image takes, so it
// runs with either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "cases.h"
#include "independent_image.h"
#include "tavenh32.h"

namespace comparison {
namespace {

// --- The image library this process runs with -------------------------------------------------

using TakeCallsProc = int32_t(TAVAPI*)(IndepCall*, int32_t);
using TakeFaultsProc = int32_t(TAVAPI*)(char*, int32_t);
using LiveCountProc = int32_t(TAVAPI*)(int32_t);

// The independent library's own functions, found at run time: null with our library.
struct Independent {
    // main looks the three up by name before the tests run, and the tests call them in compare
    // mode only.
    TakeCallsProc takeCalls = nullptr;
    TakeFaultsProc takeFaults = nullptr;
    LiveCountProc liveCount = nullptr;
    // A library that offers only some of the three counts as not loaded, so compare mode can call
    // each of them without a further test.
    bool loaded() const { return takeCalls != nullptr && takeFaults != nullptr && liveCount != nullptr; }
};

// Looks only among what the process has already loaded and loads nothing itself, so a missing
// function gives null and not an error. Proc has to match the real signature, which nothing checks
// here.
template <typename Proc>
Proc FindFunction(const char* name)
{
#if defined(_WIN32)
    // This handle does not raise the module's reference count, so it must not be given back with
    // FreeLibrary.
    HMODULE module = GetModuleHandleA("TAVIMG32.dll");
    FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
    // The step through a plain void function pointer lets compilers that warn about casts between
    // unlike function types accept the conversion.
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(found));
#else
    return reinterpret_cast<Proc>(dlsym(RTLD_DEFAULT, name));
#endif
}

// Where the image library this process uses was loaded from.
std::string ImageLibraryFile()
{
#if defined(_WIN32)
    char path[MAX_PATH] = {};
    HMODULE module = GetModuleHandleA("TAVIMG32.dll");
    if (module == nullptr || GetModuleFileNameA(module, path, MAX_PATH) == 0) return "(no TAVIMG32.dll)";
    return path;
#else
    // Asks which loaded object holds the address of TavImgCheck. The answer goes into messages;
    // which mode may run is decided by Independent::loaded().
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&TavImgCheck), &info) == 0 || info.dli_fname == nullptr)
        return "(unknown)";
    return info.dli_fname;
#endif
}

enum class Mode { Record, Compare };

struct Settings {
    Mode mode = Mode::Record;
    std::filesystem::path results;
    Independent independent;
};

// One instance for the whole process: main fills it in before RUN_ALL_TESTS and the tests only
// read it.
Settings& TheSettings()
{
    static Settings settings;
    return settings;
}

// --- What a call left behind, as bytes ----------------------------------------------------------

struct Event {
    // The four values the progress procedure received. c is widened to 64 bits so that its place
    // in the file does not depend on the size of a pointer.
    int32_t event, a, b;
    int64_t c;
};

// Read through the image library's interface alone, so both libraries can be asked for it in the
// same way.
struct ImageState {
    std::vector<uint8_t> pixels;  // every row of the whole image
    std::vector<uint8_t> palette;
    std::vector<int16_t> tables;  // per table: brightness, contrast, 256 differences
    std::vector<uint8_t> mapping;
    uint16_t lutCount = 0;
    uint16_t lutIndex = 0;
};

// What a result file holds. The source image is kept for all operations, but compared only for a
// merge with a second image.
struct Outcome {
    int32_t status = 0;
    std::vector<Event> events;
    ImageState image, source;
};

// Bytes of a row that hold pixels; whatever a library puts after them is not looked at. With 37
// columns that is 5 bytes for bilevel, 111 for RGB, 74 for the 16-bit types and 148 for float. The
// fifth bilevel byte includes three bits past the last column, and these are compared as well.
size_t RowBytes(int32_t type)
{
    switch (type) {
    case TAV_PIX_BILEVEL: return (kWidth + 7) / 8;
    case TAV_PIX_RGB24: return 3 * kWidth;
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return 2 * kWidth;
    case TAV_PIX_FLOAT: return 4 * kWidth;
    default: return kWidth;
    }
}

// Copies everything out of the image, so the result outlives it. Call it after the record of calls
// has been taken, since its own calls would otherwise count as the operation's.
ImageState StateOf(TavImage image, int32_t type)
{
    ImageState s;
    const size_t rowBytes = RowBytes(type);
    for (int32_t y = 0; y < kHeight; ++y) {
        const auto* row = static_cast<const uint8_t*>(TavImgPixelRow(image, y));
        // The test is marked as failed but goes on with the rows read so far; the shorter pixel
        // vector then shows as a difference in size.
        if (row == nullptr) {
            ADD_FAILURE() << "no pixel row " << y;
            return s;
        }
        s.pixels.insert(s.pixels.end(), row, row + rowBytes);
    }
    // Both buffers get their full size first, because the library writes through the bare pointers
    // and cannot enlarge them.
    s.palette.resize(768);
    s.mapping.resize(768);
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, s.palette.data()), TAV_OK);
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_LUT_TABLES, 0, 0, s.mapping.data()), TAV_OK);
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_LUT_COUNT, 0, 0, &s.lutCount), TAV_OK);
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_LUT_INDEX, 0, 0, &s.lutIndex), TAV_OK);
    // If the count could not be read it is still 0, and no record is asked for.
    for (uint16_t t = 0; t < s.lutCount; ++t) {
        TavLutRecord* record = nullptr;
        EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_LUT_RECORD, t, 0, &record), TAV_OK);
        if (record == nullptr) return s;
        // Each table adds 258 values, so index 260 in a failure message is 260 - 258 = 2 in table
        // 1, its first difference.
        s.tables.push_back(record->brightness);
        s.tables.push_back(record->contrast);
        s.tables.insert(s.tables.end(), std::begin(record->differences), std::end(record->differences));
    }
    return s;
}

// Collects values as raw bytes in the machine's own order and sizes, so a recording has to be read
// by a build with the same byte order.
class Writer {
public:
    // Suited to plain numbers only: a pointer would be stored as an address, and a struct would
    // bring its padding bytes along.
    template <typename T>
    void Put(const T& value)
    {
        const auto* bytes = reinterpret_cast<const char*>(&value);
        text_.append(bytes, sizeof value);
    }
    // A 32-bit count goes before the elements. The 115 pixel bytes of a bilevel image (23 rows of
    // 5) take 119 bytes.
    template <typename T>
    void PutAll(const std::vector<T>& values)
    {
        Put(static_cast<uint32_t>(values.size()));
        for (const T& v : values) Put(v);
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Takes apart what Writer put together, with the same types in the same order. at_ does not pass
// the end of the bytes, so the remaining length can be had by subtraction without wrapping.
class Reader {
public:
    explicit Reader(const std::string& text) : bytes_(text.begin(), text.end()) {}
    template <typename T>
    bool Get(T& value)
    {
        // When too few bytes remain, neither the value nor the position is changed.
        if (bytes_.size() - at_ < sizeof value) return false;
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return true;
    }
    template <typename T>
    bool GetAll(std::vector<T>& values)
    {
        uint32_t count = 0;
        // The count is held against the bytes that remain before the vector grows, so a damaged
        // file cannot ask for gigabytes. Dividing the remainder avoids an overflow in count *
        // sizeof(T).
        if (!Get(count) || count > (bytes_.size() - at_) / sizeof(T)) return false;
        values.resize(count);
        for (T& v : values)
            if (!Get(v)) return false;
        return true;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

// The order of the fields is the file format: a change here needs the same change in GetState and
// a new recording.
void PutState(Writer& w, const ImageState& s)
{
    w.PutAll(s.pixels);
    w.PutAll(s.palette);
    w.PutAll(s.tables);
    w.PutAll(s.mapping);
    w.Put(s.lutCount);
    w.Put(s.lutIndex);
}

bool GetState(Reader& r, ImageState& s)
{
    // Evaluated from left to right, which is the order PutState wrote, and ended by the first
    // field that is cut short.
    return r.GetAll(s.pixels) && r.GetAll(s.palette) && r.GetAll(s.tables) && r.GetAll(s.mapping) &&
           r.Get(s.lutCount) && r.Get(s.lutIndex);
}

std::string Serialise(const Outcome& o)
{
    Writer w;
    w.Put(o.status);
    w.Put(static_cast<uint32_t>(o.events.size()));
    // The fields are written one by one because Event may have padding between b and c, whose
    // bytes are undefined and would make equal results differ in the file. An event takes 20
    // bytes.
    for (const Event& e : o.events) {
        w.Put(e.event);
        w.Put(e.a);
        w.Put(e.b);
        w.Put(e.c);
    }
    PutState(w, o.image);
    PutState(w, o.source);
    return w.text();
}

bool Deserialise(const std::string& text, Outcome& o)
{
    Reader r(text);
    uint32_t events = 0;
    // The limit keeps a damaged count from becoming a huge allocation in the resize below.
    if (!r.Get(o.status) || !r.Get(events) || events > 1000000) return false;
    o.events.resize(events);
    for (Event& e : o.events)
        if (!r.Get(e.event) || !r.Get(e.a) || !r.Get(e.b) || !r.Get(e.c)) return false;
    // Bytes left over mean a different layout or a damaged file, so they make the result unusable
    // just as missing ones do.
    return GetState(r, o.image) && GetState(r, o.source) && r.AtEnd();
}

// --- Comparing ----------------------------------------------------------------------------------

std::string PixelName(int32_t type, size_t byte)
{
    // Turns an offset into the joined rows back into a place in the image. In an RGB image, byte
    // 115 is row 1, byte 4 of the row, hence pixel 1 and its byte 1.
    const size_t rowBytes = RowBytes(type);
    const size_t y = byte / rowBytes, inRow = byte % rowBytes;
    std::ostringstream name;
    // A bilevel byte stands for eight pixels, so a range is named: byte 12 is byte 2 of row 2,
    // pixels 16..23. The last byte of a row is named 32..39 although the columns end at 36.
    if (type == TAV_PIX_BILEVEL)
        name << "pixels " << 8 * inRow << ".." << 8 * inRow + 7 << " of row " << y;
    else
        name << "pixel (" << inRow / (rowBytes / kWidth) << ", " << y << "), byte "
             << inRow % (rowBytes / kWidth);
    return name.str();
}

template <typename T>
void ExpectSameValues(const std::vector<T>& ours, const std::vector<T>& theirs, const std::string& what)
{
    // Has to come before the search, which walks through theirs for as long as ours lasts. A
    // failure leaves this function only, and the caller goes on with its next comparison.
    ASSERT_EQ(ours.size(), theirs.size()) << what << ": different sizes";
    auto first = std::mismatch(ours.begin(), ours.end(), theirs.begin());
    // Only the first difference is reported. The unary plus turns a byte into an int, which would
    // otherwise be printed as a character.
    if (first.first != ours.end())
        ADD_FAILURE() << what << ": first difference at index " << (first.first - ours.begin()) << ": ours "
                      << +*first.first << ", with the independent library " << +*first.second;
}

// Pixels are compared here and not by ExpectSameValues, so that the message can give the number of
// differing bytes and the place in the image.
void ExpectSameState(const ImageState& ours, const ImageState& theirs, int32_t type, const char* which)
{
    const std::string image = std::string(which) + " image";
    // If the sizes differ, the palette, tables and mapping of this image are not compared either.
    ASSERT_EQ(ours.pixels.size(), theirs.pixels.size()) << image << ": different sizes";
    auto first = std::mismatch(ours.pixels.begin(), ours.pixels.end(), theirs.pixels.begin());
    if (first.first != ours.pixels.end()) {
        const auto at = static_cast<size_t>(first.first - ours.pixels.begin());
        // Counting can begin at the first difference, since the bytes before it are equal.
        size_t differing = 0;
        for (size_t i = at; i < ours.pixels.size(); ++i) differing += ours.pixels[i] != theirs.pixels[i];
        ADD_FAILURE() << image << ": " << differing << " bytes differ, the first at " << PixelName(type, at)
                      << ": ours " << +*first.first << ", with the independent library " << +*first.second;
    }
    ExpectSameValues(ours.palette, theirs.palette, image + " palette");
    EXPECT_EQ(ours.lutCount, theirs.lutCount) << image << " lookup-table count";
    EXPECT_EQ(ours.lutIndex, theirs.lutIndex) << image << " current lookup table";
    ExpectSameValues(ours.tables, theirs.tables,
                     image + " lookup-table records (per table: brightness, contrast, 256 differences)");
    ExpectSameValues(ours.mapping, theirs.mapping, image + " current mapping");
}

void ExpectSameOutcome(const Outcome& ours, const Outcome& theirs, int32_t type, bool hasSource)
{
    // Not fatal: after a different status the events and images are still compared, which helps to
    // find where the two runs parted.
    EXPECT_EQ(ours.status, theirs.status)
        << "status: ours " << TavStatusName(ours.status) << ", with the independent library "
        << TavStatusName(theirs.status);
    EXPECT_EQ(ours.events.size(), theirs.events.size()) << "number of progress events";
    // Runs over the part both lists have; a surplus in one of them was reported just above. Only
    // the first differing event is shown, as one event too many would shift all that follow.
    for (size_t i = 0; i < std::min(ours.events.size(), theirs.events.size()); ++i) {
        const Event &a = ours.events[i], &b = theirs.events[i];
        if (a.event != b.event || a.a != b.a || a.b != b.b || a.c != b.c) {
            ADD_FAILURE() << "progress event " << i << ": ours (" << a.event << ", " << a.a << ", " << a.b
                          << ", " << a.c << "), with the independent library (" << b.event << ", " << b.a
                          << ", " << b.b << ", " << b.c << ")";
            break;
        }
    }
    ExpectSameState(ours.image, theirs.image, type, "the");
    if (hasSource) ExpectSameState(ours.source, theirs.source, type, "the source");
}

// --- The independent library's record of the calls ---------------------------------------------

std::string Describe(const IndepCall& call)
{
    // The names are in the order of the function numbers in the record, with "?" in place 0, so
    // the list and the bound of 12 below have to grow together.
    std::ostringstream text;
    static const char* const names[] = {"?",
                                        "TavImgCheck",
                                        "TavImgAttribute",
                                        "TavImgRow",
                                        "TavImgAlloc",
                                        "TavImgFree",
                                        "TavImgCopyRect",
                                        "TavImgRelease",
                                        "TavImgCreate",
                                        "TavImgDestroy",
                                        "TavImgSetRoi",
                                        "TavImgPixelRow"};
    // A number outside 1..11 is shown as "?" and not used as an index.
    text << (call.function > 0 && call.function < 12 ? names[call.function] : "?");
    if (call.function == INDEP_CALL_ATTRIBUTE)
        text << "(id " << call.id << ", a " << call.a << ", reserved " << call.reserved
             << (call.hasData ? ", data" : ", null") << ")" << (call.working ? " on a working image" : "")
             << " -> " << call.result;
    else
        text << "(" << call.id << ", " << call.a << ") -> " << call.result;
    return text.str();
}

// What the operation asked of the independent library must be what its definition lets it ask.
void CheckCalls(const Case& c, const std::vector<IndepCall>& calls, TavImage image, TavImage source,
                int32_t status)
{
    const Op op = c.variant->op;
    // The record holds images as 64-bit numbers, so handles are brought to the same form for
    // comparison.
    const auto handle = [](TavImage i) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(i)); };
    const std::set<int32_t>& allowed = AllowedAttributes(op);
    // The images the operation may touch. A merge adds its source, and each working image joins
    // when the copy that made it is met, so its use before that point is reported.
    std::set<uint64_t> ownImages{handle(image)};
    if (op == Op::Merge) ownImages.insert(handle(c.variant->sourceIsDest ? image : source));
    std::set<int32_t> checks;           // check values this call was given
    std::map<uint64_t, int32_t> holds;  // region holds asked for, per image
    // The writes to the destination in the order they were made, held against ExpectedWrites at
    // the end.
    std::vector<std::pair<int32_t, int32_t>> writes;
    static const std::set<int32_t> kWrites{TAV_ATTR_MODIFIED,       TAV_ATTR_SET_PALETTE,
                                           TAV_ATTR_LUT_RESET,      TAV_ATTR_MAPPING_CHANGED,
                                           TAV_ATTR_PIXELS_CHANGED, TAV_ATTR_DATA_STATE};
    int32_t allocations = 0, frees = 0;

    // Fatal, because without any calls the checks below would pass or fail for no good reason.
    ASSERT_FALSE(calls.empty())
        << "the operation made no call of the independent library: TAVENH32 is not using it";
    for (const IndepCall& call : calls) {
        const std::string what = Describe(call);
        switch (call.function) {
        case INDEP_CALL_CHECK:
            EXPECT_TRUE(ownImages.count(call.image)) << what << ": not one of the call's images";
            // A negative result is an error and not a check value, so it must not vouch for a
            // later copy.
            if (call.result >= 0) checks.insert(call.result);
            break;
        // Here id carries a check value, which has to come from an earlier TavImgCheck of this
        // same call. A result other than 0 means that the copy exists, and its image then belongs
        // to the operation.
        case INDEP_CALL_COPY_RECT:
            EXPECT_TRUE(checks.count(call.id)) << what << ": a check value not given to this call";
            EXPECT_EQ(call.a, 2) << what << ": mode";
            if (call.result != 0) ownImages.insert(call.image);
            break;
        case INDEP_CALL_ROW:
        case INDEP_CALL_RELEASE:
            EXPECT_TRUE(ownImages.count(call.image)) << what << ": not one of the call's images";
            break;
        // The tests common to all attributes come first, then one branch by id decides what a may
        // be. The ids with rules of their own have to stay ahead of the last branch, which demands
        // 0.
        case INDEP_CALL_ATTRIBUTE: {
            EXPECT_TRUE(ownImages.count(call.image)) << what << ": not one of the call's images";
            EXPECT_EQ(call.reserved, 0) << what;
            EXPECT_TRUE(allowed.count(call.id))
                << what << ": an attribute this operation has no business with";
            if (call.id == TAV_ATTR_HOLD_REGION) {
                // This library does not know the attribute and refuses the hold: nothing is to be
                // released. An image merged with itself is held as source and as destination.
                EXPECT_EQ(call.a, 1) << what << ": a release of a hold that was refused";
                EXPECT_LE(++holds[call.image], c.variant->sourceIsDest ? 2 : 1)
                    << what << ": one hold too many";
            } else if (call.id == TAV_ATTR_GET_PALETTE) {
                EXPECT_EQ(call.a, PaletteReadArgument(op)) << what;
            } else if (call.id == TAV_ATTR_LUT_RECORD) {
                EXPECT_EQ(call.a, kCurrentTable) << what << ": not the current table";
            } else if (kWrites.count(call.id)) {
                // Only writes to the destination are collected. In a merge with itself source and
                // destination are the same handle, so a write there is collected and then found to
                // be unexpected.
                if (call.working)
                    ADD_FAILURE() << what << ": written to a working image";
                else if (call.image == handle(image))
                    writes.emplace_back(call.id, call.a);
                else
                    ADD_FAILURE() << what << ": written to the source image";
            } else {
                EXPECT_EQ(call.a, 0) << what;
            }
            break;
        }
        // Adds up the results and not the calls, so a call that returned 0 counts neither as a
        // block obtained nor as one freed.
        case INDEP_CALL_ALLOC: allocations += call.result; break;
        case INDEP_CALL_FREE: frees += call.result; break;
        // Creating or destroying an image, setting its region and fetching pixel rows are left to
        // the program that owns the images.
        default: ADD_FAILURE() << what << ": an application's function, called by the operation"; break;
        }
    }
    EXPECT_EQ(allocations, frees) << "TavImgAlloc blocks not freed by the operation";

    // An exact comparison: a missing, surplus, reordered or differently numbered write each fails.
    // Inverting a palette image has to give the palette with 0 and then the mapping notice with 0.
    const auto expected = ExpectedWrites(c, status);
    if (writes != expected) {
        std::ostringstream text;
        text << "what the operation wrote to its image, as (id, a):";
        for (const auto& [id, a] : writes) text << " (" << id << ", " << a << ")";
        text << "; its definition writes:";
        for (const auto& [id, a] : expected) text << " (" << id << ", " << a << ")";
        ADD_FAILURE() << text.str();
    }
}

// --- The cases ----------------------------------------------------------------------------------

// Destroys an image at the end of a case, however it ends.
class ImageHolder {
public:
    // Creation may fail without a word from here, so the test checks get() for null before using
    // the image.
    explicit ImageHolder(int32_t type) : image_(TavImgCreate(type, kWidth, kHeight)) {}
    // A copy would destroy the same image a second time.
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;
    ~ImageHolder() { TavImgDestroy(image_); }
    TavImage get() const { return image_; }

private:
    TavImage image_;
};

// The record's user value: on 64-bit systems with bits above the low 32.
constexpr intptr_t kProgressUser = sizeof(intptr_t) >= 8 ? static_cast<intptr_t>(0x5EED00007E57LL) : 0x7E57;

struct ProgressLog {
    std::vector<Event> events;
    // With 0 no step ever matches, because the counter is already 1 when the first step is
    // compared.
    int32_t stopAtStep = 0;
    int32_t steps = 0;
};
// The procedure finds its log through this pointer and not through its arguments, so that c can be
// logged as it arrives. It is set only around the operation's call, which also means one call at a
// time.
ProgressLog* progressLog = nullptr;

int32_t TAVAPI LogProgress(int32_t event, int32_t a, int32_t b, intptr_t c)
{
    progressLog->events.push_back(Event{event, a, b, static_cast<int64_t>(c)});
    // Only STEP events are counted, as the increment is skipped for others. With stopAtStep 5 the
    // fifth step is answered with 1; events after it are still logged and get 0.
    if (event == TAV_PROGRESS_STEP && ++progressLog->steps == progressLog->stopAtStep) return 1;
    return 0;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that cannot be opened gives an empty string, which Deserialise refuses at its first
    // field.
    return in ? text.str() : std::string();
}

class Comparison : public testing::TestWithParam<Case> {};

}  // namespace

// A case prints as its name.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

namespace {

TEST_P(Comparison, SameResultsWithEitherImageLibrary)
{
    const Case& c = GetParam();
    const Settings& settings = TheSettings();
    const Independent& indep = settings.independent;
    const bool comparing = settings.mode == Mode::Compare;
    // 65536 entries, far too much for the stack, hence a vector.
    std::vector<IndepCall> calls(1 << 16);
    char faults[4096];

    // Both images are made for each case, even where the operation takes no source.
    ImageHolder image(c.pixelType), source(c.pixelType);
    ASSERT_NE(image.get(), nullptr);
    ASSERT_NE(source.get(), nullptr);
    // Different seeds give the two images different patterns, palettes and tables, so a merge that
    // read the wrong one would show.
    ASSERT_TRUE(SetUpImage(image.get(), c.pixelType, 0x1234u, false, c.variant->region));
    ASSERT_TRUE(SetUpImage(source.get(), c.pixelType, 0x9876u, true, c.variant->region));

    if (comparing) {
        // Drops the calls made while setting up the images; otherwise CheckCalls would report them
        // as application functions called by the operation.
        indep.takeCalls(calls.data(), 0);
        // Asked now so that a fault in the set-up is reported as such and not blamed on the
        // operation.
        ASSERT_EQ(indep.takeFaults(faults, sizeof faults), 0) << "making the images: " << faults;
    }
    ProgressLog log;
    log.stopAtStep = c.variant->stopAtStep;
    progressLog = &log;
    const TavProgress progress{LogProgress, kProgressUser};
    Outcome outcome;
    outcome.status = CallOperation(c, image.get(), source.get(), &progress);
    // The log is local to this test, so the pointer must not outlast the call.
    progressLog = nullptr;
    outcome.events = log.events;

    if (comparing) {
        // Has to come before StateOf, whose own calls would otherwise end up in the operation's
        // record.
        const int32_t count = indep.takeCalls(calls.data(), static_cast<int32_t>(calls.size()));
        // The count may be larger than the space offered; then part of the calls is missing and
        // checking the rest would mislead.
        ASSERT_LE(count, static_cast<int32_t>(calls.size())) << "more calls than the record holds";
        calls.resize(static_cast<size_t>(count));
        CheckCalls(c, calls, image.get(), source.get(), outcome.status);
        // The two test images are still alive here, so what is counted is working images and
        // blocks, of which the operation may leave none.
        EXPECT_EQ(indep.liveCount(INDEP_LIVE_WORKING), 0) << "working images not released";
        EXPECT_EQ(indep.liveCount(INDEP_LIVE_BLOCKS), 0) << "TavImgAlloc blocks not freed";
        EXPECT_EQ(indep.takeFaults(faults, sizeof faults), 0) << faults;
    }

    outcome.image = StateOf(image.get(), c.pixelType);
    outcome.source = StateOf(source.get(), c.pixelType);
    const std::filesystem::path file = settings.results / (c.name + ".bin");
    // Recording ends here: there is nothing to compare with yet, and the later run reads this file
    // by the same case name.
    if (!comparing) {
        std::ofstream out(file, std::ios::binary);
        out << Serialise(outcome);
        ASSERT_TRUE(out.good()) << "cannot write " << file;
        return;
    }
    Outcome ours;
    // Also fails for a case that was filtered out when the recording was made.
    ASSERT_TRUE(Deserialise(ReadFile(file), ours)) << "no usable result of our image library in " << file;
    // Only a merge with a separate source gets its source compared; elsewhere that image was not
    // handed to the operation.
    ExpectSameOutcome(ours, outcome, c.pixelType, c.variant->op == Op::Merge && !c.variant->sourceIsDest);
}

INSTANTIATE_TEST_SUITE_P(EveryOperationAndPixelType, Comparison, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

int Usage()
{
    std::fprintf(stderr, "usage: comparison_test [GoogleTest options] --record DIR | --compare DIR\n");
    return 2;
}

}  // namespace
}  // namespace comparison

int main(int argc, char** argv)
{
    using namespace comparison;
    // Takes GoogleTest's own options out of argc and argv, which is why exactly the program name,
    // the mode and DIR have to remain.
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) return Usage();
    Settings& settings = TheSettings();
    const std::string mode = argv[1];
    if (mode == "--record")
        settings.mode = Mode::Record;
    else if (mode == "--compare")
        settings.mode = Mode::Compare;
    else
        return Usage();
    settings.results = argv[2];
    // Looked up in both modes: in record mode finding them is the sign that the wrong library is
    // loaded.
    settings.independent.takeCalls = FindFunction<TakeCallsProc>("IndepTakeCalls");
    settings.independent.takeFaults = FindFunction<TakeFaultsProc>("IndepTakeFaults");
    settings.independent.liveCount = FindFunction<LiveCountProc>("IndepLiveCount");

    const std::string library = ImageLibraryFile();
    std::printf("comparison_test: image library %s\n", library.c_str());
    // Without this stop the independent library would be recorded and later compared with itself,
    // and every case would agree.
    if (settings.mode == Mode::Record && settings.independent.loaded()) {
        std::fprintf(stderr,
                     "comparison_test: --record runs with our image library, not the independent one\n");
        return 1;
    }
    // Here the tests would call null pointers, so the program ends before any of them starts.
    if (settings.mode == Mode::Compare && !settings.independent.loaded()) {
        std::fprintf(stderr, "comparison_test: --compare runs with the independent image library, not %s\n",
                     library.c_str());
        return 1;
    }
    std::error_code error;
    if (settings.mode == Mode::Record) {
        // Deletes DIR with all it contains, so that no results of an earlier run can be taken for
        // new ones. It must not name a directory that holds anything else.
        std::filesystem::remove_all(settings.results, error);
        std::filesystem::create_directories(settings.results, error);
        if (error) {
            std::fprintf(stderr, "comparison_test: cannot make %s\n", settings.results.string().c_str());
            return 1;
        }
    }
    const int status = RUN_ALL_TESTS();
    // By now each ImageHolder has destroyed its image, so any that remain were leaked. This gives
    // 1 even if all the tests passed.
    if (settings.mode == Mode::Compare && settings.independent.liveCount(INDEP_LIVE_IMAGES) != 0) {
        std::fprintf(stderr, "comparison_test: images left behind\n");
        return 1;
    }
    return status;
}
