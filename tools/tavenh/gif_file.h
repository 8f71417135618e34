// gif_file.h - GIF files through giflib: every frame of an animation, with its place, delay,
// disposal and transparent entry, and the screen, loop count and comments they share
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_file.h"
#include "picture.h"

namespace tavenh {

bool LooksLikeGif(const uint8_t* head, size_t size);

// Reads every frame of the file open on `fd` as a palette picture of the frame's own size (its
// local palette, or the global one).
bool ReadGif(int fd, const ReadOptions& options, Document& document, std::string& why);

// Writes the frames in order: a frame whose palette is the first global-palette frame's uses
// the global palette, the others get their own.
bool WriteGif(int fd, const Document& document, std::string& why);

}  // namespace tavenh
