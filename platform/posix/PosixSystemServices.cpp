/*
 * Connects the program to Linux services: the service manager, the system log, idle state, child
 * commands, the console and stop signals. Block masks the stop signals, and a watcher's thread
 * then takes them from a signalfd and hands them to a callback. Block has to run before other
 * threads start, since a mask covers the calling thread and those it creates later. Commands are
 * spawned with the signal changes undone.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <syslog.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/SystemServices.h"

extern char** environ;

namespace Platform {

namespace {

class PosixSystemServices final : public SystemServices {
 public:
  bool StartedByServiceManager() override {
    auto set = [](const char* name) {
      const char* value = std::getenv(name);
      return value != nullptr && *value != '\0';
    };
    return set("INVOCATION_ID") || set("NOTIFY_SOCKET");
  }

  // Zero means NOTIFY_SOCKET is unset and a negative value is an error, so both give false. The
  // first argument leaves the variable in place for later calls.
  bool NotifyServiceManager(const std::string& state) override { return sd_notify(0, state.c_str()) > 0; }

  bool WriteSystemLog(const std::string& ident, bool error, const std::string& text) override {
    // openlog keeps the ident pointer, so it must stay valid while logging.
    std::lock_guard<std::mutex> hold(logLock_);
    // The syslog connection and its ident belong to the whole process, so logLock_ covers the
    // sequence from here to closelog.
    logIdent_ = ident;
    ::openlog(logIdent_.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(error ? LOG_ERR : LOG_INFO, "%s", text.c_str());
    ::closelog();
    return true;
  }

  std::optional<int64_t> IdleMilliseconds() override {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return std::nullopt;
    uint64_t since = 0;
    int rc = sd_bus_get_property_trivial(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "IdleSinceHintMonotonic", nullptr, 't',
                                         &since);
    bool idle = false;
    int rcIdle = sd_bus_get_property_trivial(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager", "IdleHint", nullptr, 'b', &idle);
    sd_bus_unref(bus);
    if (rc < 0 || rcIdle < 0) return std::nullopt;
    if (!idle || since == 0) return 0;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Both times are microseconds on the monotonic clock. With now at 12.5 s and since at
    // 2,500,000, the difference is 10,000,000 microseconds, returned as 10,000 ms.
    int64_t nowMicros = static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    int64_t idleMicros = nowMicros - static_cast<int64_t>(since);
    return idleMicros > 0 ? idleMicros / 1000 : 0;
  }

  // Waits for the command to end and returns its exit code, or -1 when it could not be started or
  // was ended by a signal. With output set, stdout and stderr share one pipe and are appended as
  // they arrive; with null the child keeps the caller's streams.
  int RunCommand(const std::vector<std::string>& arguments, std::string* output) override {
    if (arguments.empty()) return -1;
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
      // The flag keeps the pipe's own descriptors from surviving exec in the child; the copies
      // made by dup2 don't carry it.
      if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    }
    // The child would otherwise inherit the blocked stop signals and the
    // ignored SIGPIPE, and could then be neither stopped nor told of a
    // closed pipe.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close first, or read would never see the end. Reading comes
    // before waitpid because a child facing a full pipe would block and never exit.
    if (output != nullptr) {
      ::close(pipeFds[1]);
      if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
          if (n > 0) output->append(buffer, static_cast<size_t>(n));
        }
      }
      ::close(pipeFds[0]);
    }
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string ExecutablePath() override {
    char path[PATH_MAX + 1] = {};
    ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::mutex logLock_;
  std::string logIdent_;
};

class PosixConsoleInput final : public ConsoleInput {
 public:
  std::optional<char> TakeKey() override {
    if (ended_) return std::nullopt;
    struct pollfd waiting {STDIN_FILENO, POLLIN, 0};
    // The zero timeout makes this a check without waiting, but the reads below then block until
    // the line ends.
    if (::poll(&waiting, 1, 0) <= 0 || (waiting.revents & (POLLIN | POLLHUP)) == 0) return std::nullopt;
    // A terminal hands over whole lines: take the line and act on its first
    // character.
    std::string line;
    char c;
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Input that ends after some characters still yields its first one; the next call reads
        // nothing and sets ended_, after which stdin is left alone.
        ended_ = line.empty();
        break;
      }
      if (c == '\n') break;
      line += c;
    }
    if (line.empty()) return std::nullopt;
    return line.front();
  }

 private:
  bool ended_ = false;
};

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

StopSignal ToStopSignal(uint32_t signal) {
  switch (signal) {
    case SIGINT:
      return StopSignal::Interrupt;
    case SIGHUP:
      return StopSignal::HangUp;
    default:
      return StopSignal::Terminate;
  }
}

}  // namespace

SystemServices& SystemServices::Default() {
  static auto* services = new PosixSystemServices();  // never destroyed: used until exit
  return *services;
}

ConsoleInput& ConsoleInput::Default() {
  static auto* input = new PosixConsoleInput();  // never destroyed: used until exit
  return *input;
}

void StopSignals::Block() {
  sigset_t set = StopSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals::IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

// A signalfd for the stop signals and an eventfd that ends the thread; the
// thread waits on both.
struct StopSignalWatcher::Impl {
  int signals = -1;
  int quit = -1;
  std::thread thread;
};

StopSignalWatcher::StopSignalWatcher(std::function<void(StopSignal)> onSignal) : impl_(std::make_unique<Impl>()) {
  sigset_t set = StopSet();
  // A signalfd only receives signals that are blocked; unblocked ones would take their normal
  // action instead.
  impl_->signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  impl_->quit = ::eventfd(0, EFD_CLOEXEC);
  if (impl_->signals < 0 || impl_->quit < 0) return;  // no watcher: the signals stay pending
  impl_->thread = std::thread([signals = impl_->signals, quit = impl_->quit, onSignal = std::move(onSignal)] {
    for (;;) {
      struct pollfd waiting[2] = {{signals, POLLIN, 0}, {quit, POLLIN, 0}};
      if (::poll(waiting, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // quit is checked first, so once the destructor has written to it, a stop signal waiting at
      // the same moment is not reported.
      if (waiting[1].revents != 0) return;
      struct signalfd_siginfo info {};
      ssize_t n = ::read(signals, &info, sizeof info);
      if (n == static_cast<ssize_t>(sizeof info)) onSignal(ToStopSignal(info.ssi_signo));
    }
  });
}

// Wakes the thread through quit and joins it before closing the descriptors it polls. The join
// waits for a running onSignal, so the watcher must not be destroyed from inside that callback.
StopSignalWatcher::~StopSignalWatcher() {
  if (impl_->thread.joinable()) {
    uint64_t one = 1;
    while (::write(impl_->quit, &one, sizeof one) < 0 && errno == EINTR) {
    }
    impl_->thread.join();
  }
  if (impl_->signals >= 0) ::close(impl_->signals);
  if (impl_->quit >= 0) ::close(impl_->quit);
}

// Other descriptor flags are kept; false means the flags could not be read or set.
bool KeepFromCommands(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFD);
  return flags >= 0 && ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace Platform
