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
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "image_file.h"
#include "stdio_file.h"

namespace tavenh {
namespace {

constexpr int kDefaultQuality = 90;  // for pictures that did not come from a JPEG file

// libjpeg reports failures by a long jump. Everything it may jump out of happens in the small
// functions below, whose frames hold no object with a destructor; they return false after a jump.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char warning[JMSG_LENGTH_MAX];
    int savedErrno;
};

void OnJpegError(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    error->savedErrno = errno;
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level)
{
    if (level >= 0) return;  // trace messages
    auto* error = reinterpret_cast<JpegError*>(info->err);
    if (error->manager.num_warnings++ == 0) (*info->err->format_message)(info, error->warning);
}

void InstallErrors(JpegError& error, jpeg_error_mgr*& slot)
{
    slot = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.emit_message = OnJpegMessage;
    error.message[0] = error.warning[0] = '\0';
    error.savedErrno = 0;
}

struct Reader {
    jpeg_decompress_struct info;
    JpegError error;
    bool created;
    JOCTET* icc;
    unsigned int iccLength;
};

bool ReadHeader(Reader& r, std::FILE* file)
{
    if (setjmp(r.error.jump)) return false;
    jpeg_create_decompress(&r.info);
    r.created = true;
    jpeg_stdio_src(&r.info, file);
    jpeg_save_markers(&r.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&r.info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&r.info, JPEG_COM, 0xFFFF);
    jpeg_read_header(&r.info, TRUE);
    return true;
}

// The saved markers and the component table live until the decoder finishes, so the profile
// is taken here and the details before Finish.
bool ReadRows(Reader& r, JSAMPARRAY rows)
{
    if (setjmp(r.error.jump)) return false;
    jpeg_start_decompress(&r.info);
    while (r.info.output_scanline < r.info.output_height)
        jpeg_read_scanlines(&r.info, rows + r.info.output_scanline,
                            r.info.output_height - r.info.output_scanline);
    if (!jpeg_read_icc_profile(&r.info, &r.icc, &r.iccLength)) r.icc = nullptr;
    return true;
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
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next)
        if (m->marker != JPEG_APP0 + 2)
            details.markers.push_back({m->marker, {m->data, m->data + m->data_length}});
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

bool ReadJpeg(int fd, Picture& picture, std::string& why)
{
    StdioFile file = OpenStdio(fd, "rb");
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    Reader r{};
    ReaderGuard guard{r};
    InstallErrors(r.error, r.info.err);
    if (!ReadHeader(r, file.get())) {
        why = std::string("not a readable JPEG file: ") + r.error.message;
        return false;
    }
    int32_t pixelType = TAV_PIX_GRAY8;
    if (r.info.num_components == 1) {
        r.info.out_color_space = JCS_GRAYSCALE;
    } else if (r.info.num_components == 3 &&
               (r.info.jpeg_color_space == JCS_YCbCr || r.info.jpeg_color_space == JCS_RGB)) {
        r.info.out_color_space = JCS_RGB;
        pixelType = TAV_PIX_RGB24;
    } else {
        why = r.info.jpeg_color_space == JCS_CMYK || r.info.jpeg_color_space == JCS_YCCK
                  ? "CMYK JPEG is not supported"
                  : std::to_string(r.info.num_components) + "-component JPEG is not supported";
        return false;
    }
    if (why = WhySizeRefused(r.info.image_width, r.info.image_height); !why.empty()) return false;
    if (!CreateImage(picture, pixelType, r.info.image_width, r.info.image_height)) {
        why = "not enough memory for a " + std::to_string(r.info.image_width) + " x " +
              std::to_string(r.info.image_height) + " image";
        return false;
    }
    std::vector<JSAMPROW> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) rows[y] = PixelRow(picture, y);
    JpegDetails details;
    const bool read = ReadRows(r, rows.data());
    if (read) KeepDetails(r.info, picture, details);
    if (!read || !Finish(r)) {
        why = std::string("corrupt JPEG file: ") + r.error.message;
        return false;
    }
    if (r.error.manager.num_warnings > 0) {
        why = std::string("corrupt or truncated JPEG file: ") + r.error.warning;
        return false;
    }
    picture.format = FileFormat::Jpeg;
    picture.sampleBits = 8;
    if (r.icc != nullptr) picture.iccProfile.assign(r.icc, r.icc + r.iccLength);
    picture.details = std::move(details);
    return true;
}

// --- Writing ------------------------------------------------------------------------------------

namespace {

struct Writer {
    jpeg_compress_struct info;
    JpegError error;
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

bool WriteFile(Writer& w, std::FILE* file, const Picture& picture, JSAMPARRAY rows)
{
    if (setjmp(w.error.jump)) return false;
    jpeg_compress_struct& info = w.info;
    jpeg_create_compress(&info);
    w.created = true;
    jpeg_stdio_dest(&info, file);
    info.image_width = picture.width;
    info.image_height = picture.height;
    info.input_components = picture.pixelType == TAV_PIX_RGB24 ? 3 : 1;
    info.in_color_space = picture.pixelType == TAV_PIX_RGB24 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    const auto* details = std::get_if<JpegDetails>(&picture.details);
    if (details)
        ApplyDetails(info, *details);
    else
        jpeg_set_quality(&info, kDefaultQuality, TRUE);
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
    if (!picture.iccProfile.empty())
        jpeg_write_icc_profile(&info, picture.iccProfile.data(),
                               static_cast<unsigned int>(picture.iccProfile.size()));
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, rows + info.next_scanline, info.image_height - info.next_scanline);
    jpeg_finish_compress(&info);
    return true;
}

}  // namespace

bool WriteJpeg(int fd, const Picture& picture, std::string& why)
{
    std::vector<JSAMPROW> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) rows[y] = PixelRow(picture, y);
    StdioFile file = OpenStdio(fd, "wb");
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    Writer w{};
    WriterGuard guard{w};
    InstallErrors(w.error, w.info.err);
    const bool written = WriteFile(w, file.get(), picture, rows.data());
    if (!written) {
        why = std::ferror(file.get()) ? std::strerror(w.error.savedErrno) : w.error.message;
        return false;
    }
    if (!CloseWritten(std::move(file))) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tavenh
