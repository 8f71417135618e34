// conversion_library.h - how the operations see the pixel-conversion library
#pragma once

#include "tavcnv32.h"
