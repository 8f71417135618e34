// jpeg_file.cpp - JPEG files through libjpeg: 8-bit grey and colour in; out with the input's
// quantisation tables, sampling, progressive or arithmetic coding, JFIF density, ICC profile,
// Exif/XMP and comments, so that writing an unchanged picture loses as little as JPEG can
#include "jpeg_file.h"

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "exif.h"
#include "image_file.h"
#include "stdio_file.h"
#include "stop.h"

namespace tavenh {
namespace {

constexpr int kDefaultQuality = 90;  // for pictures that did not come from a JPEG file

// libjpeg reports failures by a long jump. Everything it may jump out of happens in the small
// functions below, whose frames hold no object with a destructor; they return false after a jump.
// A progressive file of more scans than this is refused: real files have a dozen or so, and each
// scan of a crafted file can cost a pass over every coefficient of the picture.
constexpr int kMostScans = 500;

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int savedErrno;
    bool warningsStop;  // reading: a warning (damaged data) ends the work at once
    bool stopped;       // a stop was requested
};

[[noreturn]] void Jump(JpegError& error)
{
    std::longjmp(error.jump, 1);
}

void OnJpegError(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    error->savedErrno = errno;
    (*info->err->format_message)(info, error->message);
    Jump(*error);
}

void OnJpegMessage(j_common_ptr info, int level)
{
    if (level >= 0) return;  // trace messages
    auto* error = reinterpret_cast<JpegError*>(info->err);
    if (error->manager.num_warnings++ == 0) (*info->err->format_message)(info, error->message);
    if (error->warningsStop) Jump(*error);
}

// Called by libjpeg as it works through a file (for a progressive one, once per scan and more):
// a stop and a flood of scans end the work there.
void OnJpegProgress(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    // libjpeg counts its passes and the units of the pass it is in.
    const jpeg_progress_mgr& p = *info->progress;
    const uint64_t passes = static_cast<uint64_t>(std::max(p.total_passes, 1));
    const uint64_t units = static_cast<uint64_t>(std::max(p.pass_limit, 1L));
    const uint64_t done =
        static_cast<uint64_t>(p.completed_passes) * units + static_cast<uint64_t>(p.pass_counter);
    if (StopRequestedWhile(info->is_decompressor ? Phase::Reading : Phase::Writing, done, passes * units)) {
        error->stopped = true;
        std::snprintf(error->message, sizeof error->message, "interrupted");
        Jump(*error);
    }
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostScans) {
        std::snprintf(error->message, sizeof error->message, "more than %d scans (real files have far fewer)",
                      kMostScans);
        Jump(*error);
    }
}

void InstallErrors(JpegError& error, jpeg_error_mgr*& slot)
{
    slot = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.emit_message = OnJpegMessage;
    error.message[0] = '\0';
    error.savedErrno = 0;
    error.warningsStop = false;
    error.stopped = false;
}

struct Reader {
    jpeg_decompress_struct info;
    JpegError error;
    jpeg_progress_mgr progress;
    bool created;
    JOCTET* icc;
    unsigned int iccLength;
};

bool ReadHeader(Reader& r, std::FILE* file)
{
    if (setjmp(r.error.jump)) return false;
    jpeg_create_decompress(&r.info);
    r.created = true;
    r.info.progress = &r.progress;  // creating the decoder cleared everything but the error manager
    jpeg_stdio_src(&r.info, file);
    // Every application marker but JFIF's (APP0) and Adobe's (APP14), which the encoder writes as
    // it needs them: EXIF and XMP (APP1), ICC (APP2), IPTC (APP13) and the rest, and comments.
    for (int n = 1; n <= 15; ++n)
        if (n != 14) jpeg_save_markers(&r.info, JPEG_APP0 + n, 0xFFFF);
    jpeg_save_markers(&r.info, JPEG_COM, 0xFFFF);
    jpeg_read_header(&r.info, TRUE);
    if (!jpeg_read_icc_profile(&r.info, &r.icc, &r.iccLength)) r.icc = nullptr;
    return true;
}

