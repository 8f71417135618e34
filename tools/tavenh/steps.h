// steps.h - a step on a page: where its region lies, what it refuses, its call, its words in
// messages
#pragma once

#include <optional>
#include <string>

#include "bands.h"
#include "operations.h"
#include "picture.h"
#include "progress.h"
#include "settings.h"

namespace tavenh {

struct JobContext;

// "LEFT,TOP,WIDTH,HEIGHT".
std::string RegionText(const Region& r);

bool CoversPicture(const Region& r, const Picture& picture);

Region WholePage(const Picture& page);

// The region of --roi on one page, in the page's own pixels: a GIF frame's region is the part of
// the screen's region it covers; nothing when the page holds none of it (or, unless `partial`,
// not all of it).
std::optional<Region> RegionOnPage(const Region& r, const Picture& page, bool partial);

// Why the operation does not take a picture held as planes, or nothing.
std::optional<std::string> WhyPlanesRefused(const Operation& operation, const Picture& page);

// The message for a failed call: the library's words, after what the operation or the pixel
// type can add.
std::string FailureMessage(const CallResult& result, const Picture& picture);

// The bands of one picture a step's call may run at once.
unsigned ThreadsFor(const JobContext& context, const Picture& page);

// A step on one page: once, or once per plane the channels choose. `region` (and SOURCE's
// `sourceRegion`) are in rows of the page's images (a band's, when it holds only some rows).
CallResult RunOnPage(const JobContext& context, const Step& step, const Picture& page, const Region& region,
                     const Picture* source, const Region& sourceRegion, FileProgress* progress);

// "step 2 (sharpen --strength 3): " in a chain's messages, nothing for one operation.
std::string StepWords(const JobContext& context, size_t s);

}  // namespace tavenh
