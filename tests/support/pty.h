// A pseudo-terminal driver for tests: starts a program on a fresh pty, waits
// for prompt texts, sends keys and reads the terminal settings the program
// left behind.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace zt {

class PtySession {
 public:
  PtySession() = default;
  ~PtySession();  // kills a child that is still running
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts `path` with the argument vector `argv` (argv[0] included, chosen
  // freely) in `cwd` (empty: the current directory) on a new pty of the given
  // window size. Extra "NAME=value" entries are added to the environment.
  // Returns false when the pty or the process could not be made.
  bool Start(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd = "",
             unsigned short rows = 24, unsigned short cols = 80, const std::vector<std::string>& env = {});

  // Waits until `text` appears in the output after the end of the previous
  // successful WaitFor (so the same prompt can be awaited again). False when
  // the time ran out or the program ended without printing it.
  bool WaitFor(const std::string& text, int timeoutMs = 10000);
  // Like WaitFor, from the start of the output.
  bool WaitForAnywhere(const std::string& text, int timeoutMs = 10000);

  void Send(const std::string& bytes);
  void Signal(int sig);  // kill(pid, sig)
  void SetWindowSize(unsigned short rows, unsigned short cols);

  // Everything the program wrote so far (standard output and error, as the
  // terminal delivered them: "\n" usually arrives as "\r\n").
  const std::string& Output();
  // Output with every "\r\n" turned into "\n".
  std::string Text();

  // Waits for the program to end and returns its exit status (128 + signal
  // number when a signal ended it). On timeout the program is killed, a test
  // failure is recorded and -1 returned.
  int Wait(int timeoutMs = 10000);

  // The pty's current settings (tcgetattr through the master side, which on
  // Linux reports the terminal's own settings). False on failure.
  bool GetAttr(struct termios* t) const;
  int MasterFd() const { return master_; }
  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && !exited_; }

 private:
  // Reads what is available within timeoutMs; false at end of output.
  bool Pump(int timeoutMs);
  void Reap(bool block);

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  bool eof_ = false;
  int status_ = 0;
  size_t mark_ = 0;
  std::string out_;
};

}  // namespace zt
