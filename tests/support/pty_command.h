// A command on a terminal of its own, as the sysop runs `hintora --watch`
// or `--who` (or a command inside a booted machine) at their own shell: an
// 80x25 pty that the command leads as its controlling terminal, TERM=xterm,
// what it draws read back and rendered, keys typed, its exit awaited.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <utility>
#include <vector>

struct PtyCommandRun {
  std::vector<std::string> argv;  // argv[0] is looked for in PATH
  // Set after TERM=xterm, so a run may name another terminal.
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> unset;  // removed from the command's environment first
  bool keepStty = false;           // read `stty -g` of the terminal before the command runs
};

// `hintora <words>`, as `user` (through setpriv) when user >= 0, with no
// other groups or with `groups` (a comma-separated list of group ids).
std::vector<std::string> HintoraCommand(const std::vector<std::string>& words, int user = -1,
                                        const std::string& groups = "");

class PtyCommand {
 public:
  explicit PtyCommand(const PtyCommandRun& run);
  ~PtyCommand();  // a command still running is killed
  PtyCommand(const PtyCommand&) = delete;
  PtyCommand& operator=(const PtyCommand&) = delete;

  // Waits up to `seconds` for what the command draws and keeps it; false
  // once the terminal has no writer left.
  bool Read(double seconds);
  // Reads for `seconds`.
  void Pump(double seconds);
  bool WaitForBytes(const std::string& text, double seconds = 20);
  bool WaitForScreen(const std::string& text, double seconds = 20);
  // What the terminal shows, rendered from everything read (a form feed is
  // no clear here: the screen library never sends one).
  std::string Screen() const;
  // Types, as far as the terminal takes it within a few seconds: a flood of
  // keys never blocks the test once the command is gone.
  void Types(const std::string& keys);

  bool Running();
  // The exit code, 1000 + signal when a signal ended it, or -1 when it is
  // still running after `seconds`.
  int WaitForExit(double seconds = 20);

  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  const std::string& bytes() const { return bytes_; }
  // The terminal's settings are as they were before the command ran.
  bool SettingsAsFound() const;
  // `stty -g` before the command ran (with keepStty).
  const std::string& sttyBefore() const { return sttyBefore_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string bytes_;
  termios before_{};
  std::string sttyBefore_;
  bool exited_ = false;
  int status_ = -1;
};
