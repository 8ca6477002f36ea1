#include "harness/run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNogroupGid = 65534;
constexpr unsigned short kRows = 25;
constexpr unsigned short kCols = 80;
constexpr auto kGraceAfterKill = std::chrono::milliseconds(500);
constexpr int kExitCannotRun = 127;
constexpr int kExitCannotSwitchUser = 126;

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// The line discipline a freshly opened terminal has (`stty sane`): ISIG so
// Ctrl-C raises SIGINT, canonical input with echo, LF output as CR LF.
termios sane_termios(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  t.c_iflag = BRKINT | ICRNL | IXON | IMAXBEL;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1c;
  t.c_cc[VERASE] = 0x7f;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VSUSP] = 0x1a;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, B38400);
  ::cfsetospeed(&t, B38400);
  return t;
}

std::string current_dir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

std::string default_program() {
  const char* p = std::getenv("PICTOLL");
  return p ? p : "";
}

// What `program` is started through, or "": the launcher runs the program
// under test and any other Windows program (a name ending in ".exe").
std::string launcher_for(const std::string& program) {
  const char* launcher = std::getenv("PICTOLL_LAUNCHER");
  if (!launcher || !*launcher) return "";
  if (program != default_program() && !program.ends_with(".exe")) return "";
  return launcher;
}

// How a probe as uid 65534 ended: 0 it may execute `path`, 1 it may not,
// 2 this process cannot switch to that user; -1 the probe itself failed.
int nobody_probe(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroupGid) != 0 || ::setuid(kNobodyUid) != 0) {
      ::_exit(2);
    }
    ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Removes the copies below at exit.
struct NobodyCopies {
  std::mutex mutex;
  std::map<std::string, std::string> copy_of;
  std::string dir;
  ~NobodyCopies() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

// The program as root runs it for uid 65534: `path` itself where that user
// may execute it, else a copy in a directory of its own under /tmp (a build
// tree under /root is closed to others). `path` where no copy can be made.
std::string reachable_by_nobody(const std::string& path) {
  if (::geteuid() != 0 || path.find('/') == std::string::npos || nobody_probe(path) != 1) {
    return path;
  }
  static NobodyCopies copies;
  std::lock_guard<std::mutex> lock(copies.mutex);
  if (auto it = copies.copy_of.find(path); it != copies.copy_of.end()) return it->second;
  namespace fs = std::filesystem;
  std::error_code error;
  if (copies.dir.empty()) {
    char dir[] = "/tmp/pictoll-nobody-XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::chmod(dir, 0755) != 0) return path;
    copies.dir = dir;
  }
  const fs::path copy =
      fs::path(copies.dir) / std::to_string(copies.copy_of.size()) / fs::path(path).filename();
  fs::create_directories(copy.parent_path(), error);
  if (error || ::chmod(copy.parent_path().c_str(), 0755) != 0) return path;
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, error);
  if (error || ::chmod(copy.c_str(), 0755) != 0) return path;
  return copies.copy_of[path] = copy.string();
}

// A bare name is looked up in the PATH the child gets, as a shell would.
std::string resolve_program(const std::string& program, const std::string& path) {
  if (program.find('/') != std::string::npos) return program;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

std::string env_key(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// PATH, HOME, TERM, our sanitizer settings (so a sanitized program under
// test honours them), with a launcher our WINE* settings (its prefix and
// server must not depend on HOME, which is the child's directory), then the
// caller's overrides; "KEY" alone removes KEY.
std::vector<std::string> child_environment(const RunOptions& options, const std::string& home,
                                           bool launched) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {std::string("PATH=") +
                                      (path ? path : "/usr/local/bin:/usr/bin:/bin"),
                                  "HOME=" + home, "TERM=xterm"};
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string key = env_key(entry);
    if (key.size() > 12 && key.ends_with("SAN_OPTIONS")) env.push_back(entry);
    if (launched && key.starts_with("WINE")) {
      // uid 65534 needs a Wine prefix of its own.
      const char* own = std::getenv("PICTOLL_UNPRIVILEGED_WINEPREFIX");
      if (options.unprivileged && key == "WINEPREFIX" && own && *own) {
        env.push_back(std::string("WINEPREFIX=") + own);
      } else {
        env.push_back(entry);
      }
    }
  }
  for (const std::string& entry : options.env) {
    const std::string key = env_key(entry);
    std::erase_if(env, [&](const std::string& e) { return env_key(e) == key; });
    if (entry.find('=') != std::string::npos) env.push_back(entry);
  }
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Everything the child needs, prepared before fork so that the child only
// makes async-signal-safe calls.
struct ChildPlan {
  std::string program;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* cwd = nullptr;
  bool unprivileged = false;
  std::vector<RunOptions::Limit> limits;
  bool job_control = false;
  std::vector<int> ignored_signals;
  int controlling_tty = -1;                           // fd to make the controlling terminal
  int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;  // -1: leave closed
  std::string exec_failed_message;
  std::string chdir_failed_message;
};

void write_message(const std::string& message) {
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, message.data(), message.size());
}

