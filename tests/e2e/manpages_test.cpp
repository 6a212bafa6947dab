// The manual pages render without a single warning from groff, and the
// check itself notices a page that does not.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "support/ci.h"
#include "support/tempdir.h"

namespace {

// groff's diagnostics for `page` (empty when it renders cleanly).
zt::RunResult Groff(const std::string& page) { return zt::Sh("groff -man -ww -z " + zt::ShQuote(page) + " 2>&1"); }

TEST(ManPages, RenderWithoutWarnings) {
  if (!zt::HaveTool("groff")) {
    if (zt::ToolsRequired()) FAIL() << "groff is missing: install groff-base";
    GTEST_SKIP() << "groff is missing";
  }
  zt::TempDir t;
  struct Case {
    std::string page;
    bool clean;
  };
  const Case cases[] = {
      {std::string(VUSFX_SOURCE_DIR) + "/docs/vusfx.1", true},
      {std::string(VUSFX_SOURCE_DIR) + "/docs/mkvusfx.1", true},
      // An unknown request and an unbalanced font change: the check must see them.
      {t.Write("broken.1", ".TH BROKEN 1\n.SH NAME\nbroken\n.XY nothing\n\\fBbold\n.ft Q\n"), false},
  };
  for (const Case& c : cases) {
    auto r = Groff(c.page);
    if (c.clean) {
      EXPECT_EQ(r.status, 0) << c.page << "\n" << r.out;
      EXPECT_EQ(r.out, "") << c.page;
    } else {
      EXPECT_NE(r.out, "") << c.page;
    }
  }
}

// The page gives every option word with its shortest form: the program takes
// that form, and one letter less is ambiguous.
TEST(ManPages, EveryOptionWordWithItsShortestForm) {
  const std::string page = zt::ReadFile(std::string(VUSFX_SOURCE_DIR) + "/docs/vusfx.1");
  struct Case {
    std::string shortest, word;
  };
  const Case cases[] = {
      {"a", "after"},     {"b", "before"},      {"c", "console"},  {"d", "directories"}, {"exc", "exclude"},
      {"ext", "extract"}, {"f", "filetype"},    {"h", "help"},     {"in", "include"},    {"li", "links"},
      {"loc", "locale"},  {"low", "lowercase"}, {"mo", "more"},    {"no", "noextended"}, {"o", "overwrite"},
      {"pa", "password"}, {"pe", "permission"}, {"si", "silent"},  {"so", "sort"},       {"te", "test"},
      {"ti", "times"},    {"tr", "translate"},  {"ve", "version"}, {"w", "warning"},
  };
  zt::TempDir t;
  for (const Case& c : cases) {
    EXPECT_TRUE(e2e::Contains(page, ".BR \\-" + c.shortest + " \", \" \\-" + c.word)) << c.word;
    auto r = zt::Run(e2e::kVusfx, {e2e::kVusfx, "-" + c.shortest}, t.path());
    EXPECT_NE(r.status, 2) << c.shortest << "\n" << e2e::Describe(r);
    EXPECT_NE(r.status, 4) << c.shortest << "\n" << e2e::Describe(r);
    if (c.shortest.size() > 1) {
      r = zt::Run(e2e::kVusfx, {e2e::kVusfx, "-" + c.shortest.substr(0, c.shortest.size() - 1)}, t.path());
      EXPECT_EQ(r.status, 2) << c.shortest << " is not the shortest form\n" << e2e::Describe(r);
    }
  }
  // ID is its own shortest form: "i" is also INCLUDE.
  EXPECT_TRUE(e2e::Contains(page, ".BR \\-id ")) << "id";
}

}  // namespace

namespace {

// The lines of a page's blocks, from a line `open` to the next line that
// begins with `close`; empty lines left out, and with `roff` its requests.
std::vector<std::string> BlockLines(const std::string& page, const std::string& open, const std::string& close,
                                    bool roff) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == open) {
      inside = true;
    } else if (inside && line.rfind(close, 0) == 0) {
      inside = false;
    } else if (inside && !line.empty() && !(roff && line[0] == '.')) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The lines of the page's example blocks (.nf to .fi), as a reader types
// them: roff's escapes for '-', quotes and the zero-width guard undone.
std::vector<std::string> ExampleLines(const std::string& page) {
  std::vector<std::string> lines;
  for (const std::string& line : BlockLines(page, ".nf", ".fi", true)) {
    std::string typed;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line.compare(i, 2, "\\-") == 0) {
        typed += '-';
        ++i;
      } else if (line.compare(i, 2, "\\&") == 0) {
        ++i;
      } else if (line.compare(i, 4, "\\(aq") == 0) {
        typed += '\'';
        i += 3;
      } else {
        typed += line[i];
      }
    }
    lines.push_back(typed);
  }
  return lines;
}

