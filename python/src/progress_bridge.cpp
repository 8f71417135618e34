// progress_bridge.cpp - forwarding the library's progress steps to a Python callable
#include "progress_bridge.h"

#include <algorithm>

namespace py = pybind11;

namespace tavpy {
namespace {

thread_local CallContext* t_current = nullptr;

int64_t TotalOf(const StepCounting& counting, int32_t lower, int32_t upper)
{
    if (counting.counts16) {
        // Only the low 16 bits carry the step numbers; an empty range of a 16-bit counter wraps.
        const int64_t span = int64_t{upper & 0xFFFF} - int64_t{lower & 0xFFFF} + counting.totalAdjust;
        return span & 0xFFFF;
    }
    return std::max<int64_t>(0, int64_t{upper} - int64_t{lower} + counting.totalAdjust);
}

// Calls the callable with the GIL held; true when it asks to stop. Whatever it raises is kept
// for the caller and stops the call too: no exception may cross into the library.
bool AskCallable(CallContext& context, int64_t done)
{
    py::gil_scoped_acquire gil;
    try {
        py::object answer = context.callable(done, context.total);
        const int truth = PyObject_IsTrue(answer.ptr());
        if (truth < 0) throw py::error_already_set();
        return truth != 0;
    } catch (...) {
        context.error = std::current_exception();
        return true;
    }
}

}  // namespace

CurrentCall::CurrentCall(CallContext& context) : outer_(t_current)
{
    t_current = &context;
}

CurrentCall::~CurrentCall()
{
    t_current = outer_;
}

int32_t TAVAPI ForwardProgress(int32_t event, int32_t a, int32_t b, intptr_t)
{
    CallContext* context = t_current;
    if (context == nullptr) return 0;
    if (event == TAV_PROGRESS_RANGE) {
        context->total = TotalOf(context->counting, a, b);
        return 0;
    }
    if (event != TAV_PROGRESS_STEP) return 0;
    if (context->error) return 1;
    ++context->steps;
    const int64_t done = std::min(context->total, context->steps - (context->counting.reportsBefore ? 1 : 0));
    return AskCallable(*context, done) ? 1 : 0;
}

}  // namespace tavpy
