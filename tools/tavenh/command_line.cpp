// command_line.cpp - CLI11 set up from the operation table, and the checks after parsing
#include "command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>

#include "console.h"
#include "image_file.h"
#include "memory_budget.h"
#include "version.h"

namespace tavenh {
namespace {

// Shown by the root --help through Formatter, and by UsageError directly before its 'Try ...'
// sentence, so the text has to keep its final newline.
constexpr const char* kUsage =
    "usage: tavenh OPERATION [OPTIONS] INPUT OUTPUT\n"
    "       tavenh OPERATION [OPTIONS] INPUT... --output-dir DIR [--jobs N]\n"
    "       tavenh OPERATION [OPTIONS] --in-place INPUT...\n"
    "       tavenh merge --mode MODE [OPTIONS] SOURCE DEST OUTPUT\n"
    "       tavenh chain [OPTIONS] STEP... INPUT OUTPUT   (also with --output-dir or --in-place)\n"
    "       tavenh info [--json] FILE...\n"
    "       tavenh --help | tavenh OPERATION --help | tavenh --version\n";

// Ends the help of the tool itself, of every operation, of chain and of info. The table of exit
// statuses is a promise to scripts and has to agree with the code: UsageError returns the 2 listed
// here.
constexpr const char* kFooter =
    "Files: TIFF (every page), PNG, JPEG, PNM (PBM, PGM, PPM, PAM), BMP, WebP and GIF (every\n"
    "frame), read by their content and written in the format of OUTPUT's extension or --format;\n"
    "- is standard input or output. Pixels keep their kind: 1-bit, 8-bit grey, palette, 8-bit\n"
    "RGB, 16-bit grey (12-bit with --gray12 and 12-bit TIFF), 16-bit RGB, CMYK, 32-bit float grey\n"
    "TIFF. A 16-bit grey PNG whose sBIT chunk says 12 significant bits is read as 12-bit. An alpha\n"
    "channel, the resolution, the ICC profile, the metadata and a TIFF's compression are kept.\n"
    "12-bit, 16-bit and float samples are worked on at their full width (the library's full-width\n"
    "forms of invert, posterize, filter, despeckle and pixelize); --legacy-precision runs the 8-bit\n"
    "forms instead, which reduce those samples to 8-bit precision.\n"
    "The output is written to a file without a name beside it and linked into place only when\n"
    "everything worked; Ctrl-C (also while a file is read or written) stops the run and writes\n"
    "nothing. A file whose picture needs more memory than --memory-limit, or whose declared\n"
    "data is not in it, is refused before anything is allocated; corrupt or truncated data\n"
    "(any complaint of the codec while it decodes the pixels) is refused too.\n"
    "\n"
    "Exit status:\n"
    "  0    every file written (info: every file read)\n"
    "  1    the operation or the output failed (a library status, an existing OUTPUT\n"
    "       without --force, a write error)\n"
    "  2    usage error\n"
    "  3    an input file was refused (unreadable, not supported, corrupt or truncated)\n"
    "  130  interrupted by Ctrl-C (143: by SIGTERM); nothing more is written\n"
    "In batch mode the status is the highest of any file.\n";

// The ./NAME advice follows from IsStep, which looks at an argument's first word alone: a file
// called despeckle would count as a step, ./despeckle does not.
constexpr const char* kChainNotes =
    "Each STEP is one argument: an operation and its own options as they are written after\n"
    "'tavenh' (\"despeckle --window 5\", \"merge --mode or logo.png\"), with --roi and, where the\n"
    "operation takes them, --channels and --source-roi. The file is read once, the steps change\n"
    "the same pixels in their order, and the result is written once: a JPEG is encoded once. A\n"
    "step's words are split at spaces; quote them with '...' or \"...\" inside the argument. A\n"
    "file whose name is an operation's is written ./NAME. --roi before the steps applies to\n"
    "every step that gives none of its own.\n";

// Usage lines in place of CLI11's one-line usage.
class Formatter : public CLI::Formatter {
public:
    // CLI11 calls this while it builds a help text. The command is told by its name, except the
    // root, which is the one without a parent.
    std::string make_usage(const CLI::App* app, std::string) const override
    {
        const std::string name = app->get_name();
        if (app->get_parent() == nullptr) return kUsage;
        if (name == "info") return "usage: tavenh info [--json] FILE...\n";
        if (name == "chain")
            return "usage: tavenh chain [OPTIONS] STEP... INPUT OUTPUT\n"
                   "       tavenh chain [OPTIONS] STEP... INPUT... --output-dir DIR [--jobs N]\n"
                   "       tavenh chain [OPTIONS] STEP... --in-place INPUT...\n";
        // The remaining commands are operations, whose usage is put together from the table, so a
        // new operation needs no text here.
        for (const Operation& operation : Operations())
            if (name == operation.name) return OperationUsage(operation);
        // Reached by a command that is neither in the table nor named above; it gets the general
        // usage.
        return kUsage;
    }

private:
    // Builds the three forms (one file, batch, in place) from the operation's name, its required
    // options and whether it takes a SOURCE. For merge with "--mode MODE" required, the first is
    // "usage: tavenh merge --mode MODE [OPTIONS] SOURCE DEST OUTPUT".
    static std::string OperationUsage(const Operation& operation)
    {
        std::string command = std::string("tavenh ") + operation.name + " ";
        // An operation without required options has an empty string here, not a null pointer,
        // since the first character is read unconditionally. The same holds for notes in Footer.
        if (*operation.required) command += std::string(operation.required) + " ";
        command += "[OPTIONS] ";
        const std::string input = operation.takesSource ? "SOURCE DEST" : "INPUT";
        const std::string batchInput = operation.takesSource ? "SOURCE DEST..." : "INPUT...";
        // SOURCE stands first in this form too, because CheckRun takes the first file as SOURCE
        // whatever the mode.
        const std::string inPlace =
            operation.takesSource ? "SOURCE --in-place DEST..." : "--in-place INPUT...";
        return "usage: " + command + input + " OUTPUT\n" + "       " + command + batchInput +
               " --output-dir DIR [--jobs N]\n" + "       " + command + inPlace + "\n";
    }
};

// An operation's own --help ends with what it says of itself, then what every operation shares.
std::string Footer(const Operation& operation)
{
    return *operation.notes ? std::string(operation.notes) + "\n" + kFooter : std::string(kFooter);
}

// What CLI11 fills in for a step's own common options, before the checks.
struct StepParsed {
    std::string roi;
    std::string sourceRoi;
    std::string channels;
};

// What CLI11 fills in for the run, before the checks turn it into a Command.
struct Parsed {
    // For chain only the roi in here is filled; SplitChain hands it to the steps that have none.
    StepParsed step;
    std::string memoryLimit;
    std::string compression;
    int quality = 0;
    int compressionLevel = 0;
    unsigned threads = 0;
    std::string pages;
    std::string format;
    // Kept apart from RunSettings because the final progressBar also depends on --quiet and on
    // whether stderr is a terminal.
    bool progress = false;
    bool version = false;
    // Everything that is not an option, in the order typed: steps, SOURCE, inputs and OUTPUT
    // alike. SplitChain and CheckRun sort them out afterwards.
    std::vector<std::string> files;
};

// Whether the command line gave the option; every subcommand has options of its own.
bool Given(const CLI::App& command, const std::string& name)
{
    const CLI::Option* option = command.get_option_no_throw(name);
    return option != nullptr && option->count() > 0;
}

// The operation is null for the chain command itself, whose --roi belongs to no single operation;
// the help then says "region" and not "DEST's region".
void AddRegionOption(CLI::App& command, const Operation* operation, std::string& roi)
{
    const bool dest = operation != nullptr && operation->takesSource;
    command
        .add_option("--roi", roi,
                    std::string(dest ? "DEST's region" : "region") +
                        " to change, in pixels of the picture as stored (before any EXIF or TIFF "
                        "orientation turns it for showing; default: the whole image)")
        ->type_name("LEFT,TOP,WIDTH,HEIGHT");
}

// The options that belong to an operation as a step: its region, SOURCE's, the channels.
void AddStepOptions(CLI::App& command, const Operation& operation, StepParsed& parsed)
{
    AddRegionOption(command, &operation, parsed.roi);
    if (operation.takesSource)
        command
            .add_option("--source-roi", parsed.sourceRoi,
                        "SOURCE's region to combine, in pixels (default: the whole image)")
            ->type_name("LEFT,TOP,WIDTH,HEIGHT");
    if (operation.takesChannels)
        command
            .add_option(
                "--channels", parsed.channels,
                "colour components to change: a subset of r,g,b (CMYK: c,m,y,k) or 0,1,2,3 (default: all)")
            ->type_name("LIST");
}

// The options of the run: the files, their reading and writing, the console.
void AddRunOptions(CLI::App& command, const std::string& input, const std::string& filesHelp, Parsed& parsed,
                   RunSettings& settings)
{
    command.add_flag("--gray12", settings.gray12,
                     "read 16-bit grey as 12-bit samples; refuse values above 4095");
    command.add_flag("--legacy-precision", settings.legacyPrecision,
                     "12-bit, 16-bit and float samples: run the library's 8-bit forms of invert, "
                     "posterize, filter, despeckle and pixelize, which reduce them to 8-bit precision "
                     "(default: the full-width forms)");
    command.add_flag("--progress", parsed.progress,
                     "show a progress bar on stderr, over reading, the operation and writing (default "
                     "when stderr is a terminal)");
    command.add_flag("-q,--quiet", settings.quiet, "no progress bar and no notes, only errors");
    command.add_flag("-f,--force", settings.force,
                     "replace an existing OUTPUT (a symbolic link: the file it names; one that names no "
                     "file is refused)");
    command.add_flag("-i,--in-place", settings.inPlace,
                     "no OUTPUT: the result replaces each " + input +
                         " (a symbolic link: the file it names), keeping its permission and set-id bits, "
                         "extended attributes and, run as root, owner and group; a file with more than "
                         "one hard link keeps the old content under its other names");
    // CheckRun takes an empty outputDir as "no output directory", which is why there is no
    // separate flag for it.
    command
        .add_option("-o,--output-dir", settings.outputDir,
                    "batch: write each " + input + " under its own name into DIR")
        ->type_name("DIR");
    // Filled directly, but its range is still checked in CheckRun, and there it is also refused
    // outside batch mode.
    command.add_option("-j,--jobs", settings.jobs, "batch: files at once (default: one per core)")
        ->type_name("N");
    command
        .add_option("--threads", parsed.threads,
                    "bands of one picture changed at once, with the same result as one band (default: "
                    "one per core for pictures of a megapixel or more; a batch shares the cores among "
                    "its --jobs)")
        ->type_name("N");
    // The help names this machine's own limit, so the default is worked out whenever these options
    // are registered, even if no help is shown.
    command
        .add_option("--memory-limit", parsed.memoryLimit,
                    "most memory the pictures being worked on may take at once, e.g. 4G or 512M; a file "
                    "that needs more is refused, and a batch waits for room (default: half the memory, "
                    "here " +
                        MemorySizeText(DefaultMemoryLimit()) + ")")
        ->type_name("SIZE");
    command
        .add_option(
            "--page", parsed.pages,
            "multi-page files (TIFF pages, GIF frames): the pages to change, from 1 (default: all); the "
            "others are written unchanged")
        ->type_name("N[,M...]");
    command
        .add_option(
            "--format", parsed.format,
            "OUTPUT's format where its name says none, as for - (standard output): tiff, png, jpeg, pnm, "
            "bmp, webp or gif")
        ->type_name("FMT");
    command
        .add_option("--quality", parsed.quality,
                    "lossy outputs (JPEG, JPEG-compressed TIFF): quality 1-100 (default: the input's, "
                    "estimated from its tables; else 90 for JPEG, 75 for TIFF)")
        ->type_name("N");
    command
        .add_option("--compression", parsed.compression,
                    "TIFF outputs: none, lzw, deflate, zstd, packbits, jpeg, g3 or g4 (g3 and g4 for bilevel "
                    "pictures; default: the input's, else lzw)")
        ->type_name("NAME");
    command
        .add_option("--compression-level", parsed.compressionLevel,
                    "PNG and Deflate or Zstandard TIFF outputs: 0 (fastest) to 9 (smallest) (default: PNG 1, "
                    "about four times as fast as zlib's 6 for a file about a fifth larger; TIFF: the codec's "
                    "default)")
        ->type_name("N");
    // One positional list takes every file, since CLI11 cannot tell INPUT from OUTPUT or SOURCE;
    // filesHelp describes the order the later checks expect.
    command.add_option("files", parsed.files, filesHelp)->type_name("FILE");
}

// Decimal digits and nothing else: from_chars takes no sign, blank or plus for an unsigned value,
// and the end test refuses anything left over, as in "12px". 4294967295 is the largest number
// accepted; 4294967296 is out of range and refused.
bool ParseNumber(std::string_view text, uint32_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "LEFT,TOP,WIDTH,HEIGHT", whole numbers, width and height at least 1.
bool ParseRegion(const std::string& text, Region& region)
{
    uint32_t values[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth number runs to the end of the text instead of to a comma, so in "1,2,3,4,5"
        // it is "4,5" and ParseNumber refuses it.
        const size_t comma = i < 3 ? text.find(',', start) : text.size();
        if (comma == std::string::npos) return false;
        if (!ParseNumber(std::string_view(text).substr(start, comma - start), values[i])) return false;
        start = comma + 1;
    }
    if (start != text.size() + 1 || values[2] == 0 || values[3] == 0) return false;
    region = Region{values[0], values[1], values[2], values[3]};
    return true;
}

// A non-empty subset of r,g,b or 0,1,2, comma-separated.
bool ParseChannels(const std::string& text, std::array<int32_t, 4>& channels)
{
    channels = {0, 0, 0, 0};
    size_t start = 0;
    // With <= the piece after a last comma is looked at too, so "r," fails on an empty name, as
    // does an empty text. With < an empty list would pass with no channel chosen.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string name = text.substr(start, comma - start);
        static const std::map<std::string, int> kChannels = {{"r", 0}, {"g", 1}, {"b", 2}, {"c", 0},
                                                             {"m", 1}, {"y", 2}, {"k", 3}, {"0", 0},
                                                             {"1", 1}, {"2", 2}, {"3", 3}};
        const auto found = kChannels.find(name);
        if (found == kChannels.end()) return false;
        channels[found->second] = 1;
        start = comma + 1;
    }
    return true;
}

// The region of a --roi or --source-roi given on the command line, or why it is not one.
std::optional<std::string> CheckRegion(const CLI::App& chosen, const std::string& name,
                                       const std::string& text, std::optional<Region>& region)
{
    if (!Given(chosen, name)) return std::nullopt;
    Region parsed{};
    if (!ParseRegion(text, parsed))
        return std::string(name) + " " + Printable(text) +
               ": expected LEFT,TOP,WIDTH,HEIGHT (whole numbers; WIDTH and HEIGHT at least 1)";
    region = parsed;
    return std::nullopt;
}

// The checks of a step's own common options.
std::optional<std::string> CheckStep(const CLI::App& chosen, const StepParsed& parsed, Step& step)
{
    if (auto problem = CheckRegion(chosen, "--roi", parsed.roi, step.roi)) return problem;
    if (auto problem = CheckRegion(chosen, "--source-roi", parsed.sourceRoi, step.sourceRoi)) return problem;
    if (Given(chosen, "--channels") && !ParseChannels(parsed.channels, step.channels))
        return "--channels " + Printable(parsed.channels) +
               ": expected a subset of r,g,b (CMYK: c,m,y,k) or 0,1,2,3";
    return std::nullopt;
}

// Exact match, null if there is none. The address goes into a Step and is used after this call, so
// Operations() has to return a table that stays in place.
const Operation* FindOperation(std::string_view name)
{
    for (const Operation& operation : Operations())
        if (name == operation.name) return &operation;
    return nullptr;
}

// A step's words: split at blanks, with '...' taken as it stands, "..." with \" and \\ inside,
// and a backslash outside quotes taking the next character as it is. Nothing is expanded.
std::optional<std::string> SplitWords(const std::string& text, std::vector<std::string>& words)
{
    std::string word;
    // Kept beside word because '' is a word although it is empty; testing word.empty() would lose
    // it.
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            // The string has just been moved from and its content is unspecified, so it is emptied
            // before the next word.
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (++i == text.size()) return std::string("a backslash ends it");
            word += text[i];
        } else if (c == '\'') {
            const size_t close = text.find('\'', i + 1);
            if (close == std::string::npos) return std::string("a ' is not closed");
            word += text.substr(i + 1, close - i - 1);
            // Leaves i on the closing quote; the outer loop's ++i then steps past it. The branch
            // for double quotes ends the same way.
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == text.size()) return std::string("a \" is not closed");
                if (text[i] == '"') break;
                if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
                    ++i;
                word += text[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return std::nullopt;
}

// Whether a chain's argument is a step: its first word names an operation.
bool IsStep(const std::string& argument)
{
    const size_t end = argument.find_first_of(" \t\n");
    return FindOperation(std::string_view(argument).substr(0, end)) != nullptr;
}

// One step of a chain, parsed as its operation's command would be (without the run's options).
std::optional<std::string> ParseStep(const std::string& text, Step& step)
{
    std::vector<std::string> words;
    if (auto problem = SplitWords(text, words)) return problem;
    step.operation = FindOperation(words.front());
    step.words = text;
    // This App lives only for this call, while the Step keeps the Action that setUp returns. An
    // Action therefore must not hold references into the App.
    CLI::App app{"", step.operation->name};
    // Without arguments this removes --help, so a --help inside a step becomes a parse error with
    // the step's number and not a request for help.
    app.set_help_flag();
    step.action = step.operation->setUp(app);
    StepParsed parsed;
    AddStepOptions(app, *step.operation, parsed);
    // In a chain SOURCE is part of the step's own words, so it is filled here and CheckRun takes
    // none from the files. It is bound to the caller's step, which is moved only after the parse.
    if (step.operation->takesSource)
        app.add_option("source", step.source, "SOURCE")->required()->type_name("SOURCE");
    // The range stops one short of rend() to leave out the operation's name: "despeckle --window
    // 5" becomes {"5", "--window"}.
    std::vector<std::string> arguments(words.rbegin(), words.rend() - 1);  // CLI11 takes them last first
    try {
        app.parse(arguments);
    } catch (const CLI::ParseError& e) {
        return std::string(e.what());
    }
    return CheckStep(app, parsed, step);
}

// The checks CLI11 does not make: option values, and how many files the form of the command takes.
std::optional<std::string> CheckRun(const CLI::App& chosen, const Parsed& parsed, Command& command)
{
    RunSettings& settings = command.settings;
    if (Given(chosen, "--memory-limit")) {
        const std::optional<uint64_t> limit = ParseMemorySize(parsed.memoryLimit);
        if (!limit)
            return "--memory-limit " + Printable(parsed.memoryLimit) +
                   ": expected a size such as 4G, 512M or 1048576 (bytes)";
        settings.memoryLimit = *limit;
    }
    if (Given(chosen, "--quality")) {
        if (parsed.quality < 1 || parsed.quality > 100)
            return "--quality " + std::to_string(parsed.quality) + ": expected 1 to 100";
        settings.quality = parsed.quality;
    }
    if (Given(chosen, "--compression-level")) {
        if (parsed.compressionLevel < 0 || parsed.compressionLevel > 9)
            return "--compression-level " + std::to_string(parsed.compressionLevel) + ": expected 0 to 9";
        settings.compressionLevel = parsed.compressionLevel;
    }
    if (Given(chosen, "--threads")) {
        if (parsed.threads < 1 || parsed.threads > 4096)
            return "--threads " + std::to_string(parsed.threads) + ": expected 1 to 4096";
        settings.threads = parsed.threads;
    }
    if (Given(chosen, "--compression")) {
        // The numbers are the codes of TIFF's Compression tag, as written in the file. A name that
        // is not listed is refused here, before any file is opened.
        static const std::map<std::string, uint16_t> kCompressions = {
            {"none", 1},         {"lzw", 5},  {"deflate", 8}, {"zstd", 50000},
            {"packbits", 32773}, {"jpeg", 7}, {"g3", 3},      {"g4", 4}};
        const auto found = kCompressions.find(parsed.compression);
        if (found == kCompressions.end())
            return "--compression " + Printable(parsed.compression) +
                   ": expected none, lzw, deflate, zstd, packbits, jpeg, g3 or g4";
        settings.compression = found->second;
    }
    if (Given(chosen, "--page")) {
        size_t start = 0;
        // As in ParseChannels, <= makes an empty last piece an error, so "1," is refused. "3,1,3"
        // is stored as 3, 1, 3: the pages are neither sorted nor freed of duplicates, and whether
        // they exist is not checked here.
        while (start <= parsed.pages.size()) {
            size_t comma = parsed.pages.find(',', start);
            if (comma == std::string::npos) comma = parsed.pages.size();
            uint32_t page = 0;
            if (!ParseNumber(std::string_view(parsed.pages).substr(start, comma - start), page) || page == 0)
                return "--page " + Printable(parsed.pages) +
                       ": expected page numbers from 1, comma-separated";
            settings.pages.push_back(page);
            start = comma + 1;
        }
    }
    if (Given(chosen, "--format")) {
        settings.format = FormatOfWord(parsed.format);
        if (!settings.format)
            return "--format " + Printable(parsed.format) +
                   ": expected tiff, png, jpeg, pnm, bmp, webp or gif";
    }
    if (settings.quiet && parsed.progress) return "--quiet and --progress exclude each other";
    if (settings.inPlace && !settings.outputDir.empty())
        return "--in-place and --output-dir exclude each other";
    // A chain is left out because its steps carry their own SOURCE and its first file is an INPUT.
    const bool dest = !command.chain && command.steps.front().operation->takesSource;
    if (dest) {
        if (command.files.empty()) return "no SOURCE given";
        // With SOURCE moved into the step, the counts below are the same for every operation:
        // merge a.tif b.tif c.tif leaves {b.tif, c.tif}, one input and one output.
        command.steps.front().source = command.files.front();
        command.files.erase(command.files.begin());
    }
    const std::string input = dest ? "DEST" : "INPUT";
    const size_t count = command.files.size();
    const bool batch = settings.inPlace || !settings.outputDir.empty();
    const bool jobsGiven = Given(chosen, "--jobs");
    if (jobsGiven && (settings.jobs < 1 || settings.jobs > 4096))
        return "--jobs " + std::to_string(settings.jobs) + ": expected 1 to 4096";
    if (count == 0) return "no " + input + " given";
    if (!batch && count == 1) return "no OUTPUT given (or use --output-dir DIR or --in-place)";
    if (!batch && count > 2) return "more than one " + input + " needs --output-dir DIR or --in-place";
    if (jobsGiven && !batch) return "--jobs is for batch mode (--output-dir or --in-place)";
    // The checks above leave exactly two files when this is no batch, so files[1] exists and is
    // OUTPUT. In a batch the test ends at !batch, before the index is used. A --format is enough
    // even if the name's extension is unknown.
    if (!batch && !FormatOfName(command.files[1]) && !settings.format)
        return command.files[1] == "-" ? std::string(
                                             "- as OUTPUT (standard output) needs --format FMT: tiff, png, "
                                             "jpeg, pnm, bmp, webp or gif")
                                       : Printable(command.files[1]) + ": unknown output format (use " +
                                             KnownExtensions() + ", or --format FMT)";
    // A merge step can read its SOURCE from standard input, so the steps are counted along with
    // the files.
    size_t sourceDashes = 0;
    for (const Step& step : command.steps) sourceDashes += step.source == "-";
    const auto dashes = std::count(command.files.begin(), command.files.end(), "-") + sourceDashes;
    if (batch && dashes > 0)
        return "- (standard input or output) is for one INPUT and one OUTPUT, not for a batch";
    // OUTPUT is left out of this sum, since "- -" as INPUT and OUTPUT uses two different streams.
    // With "merge --mode or - - out.tif" both SOURCE and DEST are -, the sum is 2 and it is
    // refused, as are two steps of a chain that both read -.
    if (!batch && (command.files[0] == "-") + sourceDashes > 1)
        return "standard input can be read once: - names one input";
    return std::nullopt;
}

// A chain's arguments: the steps first, then the files.
std::optional<std::string> SplitChain(const CLI::App& chosen, const Parsed& parsed, Command& command)
{
    std::optional<Region> roi;
    if (auto problem = CheckRegion(chosen, "--roi", parsed.step.roi, roi)) return problem;
    // Counting stops at the first argument that is no step; whatever follows is a file, even if it
    // starts with an operation's name.
    size_t steps = 0;
    while (steps < command.files.size() && IsStep(command.files[steps])) ++steps;
    if (steps == 0)
        return command.files.empty() ? "no STEP given"
                                     : "no STEP given: " + Printable(command.files.front()) +
                                           " does not start with an operation";
    for (size_t i = 0; i < steps; ++i) {
        Step step;
        if (auto problem = ParseStep(command.files[i], step))
            return "step " + std::to_string(i + 1) + " '" + Printable(command.files[i]) + "': " + *problem;
        // Only a step without its own --roi gets the chain's. With --roi 0,0,100,100 before
        // "despeckle --roi 5,5,10,10" and "merge --mode or logo.png", the first keeps 5,5,10,10
        // and the second gets 0,0,100,100.
        if (!step.roi) step.roi = roi;
        command.steps.push_back(std::move(step));
    }
    // Done after the loop, because the loop still reads the steps from the front of this list.
    command.files.erase(command.files.begin(), command.files.begin() + static_cast<std::ptrdiff_t>(steps));
    return std::nullopt;
}

}  // namespace

// Returns the exit status so that callers can report and leave in one statement. The message need
// not end in a zero byte, hence the length passed to %.*s.
int UsageError(std::string_view message)
{
    std::fprintf(stderr, "tavenh: %.*s\n%sTry 'tavenh --help' for more.\n", static_cast<int>(message.size()),
                 message.data(), kUsage);
    return 2;
}

// Returns an exit status when the run is over already (0 after --help or --version, 2 after a
// usage error, with the text printed), or nothing when command is filled and is to be carried out.
std::optional<int> ParseCommandLine(int argc, char** argv, Command& command)
{
    CLI::App app{"tavenh: enhance image files with the tavenh library", "tavenh"};
    // Set before any subcommand is added, because CLI11 copies the parent's formatter into a
    // subcommand when it is created; one added earlier would show CLI11's own usage line. The
    // width applies to all of them, as they share the object.
    app.formatter(std::make_shared<Formatter>());
    app.get_formatter()->column_width(34);
    // Zero has to be allowed for --version to stand alone; a missing operation is reported further
    // down.
    app.require_subcommand(0, 1);
    Parsed parsed;
    app.add_flag("--version", parsed.version, "the versions of the tool and of the libraries it uses");

    // Leads from the subcommand CLI11 chose back to its table entry and to the Action that setUp
    // made for it. setUp runs for every operation, as its options must exist before the parse.
    std::map<const CLI::App*, std::pair<const Operation*, Action>> actions;
    for (const Operation& operation : Operations()) {
        CLI::App* sub = app.add_subcommand(operation.name, operation.summary)->group("Operations");
        actions[sub] = {&operation, operation.setUp(*sub)};
        AddStepOptions(*sub, operation, parsed.step);
        AddRunOptions(*sub, operation.takesSource ? "DEST" : "INPUT",
                      operation.takesSource ? "SOURCE, then DEST OUTPUT or the DESTs of a batch"
                                            : "INPUT OUTPUT, or the INPUTs of a batch",
                      parsed, command.settings);
        sub->footer(Footer(operation));
    }
    CLI::App* chain =
        app.add_subcommand("chain",
                           "several operations in one pass: the file read once, the steps in their order, "
                           "the result written once")
            ->group("Other commands");
    AddRegionOption(*chain, nullptr, parsed.step.roi);
    AddRunOptions(*chain, "INPUT", "the STEPs, then INPUT OUTPUT or the INPUTs of a batch", parsed,
                  command.settings);
    chain->footer(std::string(kChainNotes) + "\n" + kFooter);
    CLI::App* info = app.add_subcommand("info",
                                        "print what each FILE says of itself: format, size, pages, kind of "
                                        "pixels, bits, alpha, palette, compression, orientation, ICC "
                                        "profile, resolution, metadata (the pixels are not decoded)")
                         ->group("Other commands");
    info->add_option("files", parsed.files, "image files")->type_name("FILE")->required();
    info->add_flag("--json", command.json, "one JSON array of an object per file, for scripts");
    info->footer(kFooter);
    app.footer(kFooter);

    const auto isCommand = [&](const std::string& name) {
        // With a filter argument, here an empty one, CLI11 lists every subcommand defined; without
        // one, as used after the parse, it lists those found on the command line.
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == name) return true;
        return false;
    };
    // Done before the parse so that a mistyped operation is answered with the list of known ones.
    // A first word that begins with - is left to CLI11.
    if (argc > 1 && argv[1][0] != '-' && !isCommand(argv[1])) {
        std::string known;
        for (const Operation& operation : Operations())
            known += std::string(known.empty() ? "" : ", ") + operation.name;
        return UsageError("unknown operation '" + Printable(argv[1]) + "' (operations: " + known +
                          "; 'chain' runs several, 'info' describes files)");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }
    if (parsed.version) {
        // argc is 2 for a plain "tavenh --version", so anything beside it is refused.
        if (!app.get_subcommands().empty() || argc > 2) return UsageError("--version takes nothing else");
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    if (app.get_subcommands().empty()) return UsageError("no OPERATION given");
    CLI::App* chosen = app.get_subcommands().front();
    command.files = parsed.files;
    // info returns before the steps and the run's checks: it has neither operation nor OUTPUT, and
    // CLI11 has already made sure of at least one file.
    if (chosen == info) {
        command.kind = Command::Kind::Info;
        return std::nullopt;
    }
    command.kind = Command::Kind::Run;
    if (chosen == chain) {
        command.chain = true;
        if (const auto problem = SplitChain(*chosen, parsed, command)) return UsageError(*problem);
    } else {
        Step step;
        // The Action is copied out of the map, since the map and the App go away when this
        // function returns.
        std::tie(step.operation, step.action) = actions.at(chosen);
        if (const auto problem = CheckStep(*chosen, parsed.step, step)) return UsageError(*problem);
        command.steps.push_back(std::move(step));
    }
    // Comes after both branches, because it looks at the first step and counts the files that are
    // left.
    if (const auto problem = CheckRun(*chosen, parsed, command)) return UsageError(*problem);
    RunSettings& settings = command.settings;
    // --quiet wins over the terminal test; together with an explicit --progress it was refused in
    // CheckRun. With stderr sent to a file there is no bar unless --progress asks for one.
    settings.progressBar = !settings.quiet && (parsed.progress || isatty(STDERR_FILENO));
    return std::nullopt;
}

}  // namespace tavenh
