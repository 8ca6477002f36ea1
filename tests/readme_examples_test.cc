// Runs every example of the documents against the built program, so that
// they cannot promise what the program does not do, and renders the manual
// page through the formatters that readers' `man` uses.
//
// The documents are the Markdown files of kMarkdown and the manual page. In
// Markdown an example is a fenced block; in the manual page it is an .EX
// block right after a comment that holds the same fence line (.\" ```sh),
// and every .EX block has such a comment, or `.\" not an example` for a
// display, so that none goes unchecked. Its text is read as the formatters
// show it: the few escapes the page uses (\e, \-, \&, \(aq, ...) undone.
//   ```sh            a shell script, run with bash in a fresh copy of the
//                    sample GIFs with the program on PATH as `pictoll`; it
//                    must exit 0 and write nothing to standard error.
//   ```sh terminal   the same, on a pseudo-terminal of its own.
//   ```sh needs=X,Y  the same, where the tools X and Y are installed.
//   ```sh uploads    the same, with a folder uploads/ beside the samples that
//                    holds what strangers might upload: damaged files under
//                    names with '*', '?', a leading '.' or '-', "--help",
//                    beside sound ones their wildcards would match, and a
//                    FIFO (see make_uploads).
//   ```sh ssh        the same, with two ssh servers of the test's own on this
//                    machine, reached by GNU parallel as the hosts `alpha`
//                    and `beta` (see SshServers); skipped, saying why, where
//                    no ssh server can run.
//   ```text          after an sh block, with no other block between: what
//                    that block prints (on a terminal: what the screen
//                    shows), compared without the CRs and trailing blanks
//                    of each line.
//   ```text demo     what the demo prints at its end (tools/demo_verdicts.sh).
//   ```bat           a batch file for DOS-style shells; it cannot run here,
//                    so only its ERRORLEVEL order and its labels are checked
//                    (the Windows suite runs it, tests/windows_test.cc).
// Indented Markdown blocks are build commands, not examples.
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness/fixture.h"
#include "harness/run.h"
#include "harness/screen.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = fs::path(__FILE__).parent_path().parent_path();
const fs::path kManualPage = kSourceRoot / "doc" / "pictoll.1";
// Relative to kSourceRoot, as the messages name them.
const char* const kMarkdown[] = {"README.md", "CONTRIBUTING.md", "ARCHITECTURE.md",
                                 "windows/README.md"};

struct Block {
  std::string where;  // "FILE:LINE" of the opening fence
  std::string lang;
  std::vector<std::string> attributes;
  std::string body;
  std::optional<std::string> expected;  // the text block that follows an sh block
};

struct Readme {
  std::vector<Block> blocks;        // sh and bat blocks; text blocks joined to their sh block
  std::vector<std::string> errors;  // "FILE:N: ..." for blocks the test cannot check
  std::optional<std::string> demo;  // the ```text demo block
};

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Sorts one block, by its fence's info string, into `readme`.
void add_block(Readme& readme, Block block, bool& after_sh_block) {
  const std::string& where = block.where;
  if (block.lang == "text" && block.attributes == std::vector<std::string>{"demo"}) {
    if (readme.demo) readme.errors.push_back(where + ": a second demo block");
    readme.demo = block.body;
    after_sh_block = false;
    return;
  }
  if (block.lang == "text") {
    if (after_sh_block && !readme.blocks.back().expected)
      readme.blocks.back().expected = block.body;
    else
      readme.errors.push_back(where + ": an output block that follows no sh example");
    after_sh_block = false;
    return;
  }
  if (block.lang != "sh" && block.lang != "bat") {
    readme.errors.push_back(where + ": a ```" + block.lang + " block, which the test cannot check");
    after_sh_block = false;
    return;
  }
  for (const std::string& a : block.attributes)
    if (block.lang != "sh" ||
        (a != "terminal" && a != "uploads" && a != "ssh" && a.rfind("needs=", 0) != 0))
      readme.errors.push_back(where + ": unknown attribute " + a);
  after_sh_block = block.lang == "sh";
  readme.blocks.push_back(block);
}