// The session leader of a job-control run: waits for the job, leaving it
// stopped when it stops (the test continues it), and ends as it ended.
[[noreturn]] void lead_job(pid_t job) {
  ::close_range(0, ~0U, 0);
  int wstatus = 0;
  for (;;) {
    const pid_t got = ::waitpid(job, &wstatus, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ::_exit(kExitCannotRun);
    if (WIFEXITED(wstatus)) ::_exit(WEXITSTATUS(wstatus));
    if (WIFSIGNALED(wstatus)) {
      const int sig = WTERMSIG(wstatus);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
      ::kill(::getpid(), sig);
      ::_exit(128 + sig);
    }
  }
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (int sig : plan.ignored_signals) ::sigaction(sig, &ign, nullptr);
  // A program a test ends with SIGQUIT leaves no core file behind.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);

  ::setsid();  // a new session: no controlling terminal unless we take one
  if (plan.controlling_tty >= 0) ::ioctl(plan.controlling_tty, TIOCSCTTY, 0);
  if (plan.job_control && plan.controlling_tty >= 0) {
    const pid_t job = ::fork();
    if (job < 0) ::_exit(kExitCannotRun);
    if (job > 0) {
      ::setpgid(job, job);
      lead_job(job);
    }
    // A process group of its own, made the terminal's foreground as a shell
    // does (SIGTTOU blocked: it asks from the background).
    ::setpgid(0, 0);
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
    ::tcsetpgrp(plan.controlling_tty, ::getpid());
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }

  // Lift the sources out of the way first so no dup2 clobbers another.
  const int sources[3] = {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd};
  int lifted[3];
  for (int i = 0; i < 3; ++i) lifted[i] = sources[i] >= 0 ? ::fcntl(sources[i], F_DUPFD, 100) : -1;
  for (int i = 0; i < 3; ++i) {
    if (lifted[i] >= 0) {
      ::dup2(lifted[i], i);
    } else {
      ::close(i);
    }
  }
  if (::close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  }

  if (plan.cwd && ::chdir(plan.cwd) != 0) {
    write_message(plan.chdir_failed_message);
    ::_exit(kExitCannotRun);
  }
  // Only root needs to give up its rights; any other user is bound by the
  // permission bits already.
  if (plan.unprivileged && ::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(kNogroupGid) != 0 || ::setuid(kNobodyUid) != 0)) {
    write_message("cannot switch to uid 65534\n");
    ::_exit(kExitCannotSwitchUser);
  }
  for (const RunOptions::Limit& l : plan.limits) {
    const rlimit limit = {l.value, l.value};
    if (::setrlimit(l.resource, &limit) != 0) {
      write_message("cannot set a resource limit\n");
      ::_exit(kExitCannotRun);
    }
  }
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  write_message(plan.exec_failed_message);
  ::_exit(kExitCannotRun);
}

// Keeps SIGPIPE from killing us while we feed a child that has gone away:
// blocked for the run, and a SIGPIPE the run raised is taken off again.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec zero{};
      ::sigtimedwait(&pipe_only, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_mask_{};
  bool was_pending_ = false;
};

