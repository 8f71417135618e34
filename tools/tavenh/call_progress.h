// call_progress.h - the progress procedure of every library call: it passes a stop request
// (Ctrl-C) on to the library and draws the progress bar
#pragma once

#include <string>

#include "console.h"
#include "tavenh32.h"

namespace tavenh {

// One library call's progress. The record's user value points here; the procedure picks it up
// at START, since later events do not carry it.
struct CallProgress {
    Console* console = nullptr;
    std::string label;  // shown before the bar
    bool drawBar = false;
    int32_t lower = 0, upper = 0;
    int64_t steps = 0;  // STEP events since RANGE
};

// A progress record for `call`, which must outlive the library call.
TavProgress ProgressRecord(CallProgress& call);

}  // namespace tavenh