// Fills in a block's language and attributes from a fence line's info string.
void read_info(Block& block, const std::string& info_string) {
  std::vector<std::string> info = words_of(info_string);
  if (info.empty()) return;
  block.lang = info.front();
  block.attributes.assign(info.begin() + 1, info.end());
}

void parse_markdown(Readme& readme, const std::string& name, const std::string& text) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // Whether the last thing seen was an sh block with only blank lines after it.
  bool after_sh_block = false;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("```", 0) != 0) {
      if (line.find_first_not_of(" \t") != std::string::npos) after_sh_block = false;
      continue;
    }
    Block block;
    block.where = name + ":" + std::to_string(number);
    read_info(block, line.substr(3));
    bool closed = false;
    while (std::getline(in, line)) {
      ++number;
      if (line.rfind("```", 0) == 0) {
        closed = true;
        break;
      }
      block.body += line + "\n";
    }
    if (!closed) {
      readme.errors.push_back(block.where + ": the block is never closed");
      break;
    }
    add_block(readme, block, after_sh_block);
  }
}

// A line of an .EX block as the formatters show it, or nullopt for an escape
// this reading does not know (which would run something else than is shown).
std::optional<std::string> unescape_roff(const std::string& line) {
  static const std::pair<const char*, const char*> named[] = {{"(aq", "'"}, {"(dq", "\""},
                                                              {"(ga", "`"}, {"(ha", "^"},
                                                              {"(ti", "~"}, {"(rs", "\\"}};
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    const std::string rest = line.substr(i + 1);
    if (rest.starts_with("e") || rest.starts_with("\\")) {
      out += '\\';
      i += 1;
    } else if (rest.starts_with("-")) {
      out += '-';
      i += 1;
    } else if (rest.starts_with("&")) {
      i += 1;
    } else {
      bool known = false;
      for (const auto& [escape, shown] : named)
        if (rest.starts_with(escape)) {
          out += shown;
          i += std::char_traits<char>::length(escape);
          known = true;
          break;
        }
      if (!known) return std::nullopt;
    }
  }
  return out;
}

void parse_manual(Readme& readme, const std::string& name, const std::string& text) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  std::optional<std::string> mark;  // the fence line of the comment before the next .EX
  int mark_line = 0;
  bool after_sh_block = false;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind(".\\\" ", 0) == 0) {
      const std::string comment = line.substr(4);
      if (comment.rfind("```", 0) == 0 || comment == "not an example") {
        if (mark)
          readme.errors.push_back(name + ":" + std::to_string(mark_line) +
                                  ": no .EX block after the mark");
        mark = comment;
        mark_line = number;
      }
      continue;
    }
    if (line != ".EX") continue;
    Block block;
    block.where = name + ":" + std::to_string(number);
    bool closed = false;
    while (std::getline(in, line)) {
      ++number;
      if (line == ".EE") {
        closed = true;
        break;
      }
      const std::optional<std::string> shown = unescape_roff(line);
      if (!shown || line.starts_with(".") || line.starts_with("'"))
        readme.errors.push_back(name + ":" + std::to_string(number) +
                                ": a line the test cannot read as it is shown: " + line);
      block.body += shown.value_or("") + "\n";
    }
    if (!closed) {
      readme.errors.push_back(block.where + ": the block is never closed");
      break;
    }
    if (!mark) {
      readme.errors.push_back(
          block.where + ": an .EX block without a mark (.\\\" ```sh or .\\\" not an example)");
    } else if (*mark != "not an example") {
      read_info(block, mark->substr(3));
      add_block(readme, block, after_sh_block);
    }
    mark.reset();
  }
  if (mark)
    readme.errors.push_back(name + ":" + std::to_string(mark_line) +
                            ": no .EX block after the mark");
}

Readme parse_documents() {
  Readme readme;
  for (const char* name : kMarkdown) {
    try {
      parse_markdown(readme, name, read_file((kSourceRoot / name).string()));
    } catch (const std::exception& e) {
      readme.errors.push_back(std::string("cannot read ") + name + ": " + e.what());
    }
  }
  try {
    parse_manual(readme, "doc/pictoll.1", read_file(kManualPage.string()));
  } catch (const std::exception& e) {
    readme.errors.push_back(std::string("cannot read doc/pictoll.1: ") + e.what());
  }
  return readme;
}

