/*
 * Starts, watches and ends processes by PID. Children of the test are followed with waitpid(),
 * which also reaps them; processes that something else started are followed with kill() and /proc,
 * since waitpid() works only on one's own children. The stopping helpers send the given signal,
 * poll until a deadline and then fall back to SIGKILL.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zelmora::test {

pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& log,
                   const std::vector<std::string>& environment, int extraFd) {
  // Everything the child needs is made before fork(): after it, only async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  // Taken before fork() so that the child can compare it with its own parent.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl() took effect, in which case no death signal would
    // come; a changed parent PID reveals that.
    if (::getppid() != parent) ::_exit(127);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
    // dup2() of 3 onto itself would leave close-on-exec set, and execve() would close the
    // descriptor, so the flag is cleared directly.
    if (extraFd == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else if (extraFd >= 0 && ::dup2(extraFd, 3) < 0) {
      ::_exit(127);
    }
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  // A PID says only that fork() worked; a program that cannot be executed shows up later as exit
  // status 127.
  return pid;
}

bool childExited(pid_t pid) {
  int status = 0;
  // The result is 0 while the child runs. Since success reaps it, true is given only once per
  // child.
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

void stopChild(pid_t pid, int signal, std::chrono::milliseconds patience) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!childExited(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int waitForChild(pid_t pid, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // A child that exits with 3 gives 3; one ended by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int runInChild(const std::function<int()>& body, std::chrono::milliseconds limit) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // _exit() skips the exit handlers and static destructors copied from the test. Only the low 8
  // bits survive, so 256 would read as 0.
  if (pid == 0) ::_exit(body());
  if (pid < 0) return -2;
  return waitForChild(pid, limit);
}

bool processGone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // "PID (name) S …": the state follows the last ')'.
  const std::string stat = readFileText("/proc/" + std::to_string(pid) + "/stat");
  // The name may itself contain ')': in "42 (a) b) Z 1" the last one leads to the Z.
  const auto close = stat.rfind(')');
  return stat.empty() ||
         (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

void stopProcess(pid_t pid, int signal, std::chrono::milliseconds patience) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!processGone(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string readFileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the current directory.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace zelmora::test
