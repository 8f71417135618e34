// full_width_test.cpp - the full-width forms on the types whose samples are a byte or less
// (bilevel, grey 8, palette, RGB24): each gives exactly what its operation gives, pixels, palette,
// status, progress events and notices alike, for arguments in and out of range, with a stop
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "operation_calls.h"
#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

struct Pair {
    Operation full, ten;
    std::vector<Arguments> argumentSets;
};
void PrintTo(const Pair& p, std::ostream* out)
{
    *out << OperationName(p.full);
}

// clang-format off
const Pair kPairs[] = {
    {Operation::InvertFull, Operation::Invert, {{{1, 1, 1}}, {{0, 1, 0}}, {{0, 0, 0}}}},
    {Operation::PosterizeFull, Operation::Posterize,
     {{{1, 1, 1, 1}}, {{1, 0, 1, 3}}, {{0, 1, 0, 7}}, {{1, 1, 1, 8}}, {{1, 1, 1, 9}}, {{1, 1, 1, 0}},
      {{1, 1, 1, 0x10002}}}},
    {Operation::PixelizeFull, Operation::Pixelize,
     {{{1, 0, 1, 3, 2}}, {{1, 1, 1, 1, 1}}, {{0, 1, 0, 8, 5}}, {{1, 1, 1, 0, 2}}, {{1, 1, 1, 24, 2}}}},
    // Bilevel and palette images are refused by both.
    {Operation::FilterFull, Operation::Filter,
     {{{TAV_FILTER_SOBEL}}, {{TAV_FILTER_DIRECTION}}, {{TAV_FILTER_LINES}}, {{TAV_FILTER_LAPLACE}}, {{20}}}},
};
// clang-format on

constexpr int32_t kByteTypes[] = {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_PAL8, TAV_PIX_RGB24};

// Everything a call leaves behind that a caller can see.
struct Outcome {
    int32_t status;
    std::vector<uint8_t> pixels, palette;
    std::vector<std::array<int64_t, 4>> events;   // code, a, b, c
    std::vector<std::array<int32_t, 2>> notices;  // id, a
};

Outcome RunOnByteImage(Operation op, int32_t type, const Arguments& args, int stopAt)
{
    TestImage image(type, 29, 11);
    image.FillScene(5).SetRoi(3, 2, 25, 9);
    std::array<uint8_t, 768> palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 13 + 1);
    TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette.data());
    Outcome out;
    {
        ProgressRecorder progress;
        if (stopAt > 0) progress.Answer(stopAt, 1);
        NoticeRecorder notices(image);
        out.status = CallOperation(op, image, nullptr, args, progress);
        for (const Entry& e : progress.events) out.events.push_back({e.code, e.a, e.b, e.c});
        for (const Entry& n : notices.notices) out.notices.push_back({n.code, n.a});
    }
    out.pixels = image.Snapshot();
    out.palette.resize(768);
    TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, out.palette.data());
    return out;
}

class FullWidthOnByteTypes : public LibraryTestWithParam<Pair> {};

TEST_P(FullWidthOnByteTypes, GiveExactlyTheOperationsResult)
{
    const Pair& pair = GetParam();
    for (const Arguments& args : pair.argumentSets) {
        for (const int32_t type : kByteTypes) {
            for (const int stopAt : {0, 3}) {
                SCOPED_TRACE(::testing::Message() << PixelTypeName(type) << ", arguments " << args.v[0] << " "
                                                  << args.v[1] << " " << args.v[2] << " " << args.v[3] << " "
                                                  << args.v[4] << ", stop at step " << stopAt);
                const Outcome full = RunOnByteImage(pair.full, type, args, stopAt);
                const Outcome ten = RunOnByteImage(pair.ten, type, args, stopAt);
                EXPECT_EQ(full.status, ten.status);
                EXPECT_EQ(full.pixels, ten.pixels);
                EXPECT_EQ(full.palette, ten.palette);
                EXPECT_EQ(full.events, ten.events);
                EXPECT_EQ(full.notices, ten.notices);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, FullWidthOnByteTypes, ::testing::ValuesIn(kPairs),
                         [](const auto& info) { return OperationName(info.param.full); });

}  // namespace
}  // namespace tavtest