const Readme& readme() {
  static const Readme parsed = parse_documents();
  return parsed;
}

bool has_attribute(const Block& b, const std::string& a) {
  for (const std::string& x : b.attributes)
    if (x == a) return true;
  return false;
}

std::vector<std::string> needed_tools(const Block& b) {
  std::vector<std::string> tools;
  for (const std::string& a : b.attributes) {
    if (a.rfind("needs=", 0) != 0) continue;
    std::istringstream list(a.substr(6));
    for (std::string tool; std::getline(list, tool, ',');) tools.push_back(tool);
  }
  return tools;
}

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
  return false;
}

// Output as the documents show it: no CRs, no blanks at line ends, no blank
// lines at the end.
std::string as_shown(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::erase(line, '\r');
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  while (out.ends_with("\n\n")) out.pop_back();
  if (out == "\n") out.clear();
  return out;
}

// The Windows build runs under a launcher, and the examples are POSIX shell
// scripts: they and the manual page are checked with the POSIX builds.
bool running_the_windows_build() {
  const char* launcher = std::getenv("PICTOLL_LAUNCHER");
  return program_path().ends_with(".exe") || (launcher && *launcher);
}

// The demo's sample generator, built beside the program.
std::string samples_maker() {
  if (const char* maker = std::getenv("PICTOLL_MAKE_SAMPLES"); maker && *maker) return maker;
  return (fs::absolute(program_path()).parent_path() / "tools" / "make_samples").string();
}

// Uploads whose names a script must not take for patterns or options: each
// damaged one is a copy of broken.gif; as patterns, "x?.gif" would find the
// sound x1.gif, and "evil*.gif" and "up*.gif" would be batch runs, which end
// with 0.
void make_uploads(const std::string& samples) {
  const fs::path up = fs::path(samples) / "uploads";
  fs::create_directory(up);
  const std::string broken = read_file(samples + "/broken.gif");
  for (const char* name : {"--help", "-q.gif", ".hidden.gif", "evil*.gif", "up*.gif", "x?.gif"})
    write_file((up / name).string(), broken);
  write_file((up / "x1.gif").string(), read_file(samples + "/sunset.gif"));
  write_file((up / "weave.gif").string(), read_file(samples + "/weave.gif"));
  ASSERT_EQ(::mkfifo((up / "fifo.gif").c_str(), 0644), 0);
}

// Two ssh servers of the test's own for the examples across machines: the
// hosts alpha and beta, on the loopback addresses 127.0.0.2 and 127.0.0.3,
// each with a host key made for this run, letting in only a user key made
// for it too, and giving their sessions the test's PATH. Both see the same
// files at the same paths, as machines on shared storage do. The example's
// GNU parallel reaches them through PARALLEL_SSH, with an ssh
// configuration of its own; nothing outside `dir` is read or written.
class SshServers {
 public:
  // `session_env`: KEY=VALUE settings each session gets, as the example has them.
  SshServers(const TempDir& dir, const std::vector<std::string>& session_env);
  ~SshServers();
  SshServers(const SshServers&) = delete;
  SshServers& operator=(const SshServers&) = delete;
  const std::string& skip_reason() const { return skip_reason_; }
  // What the example's environment needs.
  std::vector<std::string> env() const { return {"PARALLEL_SSH=ssh -F " + config_}; }

 private:
  bool start(const TempDir& dir, const std::vector<std::string>& session_env);
  std::string skip_reason_, config_;
  std::vector<pid_t> servers_;
};

