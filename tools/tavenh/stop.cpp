// stop.cpp - signal handlers that raise the stop flag
#include "stop.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "progress.h"

namespace tavenh {
namespace {

// Written by the signal handler: a lock-free atomic is safe there.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool stopAtFirstStep = false;
const char* stopWhile = nullptr;  // "reading" or "writing"
const char* killWhile = nullptr;

extern "C" void OnStopSignal(int signal)
{
    int none = 0;
    // Only the first signal is kept: the exchange succeeds while the flag is 0, so a SIGTERM after
    // a SIGINT leaves 2 there and the exit status stays 130.
    stopSignal.compare_exchange_strong(none, signal);
}

}  // namespace

void InstallStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Restartable calls that a signal interrupts resume instead of failing with EINTR, so a stop
    // takes effect where the code next looks at the flag.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const char* hook = std::getenv("TAVENH_TEST_STOP_AT_FIRST_STEP");
    stopAtFirstStep = hook != nullptr && std::strcmp(hook, "1") == 0;
    stopWhile = std::getenv("TAVENH_TEST_STOP_WHILE");
    killWhile = std::getenv("TAVENH_TEST_KILL_WHILE");
}

bool StopRequested()
{
    return stopSignal.load() != 0;
}

// Progress is reported before the flag is looked at, so the last count is passed on even when the
// answer is to stop. The kill hook comes before the stop hook and does not return.
bool StopRequestedWhile(Phase phase, uint64_t done, uint64_t total)
{
    ReportToFile(done, total);
    const char* name = phase == Phase::Reading ? "reading" : "writing";
    if (killWhile != nullptr && std::strcmp(killWhile, name) == 0) raise(SIGKILL);
    if (stopWhile != nullptr && std::strcmp(stopWhile, name) == 0) OnStopSignal(SIGINT);
    return StopRequested();
}

void RequestStop(int signal)
{
    OnStopSignal(signal);
}

int StopExitStatus()
{
    const int signal = stopSignal.load();
    // With no signal recorded the status is that of SIGINT, 128 + 2 = 130; SIGTERM gives 128 + 15
    // = 143.
    return 128 + (signal != 0 ? signal : SIGINT);
}

bool StopAtFirstStepForTests()
{
    return stopAtFirstStep;
}

}  // namespace tavenh
