// The password prompt of the real program on a pseudo-terminal: asked once,
// before the first encrypted entry; every key echoed as "*", Backspace erases
// one, Enter ends it; Esc ends the run quietly.
#include <termios.h>
#include <unistd.h>

#include "e2e_util.h"
#include "support/keywait.h"
#include "support/pty.h"

namespace {

const std::string kPrompt = "Password: ";
const std::string kSecret = "secret contents\n";

// Each test starts with the program already waiting at the prompt. SetUp builds plain.txt followed
// by two deflated entries that share the password "pw42", then starts the program on a
// pseudo-terminal. It waits for "Password: " and for the terminal to switch to single-key mode, so
// the keys a test types go to the program's own reader.
class PasswordPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::Archive a;
    a.entries.push_back(zt::FileEntry("plain.txt", "plain\n"));
    for (const char* name : {"first.txt", "second.txt"}) {
      a.entries.push_back(zt::FileEntry(name, std::string(name) + " " + kSecret, 8));
      a.entries.back().password = "pw42";
    }
    zip = t.Write("enc.zip", zt::BuildZip(a));
    t.Mkdir("out");
    // -password without a value: asked for at the first encrypted entry.
    ASSERT_TRUE(p.Start(e2e::kVusfx, {zip, "-password"}, t / "out"));
    ASSERT_TRUE(p.WaitFor(kPrompt)) << p.Output();
    ASSERT_TRUE(WaitForSingleKeys()) << p.Output();
  }

  // Polls the terminal attributes up to 500 times, 10 ms apart, which is about five seconds.
  // Returns true once both ECHO and ICANON are off, and false if that never happens.
  bool WaitForSingleKeys() {
    for (int i = 0; i < 500; ++i) {
      struct termios tio {};
      if (p.GetAttr(&tio) && !(tio.c_lflag & ECHO) && !(tio.c_lflag & ICANON)) return true;
      usleep(10000);
    }
    return false;
  }

  // Sends the keys one at a time, each once the program showed the last and
  // waits for the next.
  void Type(const std::string& keys) {
    for (char k : keys) {
      Key(std::string(1, k));
      // Backspace is answered with "\b \b" and every other key with "*". Waiting for that answer
      // keeps each key from arriving before the previous one was handled.
      ASSERT_TRUE(p.WaitFor(k == '\b' ? "\b \b" : "*")) << p.Output();
    }
  }
  void Key(const std::string& key) {
    // Sends the key only once the program is waiting for it, so the key cannot arrive too early.
    ASSERT_TRUE(zt::WaitForKeyRead(p.Pid())) << p.Output();
    p.Send(key);
  }

  zt::TempDir t;
  std::string zip;
  zt::PtySession p;
};

TEST_F(PasswordPrompt, RightPasswordExtractsEveryEncryptedEntry) {
  Type("pw42");
  Key("\r");
  EXPECT_EQ(p.Wait(), 0) << p.Text();
  const std::string text = p.Text();
  // The prompt must come after plain.txt and right before the first encrypted entry, and "pw42"
  // must be shown as four stars.
  EXPECT_NE(text.find("   Extracting: plain.txt  \n" + kPrompt + "****\n\n    Inflating: first.txt  \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n    Inflating: second.txt  \n"), std::string::npos) << text;
  // The first and last positions of the prompt match, so it appears only once.
  EXPECT_EQ(text.find(kPrompt), text.rfind(kPrompt)) << "asked once\n" << text;
  EXPECT_EQ(text.find("VUZIP: ("), std::string::npos) << text;
  EXPECT_EQ(t.Read("out/first.txt"), "first.txt " + kSecret);
  EXPECT_EQ(t.Read("out/second.txt"), "second.txt " + kSecret);
}

TEST_F(PasswordPrompt, ATypingMistakeIsErasedWithBackspace) {
  Type("px");
  Type("\b");
  Type("w42");
  Key("\r");
  EXPECT_EQ(p.Wait(), 0) << p.Text();
  // Worked example: "px" shows "**", Backspace erases one star with "\b \b", and "w42" adds "***".
  // The password sent is "pw42".
  EXPECT_NE(p.Text().find(kPrompt + "**\b \b***\n\n"), std::string::npos) << p.Text();
  EXPECT_EQ(t.Read("out/first.txt"), "first.txt " + kSecret);
  EXPECT_EQ(t.Read("out/second.txt"), "second.txt " + kSecret);
}

TEST_F(PasswordPrompt, AWrongPasswordIsKeptForTheRestOfTheRun) {
  Type("pw43");
  Key("\r");
  // Status 1 comes from the two W20 warnings, because the wrong password is used again for
  // second.txt.
  EXPECT_EQ(p.Wait(), 1) << p.Text();
  const std::string text = p.Text();
  EXPECT_NE(text.find("VUZIP: (W20) Warning! Incorrect password for file: first.txt\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VUZIP: (W20) Warning! Incorrect password for file: second.txt\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(kPrompt), text.rfind(kPrompt)) << "asked once\n" << text;
  EXPECT_EQ(t.Listing(), "enc.zip\nout/\nout/plain.txt\n");
}

TEST_F(PasswordPrompt, EscEndsTheRunQuietly) {
  Type("pw");
  Key("\x1b");
  EXPECT_EQ(p.Wait(), 0) << p.Text();
  EXPECT_EQ(p.Text().find("VUZIP: ("), std::string::npos) << p.Text();
  EXPECT_EQ(p.Text().find("first.txt"), std::string::npos) << p.Text();
  EXPECT_EQ(t.Listing(), "enc.zip\nout/\nout/plain.txt\n");
}

}  // namespace