// One output of the child we collect into a string.
struct Reader {
  Fd fd;
  std::string* sink = nullptr;
};

// Bytes still to be written to the child.
struct Writer {
  Fd fd;
  std::string pending;
  bool close_when_done = false;  // stdin pipe: EOF after the data
};

// Reads what is there. False once the source is finished: EOF, or EIO from
// a pty master whose slave side every process has closed.
bool drain(Reader& reader) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(reader.fd.get(), buf, sizeof buf);
    if (n > 0) {
      reader.sink->append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Writes what it can. False when the writer is finished or broken.
bool flush(Writer& writer) {
  while (!writer.pending.empty()) {
    const ssize_t n = ::write(writer.fd.get(), writer.pending.data(), writer.pending.size());
    if (n > 0) {
      writer.pending.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return !writer.close_when_done;
}

int ms_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when - now).count();
  return static_cast<int>(std::min<long long>((us + 999) / 1000, 60'000));
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    set_cloexec(static_cast<int>(fd));
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// Has the child ended? Leaves it unreaped, so its pid (and process group
// id) cannot be reused while we may still signal the group.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Sends the steps' bytes as their texts appear.
class StepScript {
 public:
  explicit StepScript(const std::vector<Step>& steps) : steps_(steps) {}

  // Delivers every step that is due: its text has appeared, `ready` says
  // its other conditions hold, and its delay has passed.
  void advance(const std::string& terminal, Clock::time_point now,
               const std::function<bool(const Step&)>& ready,
               const std::function<void(const Step&)>& deliver) {
    waiting_ = false;
    while (next_ < steps_.size()) {
      const Step& step = steps_[next_];
      if (!send_at_) {
        if (!matched_ && !step.wait_for.empty()) {
          const std::size_t at = terminal.find(step.wait_for, mark_);
          if (at == std::string::npos) return;
          mark_ = at + step.wait_for.size();
        }
        matched_ = true;
        if (!ready(step)) {
          waiting_ = true;
          return;
        }
        send_at_ = now + std::chrono::milliseconds(std::max(step.delay_ms, 0));
      }
      if (now < *send_at_) return;
      deliver(step);
      send_at_.reset();
      matched_ = false;
      ++next_;
    }
  }
  std::optional<Clock::time_point> next_send() const { return send_at_; }
  // A step waits for a condition that only looking again can tell.
  bool waiting() const { return waiting_; }
  int done() const { return static_cast<int>(next_); }

 private:
  const std::vector<Step>& steps_;
  std::size_t next_ = 0;
  std::size_t mark_ = 0;  // where the next wait_for starts looking
  bool matched_ = false;  // the current step's text has appeared
  bool waiting_ = false;
  std::optional<Clock::time_point> send_at_;
};

TerminalMode mode_of(int terminal) {
  termios t{};
  if (::tcgetattr(terminal, &t) != 0) return {};
  return {(t.c_lflag & ICANON) != 0, (t.c_lflag & ECHO) != 0};
}

// Whether the terminal's foreground process group (its leader) is stopped.
bool foreground_stopped(int terminal) {
  const pid_t group = ::tcgetpgrp(terminal);
  if (group <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(group) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

void signal_foreground(int terminal, int sig) {
  const pid_t group = ::tcgetpgrp(terminal);
  if (group > 0) ::kill(-group, sig);
}

// The child's standard streams: a terminal or pipes, both ends of each.
struct ChildIo {
  Fd master, slave;
  std::optional<Pipe> out, err, in;
  Fd dev_null;
};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Opens the terminal or the pipes and points the plan's streams at them.
// Returns what failed, or "".
std::string open_child_io(const RunOptions& options, ChildIo& io, ChildPlan& plan) {
  if (options.terminal) {
    int m = -1, s = -1;
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kCols;
    if (::openpty(&m, &s, nullptr, nullptr, &size) != 0) return errno_text("openpty");
    io.master.reset(m);
    io.slave.reset(s);
    set_cloexec(m);
    set_cloexec(s);
    const termios sane = sane_termios(s);
    ::tcsetattr(s, TCSANOW, &sane);
    plan.controlling_tty = s;
    plan.stdin_fd = plan.stdout_fd = plan.stderr_fd = s;
    if (options.capture_stdout) {
      if (!(io.out = make_pipe())) return errno_text("pipe");
      plan.stdout_fd = io.out->write.get();
    }
    return "";
  }
  if (!(io.out = make_pipe()) || !(io.err = make_pipe())) return errno_text("pipe");
  plan.stdout_fd = io.out->write.get();
  plan.stderr_fd = io.err->write.get();
  if (options.stdin_closed) {
    plan.stdin_fd = -1;
  } else if (!options.stdin_data.empty()) {
    if (!(io.in = make_pipe())) return errno_text("pipe");
    plan.stdin_fd = io.in->read.get();
  } else {
    io.dev_null.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!io.dev_null.open()) return errno_text("/dev/null");
    plan.stdin_fd = io.dev_null.get();
  }
  return "";
}

// Our side of the child's streams, all non-blocking.
struct Streams {
  std::vector<Reader> readers;
  Writer stdin_feed;  // stdin_data into the stdin pipe
  Writer keys;        // the steps' bytes into the terminal
};

// Drops the child's ends, which only the child may hold or EOF would never
// come, and keeps ours.
Streams our_ends(ChildIo& io, const RunOptions& options, RunResult& result) {
  Streams s;
  io.slave.reset();
  io.dev_null.reset();
  if (io.master.open()) {
    set_nonblocking(io.master.get());
    // A dup for the keys, so that the reader may close on EIO independently.
    s.keys.fd.reset(::fcntl(io.master.get(), F_DUPFD_CLOEXEC, 3));
    s.readers.push_back({std::move(io.master), &result.terminal});
  }
  const auto keep_reading = [&](std::optional<Pipe>& pipe, std::string* sink) {
    if (!pipe) return;
    pipe->write.reset();
    set_nonblocking(pipe->read.get());
    s.readers.push_back({std::move(pipe->read), sink});
  };
  keep_reading(io.out, &result.out);
  keep_reading(io.err, &result.err);
  if (io.in) {
    io.in->read.reset();
    set_nonblocking(io.in->write.get());
    s.stdin_feed.fd = std::move(io.in->write);
    s.stdin_feed.pending = options.stdin_data;
    s.stdin_feed.close_when_done = true;
  }
  return s;
}

void kill_child(pid_t pid, const Fd& terminal) {
  ::kill(-pid, SIGKILL);  // its process group: whatever it started too
  ::kill(pid, SIGKILL);   // in case it has not made its group yet
  // A job of its own (job_control) is the terminal's foreground.
  if (terminal.open()) signal_foreground(terminal.get(), SIGKILL);
}

// Reads, writes and plays the steps until the child has ended and all its
// output is in, or the deadline passes (then kills it, keeping what came).
// Returns whether the child was seen to end.
bool supervise(pid_t pid, Streams& s, const RunOptions& options, Clock::time_point start,
               RunResult& result) {
  Fd pidfd(open_pidfd(pid));
  StepScript script(options.steps);
  const auto deadline = start + std::chrono::milliseconds(options.timeout_ms);
  std::optional<Clock::time_point> give_up;  // set once the child is killed
  bool exited = has_exited(pid);

  for (;;) {
    const auto now = Clock::now();
    if (!give_up && now >= deadline) {
      result.timed_out = true;
      kill_child(pid, s.keys.fd);
      give_up = now + kGraceAfterKill;
    }
    const bool outputs_done = std::none_of(s.readers.begin(), s.readers.end(),
                                           [](const Reader& r) { return r.fd.open(); });
    if ((exited && outputs_done) || (give_up && now >= *give_up)) break;

    if (exited) {
      if (s.keys.fd.open()) result.final_mode = mode_of(s.keys.fd.get());
      s.keys.fd.reset();
      s.stdin_feed.fd.reset();
    } else if (s.keys.fd.open()) {
      const int terminal = s.keys.fd.get();
      const auto ready = [terminal](const Step& step) {
        return (!step.until_key_mode || !mode_of(terminal).canonical) &&
               (!step.until_stopped || foreground_stopped(terminal));
      };
      const auto deliver = [&](const Step& step) {
        result.step_modes.push_back(mode_of(terminal));
        if (step.reset_mode) {
          const termios sane = sane_termios(terminal);
          ::tcsetattr(terminal, TCSANOW, &sane);
        }
        s.keys.pending += step.send;
        if (step.signal != 0) {
          if (!flush(s.keys)) s.keys.fd.reset();  // the bytes first
          signal_foreground(terminal, step.signal);
        }
      };
      script.advance(result.terminal, now, ready, deliver);
    }
    if (s.stdin_feed.close_when_done && s.stdin_feed.pending.empty())
      s.stdin_feed.fd.reset();  // EOF

    std::vector<pollfd> fds;
    std::vector<std::function<void()>> on_ready;
    for (Reader& r : s.readers) {
      if (!r.fd.open()) continue;
      fds.push_back({r.fd.get(), POLLIN, 0});
      on_ready.emplace_back([&r] {
        if (!drain(r)) r.fd.reset();
      });
    }
    for (Writer* w : {&s.stdin_feed, &s.keys}) {
      if (!w->fd.open() || w->pending.empty()) continue;
      fds.push_back({w->fd.get(), POLLOUT, 0});
      on_ready.emplace_back([w] {
        if (!flush(*w)) w->fd.reset();
      });
    }
    if (!exited && pidfd.open()) {
      fds.push_back({pidfd.get(), POLLIN, 0});
      on_ready.emplace_back([] {});  // has_exited() below looks
    }

    int wait_ms = ms_until(give_up ? *give_up : deadline, now);
    if (const auto send = script.next_send()) wait_ms = std::min(wait_ms, ms_until(*send, now));
    if (script.waiting()) wait_ms = std::min(wait_ms, 5);
    if (!exited && !pidfd.open()) wait_ms = std::min(wait_ms, 10);

    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno != EINTR) {
      result.error = errno_text("poll");
      kill_child(pid, s.keys.fd);
      break;
    }
    for (std::size_t k = 0; ready > 0 && k < fds.size(); ++k)
      if (fds[k].revents != 0) on_ready[k]();
    if (!exited) exited = has_exited(pid);
  }
  if (exited && s.keys.fd.open()) result.final_mode = mode_of(s.keys.fd.get());
  for (Reader& r : s.readers)
    if (r.fd.open()) drain(r);  // what came during the last moments
  result.steps_done = script.done();
  return exited;
}

void reap(pid_t pid, RunResult& result) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  if (result.timed_out) result.status = -1;
}

ChildPlan plan_child(const RunOptions& options, const std::string& program,
                     std::vector<std::string>& argv, std::vector<std::string>& env) {
  std::string path;
  for (const std::string& e : env)
    if (e.starts_with("PATH=")) path = e.substr(5);
  ChildPlan plan;
  plan.program = resolve_program(program, path);
  plan.argv = c_strings(argv);
  plan.envp = c_strings(env);
  plan.cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  plan.unprivileged = options.unprivileged;
  plan.limits = options.limits;
  plan.job_control = options.job_control;
  plan.ignored_signals = options.ignored_signals;
  plan.exec_failed_message = "cannot run " + plan.program + "\n";
  plan.chdir_failed_message = "cannot enter " + options.cwd + "\n";
  return plan;
}

}  // namespace

RunResult run_program(const RunOptions& options) {
  RunResult result;
  const auto start = Clock::now();
  const std::string program = options.program.empty() ? default_program() : options.program;
  if (program.empty()) {
    result.error = "no program: RunOptions::program is empty and PICTOLL unset";
    return result;
  }
  const std::string launcher = launcher_for(program);
  result.launcher = launcher;
  std::vector<std::string> argv = {options.unprivileged ? reachable_by_nobody(program) : program};
  if (!launcher.empty()) argv.insert(argv.begin(), launcher);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env =
      child_environment(options, options.cwd.empty() ? current_dir() : options.cwd,
                        !launcher.empty());
  ChildPlan plan = plan_child(options, launcher.empty() ? argv.front() : launcher, argv, env);

  ChildIo io;
  result.error = open_child_io(options, io, plan);
  if (!result.error.empty()) return result;

  SigpipeBlock sigpipe_block;
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = errno_text("fork");
    return result;
  }
  if (pid == 0) run_child(plan);

  Streams streams = our_ends(io, options, result);
  if (!supervise(pid, streams, options, start, result)) kill_child(pid, streams.keys.fd);
  reap(pid, result);
  result.elapsed_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return result;
}

std::string strace_path() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
    if (::access(path, X_OK) == 0) return path;
  return "";
}