// The saved markers and the component table live until the decoder finishes, so the details
// are taken before Finish.
bool ReadRows(Reader& r, JSAMPARRAY rows)
{
    if (setjmp(r.error.jump)) return false;
    jpeg_start_decompress(&r.info);
    // Each call hands libjpeg's progress monitor a turn, which sees a stop.
    while (r.info.output_scanline < r.info.output_height)
        jpeg_read_scanlines(&r.info, rows + r.info.output_scanline,
                            std::min<JDIMENSION>(r.info.output_height - r.info.output_scanline, 16));
    return true;
}

// CMYK rows, through one row of four samples a pixel, into the picture's planes; Adobe's files
// store ink inverted (255: none), which the planes hold as ink (0: none).
bool ReadInkRows(Reader& r, Picture& picture, uint8_t* line, bool inverted)
{
    if (setjmp(r.error.jump)) return false;
    jpeg_start_decompress(&r.info);
    JSAMPROW rows[1] = {line};
    while (r.info.output_scanline < r.info.output_height) {
        const uint32_t y = r.info.output_scanline;
        jpeg_read_scanlines(&r.info, rows, 1);
        if (inverted)
            for (uint32_t i = 0; i < 4 * picture.width; ++i) line[i] = static_cast<uint8_t>(255 - line[i]);
        SplitToPlanes(line, picture, y, 0, picture.width, nullptr);
    }
    return true;
}

// The decoder's own memory: for a file of several scans (progressive), every coefficient of
// the picture, two bytes each, held until the last scan is in.
uint64_t DecoderBytes(jpeg_decompress_struct& info)
{
    uint64_t bytes = uint64_t{4} << 20;  // tables and row buffers
    if (!jpeg_has_multiple_scans(&info)) return bytes;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const uint64_t wide = (uint64_t{component.width_in_blocks} + component.h_samp_factor) /
                              component.h_samp_factor * component.h_samp_factor;
        const uint64_t high = (uint64_t{component.height_in_blocks} + component.v_samp_factor) /
                              component.v_samp_factor * component.v_samp_factor;
        bytes += wide * high * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

bool Finish(Reader& r)
{
    if (setjmp(r.error.jump)) return false;
    jpeg_finish_decompress(&r.info);
    return true;
}

// Frees the decoder on every path.
struct ReaderGuard {
    Reader& r;
    ~ReaderGuard()
    {
        if (r.created) jpeg_destroy_decompress(&r.info);
        std::free(r.icc);
    }
};

void KeepDetails(const jpeg_decompress_struct& info, Picture& picture, JpegDetails& details)
{
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        if (info.quant_tbl_ptrs[i] == nullptr) continue;
        // The decoder takes a table with a zero step, the encoder would divide by it: such a
        // table is not kept, and the output gets the default one.
        const UINT16* values = info.quant_tbl_ptrs[i]->quantval;
        if (std::find(values, values + DCTSIZE2, 0) != values + DCTSIZE2) continue;
        std::array<uint16_t, 64> table{};
        std::copy(std::begin(info.quant_tbl_ptrs[i]->quantval), std::end(info.quant_tbl_ptrs[i]->quantval),
                  table.begin());
        details.quantTables[i] = table;
    }
    for (int c = 0; c < info.num_components; ++c)
        details.components.push_back({info.comp_info[c].h_samp_factor, info.comp_info[c].v_samp_factor,
                                      info.comp_info[c].quant_tbl_no});
    details.rgbCoded = info.jpeg_color_space == JCS_RGB;
    details.progressive = info.progressive_mode != 0;
    details.arithmetic = info.arith_code != 0;
    details.jfif = info.saw_JFIF_marker != 0;
    static constexpr uint8_t kIcc[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
        const auto starts = [m](const uint8_t* prefix, size_t size) {
            return m->data_length >= size && std::equal(prefix, prefix + size, m->data);
        };
        // The ICC profile is taken whole and written again in its own chunks.
        if (m->marker == JPEG_APP0 + 2 && starts(kIcc, sizeof kIcc)) continue;
        details.markers.push_back({m->marker, {m->data, m->data + m->data_length}});
        if (m->marker == JPEG_APP0 + 1 && starts(kExif, sizeof kExif) && picture.exif.empty()) {
            picture.exif.assign(m->data + sizeof kExif, m->data + m->data_length);
            picture.orientation = ExifOrientation(picture.exif);
        }
    }
    const bool densityGiven = info.density_unit != 0 || info.X_density != 1 || info.Y_density != 1;
    if (info.saw_JFIF_marker && densityGiven && info.X_density > 0 && info.Y_density > 0)
        picture.resolution = Resolution{info.density_unit == 1   ? ResolutionUnit::Inch
                                        : info.density_unit == 2 ? ResolutionUnit::Centimetre
                                                                 : ResolutionUnit::None,
                                        double(info.X_density), double(info.Y_density)};
}

}  // namespace

