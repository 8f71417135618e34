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
        proc_(TAV_PROGRESS_START, 0, 0, user_);
        proc_(TAV_PROGRESS_RANGE, lower, upper, 0);
    }

    // STEP (index, 0, 0); true when the result asks to stop under the operation's rule.
    bool Step(int32_t index)
    {
        if (proc_ == nullptr || !started_) return false;
        int32_t result = proc_(TAV_PROGRESS_STEP, index, 0, 0);
        return rule_ == StopRule::ExactlyOne ? result == 1 : result != 0;
    }

    // END, once, and only after START.
    void End()
    {
        if (proc_ == nullptr || !started_ || ended_) return;
        ended_ = true;
        proc_(TAV_PROGRESS_END, 0, 0, 0);
    }

private:
    TavProgressProc proc_;
    intptr_t user_;
    StopRule rule_;
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace tav
