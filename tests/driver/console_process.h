// Runs a program as a child process for a test, with its own environment, its standard output
// and standard error kept apart, and every wait bounded: a child still running when the bound
// has passed is killed and the test fails, naming what it waited for.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zelmora::test {

// Changes to the test's own environment for the child: a value sets, nullopt unsets.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// How the child started its life, apart from its environment.
struct ChildSetup {
  std::vector<int> ignoredSignals;  // ignored when the program starts (as nohup does)
  int standardError = -1;  // a descriptor of the test's own to be it, then unread; -1: a pipe
  int standardInput = -1;  // a descriptor of the test's own to be it; -1: the test's own
};

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const EnvChanges& env = {}, const ChildSetup& setup = {}) {
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) vars.push_back(entry);
    }
    for (const auto& [name, value] : env) {
      if (value) vars.push_back(name + "=" + *value);
    }
    // Everything the child needs is made before fork(): after it, only calls that are safe
    // in a child of a threaded process.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    int out[2], err[2] = {-1, setup.standardError};
    if (::pipe(out) != 0 || (setup.standardError < 0 && ::pipe(err) != 0)) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (setup.standardInput >= 0) ::dup2(setup.standardInput, 0);
      ::close(out[0]), ::close(out[1]);
      if (setup.standardError < 0) ::close(err[0]), ::close(err[1]);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
      for (int s : setup.ignoredSignals) ::signal(s, SIG_IGN);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (setup.standardError < 0) ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }

  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads until standard error holds `text`; false, with a test failure, when it does not
  // within `bound`.
  bool waitForError(const std::string& text, std::chrono::milliseconds bound) {
    return waitFor(err_, "standard error", text, bound);
  }
  // The same for standard output.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds bound) {
    return waitFor(out_, "standard output", text, bound);
  }

  void sendSignal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // Reads both outputs to their end and reaps the child; a child still running after `bound`
  // is killed and the test fails. Answers the wait status, or -1 when the child was killed.
  int finish(std::chrono::milliseconds bound, const std::string& what) {
    if (pid_ <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (outFd_ >= 0 || errFd_ >= 0) {
      if (!readSome(until)) {
        ADD_FAILURE() << "the program was still running after " << bound.count()
                      << " ms, waiting for " << what << "; its standard error:\n"
                      << err_;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
        return -1;
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool waitFor(const std::string& output, const char* name, const std::string& text,
               std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (output.find(text) == std::string::npos) {
      if (!readSome(until)) {
        ADD_FAILURE() << "no \"" << text << "\" on " << name << " within " << bound.count()
                      << " ms; it holds:\n"
                      << output;
        return false;
      }
    }
    return true;
  }

  // Reads what is there on either output, waiting until `until` at most. False on a timeout.
  bool readSome(std::chrono::steady_clock::time_point until) {
    pollfd fds[2];
    nfds_t n = 0;
    if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
    if (n == 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
      std::string& text = fds[i].fd == outFd_ ? out_ : err_;
      char buffer[4096];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

// The lines of a text, without their newlines.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace zelmora::test