std::string sshd_path() {
  for (const char* p : {"/usr/sbin/sshd", "/usr/local/sbin/sshd", "/sbin/sshd"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

SshServers::SshServers(const TempDir& dir, const std::vector<std::string>& session_env) {
  if (!on_path("ssh") || !on_path("ssh-keygen") || sshd_path().empty()) {
    skip_reason_ =
        "no ssh server can run here: ssh and sshd (openssh-client, openssh-server) are not installed";
    return;
  }
  if (!start(dir, session_env) && skip_reason_.empty())
    skip_reason_ = "the ssh servers did not start";
}

SshServers::~SshServers() {
  for (pid_t pid : servers_) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

bool SshServers::start(const TempDir& dir, const std::vector<std::string>& session_env) {
  std::string set_env;
  for (const std::string& e : session_env) set_env += " " + e;
  const passwd* user = ::getpwuid(::geteuid());
  if (user == nullptr) {
    skip_reason_ = "this user has no name for ssh";
    return false;
  }
  // Root's server separates its privileges in a directory of the system's.
  if (::geteuid() == 0 && ::access("/run/sshd", F_OK) != 0 && ::mkdir("/run/sshd", 0755) != 0) {
    skip_reason_ = "sshd cannot have its directory /run/sshd";
    return false;
  }
  for (const char* key : {"host_key", "user_key"}) {
    RunOptions keygen;
    keygen.program = "ssh-keygen";
    keygen.args = {"-q", "-t", "ed25519", "-N", "", "-C", "pictoll-test", "-f", dir.file(key)};
    keygen.terminal = false;
    if (run_program(keygen).status != 0) return false;
  }
  write_file(dir.file("authorized_keys"), read_file(dir.file("user_key.pub")));
  const std::string host_key = first_line(read_file(dir.file("host_key.pub")));
  config_ = dir.file("ssh_config");
  std::string known_hosts, client = "";
  const struct {
    const char* name;
    const char* address;
  } hosts[] = {{"alpha", "127.0.0.2"}, {"beta", "127.0.0.3"}};
  // A port of its own for each run, so that runs side by side do not meet.
  const int base = 20000 + static_cast<int>(::getpid() % 20000);
  for (std::size_t i = 0; i < std::size(hosts); ++i) {
    const std::string port = std::to_string(base + static_cast<int>(i));
    const std::string server_config = dir.file(std::string("sshd_config_") + hosts[i].name);
    write_file(server_config, "ListenAddress " + std::string(hosts[i].address) + ":" + port + "\n" +
                                  "HostKey " + dir.file("host_key") + "\n" + "AuthorizedKeysFile " +
                                  dir.file("authorized_keys") + "\n" +
                                  "PidFile none\nStrictModes no\nUsePAM no\n"
                                  "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                  "PermitRootLogin prohibit-password\n"
                                  // parallel opens a session per job slot at once.
                                  "MaxStartups 200\nMaxSessions 200\n"
                                  "SetEnv" +
                                  set_env + "\n");
    ::chmod(dir.file("host_key").c_str(), 0600);
    const std::string log = dir.file(std::string("sshd_") + hosts[i].name + ".log");
    std::vector<std::string> args = {sshd_path(), "-D", "-e", "-f", server_config, "-E", log};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    servers_.push_back(pid);
    known_hosts += "[" + std::string(hosts[i].address) + "]:" + port + " " + host_key + "\n";
    client += "Host " + std::string(hosts[i].name) + "\n  HostName " + hosts[i].address +
              "\n  Port " + port + "\n";
  }
  write_file(dir.file("known_hosts"), known_hosts);
  client +=
      "Host *\n  User " + std::string(user->pw_name) + "\n  IdentityFile " + dir.file("user_key") +
      "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + dir.file("known_hosts") +
      "\n  StrictHostKeyChecking yes\n  BatchMode yes\n  ConnectTimeout 5\n  LogLevel ERROR\n";
  write_file(config_, client);
  ::chmod(dir.file("user_key").c_str(), 0600);
  // Each answers once it listens; a server that could not (no loopback
  // address of that number, the port taken) has ended by then.
  for (const auto& host : hosts) {
    bool answered = false;
    for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
      RunOptions probe;
      probe.program = "ssh";
      probe.args = {"-F", config_, host.name, "true"};
      probe.terminal = false;
      answered = run_program(probe).status == 0;
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!answered) {
      skip_reason_ = std::string("the ssh server for ") + host.name + " did not answer: " +
                     first_line(read_file(dir.file(std::string("sshd_") + host.name + ".log")));
      return false;
    }
  }
  return true;
}

// Runs one sh block in a fresh copy of the samples and checks it.
void run_example(const Block& block) {
  SCOPED_TRACE(block.where);
  TempDir samples, bin;
  RunOptions make;
  make.program = samples_maker();
  make.args = {samples.path()};
  make.terminal = false;
  const RunResult made = run_program(make);
  ASSERT_EQ(made.status, 0) << "cannot make the sample GIFs with " << make.program
                            << " (build the make_samples target)\n"
                            << made;
  if (has_attribute(block, "uploads")) make_uploads(samples.path());
  fs::create_symlink(fs::absolute(program_path()), bin.file("pictoll"));
  write_file(bin.file("example.sh"), block.body);

  const char* path = std::getenv("PATH");
  const std::string example_path = bin.path() + ":" + (path ? path : "/usr/bin:/bin");
  RunOptions run;
  run.program = "bash";
  run.args = {bin.file("example.sh")};
  run.cwd = samples.path();
  run.terminal = has_attribute(block, "terminal");
  // HOME away from the samples, so that no tool's dot files land among them.
  // GNU parallel runs its commands in the shell that started it: sh, as a
  // POSIX script's user has it, whose echo reads the backslashes in a name
  // where bash's does not.
  run.env = {"PATH=" + example_path, "HOME=" + bin.path(), "TZ=UTC0", "LC_ALL=C",
             "PARALLEL_SHELL=sh"};
  run.timeout_ms = 10000;
  std::optional<SshServers> servers;
  if (has_attribute(block, "ssh")) {
    servers.emplace(bin, std::vector<std::string>{"PATH=" + example_path, "TZ=UTC0", "LC_ALL=C"});
    if (!servers->skip_reason().empty()) GTEST_SKIP() << servers->skip_reason();
    for (const std::string& e : servers->env()) run.env.push_back(e);
    run.timeout_ms = 60000;
  }
  const RunResult r = run_program(run);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.status, 0) << "the example fails:\n" << block.body << r;
  if (!run.terminal) {
    EXPECT_EQ(r.err, "") << "the example writes to standard error:\n" << block.body;
  }
  if (block.expected) {
    const std::string shown = run.terminal ? screen_of(r).text() : r.out;
    EXPECT_EQ(as_shown(shown), as_shown(*block.expected))
        << "the example prints something else than its document shows:\n"
        << block.body;
  }
}

TEST(ReadmeExamples, EveryBlockIsOneTheTestCanCheck) {
  for (const std::string& error : readme().errors) ADD_FAILURE() << error;
  bool any_example = false;
  for (const Block& b : readme().blocks) any_example |= b.lang == "sh";
  EXPECT_TRUE(any_example) << "no ```sh example found in the documents";
}

// The manual page's examples are run as the formatters show them, and an
// .EX block that is neither marked an example nor a display is an error, so
// that no example there goes unrun.
TEST(ReadmeExamples, ManualPageBlocksAreReadAsShown) {
  const struct {
    const char* page;
    const char* body;  // of the one block found, or nullptr for none
    bool error;
  } cases[] = {
      {".\\\" ```sh\n.RS\n.EX\nfind . \\-name \\(aq*.gif\\(aq | tr \\(aq\\en\\(aq x\n.EE\n.RE\n",
       "find . -name '*.gif' | tr '\\n' x\n", false},
      {".\\\" ```sh\n.EX\n\\&.hidden \\(ga\\(ha\\(ti\\(dq\n.EE\n", ".hidden `^~\"\n", false},
      {".\\\" not an example\n.EX\nNAME: Width\n.EE\n", nullptr, false},
      {".EX\npictoll x.gif\n.EE\n", nullptr, true},                     // no mark
      {".\\\" ```sh\n.EX\n\\fBpictoll\\fP\n.EE\n", "pictoll\n", true},  // an escape not undone
      {".\\\" ```sh\n.EX\n.B pictoll\n.EE\n", ".B pictoll\n", true},    // a request
      {".\\\" ```sh\n.PP\n", nullptr, true},                            // a mark without its block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    Readme parsed;
    parse_manual(parsed, "page", c.page);
    EXPECT_EQ(!parsed.errors.empty(), c.error) << ::testing::PrintToString(parsed.errors);
    if (c.body == nullptr) {
      EXPECT_TRUE(parsed.blocks.empty());
    } else if (!c.error) {
      ASSERT_EQ(parsed.blocks.size(), 1u);
      EXPECT_EQ(parsed.blocks[0].body, c.body);
    }
  }
}

TEST(ReadmeExamples, ShellExamplesRunAndPrintWhatTheReadmeShows) {
  if (running_the_windows_build()) GTEST_SKIP() << "the examples are POSIX shell scripts";
  ASSERT_FALSE(program_path().empty()) << "PICTOLL is not set";
  for (const Block& b : readme().blocks)
    if (b.lang == "sh" && needed_tools(b).empty() && !has_attribute(b, "ssh")) run_example(b);
}

// The demo's last lines, as README.md shows them, from the demo's own
// script on fresh samples.
// The demo's end, run where PATH holds only stubs of the tools named: what
// it suggests depends on what the machine has.
RunResult demo_end(const std::string& samples, const std::vector<std::string>& tools) {
  TempDir bin;
  for (const std::string& tool : tools) {
    write_file(bin.file(tool), "#!/bin/sh\n");
    fs::permissions(bin.file(tool), fs::perms::owner_all);
  }
  RunOptions run;
  run.program = "/bin/sh";
  run.args = {(kSourceRoot / "tools" / "demo_verdicts.sh").string(), program_path(), samples,
              "build/pictoll", "build/samples"};
  run.terminal = false;
  run.env = {"TZ=UTC0", "LC_ALL=C", "PATH=" + bin.path()};
  return run_program(run);
}

std::string make_samples_in(const TempDir& dir) {
  RunOptions make;
  make.program = samples_maker();
  make.args = {dir.path()};
  make.terminal = false;
  EXPECT_EQ(run_program(make).status, 0);
  return dir.path();
}

// The suggestions after "Try next:", each "  COMMAND   WHAT".
std::vector<std::pair<std::string, std::string>> suggestions(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> found;
  const size_t at = out.find("Try next:\n");
  std::istringstream lines(out.substr(at == std::string::npos ? out.size() : at + 10));
  const std::regex suggestion("^  (.*\\S)  +(\\S.*)$");
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, suggestion)) found.emplace_back(m[1], m[2]);
  return found;
}

