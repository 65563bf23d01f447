/*
 * Runs a throwaway D-Bus daemon in its own temporary directory and manages the mock services on
 * it. Construction goes through start(): write the configuration, launch the daemon, learn its
 * address from a pipe, set DBUS_SYSTEM_BUS_ADDRESS, then open the sd-bus connection in bus_. Calls
 * and queries share that connection, and runMock() polls the daemon through it to learn when a
 * mock has taken its name. shutDown() takes things down again and also serves a constructor that
 * failed halfway, so it checks each piece of state first. A failing sd-bus call ends in fail(),
 * which throws std::runtime_error.
 */
#include "support/private_bus.h"

#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelmora::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = kProcessPatience;

std::string findInPath(const std::string& program) {
  return findOnPath(program);
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& log, int extraFd = -1) {
  return spawnProcess(argv, log, {}, extraFd);
}

bool exited(pid_t pid) {
  return childExited(pid);
}

// Blocks until the program ends. A program that a signal ended gives -1, which no real exit status
// equals, so a comparison with 0 counts it as failed.
int runQuietly(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv, "/dev/null");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sd_bus* busOf(void* bus) {
  return static_cast<sd_bus*>(bus);
}

// Prefers the peer's D-Bus error; without one, r is a negative errno as sd-bus returns it, so r =
// -2 becomes the text for errno 2.
std::string describe(const std::string& what, int r, const sd_bus_error* error) {
  std::string message = what + ": ";
  if (error && sd_bus_error_is_set(error))
    message += std::string(error->name) + ": " + (error->message ? error->message : "");
  else
    message += std::strerror(-r);
  return message;
}

[[noreturn]] void fail(const std::string& what, int r, sd_bus_error* error = nullptr) {
  // The text is built before the error is freed, because describe() reads the name and message out
  // of it.
  std::string message = describe(what, r, error);
  if (error) sd_bus_error_free(error);
  throw std::runtime_error(message);
}

// Appends each string as an "s" argument.
void appendStrings(sd_bus_message* m, const std::vector<std::string>& args) {
  for (const auto& a : args) {
    const int r = sd_bus_message_append_basic(m, 's', a.c_str());
    if (r < 0) fail("appending an argument", r);
  }
}

// Leaves `reply` to the caller, who must free it even when this throws.
std::vector<std::string> readStrings(sd_bus_message* reply, const std::string& what) {
  std::vector<std::string> out;
  int r = sd_bus_message_enter_container(reply, 'a', "s");
  if (r < 0) fail(what + ": reading the answer", r);
  const char* s = nullptr;
  while ((r = sd_bus_message_read_basic(reply, 's', &s)) > 0) out.emplace_back(s);
  if (r < 0) fail(what + ": reading the answer", r);
  sd_bus_message_exit_container(reply);
  return out;
}

}  // namespace

std::string privateBusUnavailable() {
  // A static local is set once per process, so the checks, which start an interpreter, are not
  // repeated for each test.
  static const std::string reason = []() -> std::string {
    if (findInPath("dbus-daemon").empty()) return "dbus-daemon is not installed (package dbus)";
    if (::access(kPython, X_OK) != 0) return std::string(kPython) + " is not installed";
    // Comes last because it runs the interpreter that the check before it looks for.
    if (runQuietly({kPython, "-c", "import dbusmock"}) != 0)
      return std::string("python3-dbusmock is not installed for ") + kPython;
    return {};
  }();
  return reason;
}

void PrivateBus::start() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp() replaces the X's in place, so it needs this
  // writable string.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelmora-bus-XXXXXX";
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
  // Set only after mkdtemp() succeeded, so shutDown() removes nothing that was not created here.
  directory_ = pattern;

  std::filesystem::create_directory(serviceDirectory());
  const std::string config = directory_ + "/bus.conf";  // read again by a restarted daemon
  {
    // The block closes the stream, so the whole text is in the file before startDaemon() launches
    // its reader.
    std::ofstream out(config);
    // The policy lets any user own any name and send to any destination, so mocks need no policy
    // files of their own.
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path="
        << directory_
        << "/bus</listen>\n"
           "  <servicedir>"
        << serviceDirectory()
        << "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }

  // Must come before the environment and the connection are set up: both use address_, which this
  // fills in.
  startDaemon();

  // hadAddress_ keeps a variable that was unset apart from one that was set but empty, so that
  // shutDown() can restore either state.
  if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    hadAddress_ = true;
    previousAddress_ = old;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  pointedEnvironment_ = true;
  connectHelper();
}

