// console.cpp - messages and the progress bar on stderr
#include "console.h"

#include <cstdio>

namespace tavenh {
namespace {

// Length of a valid UTF-8 sequence starting at text[i] (2..4), or 0.
size_t Utf8SequenceLength(std::string_view text, size_t i)
{
    // Taken as unsigned char because plain char may be signed, and a byte such as 0xC3 would then
    // be negative and match none of the ranges below.
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                    : lead >= 0xE0                 ? 3
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                                                   : 0;
    if (lead >= 0xF8 || i + length > text.size()) return 0;
    // Bytes after the lead must have the form 10xxxxxx. With a length of 0 the loop does not run
    // and 0 is returned.
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    return length;
}

void Write(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

std::string Printable(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // 0x7F (delete) is left out, so it is escaped like the control characters below 0x20.
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t length = c >= 0x80 ? Utf8SequenceLength(name, i) : 0; length != 0) {
            out.append(name.substr(i, length));
            i += length;
        } else {
            // Room for four characters and the terminating null: a line feed comes out as \x0A.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++i;
        }
    }
    return out;
}

void Console::Failure(std::string_view file, std::string_view why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine("tavenh: " + (file == "-" ? std::string("standard input or output") : Printable(file)) + ": " +
              std::string(why));
}

void Console::Error(std::string_view text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine("tavenh: " + std::string(text));
}

void Console::Note(std::string_view text)
{
    // The flag is set by the constructor alone, so it can be read before the lock is taken.
    if (quiet_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine("tavenh: " + std::string(text));
}

void Console::NoteOnce(std::string_view text)
{
    if (quiet_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // One flag serves the whole Console, not one per text: after the first note, a different text
    // is dropped too.
    if (noted_) return;
    noted_ = true;
    WriteLine("tavenh: " + std::string(text));
}

void Console::Progress(std::string_view label, unsigned percent)
{
    if (!progressBar_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Clamped before the bar is built, since kWidth - filled is unsigned and would wrap round to a
    // huge length above 100.
    if (percent > 100) percent = 100;
    // An empty bar_ forces a redraw, so the same label and percentage appear again after
    // ClearProgress.
    if (!bar_.empty() && percent == percent_ && label == label_) return;
    label_ = label;
    percent_ = percent;
    constexpr unsigned kWidth = 30;
    // Rounds down: 50 percent gives 15 of the 30 marks, 99 percent gives 29.
    const unsigned filled = percent * kWidth / 100;
    char tail[16];
    std::snprintf(tail, sizeof tail, "] %3u%%", percent);
    std::string bar = "tavenh: " + Printable(label) + " [" + std::string(filled, '#') +
                      std::string(kWidth - filled, '.') + tail;
    // Blanked first, because a shorter new bar would leave the end of the old one on the screen.
    EraseBar();
    Write("\r" + bar);
    bar_ = std::move(bar);
    std::fflush(stderr);
}

void Console::ClearProgress()
{
    std::lock_guard<std::mutex> lock(mutex_);
    EraseBar();
    std::fflush(stderr);
}

void Console::WriteLine(std::string_view text)
{
    // Copied because EraseBar empties bar_, and the bar has to come back after the message.
    const std::string bar = bar_;
    EraseBar();
    Write(std::string(text) + "\n");
    if (!bar.empty()) {
        Write("\r" + bar);  // the bar goes on below the message
        bar_ = bar;
    }
    std::fflush(stderr);
}

void Console::EraseBar()
{
    if (bar_.empty()) return;
    // Built in place: GCC 12 at -O3 takes "\r" + std::string(...) for an overlapping copy.
    std::string blank(bar_.size() + 2, ' ');
    // The two extra characters become the returns at either end, which leaves exactly bar_.size()
    // spaces to cover the old bar and puts the cursor back at the line's start.
    blank.front() = blank.back() = '\r';
    Write(blank);
    bar_.clear();
}

}  // namespace tavenh