TEST(ReadmeExamples, DemoEndsAsTheReadmeShows) {
  if (running_the_windows_build()) GTEST_SKIP() << "the demo is run by the POSIX build";
  ASSERT_TRUE(readme().demo) << "README.md has no ```text demo block";
  TempDir samples;
  // The README shows a machine with man.
  const RunResult r = demo_end(make_samples_in(samples), {"man"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(as_shown(r.out), as_shown(*readme().demo));
}

// A minimal machine may lack man and a pager: the manual is suggested
// through what it has.
TEST(ReadmeExamples, DemoSuggestsTheManualThroughWhatTheMachineHas) {
  if (running_the_windows_build()) GTEST_SKIP() << "the demo is run by the POSIX build";
  TempDir samples;
  make_samples_in(samples);
  const struct {
    std::vector<std::string> tools;
    std::string manual;
  } cases[] = {
      {{"man", "mandoc", "groff", "less"}, "man -l doc/pictoll.1"},
      {{"mandoc", "groff", "less"}, "mandoc doc/pictoll.1 | less"},
      {{"groff"}, "groff -man -Tutf8 -P-c doc/pictoll.1 | more"},
      {{}, "more doc/pictoll.1"},
  };
  for (const auto& c : cases) {
    const auto shown = suggestions(demo_end(samples.path(), c.tools).out);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), std::make_pair(c.manual, std::string("the manual")))
        << "with " << ::testing::PrintToString(c.tools);
  }
}

