// behaviour_test.cpp - how the tool treats its outputs and its command line: existing outputs,
// failed and interrupted runs leave nothing behind, in-place runs, batch mode, usage errors,
// help, version, info and the progress bar
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tool_files.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

// --- Inputs -------------------------------------------------------------------------------------

Image GreyNoise(uint32_t width, uint32_t height, uint32_t seed)
{
    // Each sample is bits 8 to 15 of a linear congruential state, since the lowest bits of such a
    // generator repeat after a few steps. The state wraps modulo 2^32 by unsigned arithmetic. Seed
    // 0 is as good as any other: its first state is 1013904223 and its first sample 243. The same
    // seed and size give the same picture, and the in-place tests rely on that.
    Image image(width, height, 1);
    uint32_t state = seed;
    for (double& v : image.samples) {
        state = state * 1664525u + 1013904223u;
        v = (state >> 8) % 256;
    }
    return image;
}

// The defaults give a 37 x 23 picture, and the RegionLeavesTheImage case below spells out that
// size in its region and its message. Two calls with the defaults write the same pixels.
void WriteGreyPng(const std::string& path, uint32_t width = 37, uint32_t height = 23, uint32_t seed = 1)
{
    PngFile f;
    f.image = GreyNoise(width, height, seed);
    WritePng(path, f);
}

void WriteBilevelPng(const std::string& path)
{
    PngFile f;
    f.image = Image(16, 8, 1);
    // Sets every third sample, 43 of the 128. The width of 16 is no multiple of 3, so the pattern
    // shifts from row to row. Samples may only be 0 or 1 here, as the file has one bit for each.
    for (size_t i = 0; i < f.image.samples.size(); ++i) f.image.samples[i] = i % 3 == 0;
    f.bitDepth = 1;
    WritePng(path, f);
}

void WriteFloatTiff(const std::string& path)
{
    // The samples stay as Image makes them, because the refusal that uses this file turns on the
    // sample format and not on the values.
    TiffFile f;
    f.image = Image(8, 8, 1);
    f.bits = 32;
    f.sampleFormat = SAMPLEFORMAT_IEEEFP;
    WriteTiff(path, f);
}

// The output holds exactly the inversion of the grey input.
void ExpectInverted(const std::string& output, const std::string& input)
{
    // Works for 8-bit samples only, as the expected value is 255 - v. The sizes are compared first
    // so that the loop cannot index past the shorter picture. An ASSERT in here ends this helper
    // but not the test that called it.
    const Image in = ReadPng(input).image, out = ReadPng(output).image;
    ASSERT_EQ(out.samples.size(), in.samples.size()) << output;
    for (size_t i = 0; i < in.samples.size(); ++i)
        ASSERT_EQ(out.samples[i], 255 - in.samples[i]) << output << " sample " << i;
}

