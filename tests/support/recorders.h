// recorders.h - progress and notice recorders sharing one timeline, fault plans, leak checks
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "tavenh32.h"

namespace tavtest {

// One thing the library did, in the order it happened: a progress event or an attribute written
// to an image.
struct Entry {
    enum Kind { kProgress, kNotice } kind;
    int32_t code;  // event, or attribute id
    int32_t a;
    int32_t b;      // progress: b; notice: nonzero when written to a working image
    intptr_t c;     // progress: c
    int64_t order;  // position in the timeline
};

// Records every progress event into `events` and answers STEP events from a script: by default
// 0 (go on); Answer(n, value) makes the n-th STEP (1-based) return value, AnswerAll(value) every
// one. Only one recorder may be live per thread.
class ProgressRecorder {
public:
    explicit ProgressRecorder(intptr_t user = 0x5EED);
    ~ProgressRecorder();
    ProgressRecorder(const ProgressRecorder&) = delete;
    ProgressRecorder& operator=(const ProgressRecorder&) = delete;

    const TavProgress* record() const { return &record_; }
    operator const TavProgress*() const { return &record_; }

    void Answer(int step, int32_t value) { answers_.push_back({step, value}); }
    void AnswerAll(int32_t value) { all_ = value; }

    std::vector<Entry> events;
    int Count(int32_t event) const;
    std::vector<int32_t> StepIndexes() const;  // a of every STEP, in order
    // The events as codes, e.g. {START, RANGE, STEP, END}, for compact protocol checks.
    std::vector<int32_t> Codes() const;

private:
    static int32_t TAVAPI Procedure(int32_t event, int32_t a, int32_t b, intptr_t c);
    TavProgress record_;
    std::vector<std::pair<int, int32_t>> answers_;
    int32_t all_ = 0;
    int steps_ = 0;
};

// Records every attribute written to an image (and its working images) into `notices`.
class NoticeRecorder {
public:
    explicit NoticeRecorder(TavImage image);
    ~NoticeRecorder();
    NoticeRecorder(const NoticeRecorder&) = delete;
    NoticeRecorder& operator=(const NoticeRecorder&) = delete;

    std::vector<Entry> notices;
    int Count(int32_t id, int32_t a = -1) const;  // a = -1: any value
    std::vector<int32_t> Ids() const;

private:
    static void TAVAPI Procedure(intptr_t user, int32_t id, int32_t a, int32_t working);
    TavImage image_;
};

// The position of the next entry of either recorder; lets a test check that one thing happened
// before another.
int64_t NextOrder();

// Fault plans that disarm themselves at the end of the scope.
class HeapFault {  // the n-th allocation of the operations' heap fails
public:
    explicit HeapFault(uint32_t n);
    ~HeapFault();
};
class ImageAllocFault {  // the n-th TavImgAlloc fails
public:
    explicit ImageAllocFault(int32_t n);
    ~ImageAllocFault();
};

// Counts of what the libraries hold live: the operations' heap blocks, images, working images
// and image-library blocks.
struct LiveCounts {
    int32_t heapBlocks, images, workingImages, imageBlocks;
    bool operator==(const LiveCounts&) const = default;
};
LiveCounts CurrentLiveCounts();
std::ostream& operator<<(std::ostream& out, const LiveCounts& counts);

// Base of the library's tests: fails a test that leaves a block, an image or a working image
// behind, whatever path the operation took.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = CurrentLiveCounts(); }
    void TearDown() override { EXPECT_EQ(CurrentLiveCounts(), before_) << "something leaked"; }

private:
    LiveCounts before_{};
};
template <typename Param>
class LibraryTestWithParam : public LibraryTest, public ::testing::WithParamInterface<Param> {
};

}  // namespace tavtest