// Its commands run from the sources, as the demo's user stands: they write
// nothing outside build/, and the log has a line for every sample, the
// damaged one too.
TEST(ReadmeExamples, DemoSuggestionsWriteOnlyIntoTheBuild) {
  if (running_the_windows_build()) GTEST_SKIP() << "the demo is run by the POSIX build";
  TempDir clone;
  fs::create_directories(clone.file("build/samples"));
  TempDir samples;
  make_samples_in(samples);
  for (const auto& entry : fs::directory_iterator(samples.path()))
    fs::copy_file(entry.path(), clone.file("build/samples/" + entry.path().filename().string()));
  fs::copy_file(program_path(), clone.file("build/pictoll"));
  const auto shown = suggestions(demo_end(samples.path(), {"man"}).out);
  ASSERT_EQ(shown.size(), 3u);
  for (size_t i = 0; i + 1 < shown.size(); ++i) {  // the last one is the manual
    RunOptions run;
    run.program = "/bin/sh";
    run.args = {"-c", shown[i].first};
    run.cwd = clone.path();
    run.terminal = false;
    const RunResult r = run_program(run);
    EXPECT_TRUE(r.error.empty()) << r.error;
  }
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(clone.path()))
    top.push_back(entry.path().filename().string());
  EXPECT_EQ(top, std::vector<std::string>{"build"});
  const std::string log = read_file(clone.file("build/gif.log"));
  for (const auto& entry : fs::directory_iterator(samples.path()))
    EXPECT_NE(log.find(entry.path().filename().string()), std::string::npos)
        << entry.path().filename() << " has no line in the log:\n"
        << log;
}

