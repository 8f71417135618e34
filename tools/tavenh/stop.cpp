// stop.cpp - signal handlers that raise the stop flag
#include "stop.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tavenh {
namespace {

// Written by the signal handler: a lock-free atomic is safe there.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool stopAtFirstStep = false;

extern "C" void OnStopSignal(int signal)
{
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
}

}  // namespace

void InstallStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const char* hook = std::getenv("TAVENH_TEST_STOP_AT_FIRST_STEP");
    stopAtFirstStep = hook != nullptr && std::strcmp(hook, "1") == 0;
}

bool StopRequested()
{
    return stopSignal.load() != 0;
}

void RequestStop(int signal)
{
    OnStopSignal(signal);
}

int StopExitStatus()
{
    const int signal = stopSignal.load();
    return 128 + (signal != 0 ? signal : SIGINT);
}

bool StopAtFirstStepForTests()
{
    return stopAtFirstStep;
}

}  // namespace tavenh