bool LooksLikeJpeg(const uint8_t* head, size_t size)
{
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

bool ReadJpeg(int fd, const ReadOptions& options, Picture& picture, std::string& why)
{
    StdioFile file = OpenStdio(fd, "rb");
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    Reader r{};
    ReaderGuard guard{r};
    InstallErrors(r.error, r.info.err);
    r.error.warningsStop = true;
    r.progress.progress_monitor = OnJpegProgress;
    if (!ReadHeader(r, file.get())) {
        why = std::string(r.error.stopped ? "" : "not a readable JPEG file: ") + r.error.message;
        return false;
    }
    int32_t pixelType = TAV_PIX_GRAY8;
    bool cmyk = false;
    if (r.info.num_components == 1) {
        r.info.out_color_space = JCS_GRAYSCALE;
    } else if (r.info.num_components == 3 &&
               (r.info.jpeg_color_space == JCS_YCbCr || r.info.jpeg_color_space == JCS_RGB)) {
        r.info.out_color_space = JCS_RGB;
        pixelType = TAV_PIX_RGB24;
    } else if (r.info.num_components == 4 &&
               (r.info.jpeg_color_space == JCS_CMYK || r.info.jpeg_color_space == JCS_YCCK)) {
        r.info.out_color_space = JCS_CMYK;  // libjpeg turns YCCK into CMYK
        cmyk = true;
    } else {
        why = std::to_string(r.info.num_components) + "-component JPEG is not supported";
        return false;
    }
    if (why = WhySizeRefused(r.info.image_width, r.info.image_height); !why.empty()) return false;
    picture.format = FileFormat::Jpeg;
    picture.sampleBits = 8;
    JpegDetails details;
    details.ycck = r.info.jpeg_color_space == JCS_YCCK;
    const bool inverted = cmyk && r.info.saw_Adobe_marker;
    if (options.headerOnly) {
        picture.pixelType = pixelType;
        if (cmyk) picture.components = Components::Cmyk;
        picture.width = r.info.image_width;
        picture.height = r.info.image_height;
        KeepDetails(r.info, picture, details);
        if (r.icc != nullptr) picture.iccProfile.assign(r.icc, r.icc + r.iccLength);
        picture.details = std::move(details);
        return true;
    }
    const uint64_t decoderBytes = DecoderBytes(r.info);
    if (!ClaimPictureMemory(options, FileFormat::Jpeg, pixelType, r.info.image_width, r.info.image_height, 0,
                            decoderBytes, why, cmyk ? 4 : 1))
        return false;
    // The decoder's memory is held to what was claimed for it (libjpeg has no backing store, so a
    // larger need ends with an error rather than an allocation).
    if (options.memory != nullptr)
        r.info.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(decoderBytes, LONG_MAX));
    if (!(cmyk ? CreatePlanes(picture, Components::Cmyk, TAV_PIX_GRAY8, r.info.image_width,
                              r.info.image_height)
               : CreateImage(picture, pixelType, r.info.image_width, r.info.image_height))) {
        why = "not enough memory for a " + std::to_string(r.info.image_width) + " x " +
              std::to_string(r.info.image_height) + " image";
        return false;
    }
    std::vector<JSAMPROW> rows(cmyk ? 0 : picture.height);
    for (uint32_t y = 0; y < rows.size(); ++y) rows[y] = PixelRow(picture, y);
    std::vector<uint8_t> line(cmyk ? size_t{picture.width} * 4 : 0);
    const bool read = cmyk ? ReadInkRows(r, picture, line.data(), inverted) : ReadRows(r, rows.data());
    if (read) KeepDetails(r.info, picture, details);
    if (!read || !Finish(r)) {
        why = r.error.stopped ? std::string("interrupted")
                              : std::string("corrupt or truncated JPEG file: ") + r.error.message;
        return false;
    }
    if (r.icc != nullptr) picture.iccProfile.assign(r.icc, r.icc + r.iccLength);
    picture.details = std::move(details);
    return true;
}

