// The checks every output path passes before anything is created: names that
// climb out, links below the output directory, hard-link targets.
#include "extract/safepath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/tempdir.h"
#include "system/sysfile.h"

namespace {

// A name is refused if it starts with '/' or has a component that is exactly "..", even after an
// empty one as in "a//../b". Dots inside a longer component, as in "..a" or "...", are plain
// names, and the empty name passes this check.
TEST(SafeRelativeName, RefusesAbsoluteNamesAndEveryDotDotComponent) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"a.txt", true},        {"dir/a.txt", true}, {"dir/", true},   {"./a", true},
      {"..a/b..", true},      {"a/...", true},     {"a..b/c", true}, {"", true},
      {"/etc/passwd", false}, {"/", false},        {"..", false},    {"../x", false},
      {"a/../../x", false},   {"a/..", false},     {"a/../", false}, {"a//../b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeRelativeName(c.name), c.ok) << '"' << c.name << '"';
}

// Only "." components and slashes name the output directory itself. ".." still names something
// here, since climbing out is SafeRelativeName's check.
TEST(SafeNamesSomething, NamesMadeOnlyOfDotsAndSlashesNameNothing) {
  for (const char* name : {"./", ".//", "././", ".", "", "/", "//./"})
    EXPECT_FALSE(SafeNamesSomething(name)) << '"' << name << '"';
  for (const char* name : {"a", "./a", "a/", "././a/.", "..", ".a", "a./"})
    EXPECT_TRUE(SafeNamesSomething(name)) << '"' << name << '"';
}

// The result is the length up to just after the last '/' within the first n bytes, or 0 if there
// is none. For example, "/x/y/z" with 6 gives 5 ("/x/y/"), and n past the end is cut to the name's
// length.
TEST(SafeTrustedPrefix, CutsBackToAComponentBoundary) {
  EXPECT_EQ(SafeTrustedPrefix("out/a/b", 4), 4u);
  EXPECT_EQ(SafeTrustedPrefix("out:a/b", 4), 0u);  // an output directory not ending in '/'
  EXPECT_EQ(SafeTrustedPrefix("a/b", 0), 0u);
  EXPECT_EQ(SafeTrustedPrefix("/x/y/z", 6), 5u);
  EXPECT_EQ(SafeTrustedPrefix("ab", 10), 0u);
}

// Under out/ there are two directory links to elsewhere/, one at the top and one inside real/.
// out/filelink is a relative link to a file outside.
class SafeDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Mkdir("out/real/sub");
    dir.Mkdir("elsewhere");
    dir.Write("elsewhere/secret", "secret");
    ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), dir.Path("out/lnk").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), dir.Path("out/real/lnk").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere/secret", dir.Path("out/filelink").c_str()), 0);
    base = dir.Path("out") + "/";
  }
  std::string P(const std::string& rel) const { return base + rel; }
  size_t B() const { return base.size(); }

  zt::TempDir dir;
  std::string base;
};

// checkLast says whether the final component must not be a link either. With a trailing slash, the
// directory's own name is that final component.
TEST_F(SafeDisk, ComponentsBelowTheBaseMustNotBeLinks) {
  struct Case {
    std::string rel;
    bool checkLast;
    int result;
  } cases[] = {
      {"new.txt", false, SAFE_OK},
      {"real/sub/new.txt", false, SAFE_OK},
      {"real/missing/deeper/x", false, SAFE_OK},  // nothing below a missing one can be a link
      {"lnk/x", false, SAFE_CANT_CREATE},
      {"real/lnk/x", false, SAFE_CANT_CREATE},
      {"real/./lnk/x", false, SAFE_CANT_CREATE},
      {"lnk", false, SAFE_OK},  // a file entry replaces the link
      {"lnk", true, SAFE_CANT_CREATE},
      {"lnk/", true, SAFE_CANT_CREATE},  // a directory entry
      {"real/sub/", true, SAFE_OK},
      {"filelink", false, SAFE_OK},
      {"filelink", true, SAFE_CANT_CREATE},
  };
  // Only bytes past B(), the length of out/, are checked, so out/ itself may be anything.
  for (const Case& c : cases)
    EXPECT_EQ(SafeCheckComponents(P(c.rel).c_str(), B(), c.checkLast), c.result) << c.rel << " " << c.checkLast;
}

TEST_F(SafeDisk, TheUsersOwnPrefixIsNotChecked) {
  // The output directory itself may be reached through a link of the user's.
  std::string viaLink = P("lnk") + "/";
  EXPECT_EQ(SafeCheckComponents((viaLink + "file").c_str(), viaLink.size(), false), SAFE_OK);
  // With no trusted prefix, the user's link lnk is checked like any other component and refused.
  EXPECT_EQ(SafeCheckComponents((viaLink + "file").c_str(), 0, false), SAFE_CANT_CREATE);
}

// out is filled with the base joined to the target, which is the path the link will point at.
TEST_F(SafeDisk, HardLinkTargetsResolveInsideTheOutputDirectory) {
  dir.Write("out/real/sub/f", "f");
  char out[_MAX_PATH];
  EXPECT_EQ(SafeLinkTarget(base.c_str(), "real/sub/f", false, out), SAFE_OK);
  EXPECT_EQ(std::string(out), P("real/sub/f"));
  // Backslashes in the target are turned into slashes before it is checked.
  EXPECT_EQ(SafeLinkTarget(base.c_str(), "real\\sub\\f", false, out), SAFE_OK);
  EXPECT_EQ(std::string(out), P("real/sub/f"));
  // The third argument drops the target's directories, matching entries extracted without their
  // folders.
  EXPECT_EQ(SafeLinkTarget(base.c_str(), "real/sub/f", true, out), SAFE_OK);
  EXPECT_EQ(std::string(out), P("f"));  // named as its entry was, without directories
  EXPECT_EQ(SafeLinkTarget("", "x", false, out), SAFE_OK);
  EXPECT_EQ(std::string(out), "x");

  // A target is illegal if it is absolute, climbs out, is empty, passes through a link or is a
  // link itself.
  for (const char* bad : {"/etc/passwd", "../elsewhere/secret", "real/../../elsewhere/secret", "..\\x", "",
                          "lnk/secret", "filelink", "real/lnk/secret", "a/.."})
    EXPECT_EQ(SafeLinkTarget(base.c_str(), bad, false, out), SAFE_ILLEGAL) << bad;
  // A target that is too long for the buffer gives SAFE_CANT_CREATE, not SAFE_ILLEGAL.
  EXPECT_EQ(SafeLinkTarget(base.c_str(), std::string(1100, 'a').c_str(), false, out), SAFE_CANT_CREATE);
}

}  // namespace
