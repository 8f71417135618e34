// recorders.cpp - progress and notice recorders, fault plans, live counts
#include "recorders.h"

#include "heap.h"

namespace tavtest {
namespace {

// Library callbacks become entries a test can inspect, and small scope objects arm allocation
// faults. Progress events and notices draw their order from one counter per thread, which puts
// them on a common timeline. A progress event finds its recorder through a thread-local pointer
// held for the recorder's lifetime, while a notice carries its recorder as the hook's user value.
thread_local int64_t nextOrder = 0;
// Per thread, so an event arriving on a thread without a recorder finds null here and is reported
// as a test failure.
thread_local ProgressRecorder* activeProgress = nullptr;

}  // namespace

int64_t NextOrder()
{
    // Reading does not advance the counter, and nothing resets it between tests, so only compare
    // positions with each other.
    return nextOrder;
}

ProgressRecorder::ProgressRecorder(intptr_t user)
{
    EXPECT_EQ(activeProgress, nullptr) << "one progress recorder per thread";
    activeProgress = this;
    record_.proc = &ProgressRecorder::Procedure;
    record_.user = user;
}

ProgressRecorder::~ProgressRecorder()
{
    activeProgress = nullptr;
}

int32_t TAVAPI ProgressRecorder::Procedure(int32_t event, int32_t a, int32_t b, intptr_t c)
{
    ProgressRecorder* self = activeProgress;
    if (self == nullptr) {
        ADD_FAILURE() << "progress event " << event << " with no recorder";
        return 0;
    }
    // Stored before the answer is chosen, so a step that is told to stop still appears in the
    // record.
    self->events.push_back(Entry{Entry::kProgress, event, a, b, c, nextOrder++});
    if (event != TAV_PROGRESS_STEP) return 0;
    // Counted before the lookup, which makes steps 1-based: with Answer(2, v) the first STEP finds
    // no match and the second returns v. If a step was scripted twice the earlier entry wins;
    // unscripted steps get all_.
    ++self->steps_;
    for (const auto& [step, value] : self->answers_)
        if (step == self->steps_) return value;
    return self->all_;
}

int ProgressRecorder::Count(int32_t event) const
{
    int n = 0;
    for (const Entry& e : events) n += e.code == event;
    return n;
}

std::vector<int32_t> ProgressRecorder::StepIndexes() const
{
    std::vector<int32_t> indexes;
    for (const Entry& e : events)
        if (e.code == TAV_PROGRESS_STEP) indexes.push_back(e.a);
    return indexes;
}

std::vector<int32_t> ProgressRecorder::Codes() const
{
    std::vector<int32_t> codes;
    for (const Entry& e : events) codes.push_back(e.code);
    return codes;
}

NoticeRecorder::NoticeRecorder(TavImage image) : image_(image)
{
    // The hook keeps this object's address, so the recorder must stay where it is until its
    // destructor removes the hook.
    EXPECT_EQ(TavImgSetNoticeHook(image, &NoticeRecorder::Procedure, reinterpret_cast<intptr_t>(this)),
              TAV_OK);
}

NoticeRecorder::~NoticeRecorder()
{
    // The image must still exist here, so declare the recorder after it.
    TavImgSetNoticeHook(image_, nullptr, 0);
}

void TAVAPI NoticeRecorder::Procedure(intptr_t user, int32_t id, int32_t a, int32_t working)
{
    auto* self = reinterpret_cast<NoticeRecorder*>(user);
    self->notices.push_back(Entry{Entry::kNotice, id, a, working, 0, nextOrder++});
}

int NoticeRecorder::Count(int32_t id, int32_t a) const
{
    int n = 0;
    // Any negative a acts as the wildcard, so notices with a negative value cannot be counted
    // separately.
    for (const Entry& e : notices) n += e.code == id && (a < 0 || e.a == a);
    return n;
}

std::vector<int32_t> NoticeRecorder::Ids() const
{
    std::vector<int32_t> ids;
    for (const Entry& e : notices) ids.push_back(e.code);
    return ids;
}

HeapFault::HeapFault(uint32_t n)
{
    tav::HeapFailNth(n);
}
HeapFault::~HeapFault()
{
    // Zero disarms the plan, even if the n-th allocation was never reached.
    tav::HeapFailNth(0);
}
ImageAllocFault::ImageAllocFault(int32_t n)
{
    TavImgFailAlloc(n);
}
ImageAllocFault::~ImageAllocFault()
{
    TavImgFailAlloc(0);
}

LiveCounts CurrentLiveCounts()
{
    return LiveCounts{tav::HeapLiveBlocks(), TavImgLiveCount(TAV_LIVE_IMAGES),
                      TavImgLiveCount(TAV_LIVE_WORKING), TavImgLiveCount(TAV_LIVE_BLOCKS)};
}

std::ostream& operator<<(std::ostream& out, const LiveCounts& counts)
{
    // GoogleTest prints both sides with this when the leak check fails, which shows the kind of
    // resource left behind.
    return out << "{heap blocks " << counts.heapBlocks << ", images " << counts.images << ", working images "
               << counts.workingImages << ", image-library blocks " << counts.imageBlocks << "}";
}

}  // namespace tavtest
