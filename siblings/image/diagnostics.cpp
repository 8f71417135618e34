// diagnostics.cpp - notice hooks and armed faults of an image, for tests
#include "image_object.h"

using namespace tavimg;

// Hooks are kept on parent images only, and Notify routes a working image's notices there. A null
// proc removes the hook.
TAV_API(int32_t) TavImgSetNoticeHook(TavImage image, TavImgNoticeProc proc, intptr_t user)
{
    ImageObject* object = LookUp(image);
    if (object == nullptr || object->working) return TAV_ERR_BAD_IMAGE;
    object->faults.notice = proc;
    object->faults.noticeUser = proc ? user : 0;
    return TAV_OK;
}

// Faults of different kinds add up until TAV_FAULT_NONE clears them; the notice hook is left
// alone.
TAV_API(int32_t) TavImgSetFault(TavImage image, int32_t fault, int32_t value)
{
    ImageObject* object = LookUp(image);
    if (object == nullptr || object->working) return TAV_ERR_BAD_IMAGE;
    FaultState& faults = object->faults;
    switch (fault) {
    case TAV_FAULT_NONE:
        faults.failRowCount = 0;
        faults.fetchCountdown = 0;
        faults.failWorkingImage = false;
        return TAV_OK;
    case TAV_FAULT_ROW:
        if (faults.failRowCount == FaultState::kMaxRows) return TAV_ERR_BAD_PARAM;
        // TavImgRow compares this with region top + row, so the value counts rows of the whole
        // image.
        faults.failRows[faults.failRowCount++] = value;
        return TAV_OK;
    case TAV_FAULT_ROW_FETCH:
        if (value < 1) return TAV_ERR_BAD_PARAM;
        // With 3, two fetches succeed, the third fails and the countdown is then spent. Rows
        // refused by the list do not count towards it.
        faults.fetchCountdown = value;
        return TAV_OK;
    case TAV_FAULT_WORKING_IMAGE: faults.failWorkingImage = value != 0; return TAV_OK;
    default: return TAV_ERR_BAD_PARAM;
    }
}
