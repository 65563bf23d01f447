// Processes that a test starts and stops itself, always by PID: services (a bus daemon, a mock,
// GeoClue, its agent) and the processes a bus starts on its own (activation).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zelmora::test {

// How long a process may take to come up or go away before a helper gives up: generous,
// since a loaded CI machine is slow; readiness usually takes a fraction of a second.
inline constexpr std::chrono::seconds kProcessPatience{20};

// Starts argv (argv[0] a full path) with standard output and error appended to `log`, the
// entries of `environment` ("NAME=value") added to the test's own, and `extraFd` (if not -1)
// as the child's descriptor 3. The child is ended with SIGTERM should the test die before it
// stops the child itself. Throws std::runtime_error when fork fails.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& log,
                   const std::vector<std::string>& environment = {}, int extraFd = -1);

// Whether a child of the test has exited (it is reaped if so).
bool childExited(pid_t pid);

// Sends `signal` to a child and waits until it has exited, with SIGKILL after the patience.
void stopChild(pid_t pid, int signal, std::chrono::milliseconds patience = kProcessPatience);

// Waits for a child of the test to exit by itself and answers its exit status (128 + the signal
// when a signal ended it); a child still running after the patience is killed with SIGKILL,
// and the answer is -1.
int waitForChild(pid_t pid, std::chrono::milliseconds patience = kProcessPatience);

// Runs `body` in a forked child, which exits with what it answers, and waits for it as
// waitForChild does: its exit status, or -1 when it has not finished within `limit` (it is then
// killed), so that a call that blocks or deadlocks fails the test instead of hanging it; -2
// when fork fails. Standard streams are flushed first, so the child repeats nothing buffered.
int runInChild(const std::function<int()>& body,
               std::chrono::milliseconds limit = std::chrono::seconds(5));

// Whether a process that is not the test's child (one a bus daemon started) is gone: no such
// process, or a zombie that its parent has not reaped yet.
bool processGone(pid_t pid);

// Sends `signal` to such a process and waits until it is gone, with SIGKILL after the patience.
void stopProcess(pid_t pid, int signal, std::chrono::milliseconds patience = kProcessPatience);

// The whole content of a file, or "" when it cannot be read.
std::string readFileText(const std::string& path);

// The full path of `program` on PATH (sbin folders included), or "".
std::string findOnPath(const std::string& program);

}  // namespace zelmora::test
