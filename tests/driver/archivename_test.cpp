// Telling a program with nothing behind it from a file that holds an archive.
#include "driver/archivename.h"

#include <gtest/gtest.h>

#include <string>

#include "support/tempdir.h"
#include "support/zipwriter.h"

namespace {

// A one-entry archive that the cases below vary by adding a long comment or by putting the program
// in front of it.
zt::Archive OneFile() {
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("a.txt", "alpha\n"));
  return a;
}

// Only the program's own bytes count as bare: the same bytes with "junk" after them, or used as
// the prefix of a real archive, do not.
TEST(ArchiveName, BareProgramsAndArchives) {
  zt::TempDir t;
  const std::string program = zt::ReadFile(VUSFX_BIN);
  zt::Archive commented = OneFile();
  commented.comment = std::string(300, 'c');
  zt::Archive sfx = OneFile();
  sfx.prefix = program;
  struct Case {
    std::string name, bytes;
    bool bare;
  };
  const Case cases[] = {
      {"program", program, true},
      {"archive.zip", zt::BuildZip(OneFile()), false},
      {"commented.zip", zt::BuildZip(commented), false},
      {"installer", zt::BuildZip(sfx), false},
      {"program-and-junk", program + "junk", false},
      {"text.txt", "no archive here, just text that runs on for a while\n", false},
      {"tiny", "PK", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    // Every file gets mode 0755, so being executable does not by itself separate a bare program
    // from the other cases.
    const std::string path = t.Write(c.name, c.bytes, 0755);
    EXPECT_EQ(IsBareProgram(path.c_str()), c.bare) << c.name;
  }
  // A directory with an archive-like name and a path that does not exist both give false.
  t.Mkdir("dir.zip");
  EXPECT_FALSE(IsBareProgram(t.Path("dir.zip").c_str()));
  EXPECT_FALSE(IsBareProgram(t.Path("missing").c_str()));
}

}  // namespace