TEST(ReadmeExamples, ExamplesThatNeedOptionalTools) {
  if (running_the_windows_build()) GTEST_SKIP() << "the examples are POSIX shell scripts";
  ASSERT_FALSE(program_path().empty()) << "PICTOLL is not set";
  std::set<std::string> missing;
  std::vector<const Block*> runnable;
  for (const Block& b : readme().blocks) {
    if (b.lang != "sh" || needed_tools(b).empty() || has_attribute(b, "ssh")) continue;
    bool all_there = true;
    for (const std::string& tool : needed_tools(b))
      if (!on_path(tool)) {
        missing.insert(tool);
        all_there = false;
      }
    if (all_there) runnable.push_back(&b);
  }
  for (const Block* b : runnable) run_example(*b);
  if (!missing.empty()) {
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    GTEST_SKIP() << "examples not run: not installed: " << names;
  }
}

// The examples across machines, each over the two ssh servers it starts.
TEST(ReadmeExamples, ExamplesAcrossMachinesOverSsh) {
  if (running_the_windows_build()) GTEST_SKIP() << "the examples are POSIX shell scripts";
  ASSERT_FALSE(program_path().empty()) << "PICTOLL is not set";
  bool any = false;
  for (const Block& b : readme().blocks) {
    if (b.lang != "sh" || !has_attribute(b, "ssh")) continue;
    any = true;
    for (const std::string& tool : needed_tools(b))
      if (!on_path(tool)) GTEST_SKIP() << "examples not run: not installed: " << tool;
    run_example(b);
    if (::testing::Test::IsSkipped()) return;
  }
  if (!any) GTEST_SKIP() << "the documents have no example across machines";
}

// IF ERRORLEVEL n holds for every status of n and above, so a test below a
// higher one would catch the higher statuses first.
TEST(ReadmeExamples, BatchFilesTestErrorlevelsFromHighToLow) {
  const std::regex errorlevel(R"(^\s*IF\s+ERRORLEVEL\s+(\d+)\b)", std::regex::icase);
  const std::regex jump(R"(\bGOTO\s+(\w+))", std::regex::icase);
  const std::regex label(R"(^\s*:(\w+))");
  bool any = false;
  for (const Block& b : readme().blocks) {
    if (b.lang != "bat") continue;
    any = true;
    SCOPED_TRACE(b.where);
    std::vector<int> levels;
    std::set<std::string> labels, targets;
    std::istringstream in(b.body);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, errorlevel)) levels.push_back(std::stoi(m[1]));
      if (std::regex_search(line, m, jump)) targets.insert(m[1]);
      if (std::regex_search(line, m, label)) labels.insert(m[1]);
    }
    EXPECT_FALSE(levels.empty()) << "a batch file that tests no ERRORLEVEL";
    for (std::size_t i = 1; i < levels.size(); ++i)
      EXPECT_GT(levels[i - 1], levels[i])
          << "ERRORLEVEL " << levels[i] << " after " << levels[i - 1];
    for (const std::string& t : targets)
      EXPECT_TRUE(labels.count(t)) << "GOTO " << t << " has no label";
  }
  if (!any) GTEST_SKIP() << "the documents have no batch file";
}

