// version.h - what --version says: the tool's and the libraries' versions, the file-format
// libraries in use, and how the inner loops run
#pragma once

#include <string>

namespace tavenh {

// The instruction set the library's inner loops run with.
std::string InnerLoopsDescription();

std::string VersionText();

}  // namespace tavenh
