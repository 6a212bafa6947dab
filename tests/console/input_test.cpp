// The prompt object reading real bytes from standard input (a pipe here).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "console/stored.h"
#include "console_fixture.h"

using ct::ConsoleTest;
using ct::Err;
using ct::Out;

namespace {

// Puts `bytes` on standard input for the life of the object; the input ends
// after them.
class StdinBytes {
 public:
  explicit StdinBytes(const std::string& bytes) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    EXPECT_EQ(write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(p[1]);
    saved_ = dup(0);
    dup2(p[0], 0);
    close(p[0]);
  }
  ~StdinBytes() {
    dup2(saved_, 0);
    close(saved_);
  }
  std::string Rest() {
    std::string r;
    char c;
    while (read(0, &c, 1) == 1) r += c;
    return r;
  }

 private:
  int saved_ = -1;
};

class InputTest : public ConsoleTest {
 protected:
  UnxCharModeInput in;
};

}  // namespace

TEST_F(InputTest, GetKeyReadsSingleBytes) {
  StdinBytes keys("a\x1b");
  Print("flushed first");
  EXPECT_EQ(in.GetKey(), 'a');
  EXPECT_EQ(Out(), "flushed first");
  EXPECT_EQ(in.GetKey(), KEY_ESC);
  EXPECT_EQ(in.GetKey(), KEY_EOF);
}

TEST_F(InputTest, ControlCAsDataIsError255) {
  StdinBytes keys("\x03");
  EXPECT_EQ(ExitStatusOf([&] { in.GetKey(); }), 255);
  EXPECT_EQ(Err(), "\n\n\nVUZIP: (E255) User pressed control-c or control-break\n");
}

const char kNoAnswer[] = "\n\nVUZIP: (E19) Aborted file extract\n";

TEST_F(InputTest, LineEditor) {
  // result -1: the run ends, with status 0 after Esc (the quiet abort) and
  // error 19 when the input ends before the line does.
  struct Case {
    std::string keys;
    unsigned size;
    int result;
    std::string text, echo, rest;
  } cases[] = {
      {"ab\bc\n", 100, 2, "ac", "New filename? ab\b \bc\n", ""},
      {"\b\bx\n", 100, 1, "x", "New filename? x\n", ""},                     // backspace at the start does nothing
      {"123456789\n", 10, 8, "12345678", "New filename? 12345678\n", "\n"},  // at most size - 2
      {"abc", 100, -1, "", "", ""},                                          // input ends: error 19
      {std::string("ab\0cd", 5), 100, 2, "ab", "New filename? ab\n", "cd"},  // a zero byte ends the line
      {"\n", 100, 0, "", "New filename? \n", ""},
      {"a\x1b", 100, -1, "", "", ""},
  };
  for (const auto& c : cases) {
    Out().clear();
    StdinBytes keys(c.keys);
    char buf[100];
    std::memset(buf, 'Z', sizeof buf);
    if (c.result < 0) {
      Err().clear();
      const bool esc = c.keys.back() == '\x1b';
      EXPECT_EQ(ExitStatusOf([&] { in.GetLine("New filename? ", buf, c.size); }), esc ? 0 : 19) << c.keys;
      EXPECT_EQ(Err(), esc ? "" : kNoAnswer) << c.keys;
      continue;
    }
    EXPECT_EQ(in.GetLine("New filename? ", buf, c.size), c.result) << c.keys;
    EXPECT_STREQ(buf, c.text.c_str()) << c.keys;
    EXPECT_EQ(Out(), c.echo) << c.keys;
    EXPECT_EQ(keys.Rest(), c.rest) << c.keys;
  }
}