std::string strace_skip_reason() {
  const std::string strace = strace_path();
  if (strace.empty()) return "strace is not installed";
  RunOptions o;
  o.program = strace;
  o.args = {"-f", "-o", "/dev/null", "true"};
  o.terminal = false;
  const RunResult r = run_program(o);
  if (r.status != 0) return "strace cannot trace here: " + r.err;
  return "";
}

std::string unprivileged_skip_reason(const std::string& program) {
  const std::string path = program.empty() ? default_program() : program;
  if (path.empty()) return "PICTOLL is not set: no program to run";
  // Not root: the child runs as this user, whom the permission bits bind.
  if (::geteuid() != 0) return "";
  const char* own_prefix = std::getenv("PICTOLL_UNPRIVILEGED_WINEPREFIX");
  if (!launcher_for(path).empty() && !(own_prefix && *own_prefix))
    return "the program runs through " + launcher_for(path) +
           ", whose setup (a Wine prefix) belongs to the user who made it;"
           " PICTOLL_UNPRIVILEGED_WINEPREFIX names one for uid 65534";
  switch (nobody_probe(reachable_by_nobody(path))) {
    case 0: return "";
    case 1: return "uid 65534 cannot execute " + path + ", nor a copy of it under /tmp";
    case 2: return "cannot switch to uid 65534 here";
    default: return "the uid 65534 probe did not finish";
  }
}

