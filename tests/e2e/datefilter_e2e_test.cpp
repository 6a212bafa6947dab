// The date filters through the real program: the lines that name the dates
// before the heading of every archive, and which entries they let through
// (an entry dated on the given day at midnight counts as on or after it).
#include "e2e_util.h"
#include "support/banner.h"

namespace {

using e2e::Describe;
using e2e::RunOn;

// The banner's line; the date lines follow it at once, then the heading
// after an empty line.
const std::string kBanner = zt::Banner();

zt::Archive Dated() {
  auto dated = [](const std::string& name, uint32_t when) {
    zt::Entry e = zt::FileEntry(name, name + "\n");
    e.dosTimeDate = when;
    return e;
  };
  zt::Archive a;
  a.entries.push_back(dated("old.txt", zt::DosTime(2019, 12, 31, 23, 59, 58)));
  a.entries.push_back(dated("midnight.txt", zt::DosTime(2020, 1, 1)));  // exactly the after date
  a.entries.push_back(dated("mid.txt", zt::DosTime(2020, 6, 15, 12, 30)));
  a.entries.push_back(dated("edge.txt", zt::DosTime(2020, 12, 31)));  // exactly the before date
  a.entries.push_back(dated("late.txt", zt::DosTime(2020, 12, 31, 0, 0, 2)));
  return a;
}

struct FilterCase {
  std::vector<std::string> options;
  std::string lines;    // printed before the heading
  std::string entries;  // the progress lines of the entries let through
};

TEST(DateFilter, LinesNameTheDatesAndTheEntriesFollowThem) {
  const std::vector<FilterCase> cases = {
      {{"-after=010120"},
       "\x04 Files after date: 01/01/2020\n",
       "   Extracting: midnight.txt  \n   Extracting: mid.txt  \n   Extracting: edge.txt  \n"
       "   Extracting: late.txt  \n"},
      {{"-before=12312020"},
       "\x04 Files before date: 12/31/2020\n",
       "   Extracting: old.txt  \n   Extracting: midnight.txt  \n   Extracting: mid.txt  \n"
       "   Extracting: edge.txt  \n"},
      {{"-before=123120", "-after=01012020"},
       "\x04 Files after date: 01/01/2020\n\x04 Files before date: 12/31/2020\n",
       "   Extracting: midnight.txt  \n   Extracting: mid.txt  \n   Extracting: edge.txt  \n"},
  };
  zt::TempDir t;
  const std::string zip = t.Write("dated.zip", zt::BuildZip(Dated()));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string out = t.Mkdir("out" + std::to_string(n++));
    auto r = RunOn(zip, c.options, out);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner + c.lines + "\nExtracting files from: " + zip + "\n\n" + c.entries) << Describe(r);
  }
}

TEST(DateFilter, NothingInTheRangeIsError9) {
  zt::TempDir t;
  const std::string zip = t.Write("dated.zip", zt::BuildZip(Dated()));
  t.Mkdir("out");
  auto r = RunOn(zip, {"-after=01012021"}, t / "out");
  EXPECT_EQ(r.status, 9) << Describe(r);
  EXPECT_EQ(r.out, kBanner + "\x04 Files after date: 01/01/2021\n\nExtracting files from: " + zip + "\n\n");
  EXPECT_EQ(r.err, "\n\nVUZIP: (E9) No file(s) found\n");
  EXPECT_EQ(t.Listing(), "dated.zip\nout/\n");
}

}  // namespace