// Needs directory_ and the bus.conf in it, and fills in daemon_ and address_. Both start() and
// restartDaemon() use it.
void PrivateBus::startDaemon() {
  // A socket left by a daemon that was stopped would make the next one fail to listen.
  ::unlink((directory_ + "/bus").c_str());
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the daemon; it gets only the copy that
  // spawnProcess() makes as descriptor 3.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  daemon_.log = directory_ + "/dbus-daemon.log";
  try {
    // --print-address=3 names that descriptor. --nofork keeps the daemon in the process that was
    // spawned, so daemon_.pid stays the PID to stop.
    daemon_.pid = spawn({findInPath("dbus-daemon"), "--config-file=" + directory_ + "/bus.conf",
                         "--nofork", "--nopidfile", "--print-address=3"},
                        daemon_.log, fds[1]);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);

  // Ready when it prints the address it listens on.
  std::string printed;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The address may arrive in pieces, so reading goes on until a newline. Polling in steps of 100
  // ms lets the deadline be checked again between them.
  while (printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // The parent has closed its write end by now, so end of file means that the daemon closed its
    // own, as when it exits on a bad configuration. There is then no point in waiting for the
    // deadline.
    if (n <= 0) break;
    printed.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Looks for the newline rather than for any text, so a half-printed address is not used.
  // daemon_.pid stays set, which lets a later shutDown() stop the process.
  if (printed.find('\n') == std::string::npos) {
    throw std::runtime_error("dbus-daemon did not come up: " + readLog(daemon_.log));
  }
  // Keeps the text before the newline: "unix:path=/tmp/x/bus,guid=1f\n" gives
  // "unix:path=/tmp/x/bus,guid=1f".
  address_ = printed.substr(0, printed.find('\n'));
}

void PrivateBus::connectHelper() {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address_.c_str());
  // Makes the connection greet the daemon with Hello, which is how it gets its unique name.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    // sd_bus_unref() accepts null, so this also covers a failed sd_bus_new(). bus_ is set only
    // once every step has succeeded.
    sd_bus_unref(bus);
    fail("connecting to the private bus", r);
  }
  bus_ = bus;
}

PrivateBus::PrivateBus() {
  try {
    start();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so what start() had
    // already set up is taken down here.
    shutDown();
    throw;
  }
}

PrivateBus::~PrivateBus() {
  shutDown();
}

// The order matters: mocks end while their bus still runs, and the directory goes last because the
// socket and the logs are in it. Each part resets its state, so a second call finds nothing to do.
void PrivateBus::shutDown() {
  for (auto it = mocks_.rbegin(); it != mocks_.rend(); ++it) stop(*it);
  mocks_.clear();
  if (bus_) sd_bus_flush_close_unref(busOf(bus_));
  bus_ = nullptr;
  if (daemon_.pid > 0) stop(daemon_);
  if (pointedEnvironment_) {
    if (hadAddress_)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_.c_str(), 1);
    else
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    pointedEnvironment_ = false;
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    // With the error code, a failed removal is ignored instead of throwing filesystem_error out of
    // the destructor.
    std::filesystem::remove_all(directory_, ignored);
  }
  directory_.clear();
}

// A PID of 0 marks a process as stopped, so stopping it again does nothing and cannot signal a PID
// that the system has given to another process.
void PrivateBus::stop(Process& process) {
  if (process.pid <= 0) return;
  // A process stopped with SIGSTOP by a test that failed on the way must still hear SIGTERM.
  ::kill(process.pid, SIGCONT);
  stopChild(process.pid, SIGTERM);
  process.pid = 0;
}

std::string PrivateBus::readLog(const std::string& path) const {
  return readFileText(path);
}

pid_t PrivateBus::startMock(const std::string& templateName, const std::string& busName,
                            const std::string& parametersJson) {
  std::vector<std::string> argv = {kPython,    "-m",         "dbusmock",
                                   "--system", "--template", templateName};
  // Without parameters the option is left out altogether, rather than passed with an empty value.
  if (!parametersJson.empty()) {
    argv.emplace_back("--parameters");
    argv.push_back(parametersJson);
  }
  return runMock(argv, busName, "dbusmock " + templateName);
}

pid_t PrivateBus::startBareMock(const std::string& busName, const std::string& path,
                                const std::string& interface) {
  return runMock({kPython, "-m", "dbusmock", "--system", busName, path, interface}, busName,
                 "dbusmock " + busName);
}