Screen screen_of(const RunResult& result) {
  Screen screen;
  if (!result.launcher.empty()) screen.understand_console_redraws();
  screen.feed(result.terminal);
  return screen;
}

std::string escaped(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (char ch : bytes) {
    const auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\r': s += "\\r"; break;
      case '\n': s += "\\n"; break;
      case '\t': s += "\\t"; break;
      case '\\': s += "\\\\"; break;
      default:
        if (u < 0x20 || u >= 0x7f) {
          s += "\\x";
          s += kHex[u >> 4];
          s += kHex[u & 15];
        } else {
          s += ch;
        }
    }
  }
  return s;
}

namespace {

// Escaped, with a real line break after each LF so long output stays legible.
std::string escaped_lines(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += escaped(bytes.substr(i, 1));
    if (bytes[i] == '\n' && i + 1 < bytes.size()) out += "\n    ";
  }
  return out;
}

}  // namespace

std::string describe(const RunResult& r) {
  std::ostringstream os;
  os << "status " << r.status;
  if (r.signal) os << ", signal " << r.signal << " (" << strsignal(r.signal) << ")";
  if (r.timed_out) os << ", TIMED OUT";
  os << ", " << r.elapsed_ms << " ms, " << r.steps_done << " step(s) sent\n";
  if (!r.error.empty()) os << "error: " << r.error << "\n";
  const Screen screen = screen_of(r);
  os << "screen:\n";
  for (const std::string& line : screen.lines()) os << "  |" << line << "\n";
  for (const std::string& seq : screen.unknown_sequences())
    os << "unknown sequence: " << escaped(seq) << "\n";
  os << "terminal bytes:\n    " << escaped_lines(r.terminal) << "\n";
  if (!r.out.empty()) os << "stdout:\n    " << escaped_lines(r.out) << "\n";
  if (!r.err.empty()) os << "stderr:\n    " << escaped_lines(r.err) << "\n";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const RunResult& result) {
  return os << describe(result);
}

void PrintTo(const RunResult& result, std::ostream* os) { *os << describe(result); }
