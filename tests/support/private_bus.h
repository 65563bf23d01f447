// A private system bus for tests: its own dbus-daemon in a temporary directory, with
// python3-dbusmock services started on it, so that the library's D-Bus backends run against
// real peers. The helper starts every process itself, waits until each is ready, and stops
// them by PID; while it lives, DBUS_SYSTEM_BUS_ADDRESS names the private bus.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelmora::test {

// The interpreter that has Debian's python3-dbusmock (a python3 earlier on PATH may not).
inline constexpr const char* kPython = "/usr/bin/python3";

// Why a private bus cannot be run here (dbus-daemon or dbusmock missing), or the empty text
// when it can. Tests skip with this reason, and only for it.
std::string privateBusUnavailable();

class PrivateBus {
 public:
  // Starts the daemon, waits until it listens and points DBUS_SYSTEM_BUS_ADDRESS at it.
  // Throws std::runtime_error, with the daemon's output, when it does not come up.
  PrivateBus();
  // Stops the mocks and the daemon, restores DBUS_SYSTEM_BUS_ADDRESS and removes the directory.
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const noexcept { return address_; }
  const std::string& directory() const noexcept { return directory_; }
  // The bus's activation folder: a NAME.service file written there makes NAME activatable, and
  // the daemon then starts its Exec= itself on the first call to the name.
  std::string serviceDirectory() const { return directory_ + "/services"; }

  // Starts `python3 -m dbusmock --system --template NAME [--parameters JSON]` and waits until
  // busName has an owner. Answers the mock's PID; throws std::runtime_error, with the mock's
  // output, when it does not come up.
  pid_t startMock(const std::string& templateName, const std::string& busName,
                  const std::string& parametersJson = "");
  // Starts a bare `python3 -m dbusmock --system NAME PATH INTERFACE`, whose methods a test adds
  // itself (org.freedesktop.DBus.Mock.AddMethod), and waits until busName has an owner.
  pid_t startBareMock(const std::string& busName, const std::string& path,
                      const std::string& interface);
  // Stops a mock and waits until its bus name is gone.
  void stopMock(pid_t pid);
  // Stops the bus daemon itself, as if the system bus went away; the bus's calls below fail
  // from then on. The mocks are stopped with the rest when the helper goes.
  void stopDaemon();
  // Starts the daemon again after stopDaemon(), at the same address and with the same
  // configuration, as a system bus that comes back; the mocks of the old bus are not restarted.
  void restartDaemon();

  // --- Calls on the bus through the helper's own connection; each throws
  // std::runtime_error with the D-Bus error when the call fails. ---

  // Has the daemon read its configuration and service files again (after a test wrote some).
  void reloadConfig() const;
  bool nameHasOwner(const std::string& name) const;
  // The unique name that owns `name` (GetNameOwner).
  std::string ownerOf(const std::string& name) const;
  // The PID of the process that owns `name` (GetConnectionUnixProcessID).
  pid_t processOf(const std::string& name) const;
  // Every name on the bus, unique names included.
  std::vector<std::string> listNames() const;
  // Calls a method whose arguments are all strings and ignores its answer
  // (org.freedesktop.DBus.Mock.AddMethod, org.bluez.Mock.AddAdapter, …).
  void callWithStrings(const std::string& destination, const std::string& path,
                       const std::string& interface, const std::string& member,
                       const std::vector<std::string>& args) const;
  // Calls any method, with sd-bus's signature and values ("ssi", "hci0", "AA:…", 5898764),
  // and ignores its answer.
  template <typename... Args>
  void call(const std::string& destination, const std::string& path, const std::string& interface,
            const std::string& member, const char* types, Args... args) const {
    sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL (a C compound literal)
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(static_cast<sd_bus*>(bus_), destination.c_str(), path.c_str(),
                           interface.c_str(), member.c_str(), &error, &reply, types, args...);
    sd_bus_message_unref(reply);
    if (r < 0) failedCall(member, r, &error);
  }
  // Sends a signal from the helper's own connection, a peer of its own on the bus, to
  // `destination` alone (a unique name): what any other program on the bus may send.
  template <typename... Args>
  void sendDirectedSignal(const std::string& destination, const std::string& path,
                          const std::string& interface, const std::string& member,
                          const char* types, Args... args) const {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(static_cast<sd_bus*>(bus_), &m, path.c_str(),
                                      interface.c_str(), member.c_str());
    if (r >= 0) r = sd_bus_message_set_destination(m, destination.c_str());
    if (r >= 0 && types && *types) r = sd_bus_message_append(m, types, args...);
    sendSignal(m, r, member);
  }
  // As sendDirectedSignal(), for a signal whose arguments the caller appends to `m` itself.
  void sendDirectedSignal(const std::string& destination, const std::string& path,
                          const std::string& interface, const std::string& member,
                          const std::function<void(sd_bus_message*)>& append) const;
  // The helper's own unique name on the bus.
  std::string uniqueName() const;
  // How many times the dbusmock object at path has had `method` called on it
  // (org.freedesktop.DBus.Mock.GetMethodCalls).
  std::size_t methodCallCount(const std::string& destination, const std::string& path,
                              const std::string& method) const;
  // As callWithStrings(), for a method that answers an array of strings ("as").
  std::vector<std::string> callForStrings(const std::string& destination, const std::string& path,
                                          const std::string& interface, const std::string& member,
                                          const std::vector<std::string>& args) const;

 private:
  struct Process {
    pid_t pid;
    std::string log;
    std::string busName;
  };

  [[noreturn]] static void failedCall(const std::string& member, int r, sd_bus_error* error);
  // Sends and frees `m`, or frees it and throws when r says that building it failed.
  void sendSignal(sd_bus_message* m, int r, const std::string& member) const;
  void startDaemon();
  void connectHelper();
  pid_t runMock(const std::vector<std::string>& argv, const std::string& busName,
                const std::string& what);
  void start();
  void shutDown();
  void stop(Process& process);
  std::string readLog(const std::string& path) const;

  std::string directory_;
  std::string address_;
  bool pointedEnvironment_ = false;
  bool hadAddress_ = false;
  std::string previousAddress_;
  Process daemon_{};
  std::vector<Process> mocks_;
  void* bus_ = nullptr;  // the helper's own sd_bus connection
};

}  // namespace zelmora::test