// A folder holding what the examples name: app/ with a setup script,
// build/app, archive.zip, and the installer the vusfx page shows.
void MakeExampleFolder(const zt::TempDir& t) {
  t.Write("app/setup.sh", "#!/bin/sh\necho \"setup $*\"\n", 0755);
  t.Write("app/readme.txt", "read me\n");
  t.Write("app/bin/tool", "#!/bin/sh\n", 0755);
  t.Write("build/app/main.c", "int main(void) { return 0; }\n");
  t.Write("build/app/main.o", "object\n");
  zt::Archive a;
  a.entries.push_back(zt::FileEntry("readme.txt", "read me\n"));
  a.entries.push_back(zt::FileEntry("docs/notes.txt", "notes\n"));
  t.Write("archive.zip", zt::BuildZip(a));
  // The vusfx page shows an installer it does not make: this one.
  a.prefix = zt::ReadFile(e2e::kVusfx);
  t.Write("installer", zt::BuildZip(a), 0755);
}

// Every example of both pages runs as shown with the built programs first on
// PATH, and ends with status 0: the vusfx page's lines each on their own, the
// mkvusfx page's in order (each builds on the one before).
TEST(ManPages, ExamplesRunAsShown) {
  for (const char* tool : {"zip", "minisign"}) {
    if (!zt::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  const std::string bin = e2e::kVusfx.substr(0, e2e::kVusfx.rfind('/'));
  for (const char* name : {"vusfx.1", "mkvusfx.1"}) {
    SCOPED_TRACE(name);
    const bool inOrder = std::string(name) == "mkvusfx.1";
    const std::vector<std::string> lines = ExampleLines(zt::ReadFile(std::string(VUSFX_SOURCE_DIR) + "/docs/" + name));
    ASSERT_GE(lines.size(), 3u);
    auto folder = std::make_unique<zt::TempDir>();
    MakeExampleFolder(*folder);
    for (const std::string& line : lines) {
      if (!inOrder) {
        folder = std::make_unique<zt::TempDir>();
        MakeExampleFolder(*folder);
      }
      auto r = zt::Run("/bin/bash", {"bash", "-c", line}, folder->path(), 60000, "",
                       {"PATH=" + bin + ":/usr/bin:/bin", "MKVUSFX_PASSWORD"});
      EXPECT_EQ(r.status, 0) << line << "\n" << e2e::Describe(r);
    }
  }

  // The option examples in running text (\fB\-after=...\fP) are taken too.
  const std::string page = zt::ReadFile(std::string(VUSFX_SOURCE_DIR) + "/docs/vusfx.1");
  zt::TempDir t;
  MakeExampleFolder(t);
  int examples = 0;
  for (size_t at = page.find("\\fB\\-"); at != std::string::npos; at = page.find("\\fB\\-", at + 1)) {
    const size_t end = page.find("\\fP", at);
    const std::string word = "-" + page.substr(at + 5, end - at - 5);
    if (word.find('=') == std::string::npos || word.find('\\') != std::string::npos) continue;
    ++examples;
    auto r = zt::Run(e2e::kVusfx, {"archive.zip", "-test", word}, t.path());
    EXPECT_TRUE(r.status == 0 || r.status == 9) << word << "\n" << e2e::Describe(r);
  }
  EXPECT_GE(examples, 2);
}

}  // namespace

namespace {

// The lines of the ```sh blocks of a Markdown page.
std::vector<std::string> MarkdownShellLines(const std::string& page) { return BlockLines(page, "```sh", "```", false); }

// docs/installer.md's examples run as written, in order, in one folder with
// an app.zip and a myapp/ folder whose setup scripts only say what they got.
TEST(ManPages, InstallerGuideExamplesRunAsWritten) {
  if (!zt::HaveTool("zip")) GTEST_SKIP() << "zip is missing";
  const std::vector<std::string> lines =
      MarkdownShellLines(zt::ReadFile(std::string(VUSFX_SOURCE_DIR) + "/docs/installer.md"));
  ASSERT_GE(lines.size(), 8u);
  zt::TempDir t;
  const char setup[] = "#!/bin/sh\necho \"setup ran with: $*\"\n";
  t.Write("app/setup.sh", setup, 0755);
  t.Write("app/readme.txt", "app\n");
  ASSERT_EQ(zt::Sh("cd app && zip -q -r -y ../app.zip .", t.path()).status, 0);
  zt::RemoveTree(t / "app");
  t.Write("myapp/setup.sh", std::string(setup) + "test -x bin/myapp\n", 0755);
  t.Write("myapp/bin/myapp", "#!/bin/sh\n", 0755);
  t.Write("myapp/share/doc/README", "docs\n");
  t.Mkdir("tmp");
  const std::string bin = e2e::kVusfx.substr(0, e2e::kVusfx.rfind('/'));
  for (const std::string& line : lines) {
    auto r = zt::Run("/bin/bash", {"bash", "-c", line}, t.path(), 60000, "",
                     {"PATH=" + bin + ":/usr/bin:/bin", "TMPDIR=" + t / "tmp"});
    EXPECT_EQ(r.status, 0) << line << "\n" << e2e::Describe(r);
  }
  EXPECT_EQ(t.Listing("tmp"), "");
}

}  // namespace
