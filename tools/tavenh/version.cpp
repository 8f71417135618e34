// version.cpp - the --version text
#include "version.h"

#include <png.h>
#include <tiffio.h>

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "tavenh32.h"

#ifndef TAVENH_TOOL_VERSION
#error "the build defines TAVENH_TOOL_VERSION"
#endif

namespace tavenh {
namespace {

#define TAVENH_STRING(x) #x
#define TAVENH_EXPAND(x) TAVENH_STRING(x)

// "LIBTIFF, Version 4.5.0\nCopyright ..." -> "4.5.0"
std::string TiffVersion()
{
    std::string text = TIFFGetVersion();
    text = text.substr(0, text.find('\n'));
    const size_t at = text.find("Version ");
    return at == std::string::npos ? text : text.substr(at + 8);
}

}  // namespace

// The library chooses its inner loops at first use from the processor and TAV_NOSIMD, and says
// which it runs.
std::string InnerLoopsDescription()
{
    return TavInnerLoopPath();
}

std::string VersionText()
{
    std::string text = "tavenh " TAVENH_TOOL_VERSION "\n";
    text += "libraries: tavenh32, tavimg32 and tavcnv32 " TAVENH_VERSION_STRING "\n";
    text += "libtiff " + TiffVersion() + ", libpng " + png_get_libpng_ver(nullptr);
#ifdef LIBJPEG_TURBO_VERSION
    // libjpeg-turbo has no run-time version query in its libjpeg interface; this is the version
    // of the headers the tool was built with, whose interface version the shared library carries.
    text += ", libjpeg-turbo " TAVENH_EXPAND(LIBJPEG_TURBO_VERSION);
#endif
    text += " (libjpeg interface " + std::to_string(JPEG_LIB_VERSION) + ")\n";
    text += "inner loops: " + InnerLoopsDescription() + "\n";
    return text;
}

}  // namespace tavenh