// Readiness is judged by the bus name having an owner, so busName must be free beforehand: an
// existing owner would end the wait at once.
pid_t PrivateBus::runMock(const std::vector<std::string>& argv, const std::string& busName,
                          const std::string& what) {
  Process mock{};
  mock.busName = busName;
  // Numbered by the mocks now recorded: with two in mocks_, the next one logs to mock-2.log.
  mock.log = directory_ + "/mock-" + std::to_string(mocks_.size()) + ".log";
  mock.pid = spawn(argv, mock.log);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!nameHasOwner(busName)) {
    if (exited(mock.pid) || std::chrono::steady_clock::now() >= deadline) {
      const bool gone = exited(mock.pid);
      const std::string log = readLog(mock.log);
      if (!gone) stop(mock);
      throw std::runtime_error(what + " did not come up: " + log);
    }
    std::this_thread::sleep_for(20ms);
  }
  mocks_.push_back(mock);
  return mock.pid;
}

// Needs a running bus, since nameHasOwner() throws without one. A PID that is not in mocks_ is
// ignored.
void PrivateBus::stopMock(pid_t pid) {
  for (auto it = mocks_.begin(); it != mocks_.end(); ++it) {
    if (it->pid != pid) continue;
    // Copied because erase() destroys the element, and the name is still needed for the wait
    // below.
    const std::string busName = it->busName;
    stop(*it);
    mocks_.erase(it);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The daemon releases the name when it notices the closed connection, which can be a little
    // after the process has exited.
    while (nameHasOwner(busName) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return;
  }
}

// Lets the call() template in the header reach fail(), which is local to this source file.
void PrivateBus::failedCall(const std::string& member, int r, sd_bus_error* error) {
  fail(member, r, error);
}

void PrivateBus::stopDaemon() {
  // The connection is closed while the daemon can still take what is queued. The null bus_ then
  // makes the name queries throw "the bus is stopped".
  if (bus_) sd_bus_flush_close_unref(busOf(bus_));
  bus_ = nullptr;
  stop(daemon_);
}

void PrivateBus::restartDaemon() {
  // Also accepts a daemon that is still running. stopDaemon() closes the connection, so
  // connectHelper() below has none to overwrite.
  if (daemon_.pid > 0) stopDaemon();
  startDaemon();
  // The address names the daemon's id as well, which sd-bus checks: the new daemon's is new.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  connectHelper();
}

// `r` carries the result of building `m`; a negative one skips both steps but still frees the
// message before the throw.
void PrivateBus::sendSignal(sd_bus_message* m, int r, const std::string& member) const {
  if (r >= 0) r = sd_bus_send(busOf(bus_), m, nullptr);
  // sd_bus_send() may only queue the message, and no event loop runs for this connection, so it is
  // written out here.
  if (r >= 0) r = sd_bus_flush(busOf(bus_));
  sd_bus_message_unref(m);
  if (r < 0) fail("sending " + member, r);
}

void PrivateBus::sendDirectedSignal(const std::string& destination, const std::string& path,
                                    const std::string& interface, const std::string& member,
                                    const std::function<void(sd_bus_message*)>& append) const {
  sd_bus_message* m = nullptr;
  int r =
      sd_bus_message_new_signal(busOf(bus_), &m, path.c_str(), interface.c_str(), member.c_str());
  if (r >= 0) r = sd_bus_message_set_destination(m, destination.c_str());
  if (r >= 0) {
    try {
      // If the caller's function throws, sendSignal() is not reached, so the message has to be
      // freed here.
      append(m);
    } catch (...) {
      sd_bus_message_unref(m);
      throw;
    }
  }
  sendSignal(m, r, member);
}

std::string PrivateBus::uniqueName() const {
  const char* name = nullptr;
  const int r = sd_bus_get_unique_name(busOf(bus_), &name);
  if (r < 0) fail("the helper's unique name", r);
  return name;
}

void PrivateBus::reloadConfig() const {
  callWithStrings("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "ReloadConfig", {});
}

bool PrivateBus::nameHasOwner(const std::string& name) const {
  if (!bus_) throw std::runtime_error("NameHasOwner " + name + ": the bus is stopped");
  sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL (a C compound literal)
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call_method(busOf(bus_), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name.c_str());
  // `reply` is still null when the call fails, so only the error needs freeing, and fail() does
  // that.
  if (r < 0) fail("NameHasOwner " + name, r, &error);
  // sd-bus stores a D-Bus boolean as an int; a C++ bool would be too small for what it writes.
  int has = 0;
  r = sd_bus_message_read_basic(reply, 'b', &has);
  sd_bus_message_unref(reply);
  if (r < 0) fail("NameHasOwner: reading the answer", r);
  return has != 0;
}

// The daemon answers a name without an owner with an error, so that case throws instead of giving
// an empty string.
std::string PrivateBus::ownerOf(const std::string& name) const {
  if (!bus_) throw std::runtime_error("GetNameOwner " + name + ": the bus is stopped");
  sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL (a C compound literal)
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call_method(busOf(bus_), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s", name.c_str());
  if (r < 0) fail("GetNameOwner " + name, r, &error);
  const char* owner = nullptr;
  r = sd_bus_message_read_basic(reply, 's', &owner);
  // `owner` points into the reply, so it is copied before the reply is freed.
  std::string result = r >= 0 && owner ? owner : "";
  sd_bus_message_unref(reply);
  if (r < 0) fail("GetNameOwner: reading the answer", r);
  return result;
}

pid_t PrivateBus::processOf(const std::string& name) const {
  if (!bus_)
    throw std::runtime_error("GetConnectionUnixProcessID " + name + ": the bus is stopped");
  sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL (a C compound literal)
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(busOf(bus_), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetConnectionUnixProcessID", &error, &reply,
                             "s", name.c_str());
  if (r < 0) fail("GetConnectionUnixProcessID " + name, r, &error);
  std::uint32_t pid = 0;
  r = sd_bus_message_read_basic(reply, 'u', &pid);
  sd_bus_message_unref(reply);
  if (r < 0) fail("GetConnectionUnixProcessID: reading the answer", r);
  return static_cast<pid_t>(pid);
}

std::vector<std::string> PrivateBus::listNames() const {
  return callForStrings("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "ListNames", {});
}

namespace {

// Returns the reply, which the caller must free with sd_bus_message_unref(). A failure throws,
// with the request already freed.
sd_bus_message* callStrings(sd_bus* bus, const std::string& destination, const std::string& path,
                            const std::string& interface, const std::string& member,
                            const std::vector<std::string>& args) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus, &m, destination.c_str(), path.c_str(),
                                         interface.c_str(), member.c_str());
  if (r < 0) fail(member, r);
  try {
    appendStrings(m, args);
  } catch (...) {
    sd_bus_message_unref(m);
    throw;
  }
  sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL (a C compound literal)
  sd_bus_message* reply = nullptr;
  // A timeout of 0 selects sd-bus's default, so a peer that does not answer ends in an error
  // instead of blocking for good.
  r = sd_bus_call(bus, m, 0, &error, &reply);
  sd_bus_message_unref(m);
  if (r < 0) fail(member, r, &error);
  return reply;
}

}  // namespace

void PrivateBus::callWithStrings(const std::string& destination, const std::string& path,
                                 const std::string& interface, const std::string& member,
                                 const std::vector<std::string>& args) const {
  sd_bus_message_unref(callStrings(busOf(bus_), destination, path, interface, member, args));
}

std::vector<std::string> PrivateBus::callForStrings(const std::string& destination,
                                                    const std::string& path,
                                                    const std::string& interface,
                                                    const std::string& member,
                                                    const std::vector<std::string>& args) const {
  sd_bus_message* reply = callStrings(busOf(bus_), destination, path, interface, member, args);
  // readStrings() can throw on an answer of another type, so the reply is freed on both ways out.
  try {
    auto strings = readStrings(reply, member);
    sd_bus_message_unref(reply);
    return strings;
  } catch (...) {
    sd_bus_message_unref(reply);
    throw;
  }
}

std::size_t PrivateBus::methodCallCount(const std::string& destination, const std::string& path,
                                        const std::string& method) const {
  sd_bus_message* reply = callStrings(busOf(bus_), destination, path, "org.freedesktop.DBus.Mock",
                                      "GetMethodCalls", {method});
  std::size_t count = 0;
  // The answer holds one (tav) structure per recorded call: a time and the arguments. They are
  // skipped, not decoded, so three calls give 3 and an empty array gives 0.
  int r = sd_bus_message_enter_container(reply, 'a', "(tav)");
  while (r >= 0 && sd_bus_message_at_end(reply, 0) == 0) {
    r = sd_bus_message_skip(reply, "(tav)");
    if (r >= 0) ++count;
  }
  sd_bus_message_unref(reply);
  if (r < 0) throw std::runtime_error("GetMethodCalls: cannot read the answer");
  return count;
}

}  // namespace zelmora::test
