// The program's front door: version, help and the errors of a bad command line,
// each as a user sees them (stdout, stderr, exit status), without a terminal.
#include "e2e_util.h"
#include "support/banner.h"

namespace {

using e2e::Contains;
using e2e::Describe;
using e2e::kVusfx;

const std::vector<std::string> kHelpLines = {
    "Extracts files from a zipfile to their original name, size, date & attributes",
    "",
    "Usage: VUSFX [options] [files...]",
    "",
    "Options are:",
    "After       -extract files that are older than a specified date",
    "Before      -extract files that are newer than or eqaul to a",
    "             specified date",
    "Directories -recreate directory path names while extracting includes",
    "             sub-directories",
    "Exclude     -exclude files from being extracted",
    "Extract     -extract files from the self-extracting file(default)",
    "Help        -displays this help screen",
    "Id          -preserve original file uid/gid. Must be root/file owner",
    "Include     -include files to extract",
    "More        -pause after one screenful of output and prompt to continue",
    "NoExtended  -suppress the extraction of stored permission attributes",
    "Overwrite   -determine whether or not to overwrite files on your hard",
    "             drive with the files being extracted",
    "Password    -include a password with extracting",
    "Permission  -restores and/or sets the mode of a file on extraction",
    "Silent      -suppress all screen display output while extacting",
    "             files.  Only output to standard out is suppressed,",
    "             while output to standard error is not suppressed",
    "Sort        -sort files when extracting",
    "Test        -test the integrity of files within the self-extracting file",
    "Times       -restore files to last access/modify times",
    "Translate   -translate the end of line sequence for give operating system",
    "Version     -determine the version of VUZIP that created the",
    "             self-extracting file",
    "Warning     -pause after every warning, and prompt to continue or not",
    "",
    // The three lines that are this program's own: where to read on.
    "                       vusfx: see man vusfx; VUSFX_NO_RUN=1 extracts only,",
    "                       VUSFX_ACCEPT=1 accepts an installer's licence,",
    "                       mkvusfx --info FILE shows what a file will do",
};

std::string HelpBlock() {
  std::string s;
  for (const auto& l : kHelpLines) s += l + "\n";
  return s;
}

zt::RunResult RunPlain(const std::vector<std::string>& args, const std::string& cwd = "/tmp") {
  std::vector<std::string> argv{kVusfx};
  argv.insert(argv.end(), args.begin(), args.end());
  return zt::Run(kVusfx, argv, cwd);
}

TEST(Foundation, VersionEndsWithStatus25WithoutOpeningAnArchive) {
  zt::TempDir t;
  // argv[0] names no file at all: the archive must not be looked for.
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"vusfx-nowhere", "-version"},
                                               std::vector<std::string>{"vusfx-nowhere", "-VER=minor"}}) {
    auto r = zt::Run(kVusfx, argv, t.path());
    EXPECT_EQ(r.status, 25) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "Version 2.51\n")) << Describe(r);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(t.Listing(), "");
}

TEST(Foundation, HelpIsPrintedWholeAndEndsWithoutATerminal) {
  // Help is always paged; with /dev/null on stdin and no terminal the run
  // must still end, with the whole text on stdout.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-help"}, {"-silent", "-h"}, {"-more=3", "-HELP"}}) {
    auto r = RunPlain(args);
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, HelpBlock())) << Describe(r);
    // The banner comes before the help, unless silenced before the help was asked for.
    const std::string banner = zt::Banner();
    if (args[0] != "-silent") {
      EXPECT_EQ(r.out.compare(0, banner.size(), banner), 0) << Describe(r);
    } else {
      EXPECT_EQ(r.out.find(banner), std::string::npos) << Describe(r);
    }
    EXPECT_EQ(r.err, "");
  }
}

struct OptionErrorCase {
  std::vector<std::string> args;
  int status;
  std::string message;  // the line on stderr after the two line feeds
};

