// The manual pages render without a single warning from groff, and the
// check itself notices a page that does not.
#include <string>

#include "support/ci.h"
#include "e2e_util.h"
#include "support/tempdir.h"

namespace {

// groff's diagnostics for `page` (empty when it renders cleanly).
zt::RunResult Groff(const std::string& page) {
  return zt::Sh("groff -man -ww -z " + zt::ShQuote(page) + " 2>&1");
}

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
      {"a", "after"},    {"b", "before"},      {"c", "console"},      {"d", "directories"}, {"exc", "exclude"},
      {"ext", "extract"}, {"f", "filetype"},   {"h", "help"},         {"in", "include"},    {"li", "links"},
      {"loc", "locale"}, {"low", "lowercase"}, {"mo", "more"},        {"no", "noextended"}, {"o", "overwrite"},
      {"pa", "password"}, {"pe", "permission"}, {"si", "silent"},     {"so", "sort"},       {"te", "test"},
      {"ti", "times"},   {"tr", "translate"},  {"ve", "version"},     {"w", "warning"},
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
