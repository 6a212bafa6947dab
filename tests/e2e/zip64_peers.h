// Commands by which other archivers write the ZIP64 form of a small tree:
// each runs in a folder holding a.txt and sub/b.bin and makes ../in.zip.
#pragma once

namespace e2e {

struct Zip64Peer {
  const char* label;
  const char* tool;     // skipped where this program is missing
  const char* command;  // run in src/, makes ../in.zip
};

inline constexpr Zip64Peer kZip64Peers[] = {
    {"zip -fz", "zip", "zip -q -r -fz ../in.zip ."},
    {"zip writing to a pipe", "zip", "zip -q -r - . | cat > ../in.zip"},
    {"python force_zip64", "python3",
     "python3 -c \"import zipfile\n"
     "with zipfile.ZipFile('../in.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
     "  for n in ('a.txt', 'sub/b.bin'):\n"
     "    with z.open(n, 'w', force_zip64=True) as f: f.write(open(n, 'rb').read())\""},
    {"bsdtar zip64", "bsdtar", "bsdtar --format zip --options zip:zip64 -cf ../in.zip a.txt sub"},
};

}  // namespace e2e