// --- Writing ------------------------------------------------------------------------------------

namespace {

struct Writer {
    jpeg_compress_struct info;
    JpegError error;
    jpeg_progress_mgr progress;
    bool created;
};

struct WriterGuard {
    Writer& w;
    ~WriterGuard()
    {
        if (w.created) jpeg_destroy_compress(&w.info);
    }
};

void ApplyDetails(jpeg_compress_struct& info, const JpegDetails& d)
{
    if (d.rgbCoded && info.input_components == 3) jpeg_set_colorspace(&info, JCS_RGB);
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        if (!d.quantTables[i]) continue;
        if (info.quant_tbl_ptrs[i] == nullptr)
            info.quant_tbl_ptrs[i] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&info));
        std::copy(d.quantTables[i]->begin(), d.quantTables[i]->end(), info.quant_tbl_ptrs[i]->quantval);
        info.quant_tbl_ptrs[i]->sent_table = FALSE;
    }
    if (static_cast<int>(d.components.size()) == info.num_components) {
        for (int c = 0; c < info.num_components; ++c) {
            info.comp_info[c].h_samp_factor = d.components[c].horizontalSampling;
            info.comp_info[c].v_samp_factor = d.components[c].verticalSampling;
            if (d.quantTables[d.components[c].quantTable])
                info.comp_info[c].quant_tbl_no = d.components[c].quantTable;
        }
    }
    if (d.progressive) jpeg_simple_progression(&info);
    info.arith_code = d.arithmetic ? TRUE : FALSE;
    info.write_JFIF_header = d.jfif ? TRUE : FALSE;
}

bool WriteFile(Writer& w, std::FILE* file, const Picture& picture, int quality,
               const std::vector<uint8_t>* exif, JSAMPARRAY rows, uint8_t* inkLine)
{
    if (setjmp(w.error.jump)) return false;
    jpeg_compress_struct& info = w.info;
    jpeg_create_compress(&info);
    w.created = true;
    w.progress.progress_monitor = OnJpegProgress;
    info.progress = &w.progress;
    jpeg_stdio_dest(&info, file);
    info.image_width = picture.width;
    info.image_height = picture.height;
    const bool cmyk = picture.components == Components::Cmyk;
    info.input_components = cmyk ? 4 : picture.pixelType == TAV_PIX_RGB24 ? 3 : 1;
    info.in_color_space = cmyk ? JCS_CMYK : picture.pixelType == TAV_PIX_RGB24 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    const auto* kept = std::get_if<JpegDetails>(&picture.details);
    if (cmyk && kept && kept->ycck) jpeg_set_colorspace(&info, JCS_YCCK);
    const auto* details = std::get_if<JpegDetails>(&picture.details);
    if (details) ApplyDetails(info, *details);
    if (quality > 0 || !details) jpeg_set_quality(&info, quality > 0 ? quality : kDefaultQuality, TRUE);
    info.optimize_coding = info.arith_code ? FALSE : TRUE;
    if (picture.resolution) {
        const Resolution& r = *picture.resolution;
        const double x = r.x + 0.5, y = r.y + 0.5;
        if (x >= 1 && y >= 1 && x < 65536 && y < 65536) {
            info.density_unit = r.unit == ResolutionUnit::Inch         ? 1
                                : r.unit == ResolutionUnit::Centimetre ? 2
                                                                       : 0;
            info.X_density = static_cast<UINT16>(x);
            info.Y_density = static_cast<UINT16>(y);
        }
    }
    jpeg_start_compress(&info, TRUE);
    if (details)
        for (const JpegDetails::Marker& m : details->markers)
            jpeg_write_marker(&info, m.code, m.data.data(), static_cast<unsigned int>(m.data.size()));
    else if (exif != nullptr)
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif->data(), static_cast<unsigned int>(exif->size()));
    if (!picture.iccProfile.empty())
        jpeg_write_icc_profile(&info, picture.iccProfile.data(),
                               static_cast<unsigned int>(picture.iccProfile.size()));
    // Each call hands libjpeg's progress monitor a turn, which sees a stop. Ink goes out inverted,
    // as the Adobe marker libjpeg writes with CMYK says.
    if (cmyk) {
        JSAMPROW one[1] = {inkLine};
        while (info.next_scanline < info.image_height) {
            JoinFromPlanes(inkLine, picture, info.next_scanline, nullptr);
            for (uint32_t i = 0; i < 4 * picture.width; ++i)
                inkLine[i] = static_cast<uint8_t>(255 - inkLine[i]);
            jpeg_write_scanlines(&info, one, 1);
        }
    } else {
        while (info.next_scanline < info.image_height)
            jpeg_write_scanlines(&info, rows + info.next_scanline,
                                 std::min<JDIMENSION>(info.image_height - info.next_scanline, 16));
    }
    jpeg_finish_compress(&info);
    return true;
}