TEST_F(InputTest, PlainLineReaderStripsLineEnds) {
  CharModeInput plain;
  {
    StdinBytes keys("name.txt\r\n");
    char buf[64];
    EXPECT_EQ(plain.GetLine("? ", buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "name.txt");
  }
  {
    StdinBytes keys("");
    char buf[64];
    EXPECT_EQ(ExitStatusOf([&] { plain.GetLine("? ", buf, sizeof buf); }), 19);
    EXPECT_EQ(Err(), kNoAnswer);
  }
}

TEST_F(InputTest, Password) {
  char prompt[32];
  Unscramble(STORED(PasswordPrompt), prompt);
  struct Case {
    std::string keys;
    unsigned maxLen;
    std::string text, echo;
  } cases[] = {
      {"secret\n", 100, "secret", std::string(prompt) + "******\n\n"},
      {"\bab\bc\n", 100, "ac", std::string(prompt) + "**\b \b*\n\n"},  // nothing erased at the start
      {"abcdefgh", 5, "abcd", std::string(prompt) + "****\n\n"},       // MaxLen - 1 kept
      {"a\rb\n", 100, "a\rb", std::string(prompt) + "***\n\n"},        // a carriage return is kept
  };
  for (const auto& c : cases) {
    Out().clear();
    StdinBytes keys(c.keys);
    char buf[100];
    in.GetPassword(buf, c.maxLen);
    EXPECT_EQ(std::string(buf), c.text) << c.keys;
    EXPECT_EQ(Out(), c.echo) << c.keys;
  }
  {
    StdinBytes keys("ab\x1b");  // Esc: the quiet abort
    char buf[100];
    EXPECT_EQ(ExitStatusOf([&] { in.GetPassword(buf, sizeof buf); }), 0);
    EXPECT_EQ(Err(), "");
  }
  {
    StdinBytes keys("ab");  // the input ends before the password does
    char buf[100];
    EXPECT_EQ(ExitStatusOf([&] { in.GetPassword(buf, sizeof buf); }), 19);
    EXPECT_EQ(Err(), kNoAnswer);
  }
}

TEST(InputDeath, PasswordLengthIsChecked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UnxCharModeInput in;
  static char buf[2000];
  EXPECT_DEATH(in.GetPassword(buf, 1095), "input.cpp:[0-9]+: failed assertion `MaxLen <= sizeof\\(szTemp\\)'");
}

TEST_F(InputTest, OverwriteQuestionForAFile) {
  StdinBytes keys("xq r");
  EXPECT_EQ(in.AskOverwriteQuestion("/tmp/out/a.txt"), 'r');
  EXPECT_EQ(Err(),
            "VUZIP: (W7) Warning! file: /tmp/out/a.txt already exists.\n\rOverwrite "
            "(<Y>es/<N>o/<A>ll/ne<V>er/<R>ename/<Esc>)? ");
  EXPECT_EQ(ExitCode, 1);  // the question is a warning
  for (char k : std::string("YyNnAaVvRr\x1b")) {
    StdinBytes one(std::string(1, k));
    EXPECT_EQ(in.AskOverwriteQuestion("f"), static_cast<unsigned char>(k));
  }
}

TEST_F(InputTest, OverwriteQuestionForADirectory) {
  StdinBytes keys("rR y");
  EXPECT_EQ(in.AskOverwriteDirectory("d"), 'y');
  EXPECT_EQ(Err(),
            "VUZIP: (W26) Warning! directory: d already exists. \n\rOverwrite "
            "(<Y>es/<N>o/<A>ll/ne<V>er/<Esc>)? ");
}

TEST_F(InputTest, OverwriteQuestionsNeverPause) {
  Option.PauseOnWarning = 1;
  StdinBytes keys("y");
  EXPECT_EQ(in.AskOverwriteQuestion("f"), 'y');
  EXPECT_EQ(Out(), "");
}

// Nobody is left to answer: the question ends as Esc ends it, and the caller
// stops the extraction; the run itself is not ended here.
TEST_F(InputTest, OverwriteQuestionsAnswerEscAtEndOfInput) {
  {
    StdinBytes keys("xq");
    EXPECT_EQ(in.AskOverwriteQuestion("f"), KEY_ESC);
  }
  {
    StdinBytes keys("r");
    EXPECT_EQ(in.AskOverwriteDirectory("d"), KEY_ESC);
  }
  EXPECT_EQ(ExitCode, 1);  // both questions were warnings
}

// Answers written in advance into a pipe are a script: each one answers the
// question it reaches, none is discarded.
TEST_F(InputTest, PipedAnswersAreUsedInOrder) {
  StdinBytes keys("yxyn");
  EXPECT_EQ(in.AskOverwriteQuestion("f1"), 'y');
  EXPECT_EQ(in.AskOverwriteDirectory("d"), 'y');  // x is no answer there
  EXPECT_EQ(in.AskOverwriteQuestion("f2"), 'n');
  EXPECT_EQ(keys.Rest(), "");
}

TEST_F(InputTest, SilentQuestionEndsTheErrorLine) {
  Option.Silent = 1;
  StdinBytes keys("n");
  EXPECT_EQ(in.AskOverwriteQuestion("f"), 'n');
  EXPECT_EQ(Err().back(), '\n');
}

TEST_F(InputTest, VolumePrompts) {
  {
    StdinBytes keys("k");
    EXPECT_EQ(in.InsertLastDiskPrompt(), 'k');
    EXPECT_EQ(Out(), "\nInsert the LAST disk of the spanned archive, then press a key \n");
  }
  {
    Out().clear();
    StdinBytes keys("\x1b");
    EXPECT_EQ(in.InsertSpecificDisk(3), KEY_ESC);
    EXPECT_EQ(Out(), "\nInsert disk 3 of the spanned archive, then press a key \n");
  }
  {
    StdinBytes keys("");  // the input ends: refused, as with Esc
    EXPECT_EQ(in.InsertLastDiskPrompt(), KEY_ESC);
    EXPECT_EQ(in.InsertSpecificDisk(2), KEY_ESC);
  }
}

TEST(InputDefaults, BaseInterfaceAnswersNothing) {
  Input base;
  char buf[4] = "abc";
  EXPECT_EQ(base.GetKey(), 0);
  EXPECT_EQ(base.AskOverwriteQuestion("x"), 0);
  EXPECT_EQ(base.GetLine("p", buf, 4), 0);
  base.GetPassword(buf, 4);
  EXPECT_STREQ(buf, "abc");
  WsfxOpts o;
  EXPECT_EQ(base.GetWSFXOpts(o, 0), 0);
}