// The Debian package the README's Install section makes, made from the build
// under test and unpacked into a fresh root, as `apt install` would lay it
// out: what it holds, what it declares, and that the installed program runs.
RunResult run_tool(const std::string& tool, std::vector<std::string> args) {
  RunOptions run;
  run.program = tool;
  run.args = std::move(args);
  run.terminal = false;
  return run_program(run);
}

TEST(Package, InstallsIntoAFreshRootAndRuns) {
  if (running_the_windows_build()) GTEST_SKIP() << "the Debian package holds the POSIX builds";
  for (const char* tool : {"dpkg-deb", "strip", "readelf"})
    if (!on_path(tool)) GTEST_SKIP() << "no Debian package made: not installed: " << tool;
  const fs::path build = fs::path(program_path()).parent_path();
  const bool has_v3 = fs::exists(build / "pictoll-v3");
  TempDir out, root;
  const RunResult made = run_tool("bash", {(kSourceRoot / "packaging" / "make_deb.sh").string(),
                                           build.string(), out.path()});
  ASSERT_EQ(made.status, 0) << made;
  const std::string deb = made.out.substr(0, made.out.find('\n'));
  ASSERT_TRUE(fs::exists(deb)) << made;

  // Statically linked, it needs nothing: a Depends would only stop installs.
  const RunResult fields = run_tool("dpkg-deb", {"--field", deb, "Package", "Depends"});
  EXPECT_EQ(fields.out, "Package: pictoll\n") << fields;

  const RunResult contents = run_tool("dpkg-deb", {"--contents", deb});
  ASSERT_EQ(contents.status, 0) << contents;
  std::vector<std::string> expected = {"./usr/bin/pictoll", "./usr/share/man/man1/pictoll.1.gz",
                                       "./usr/share/doc/pictoll/copyright",
                                       "./usr/share/doc/pictoll/changelog.Debian.gz"};
  if (has_v3)
    expected.insert(expected.end(),
                    {"./usr/bin/pictoll-v3", "./usr/share/man/man1/pictoll-v3.1.gz"});
  for (const std::string& file : expected)
    EXPECT_NE(contents.out.find(" " + file), std::string::npos) << file << " missing:\n"
                                                                << contents.out;
  std::istringstream lines(contents.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(line.find(" root/root "), std::string::npos) << "not owned by root: " << line;

  const RunResult unpacked = run_tool("dpkg-deb", {"-x", deb, root.path()});
  ASSERT_EQ(unpacked.status, 0) << unpacked;
  const RunResult installed = run_tool(root.file("usr/bin/pictoll"), {"--version"});
  const RunResult built = run_tool(program_path(), {"--version"});
  EXPECT_EQ(installed.status, 0) << installed;
  EXPECT_EQ(installed.out, built.out) << "the installed program is another version";
  const RunResult page = run_tool("gzip", {"-dc", root.file("usr/share/man/man1/pictoll.1.gz")});
  EXPECT_EQ(page.out, read_file(kManualPage.string())) << "the installed manual page differs";
}

// `man -l` formats with groff; mandoc is the other formatter readers use.
struct Formatter {
  const char* tool;
  std::vector<std::string> args;
};

void expect_clean_rendering(const Formatter& f) {
  if (running_the_windows_build())
    GTEST_SKIP() << "the manual page is checked with the POSIX builds";
  if (!on_path(f.tool)) GTEST_SKIP() << f.tool << " is not installed";
  RunOptions run;
  run.program = f.tool;
  run.args = f.args;
  run.args.push_back(kManualPage.string());
  run.terminal = false;
  const RunResult r = run_program(run);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "") << f.tool << " warns about " << kManualPage;
  EXPECT_EQ(r.out, "");
}

TEST(ManualPage, GroffRendersItWithoutWarnings) {
  expect_clean_rendering({"groff", {"-man", "-ww", "-z"}});
}

TEST(ManualPage, MandocLintFindsNothing) { expect_clean_rendering({"mandoc", {"-T", "lint"}}); }

}  // namespace
