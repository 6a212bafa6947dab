// Prompts: single keys in raw no-echo mode, the overwrite questions, the line
// editor and the password reader.
#pragma once

constexpr int KEY_ESC = 27;
constexpr int KEY_EOF = -1;  // end of standard input

struct WsfxOpts {};

// True once an overwrite question found the end of input instead of an
// answer (no terminal, standard input closed or used up): the run stopped
// there, and an installer says how to answer beforehand.
bool QuestionFoundNoAnswer();

class Input {
 public:
  virtual int GetKey() { return 0; }
  virtual int AskOverwriteQuestion(const char*) { return 0; }
  virtual int AskOverwriteDirectory(const char*) { return 0; }
  virtual int GetLine(const char*, char*, unsigned) { return 0; }
  virtual int AskForNewComment(char*, unsigned, char*, unsigned) { return 0; }
  virtual int InsertLastDiskPrompt() { return 0; }
  virtual int InsertSpecificDisk(unsigned) { return 0; }
  virtual void GetPassword(char*, unsigned) {}
  // A free-text answer and a yes/no answer: kept because the design calls
  // for them; no prompt of this program asks either.
  virtual int GetStr(char*, unsigned) { return 0; }
  virtual int GetYesNo(char*) { return 0; }
  virtual int GetWSFXOpts(WsfxOpts&, int) { return 0; }
  virtual ~Input() = default;
  // Whether a person can see a pause and answer it. The pager and the comment
  // pauses only stop when one can; output read by a program or written to a
  // file goes on unpaged instead of waiting for keys nobody will press.
  virtual int Interactive() { return 1; }
};

class CharModeInput : public Input {
 public:
  // Flushes pending output and reads one key: the byte, or KEY_EOF at the end
  // of input. Typed-ahead keys are discarded by the prompts themselves, before
  // their text shows, never between the keys of one answer.
  int GetKey() override;
  int AskOverwriteQuestion(const char* name) override;
  int AskOverwriteDirectory(const char* name) override;
  int GetLine(const char* prompt, char* buf, unsigned size) override;
  int InsertLastDiskPrompt() override;
  int InsertSpecificDisk(unsigned n) override;
  void GetPassword(char* buf, unsigned MaxLen) override;
  int GetStr(char* buf, unsigned MaxLen) override;
  int GetYesNo(char* question) override;
  void GetPass(char* buf, unsigned MaxLen);
  int Interactive() override;  // standard input and output are both terminals

 protected:
  char szTemp[1094] = {};
};

class UnxCharModeInput : public CharModeInput {
 public:
  int GetLine(const char* prompt, char* buf, unsigned size) override;
};

extern Input* InputClass;
