// Small valid archives covering what the reader knows: stored, deflated and
// method-9 entries, encryption (password "pw"), data descriptors, comments,
// Unix extra blocks, directories and a symbolic link, a prefix in front of
// the archive, an empty archive. They seed the fuzzers (make_seeds writes them
// out) and the mutation test in the normal suite.
#pragma once

#include <string>
#include <vector>

#include "support/runner.h"
#include "support/zipwriter.h"

namespace fuzzseed {

struct Sample {
  std::string name;
  std::string bytes;
};

inline std::string SampleText() {
  std::string s;
  for (int i = 0; i < 12; ++i) s += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  return s;
}

inline std::string SampleBinary() {
  std::string s;
  uint32_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>(x >> 24));
  }
  return s;
}

// A stream both methods read alike: no match of length 258 (the length
// method 9 spells differently) and all distances within 32 KB.
inline std::string Method9Compatible(const std::string& data) { return zt::Deflate(data, 1); }

inline std::vector<Sample> SampleArchives() {
  using zt::Archive;
  using zt::Entry;
  std::vector<Sample> out;
  const std::string text = SampleText(), bin = SampleBinary();

  {
    Archive a;
    a.entries.push_back(zt::DirEntry("d"));
    a.entries.push_back(zt::FileEntry("d/s.txt", "stored text\n"));
    a.entries.push_back(zt::FileEntry("b.bin", bin.substr(0, 40), 0, 0600));
    a.entries.push_back(zt::FileEntry("empty", ""));
    out.push_back({"stored.zip", zt::BuildZip(a)});
  }
  {
    Archive a;
    a.entries.push_back(zt::FileEntry("t.txt", text, 8));
    a.entries.push_back(zt::FileEntry("b.bin", bin, 8));
    Entry m9 = zt::FileEntry("nine.txt", text.substr(0, 200), 9);
    m9.rawCompressed = Method9Compatible(m9.data);
    a.entries.push_back(m9);
    out.push_back({"deflated.zip", zt::BuildZip(a)});
  }
  {
    Archive a;
    Entry s = zt::FileEntry("secret.txt", "stored and encrypted\n");
    s.password = "pw";
    Entry d = zt::FileEntry("secret2.txt", text.substr(0, 300), 8);
    d.password = "pw";
    d.dataDescriptor = true;
    a.entries.push_back(s);
    a.entries.push_back(d);
    out.push_back({"encrypted.zip", zt::BuildZip(a)});
  }
  {
    Archive a;
    Entry e = zt::FileEntry("c.txt", "with comments\n", 8);
    e.comment = "an entry comment";
    a.entries.push_back(e);
    a.comment = "The archive comment.\r\nSecond line.";
    out.push_back({"comments.zip", zt::BuildZip(a)});
  }
  {
    Archive a;
    Entry u = zt::FileEntry("x/unix.txt", "times and ids\n", 0, 0755);
    u.localExtra = zt::UnixExtra(0x5855, 1600000000u, 1600000100u, 1000, 1000);
    u.centralExtra = zt::ExtraBlock(0x5855, zt::Le32(1600000000u) + zt::Le32(1600000100u));
    a.entries.push_back(zt::DirEntry("x", 0750));
    a.entries.push_back(u);
    a.entries.push_back(zt::SymlinkEntry("x/link", "unix.txt"));
    Entry dd = zt::FileEntry("x/dd.txt", text.substr(0, 100), 8);
    dd.dataDescriptor = true;
    dd.localExtra = zt::ExtraBlock(0xCAFE, "odd");
    a.entries.push_back(dd);
    out.push_back({"unix.zip", zt::BuildZip(a)});
  }
  {
    Archive a;
    a.prefix = "#!/bin/sh\necho a stub would be here\nexit 0\n";
    a.entries.push_back(zt::FileEntry("p.txt", "after a prefix\n", 8));
    out.push_back({"prefixed.zip", zt::BuildZip(a)});
    a.adjustOffsets = false;  // as `cat stub a.zip` leaves it
    out.push_back({"catted.zip", zt::BuildZip(a)});
  }
  out.push_back({"empty.zip", zt::BuildZip(Archive{})});
  return out;
}

// Names that try to leave the output directory, one or more levels up, from
// the start or after a real component, through "." and an absolute name, and
// through a symbolic link extracted first; each beside a harmless entry so a
// mutation can move one name onto another. They seed the archive targets.
inline std::vector<Sample> ClimbingArchives() {
  using zt::Archive;
  std::vector<Sample> out;
  {
    Archive a;
    for (const char* name : {"../x", "../../x", "a/../../b", "./../x", "/abs", "a/b/../../../c", "..", "./", "ok"})
      a.entries.push_back(zt::FileEntry(name, "climb\n"));
    out.push_back({"climbing.zip", zt::BuildZip(a)});
  }
  {
    Archive a;
    a.entries.push_back(zt::DirEntry("d"));
    a.entries.push_back(zt::FileEntry("d/../../../y", "deflated climb\n", 8));
    a.entries.push_back(zt::FileEntry("d/./../z", "", 0));
    out.push_back({"climbing-deflated.zip", zt::BuildZip(a)});
  }
  {
    Archive a;
    a.entries.push_back(zt::SymlinkEntry("up", "../.."));
    a.entries.push_back(zt::FileEntry("up/x", "through a link\n"));
    a.entries.push_back(zt::SymlinkEntry("abs", "/tmp"));
    a.entries.push_back(zt::FileEntry("abs/x", "through an absolute link\n"));
    out.push_back({"climbing-links.zip", zt::BuildZip(a)});
  }
  return out;
}

// Archives made by Info-ZIP zip (its own extra blocks, a comment, one
// encrypted with password "pw"), when the tool is there; none otherwise.
// The files get fixed times so the bytes are the same from run to run (the
// names are listed, not found by zip -r, whose reading of a folder would
// update the access time it then stores).
inline std::vector<Sample> InfoZipArchives() {
  std::vector<Sample> out;
  if (!zt::HaveTool("zip")) return out;
  zt::TempDir t;
  t.Write("in/a.txt", SampleText());
  t.Write("in/sub/b.bin", SampleBinary());
  t.Write("in/sub/c.txt", "small\n");
  auto r = zt::Sh(
      "touch -h -d @1600000000 a.txt sub sub/b.bin sub/c.txt . && "
      "zip -q ../plain.zip sub/ sub/b.bin sub/c.txt a.txt && echo 'comment from zip' | zip -q -z ../plain.zip && "
      "zip -q -r -P pw ../crypt.zip a.txt sub/c.txt",
      t.Path("in"));
  if (r.status != 0) return out;
  out.push_back({"infozip.zip", zt::ReadFile(t.Path("plain.zip"))});
  out.push_back({"infozip-crypt.zip", zt::ReadFile(t.Path("crypt.zip"))});
  return out;
}

}  // namespace fuzzseed