mode_t ModeOf(const std::string& path)
{
    // If stat fails, the zeroed status makes the result 0, which matches none of the modes the
    // tests expect. The mask drops the file type: 0100604 for a regular file becomes 0604.
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// --- Outputs ------------------------------------------------------------------------------------

TEST(Output, AnExistingOutputIsReplacedOnlyWithForce)
{
    ScratchFolder folder;
    WriteGreyPng(folder / "in.png");
    // The old output is four bytes that are no picture, so the comparison after the refused run
    // shows a change of any kind, even a truncation.
    WriteBytes(folder / "out.png", {'k', 'e', 'e', 'p'});
    const RunResult refused = RunTool({"invert", folder / "in.png", folder / "out.png"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tavenh: " + folder / "out.png" + ": exists (--force replaces it)\n");
    EXPECT_EQ(ReadBytes(folder / "out.png"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

    const RunResult forced = RunTool({"invert", "--force", folder / "in.png", folder / "out.png"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    ExpectInverted(folder / "out.png", folder / "in.png");
    // The refused and the forced run share this folder, so a temporary file left by either would
    // appear in the list.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.png", "out.png"}));
}

// 0604 is a mode that no default produces: a umask of 022 gives 0644, and a private temporary file
// has 0600. Only copying the input's bits can give it.
TEST(Output, TakesThePermissionBitsOfTheInput)
{
    ScratchFolder folder;
    WriteGreyPng(folder / "in.png");
    ASSERT_EQ(chmod((folder / "in.png").c_str(), 0604), 0);
    ASSERT_EQ(RunTool({"invert", folder / "in.png", folder / "out.png"}).status, 0);
    EXPECT_EQ(ModeOf(folder / "out.png"), 0604u);
}

// One run that must fail: how to make the input, the names inside the scratch folder, the options
// that go between the operation and the input, and the exit status and message to expect.
struct FailedCase {
    const char* name;
    // A plain function pointer that passes the path alone. Default arguments are not part of a
    // function's type, so WriteGreyPng cannot stand here itself and the two wrappers below supply
    // its sizes.
    void (*make)(const std::string& path);
    const char* input;
    const char* output;
    std::vector<std::string> options;
    RunOptions run;
    int status;
    const char* message;  // part of stderr
};

// GoogleTest prints the parameter of a failing test with this operator; without it the struct
// would appear as a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const FailedCase& c)
{
    return out << c.name;
}

class FailedRun : public ::testing::TestWithParam<FailedCase> {};

// Makes the input, keeps its bytes, runs the tool and then checks three things: the status with
// its message, that the folder holds the input alone, and that the input is unchanged. The list of
// names covers both a partial output and a temporary file, whatever its name.
TEST_P(FailedRun, LeavesNoOutputAndNoTemporaryFile)
{
    const FailedCase& c = GetParam();
    ScratchFolder folder;
    const std::string in = folder / c.input;
    c.make(in);
    const std::vector<uint8_t> before = ReadBytes(in);
    std::vector<std::string> args = {"invert"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {in, folder / c.output});
    const RunResult run = RunTool(args, c.run);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Status 130 has to be an ordinary exit of the tool. A process killed by the signal had no
    // chance to remove its files.
    EXPECT_FALSE(run.signalled);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{c.input});
    EXPECT_EQ(ReadBytes(in), before);
}

void SmallGreyPng(const std::string& path)
{
    WriteGreyPng(path);
}
// 200 x 200 noise is 40000 samples that hardly compress, so the output passes the 4000-byte limit
// in each of the three formats. The test process writes the input itself, so the limit on the
// tool's run does not touch it.
void LargeGreyPng(const std::string& path)
{
    WriteGreyPng(path, 200, 200);
}

const std::vector<std::string> kNoOptions;
// Columns 30 to 37 of a picture whose last column is 36: the region is outside by a single column,
// the closest case to one that fits.
const std::vector<std::string> kRoiOutside = {"--roi", "30,0,8,5"};
const RunOptions kPlainRun;
const RunOptions kFileSizeLimit{{}, 4000};  // the output grows past it while it is written: EFBIG
// The environment variable interrupts the run at a fixed point, so these cases do not depend on
// timing as the real Ctrl-C test below does. The 0 after it means no file size limit.
const RunOptions kStopAtFirstStep{{"TAVENH_TEST_STOP_AT_FIRST_STEP=1"}, 0};

// The name of each case becomes the end of the test's name, so it must be unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Runs, FailedRun,
    ::testing::Values(FailedCase{"WriteErrorPng", LargeGreyPng, "in.png", "out.png", kNoOptions,
                                 kFileSizeLimit, 1, "cannot write: File too large"},
                      FailedCase{"WriteErrorTiff", LargeGreyPng, "in.png", "out.tif", kNoOptions,
                                 kFileSizeLimit, 1, "cannot write: File too large"},
                      FailedCase{"WriteErrorJpeg", LargeGreyPng, "in.png", "out.jpg", kNoOptions,
                                 kFileSizeLimit, 1, "cannot write: File too large"},
                      FailedCase{"InterruptedAtTheFirstStep", SmallGreyPng, "in.png", "out.png", kNoOptions,
                                 kStopAtFirstStep, 130, "interrupted"},
                      FailedCase{"RegionLeavesTheImage", SmallGreyPng, "in.png", "out.png", kRoiOutside,
                                 kPlainRun, 1, "--roi 30,0,8,5 leaves the 37 x 23 image"},
                      FailedCase{"JpegCannotHoldBilevel", WriteBilevelPng, "in.png", "out.jpg", kNoOptions,
                                 kPlainRun, 1, "JPEG cannot hold bilevel images"},
                      FailedCase{"PngCannotHoldFloat", WriteFloatTiff, "in.tif", "out.png", kNoOptions,
                                 kPlainRun, 1, "PNG cannot hold float samples"},
                      FailedCase{"NoSuchOutputFolder", SmallGreyPng, "in.png", "missing/out.png", kNoOptions,
                                 kPlainRun, 1, "cannot create a file in"}),
    [](const ::testing::TestParamInfo<FailedCase>& info) { return std::string(info.param.name); });

// With one job the inputs go one after the other, so the stop in the first must also keep the
// second from starting. Both then count as not written, and neither as failed.
TEST(Output, AnInterruptedBatchWritesNothingMore)
{
    ScratchFolder folder;
    ASSERT_EQ(mkdir((folder / "out").c_str(), 0755), 0);
    WriteGreyPng(folder / "a.png");
    WriteGreyPng(folder / "b.png");
    const RunResult run =
        RunTool({"invert", "--jobs", "1", folder / "a.png", folder / "b.png", "--output-dir", folder / "out"},
                kStopAtFirstStep);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted: 0 written, 0 failed, 2 not written"), std::string::npos) << run.err;
    EXPECT_EQ(folder.Names("out"), std::vector<std::string>{});
}

// A real Ctrl-C, sent once the tool is inside the library call (it has drawn its progress bar).
// It may still arrive after the work is done; either way the output is whole or absent, and no
// temporary file is left.
TEST(Output, CtrlCLeavesTheWholeOutputOrNothing)
{
    ScratchFolder folder;
    WriteGreyPng(folder / "in.png", 1500, 1500);
    RunningTool tool =
        StartTool({"invert", "--progress", folder / "in.png", folder / "out.png"}, folder / "stdout");
    // This must hold before the kill below: kill with pid 0 would signal the test's own process
    // group, and with -1 every process the user may signal.
    ASSERT_GT(tool.pid, 0);
    std::string err;
    char c = 0;
    // Reads one byte at a time so as not to wait for more than the start of the bar. The loop also
    // ends when the tool closes stderr, as it does if it finishes or fails before drawing
    // anything.
    while (read(tool.errFd, &c, 1) == 1) {
        err += c;
        if (c == '[') break;  // the bar has started
    }
    kill(tool.pid, SIGINT);
    // The bytes already taken from the pipe go along, since they can't be read from it again.
    const RunResult run = FinishTool(tool, err);
    // The tool's standard output was sent to a file in this folder. It has to go before the folder
    // is listed, or both lists below would contain it.
    std::filesystem::remove(folder / "stdout");
    if (run.status == 0) {
        ExpectInverted(folder / "out.png", folder / "in.png");
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.png", "out.png"}));
    } else {
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_FALSE(run.signalled);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.png"});
    }
}

// The input is overwritten, so a second file with the same default size and seed is kept as the
// reference for the inversion.
TEST(Output, InPlaceReplacesTheInputAndKeepsItsPermissionBits)
{
    ScratchFolder folder;
    WriteGreyPng(folder / "original.png");
    WriteGreyPng(folder / "photo.png");
    ASSERT_EQ(chmod((folder / "photo.png").c_str(), 0640), 0);
    const RunResult run = RunTool({"invert", "--in-place", folder / "photo.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectInverted(folder / "photo.png", folder / "original.png");
    EXPECT_EQ(ModeOf(folder / "photo.png"), 0640u);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"original.png", "photo.png"}));
}

// The target of the link is relative, so it is resolved from the link's own folder whatever the
// working directory. Renaming a new file over the link's path would turn the link into a regular
// file and leave photo.png as it was; the two checks at the end catch both.
TEST(Output, InPlaceThroughALinkChangesTheFileItNames)
{
    ScratchFolder folder;
    WriteGreyPng(folder / "original.png");
    WriteGreyPng(folder / "photo.png");
    ASSERT_EQ(symlink("photo.png", (folder / "link.png").c_str()), 0);
    ASSERT_EQ(RunTool({"invert", "--in-place", folder / "link.png"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.png"));
    ExpectInverted(folder / "photo.png", folder / "original.png");
}

// --- Batch mode ---------------------------------------------------------------------------------

TEST(Batch, GoesOnPastABadFileAndEndsWithASummary)
{
    ScratchFolder folder;
    ASSERT_EQ(mkdir((folder / "out").c_str(), 0755), 0);
    const std::vector<std::string> good = {"a.png", "b.png", "c.png", "d.png"};
    // Each input gets its own seed, so an output written from the wrong input under three parallel
    // jobs would fail the comparison.
    for (size_t i = 0; i < good.size(); ++i) WriteGreyPng(folder / good[i], 37, 23, static_cast<uint32_t>(i));
    WriteBytes(folder / "bad.png", {'n', 'o', 'p', 'e'});
    std::vector<std::string> args = {"invert", "--jobs", "3", "--output-dir", folder / "out"};
    // The bad file is second of five, so good files follow it and a batch that stopped at the
    // first error would miss some of them.
    for (const char* name : {"a.png", "bad.png", "b.png", "c.png", "d.png"}) args.push_back(folder / name);
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("tavenh: " + folder / "bad.png" +
                           ": not an image file the tool reads (TIFF, PNG, JPEG, PNM, BMP, WebP, GIF)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("tavenh: 4 written, 1 failed\n"), std::string::npos) << run.err;
    // The names in `good` are in alphabetical order for this comparison. It also shows that
    // bad.png left nothing in the output folder.
    EXPECT_EQ(folder.Names("out"), good);
    for (const std::string& name : good) ExpectInverted(folder / ("out/" + name), folder / name);
}

// Outputs take the file name of their input, so scan.png from two folders would land on one path.
// The clash must be found before anything is written: the status is 2, as for a usage error, and
// the output folder stays empty.
TEST(Batch, RefusesBeforeItStartsWhenTwoInputsShareAnOutputName)
{
    ScratchFolder folder;
    for (const char* sub : {"one", "two", "out"}) ASSERT_EQ(mkdir((folder / sub).c_str(), 0755), 0);
    WriteGreyPng(folder / "one/scan.png");
    WriteGreyPng(folder / "two/scan.png");
    const RunResult run =
        RunTool({"invert", folder / "one/scan.png", folder / "two/scan.png", "--output-dir", folder / "out"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("would both be written to"), std::string::npos) << run.err;
    EXPECT_EQ(folder.Names("out"), std::vector<std::string>{});
}

TEST(Batch, InPlaceChangesEveryInput)
{
    ScratchFolder folder;
    for (uint32_t i = 0; i < 3; ++i) {
        // Both files of a pair use seed i, so each original holds what its photo held before the
        // run.
        WriteGreyPng(folder / ("original" + std::to_string(i) + ".png"), 37, 23, i);
        WriteGreyPng(folder / ("photo" + std::to_string(i) + ".png"), 37, 23, i);
    }
    const RunResult run = RunTool(
        {"invert", "--in-place", folder / "photo0.png", folder / "photo1.png", folder / "photo2.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole of stderr is compared, so a successful batch says nothing besides its summary
    // line.
    EXPECT_EQ(run.err, "tavenh: 3 written, 0 failed\n");
    for (int i = 0; i < 3; ++i)
        ExpectInverted(folder / ("photo" + std::to_string(i) + ".png"),
                       folder / ("original" + std::to_string(i) + ".png"));
    // Three originals and three photos; a seventh name would be a leftover temporary file.
    EXPECT_EQ(folder.Names().size(), 6u);
}

// --- Command line -------------------------------------------------------------------------------

class UsageError : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageError, ExitsTwoWithTheUsageLines)
{
    ScratchFolder folder;
    WriteGreyPng(folder / "in.png");
    std::vector<std::string> args;
    // IN and OUT are placeholders, because the parameters are made before the scratch folder
    // exists. Other words pass through as they are.
    for (const std::string& a : GetParam())
        args.push_back(a == "IN" ? folder / "in.png" : a == "OUT" ? folder / "out.png" : a);
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.status, 2) << run.err;
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // message is the first thing on stderr.
    EXPECT_EQ(run.err.rfind("tavenh: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: tavenh OPERATION [OPTIONS] INPUT OUTPUT\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.png"});
}

// Each line has one thing wrong with it. The zero for --jobs comes with --in-place, where --jobs
// is allowed, so that the number is the fault; --jobs 2 comes with a plain IN OUT, where the
// option itself is. out.xcf is a relative name, so it would be written to the working directory if
// it were not refused.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageError,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"invert"},
                      std::vector<std::string>{"invert", "IN"},
                      std::vector<std::string>{"invert", "IN", "OUT", "OUT"},
                      std::vector<std::string>{"sharpen-everything", "IN", "OUT"},
                      std::vector<std::string>{"invert", "--bogus", "IN", "OUT"},
                      std::vector<std::string>{"invert", "--roi", "1,2,3", "IN", "OUT"},
                      std::vector<std::string>{"invert", "--roi", "0,0,0,5", "IN", "OUT"},
                      std::vector<std::string>{"invert", "--roi", "0,0,-4,5", "IN", "OUT"},
                      std::vector<std::string>{"invert", "--channels", "rx", "IN", "OUT"},
                      std::vector<std::string>{"invert", "--channels", "", "IN", "OUT"},
                      std::vector<std::string>{"invert", "--quiet", "--progress", "IN", "OUT"},
                      std::vector<std::string>{"invert", "--in-place", "--output-dir", "/tmp", "IN"},
                      std::vector<std::string>{"invert", "--jobs", "0", "--in-place", "IN"},
                      std::vector<std::string>{"invert", "--jobs", "2", "IN", "OUT"},
                      std::vector<std::string>{"invert", "IN", "out.xcf"},
                      std::vector<std::string>{"invert", "IN", "--output-dir", "/no/such/folder"},
                      std::vector<std::string>{"info"}, std::vector<std::string>{"--version", "invert"}));

// The newline and two spaces before a word tie it to the start of a list line, and the space after
// it ends it, so that "1" is not found inside the line for 130.
TEST(Help, ListsTheOperationsAndTheExitStatuses)
{
    const RunResult run = RunTool({"--help"});
    ASSERT_EQ(run.status, 0);
    for (const char* text : {"usage: tavenh OPERATION [OPTIONS] INPUT OUTPUT", "\n  invert ", "\n  info ",
                             "Exit status:", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  130 "})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    const RunResult invert = RunTool({"invert", "--help"});
    ASSERT_EQ(invert.status, 0);
    for (const char* text :
         {"usage: tavenh invert [OPTIONS] INPUT OUTPUT", "--roi", "--channels", "--gray12", "--progress",
          "--quiet", "--force", "--in-place", "--output-dir", "--jobs", "Exit status:"})
        EXPECT_NE(invert.out.find(text), std::string::npos) << text << "\n" << invert.out;
}

// The expected versions come from the libraries this test is linked with, so the tool and the test
// must use the same libtiff and libpng.
TEST(Version, NamesTheToolTheLibrariesTheFormatLibrariesAndTheInnerLoops)
{
    const RunResult run = RunTool({"--version"});
    ASSERT_EQ(run.status, 0);
    std::string tiff = TIFFGetVersion();  // "LIBTIFF, Version 4.5.0\n..."
    // Skips the 8 characters of "Version " and then cuts at the line end, which turns the text
    // above into "4.5.0".
    tiff = tiff.substr(tiff.find("Version ") + 8);
    tiff = tiff.substr(0, tiff.find('\n'));
    for (const std::string& text : {std::string("tavenh " TAVENH_EXPECTED_VERSION "\n"),
                                    std::string("tavenh32, tavimg32 and tavcnv32 " TAVENH_EXPECTED_VERSION),
                                    "libtiff " + tiff, std::string("libpng ") + png_get_libpng_ver(nullptr),
                                    std::string("libjpeg"), std::string("\ninner loops: ")})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    // The last line of the version text depends on the environment, so a run with the variable set
    // must name the scalar loops.
    const RunResult scalar = RunTool({"--version"}, RunOptions{{"TAV_NOSIMD=1"}});
    EXPECT_NE(scalar.out.find("\ninner loops: scalar (TAV_NOSIMD)\n"), std::string::npos) << scalar.out;
}

// --- info ---------------------------------------------------------------------------------------

TEST(Info, DescribesEachFileAndReportsTheOnesItCannotRead)
{
    ScratchFolder folder;
    PngFile rgba;
    rgba.image = Image(5, 4, 4);
    rgba.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.icc = MakeIccProfile("RGB ");
    WritePng(folder / "rgba.png", rgba);
    TiffFile palette;
    palette.image = Image(9, 2, 1);
    palette.bits = 4;
    palette.photometric = PHOTOMETRIC_PALETTE;
    // Three channels of 2^4 entries each, as 4 bits per sample require.
    palette.colormap.assign(3 * 16, 0);
    palette.compression = COMPRESSION_LZW;
    WriteTiff(folder / "palette.tif", palette);
    JpegFile grey;
    grey.image = Image(16, 16, 1);
    WriteJpeg(folder / "grey.jpg", grey);
    // One byte is too short for any signature. The file is second on the command line, so two
    // files still have to be described after it.
    WriteBytes(folder / "junk.png", {'x'});

    const RunResult run = RunTool(
        {"info", folder / "rgba.png", folder / "junk.png", folder / "palette.tif", folder / "grey.jpg"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "tavenh: " + folder / "junk.png" +
                           ": not an image file the tool reads (TIFF, PNG, JPEG, PNM, BMP, WebP, GIF)\n");
    // The slash binds tighter than the plus, so each path is joined first and is a string when the
    // text is added to it.
    const std::string expected =
        folder / "rgba.png" +
        ": PNG, 1 page, 5 x 4, RGB colour, 8 bits per sample, alpha: unassociated, compression: Deflate, "
        "orientation: 1 (as stored), ICC profile: 160 bytes, metadata: none\n" +
        folder / "palette.tif" +
        ": TIFF, 1 page, 9 x 2, palette, 4 bits per sample, alpha: none, palette: 16 entries, compression: "
        "LZW, "
        "orientation: 1 (as stored), ICC profile: none, metadata: none\n" +
        folder / "grey.jpg" +
        ": JPEG, 1 page, 16 x 16, grey, 8 bits per sample, alpha: none, compression: baseline, quality about "
        "95, "
        "orientation: 1 (as stored), ICC profile: none, metadata: none\n";
    EXPECT_EQ(run.out, expected);
}

// --- Progress and quiet -------------------------------------------------------------------------

TEST(Progress, TheBarGoesThroughTheRunOnStderrWhenAskedForAndQuietSaysNothing)
{
    ScratchFolder folder;
    WriteGreyPng(folder / "in.png");
    // Written whole (BMP), phase by phase; PNG to PNG in bands of rows.
    RunResult bar = RunTool({"invert", "--progress", folder / "in.png", folder / "out.bmp"});
    ASSERT_EQ(bar.status, 0) << bar.err;
    // Each search starts where the last phase was found, so the phases must come in this order.
    // Once one is missing, the position is npos and the later ones fail as well.
    size_t at = 0;
    for (const char* phase : {"reading", "invert", "writing"}) {
        at = bar.err.find("tavenh: " + folder / "in.png" + ": " + phase + " [", at);
        EXPECT_NE(at, std::string::npos) << phase << "\n" << bar.err;
    }
    EXPECT_NE(bar.err.find("100%"), std::string::npos) << bar.err;
    EXPECT_EQ(bar.err.find('\n'), std::string::npos) << "the bar is taken off, not left as a line";
    bar = RunTool({"invert", "--progress", folder / "in.png", folder / "out.png"});
    ASSERT_EQ(bar.status, 0) << bar.err;
    EXPECT_NE(bar.err.find("tavenh: " + folder / "in.png" + ": invert in bands of rows ["), std::string::npos)
        << bar.err;
    EXPECT_NE(bar.err.find("100%"), std::string::npos) << bar.err;

    // The output folder is the folder of the input, so in.png is its own output and --force is
    // needed. Using --output-dir also makes this a batch, which is why --jobs is accepted and why
    // there is a summary to keep quiet about.
    const RunResult quiet = RunTool(
        {"invert", "--quiet", "--force", folder / "in.png", "--output-dir", folder.path(), "--jobs", "1"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace tooltest
