// progress.h - the progress protocol every operation speaks: START and RANGE once, STEP per unit
// of work with the operation's stop rule, END exactly once after START whatever ends the call
#pragma once

#include <cstdint>

#include "tavenh32.h"

namespace tav {

enum class StopRule {
    AnyNonzero,  // any nonzero STEP result stops
    ExactlyOne,  // only a result of exactly 1 stops; other values go on
};

class Progress {
public:
    // The procedure is taken from the record once, at entry; without one nothing is sent.
    Progress(const TavProgress* record, StopRule rule)
        : proc_(record ? record->proc : nullptr), user_(record ? record->user : 0), rule_(rule)
    {
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { End(); }

    bool HasProcedure() const { return proc_ != nullptr; }

    // START (0, 0, user) then RANGE (lower, upper, 0).
    void Start(int32_t lower, int32_t upper)
    {
        if (proc_ == nullptr || started_) return;
        started_ = true;
        Call(TAV_PROGRESS_START, 0, 0, user_);
        if (!thrown_) Call(TAV_PROGRESS_RANGE, lower, upper, 0);
    }

    // STEP (index, 0, 0); true when the result asks to stop under the operation's rule, or when
    // the procedure has thrown.
    bool Step(int32_t index)
    {
        if (proc_ == nullptr || !started_) return false;
        if (thrown_) return true;
        int32_t result = Call(TAV_PROGRESS_STEP, index, 0, 0);
        if (thrown_) return true;
        return rule_ == StopRule::ExactlyOne ? result == 1 : result != 0;
    }

    // END, once, and only after START.
    void End()
    {
        if (proc_ == nullptr || !started_ || ended_) return;
        ended_ = true;
        Call(TAV_PROGRESS_END, 0, 0, 0);
    }

private:
    // A C++ exception must not unwind through the operation (nor out of a destructor): it is
    // caught here and taken as a request to stop.
    int32_t Call(int32_t event, int32_t a, int32_t b, intptr_t c) noexcept
    {
        try {
            return proc_(event, a, b, c);
        } catch (...) {
            thrown_ = true;
            return 1;
        }
    }

    TavProgressProc proc_;
    intptr_t user_;
    StopRule rule_;
    bool started_ = false;
    bool ended_ = false;
    bool thrown_ = false;
};

}  // namespace tav
