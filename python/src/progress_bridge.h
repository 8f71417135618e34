// progress_bridge.h - the library's progress procedure in front of a Python callable, with the GIL
// released while the library works
#pragma once

#include <pybind11/pybind11.h>

#include <concepts>
#include <cstdint>
#include <exception>

#include "tavenh32.h"

namespace tavpy {

// How one operation's RANGE and STEP events become the (done, total) that the callable sees:
// total = upper - lower + totalAdjust (in 16 bits where the operation counts in 16 bits, never
// below 0), and done counts the steps finished, so an operation that reports before its unit
// of work says one less than the steps it has sent.
struct StepCounting {
    int32_t totalAdjust;
    bool counts16;
    bool reportsBefore;
};

// The state of one call with a callable; the procedure finds it through a thread-local pointer,
// since only START carries the record's user value and every call runs on its caller's thread.
struct CallContext {
    CallContext(pybind11::handle callable_, StepCounting counting_) : callable(callable_), counting(counting_)
    {
    }

    pybind11::handle callable;
    StepCounting counting;
    int64_t total = 0;
    int64_t steps = 0;
    std::exception_ptr error;  // raised by the callable: the call is stopped and this re-raised
};

// Makes `context` the calling thread's current call until destroyed, restoring the one before
// (a callable may itself call an operation).
class CurrentCall {
public:
    explicit CurrentCall(CallContext& context);
    ~CurrentCall();
    CurrentCall(const CurrentCall&) = delete;
    CurrentCall& operator=(const CurrentCall&) = delete;

private:
    CallContext* outer_;
};

// The procedure handed to the library in a TavProgress record.
int32_t TAVAPI ForwardProgress(int32_t event, int32_t a, int32_t b, intptr_t c);

// Runs `call(progressRecord)` with the GIL released and returns its status. With a callable the
// record forwards each step to it (the GIL taken again for each call); an exception raised by the
// callable stops the call and is raised again here once the library has returned.
template <typename Call>
requires std::invocable<Call, const TavProgress*> int32_t RunReleased(const pybind11::object& progress,
                                                                      const StepCounting& counting,
                                                                      Call&& call)
{
    if (progress.is_none()) {
        pybind11::gil_scoped_release release;
        return call(nullptr);
    }
    CallContext context(progress, counting);
    int32_t status;
    {
        CurrentCall current(context);
        const TavProgress record{ForwardProgress, 0};
        pybind11::gil_scoped_release release;
        status = call(&record);
    }
    if (context.error) std::rethrow_exception(context.error);
    return status;
}

}  // namespace tavpy
