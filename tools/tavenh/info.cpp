// info.cpp - the info command
#include "info.h"

#include <cstdio>

#include "image_file.h"
#include "stop.h"
#include "tiff_file.h"

namespace tavenh {
namespace {

std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string Describe(const std::string& file, const Picture& p)
{
    std::string line = Printable(file) + ": " + FormatName(p.format) + ", " + std::to_string(p.width) +
                       " x " + std::to_string(p.height) + ", " + PixelTypeName(p.pixelType) + " (" +
                       PixelTypeWords(p.pixelType) + ")";
    const auto* png = std::get_if<PngDetails>(&p.details);
    line += ", alpha: ";
    if (p.alpha.present())
        line += "yes";
    else if (png && (!png->paletteAlpha.empty() || png->transparentColour))
        line += "tRNS transparency";
    else
        line += "no";
    line +=
        ", palette: " + (p.pixelType == TAV_PIX_PAL8 ? std::to_string(p.paletteEntries) + " entries" : "no");
    line +=
        ", ICC profile: " + (p.iccProfile.empty() ? "no" : std::to_string(p.iccProfile.size()) + " bytes");
    if (p.resolution) {
        const Resolution& r = *p.resolution;
        line += ", resolution: " + Number(r.x) + " x " + Number(r.y) +
                (r.unit == ResolutionUnit::Inch         ? " per inch"
                 : r.unit == ResolutionUnit::Centimetre ? " per cm"
                                                        : " (aspect ratio)");
    }
    if (const auto* tiff = std::get_if<TiffDetails>(&p.details))
        line += ", compression: " + TiffCompressionName(tiff->compression);
    return line;
}

}  // namespace

int RunInfo(const std::vector<std::string>& files, Console& console)
{
    int status = 0;
    for (const std::string& file : files) {
        if (StopRequested()) return StopExitStatus();
        Picture picture;
        std::string why;
        ReadOptions options;
        options.headerOnly = true;
        if (!ReadImageFile(file, options, picture, why)) {
            console.Failure(file, why);
            status = 3;
            continue;
        }
        std::printf("%s\n", Describe(file, picture).c_str());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        console.Error("cannot write to standard output");
        return 1;
    }
    return status;
}

}  // namespace tavenh
