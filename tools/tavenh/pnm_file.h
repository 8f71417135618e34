// pnm_file.h - Netpbm files: PBM, PGM and PPM (ASCII and binary, 8 and 16-bit samples) and PAM
// (with alpha), read and written by the tool itself
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_file.h"
#include "picture.h"

namespace tavenh {

bool LooksLikePnm(const uint8_t* head, size_t size);

// Reads the file open on `fd`. Samples of a maxval other than 255, 4095 or 65535 are scaled to
// 8 or 16 bits (c x 255 / maxval or c x 65535 / maxval, rounded) and back on writing, which gives
// every value back exactly.
bool ReadPnm(int fd, const ReadOptions& options, Picture& picture, std::string& why);

bool WritePnm(int fd, const Picture& picture, std::string& why);

}  // namespace tavenh
