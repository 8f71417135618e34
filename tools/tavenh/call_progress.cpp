// call_progress.cpp - the progress procedure
#include "call_progress.h"

#include <algorithm>
#include <csignal>

#include "stop.h"

namespace tavenh {
namespace {

// The call running on this thread: calls run on the caller's thread, one at a time per thread.
thread_local CallProgress* current = nullptr;

// Step numbers and bounds are read in their low 16 bits, which every operation fills. The part
// of the range done is told by the step's number or by the number of steps so far, whichever
// says more: pixelize numbers every row of a band of blocks by the band's first row.
unsigned Percent(const CallProgress& call, int32_t step)
{
    const int64_t lower = call.lower & 0xFFFF, upper = call.upper & 0xFFFF, at = step & 0xFFFF;
    if (upper <= lower) return 0;
    const int64_t done = std::max(at - lower + 1, call.steps);
    return static_cast<unsigned>(std::clamp<int64_t>(done * 100 / (upper - lower), 0, 100));
}

int32_t TAVAPI OnProgress(int32_t event, int32_t a, int32_t b, intptr_t c)
{
    switch (event) {
    case TAV_PROGRESS_START: current = reinterpret_cast<CallProgress*>(c); return 0;
    case TAV_PROGRESS_RANGE:
        if (current) {
            current->lower = a;
            current->upper = b;
            current->steps = 0;
        }
        return 0;
    case TAV_PROGRESS_STEP:
        if (StopAtFirstStepForTests()) RequestStop(SIGINT);
        if (StopRequested()) return 1;
        if (current) ++current->steps;
        if (current && current->drawBar) current->console->Progress(current->label, Percent(*current, a));
        return 0;
    case TAV_PROGRESS_END: current = nullptr; return 0;
    default: return 0;
    }
}

}  // namespace

TavProgress ProgressRecord(CallProgress& call)
{
    return TavProgress{OnProgress, reinterpret_cast<intptr_t>(&call)};
}

}  // namespace tavenh