TEST(Foundation, CommandLineErrorsPrintTheirMessageAndStatus) {
  const std::vector<OptionErrorCase> cases = {
      {{"-x"}, 4, "VUZIP: (E4) Unknown or illegal option - x\n"},
      {{"-extractx"}, 4, "VUZIP: (E4) Unknown or illegal option - extractx\n"},
      {{"-"}, 4, "VUZIP: (E4) Unknown or illegal option - \n"},
      {{"--x"}, 4, "VUZIP: (E4) Unknown or illegal option - -x\n"},
      {{"-e"}, 2, "VUZIP: (E2) Ambiguous option or command specified - e\n"},
      {{"-t"}, 2, "VUZIP: (E2) Ambiguous option or command specified - t\n"},
      {{"-sort=n"}, 3, "VUZIP: (E3) Ambiguous sub-option specified - n\n"},
      {{"-directories=x"}, 5, "VUZIP: (E5) Unknown or illegal sub-option - directories=x\n"},
      {{"-overwrite=sometimes"}, 5, "VUZIP: (E5) Unknown or illegal sub-option - overwrite=sometimes\n"},
      {{"-\xe9t\xe9"}, 4, "VUZIP: (E4) Unknown or illegal option - Unprintable option\n"},
      // The Unix mask options upper-case their own text before they read it,
      // so the refused text is reported upper-cased; other options keep it.
      {{"-links=bad"}, 4, "VUZIP: (E4) Unknown or illegal option - LINKS=BAD\n"},
      {{"-times=access,Bad"}, 4, "VUZIP: (E4) Unknown or illegal option - TIMES=ACCESS,BAD\n"},
      {{"-id=userid,x"}, 4, "VUZIP: (E4) Unknown or illegal option - ID=USERID,X\n"},
      {{"-links=+slink"}, 4, "VUZIP: (E4) Unknown or illegal option - LINKS=+SLINK\n"},
      {{"-filetype=bad"}, 4, "VUZIP: (E4) Unknown or illegal option - filetype=bad\n"},
      {{"@/nonexistent/list"}, 18, "VUZIP: (E18) Can't open list file: /nonexistent/list\n"},
  };
  for (const auto& c : cases) {
    auto r = RunPlain(c.args);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(r.status, c.status) << Describe(r);
    EXPECT_EQ(r.err, "\n\n" + c.message) << Describe(r);
    if (c.status != 18) {
      // The banner reaches stdout before the message, and it names the version.
      EXPECT_TRUE(Contains(r.out, "2.51")) << Describe(r);
    }
  }
}

TEST(Foundation, MissingArchiveIsError12) {
  zt::TempDir t;
  // A name that matches no file, absolute and relative to the working directory.
  for (const std::string& name : {t / "gone.zip", std::string("gone.zip")}) {
    auto r = zt::Run(kVusfx, {name}, t.path());
    EXPECT_EQ(r.status, 12) << Describe(r);
    EXPECT_EQ(r.err, "\n\nVUZIP: (E12) Can't find .ZIP file: " + name + "\n") << Describe(r);
  }
  EXPECT_EQ(t.Listing(), "");
}

TEST(Foundation, MaskOptionFromAListFileIsReportedUpperCased) {
  zt::TempDir t;
  std::string list = t.Write("opts.lst", "-id=groupid,nobody\n");
  auto r = RunPlain({"@" + list});
  EXPECT_EQ(r.status, 4) << Describe(r);
  EXPECT_EQ(r.err, "\n\nVUZIP: (E4) Unknown or illegal option - ID=GROUPID,NOBODY\n") << Describe(r);
}

TEST(Foundation, ListFileOptionErrorHasNoBanner) {
  zt::TempDir t;
  std::string list = t.Write("opts.lst", "-bogus\n");
  auto r = RunPlain({"@" + list});
  EXPECT_EQ(r.status, 4) << Describe(r);
  EXPECT_EQ(r.err, "\n\nVUZIP: (E4) Unknown or illegal option - bogus\n") << Describe(r);
  EXPECT_FALSE(Contains(r.out, "2.51")) << Describe(r);
}

}  // namespace
