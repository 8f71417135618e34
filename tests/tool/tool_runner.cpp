// tool_runner.cpp - child processes and scratch folders
#include "tool_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// Starts the tool under test as a child process and collects its exit status, stdout and stderr.
// RunTool sends both streams to files in a scratch folder and blocks until the child ends.
// StartTool leaves stderr on a pipe for the caller to read meanwhile, and its RunningTool must
// then go to FinishTool, which drains the pipe, closes it and reaps the child. Both paths build
// the argument arrays before fork and share ExecChild and Wait.
extern char** environ;

namespace tooltest {
namespace {

// argv and envp for execve, prepared before fork: the child calls only async-signal-safe functions.
struct ExecArguments {
    // argv and envp point into these strings, so the object must outlive execve, and a copy would
    // still point at the original's buffers.
    std::vector<std::string> strings, envStrings;
    std::vector<char*> argv, envp;

    ExecArguments(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
    {
        strings.push_back(TAVENH_TOOL_PATH);
        strings.insert(strings.end(), arguments.begin(), arguments.end());
        // Pointers are taken only once the vector is complete, since growing it could move the
        // strings.
        for (std::string& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envStrings = environment;
        for (std::string& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

// Soft and hard limits are equal, so the tool cannot raise its own limit again.
void SetLimit(int resource, long bytes)
{
    const struct rlimit limit {
        static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)
    };
    setrlimit(resource, &limit);
}

[[noreturn]] void ExecChild(ExecArguments& exec, int outFd, int errFd, const RunOptions& options)
{
    const int in = open("/dev/null", O_RDONLY);
    // dup2 clears close-on-exec on the copies, so descriptors 0 to 2 survive execve.
    if (in < 0 || dup2(in, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(126);
    if (options.fileSizeLimit > 0) {
        // An ignored signal stays ignored across execve, as do the limits set here.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, nullptr);  // a write past the limit then fails with EFBIG
        SetLimit(RLIMIT_FSIZE, options.fileSizeLimit);
    }
    if (options.addressSpaceLimit > 0) SetLimit(RLIMIT_AS, options.addressSpaceLimit);
    if (options.cpuSeconds > 0) SetLimit(RLIMIT_CPU, options.cpuSeconds);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers inherited
    // from the test process.
    _exit(127);
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RunResult Wait(pid_t pid)
{
    RunResult result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signalled = true;
        // For example, SIGKILL (9) gives 137.
        result.status = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace

RunResult RunTool(const std::vector<std::string>& arguments, const RunOptions& options)
{
    ScratchFolder streams;
    const std::string outPath = streams / "stdout", errPath = streams / "stderr";
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ExecArguments exec(arguments, options.environment);
    const pid_t pid = fork();
    if (pid == 0) ExecChild(exec, out, err, options);
    close(out);
    close(err);
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    // Waiting before reading cannot block the tool, because its output goes to files, not to a
    // pipe that could fill up.
    RunResult result = Wait(pid);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

RunningTool StartTool(const std::vector<std::string>& arguments, const std::string& outPath)
{
    RunningTool running;
    running.outPath = outPath;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return running;
    }
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ExecArguments exec(arguments, {});
    const RunOptions plain;
    const pid_t pid = fork();
    if (pid == 0) ExecChild(exec, out, pipeFds[1], plain);
    close(out);
    // The parent's write end must be closed, or FinishTool would never see end of file.
    close(pipeFds[1]);
    running.pid = pid;
    running.errFd = pipeFds[0];
    return running;
}

RunResult FinishTool(RunningTool& running, std::string errSoFar)
{
    char buffer[4096];
    ssize_t n;
    // Drains before waiting: a tool blocked on a full pipe would never exit. An interrupted read
    // is retried.
    while ((n = read(running.errFd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) errSoFar.append(buffer, static_cast<size_t>(n));
    close(running.errFd);
    RunResult result = Wait(running.pid);
    result.err = std::move(errSoFar);
    result.out = Slurp(running.outPath);
    return result;
}

ScratchFolder::ScratchFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavenh-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, error);
}

std::vector<std::string> ScratchFolder::Names(const std::string& sub) const
{
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened yields an empty list.
    for (const auto& entry :
         std::filesystem::directory_iterator(sub.empty() ? path_ : path_ + "/" + sub, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tooltest
