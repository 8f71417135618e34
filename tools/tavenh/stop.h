// stop.h - Ctrl-C as a stop: SIGINT and SIGTERM only raise a flag, which the progress procedure
// hands to the library as a stop and every stage checks before it goes on
#pragma once

#include <cstdint>

namespace tavenh {

// Installs the handlers (SIGINT, SIGTERM) and ignores SIGPIPE, so that a closed pipe on stderr
// ends nothing half-way. Also reads the test hook below.
void InstallStopHandlers();

bool StopRequested();

// Where the readers and writers look for a stop: between rows (or strips, tiles, scans). They
// say how far they are, `done` of `total` (rows, say), for the progress bar.
enum class Phase { Reading, Writing };
bool StopRequestedWhile(Phase phase, uint64_t done, uint64_t total);

// Stops as the given signal would.
void RequestStop(int signal);

// 128 + the signal that asked to stop (130 for Ctrl-C).
int StopExitStatus();

// For the tool's own tests only: with TAVENH_TEST_STOP_AT_FIRST_STEP=1 in the environment, the
// progress procedure acts at the first step of the library call as if Ctrl-C had arrived, which
// makes an interrupted run reproducible without racing a real signal.
bool StopAtFirstStepForTests();

// Also for the tests: TAVENH_TEST_STOP_WHILE=reading (or writing) raises the stop at the first
// look for one in that phase, as Ctrl-C arriving then would; TAVENH_TEST_KILL_WHILE=writing ends
// the process there with SIGKILL, as `kill -9` would.

}  // namespace tavenh