// The luminance table of jpeg_set_quality at each quality, once.
const std::array<std::array<uint16_t, DCTSIZE2>, 101>& StandardTables()
{
    static const auto tables = [] {
        std::array<std::array<uint16_t, DCTSIZE2>, 101> all{};
        jpeg_compress_struct info{};
        jpeg_error_mgr error{};
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        info.in_color_space = JCS_GRAYSCALE;
        info.input_components = 1;
        jpeg_set_defaults(&info);
        for (int q = 1; q <= 100; ++q) {
            jpeg_set_quality(&info, q, TRUE);
            std::copy(info.quant_tbl_ptrs[0]->quantval, info.quant_tbl_ptrs[0]->quantval + DCTSIZE2,
                      all[q].begin());
        }
        jpeg_destroy_compress(&info);
        return all;
    }();
    return tables;
}

bool ReadTables(jpeg_decompress_struct& info, JpegError& error, const uint8_t* data, size_t size)
{
    if (setjmp(error.jump)) return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, FALSE);
    return true;
}

}  // namespace

std::optional<int> QualityOfTable(const std::array<uint16_t, 64>& table)
{
    std::optional<int> best;
    uint64_t bestDistance = UINT64_MAX;
    for (int q = 1; q <= 100; ++q) {
        uint64_t distance = 0;
        for (int i = 0; i < DCTSIZE2; ++i) {
            const int64_t d = int64_t{table[i]} - int64_t{StandardTables()[q][i]};
            distance += static_cast<uint64_t>(d * d);
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = q;
        }
    }
    return best;
}

std::optional<int> EstimateJpegQuality(const uint8_t* data, size_t size)
{
    jpeg_decompress_struct info{};
    JpegError error{};
    InstallErrors(error, info.err);
    const bool read = ReadTables(info, error, data, size);
    std::optional<int> best;
    if (read && info.quant_tbl_ptrs[0] != nullptr) {
        std::array<uint16_t, 64> table{};
        std::copy(info.quant_tbl_ptrs[0]->quantval, info.quant_tbl_ptrs[0]->quantval + DCTSIZE2,
                  table.begin());
        best = QualityOfTable(table);
    }
    jpeg_destroy_decompress(&info);
    return best;
}

bool WriteJpeg(int fd, const Picture& picture, std::optional<int> quality, std::string& why)
{
    std::vector<JSAMPROW> rows(picture.components == Components::Cmyk ? 0 : picture.height);
    for (uint32_t y = 0; y < rows.size(); ++y) rows[y] = PixelRow(picture, y);
    StdioFile file = OpenStdio(fd, "wb");
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    Writer w{};
    WriterGuard guard{w};
    InstallErrors(w.error, w.info.err);
    // From another format the EXIF block (or the orientation alone) goes into an APP1 marker.
    std::vector<uint8_t> exif;
    if (!std::holds_alternative<JpegDetails>(picture.details) &&
        (!picture.exif.empty() || picture.orientation != 1)) {
        std::vector<uint8_t> block =
            picture.exif.empty() ? OrientationExif(picture.orientation) : picture.exif;
        SetExifOrientation(block, picture.orientation);
        exif = {'E', 'x', 'i', 'f', 0, 0};
        exif.insert(exif.end(), block.begin(), block.end());
    }
    std::vector<uint8_t> inkLine(picture.components == Components::Cmyk ? size_t{picture.width} * 4 : 0);
    const bool written = WriteFile(w, file.get(), picture, quality.value_or(0),
                                   exif.empty() ? nullptr : &exif, rows.data(), inkLine.data());
    if (!written) {
        why =
            std::ferror(file.get()) && !w.error.stopped ? std::strerror(w.error.savedErrno) : w.error.message;
        return false;
    }
    if (!CloseWritten(std::move(file))) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tavenh
