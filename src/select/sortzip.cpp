// Ordering the archive's entry pointers by the key of the SORT option.
#include "select/sortzip.h"

#include <cstdlib>
#include <utility>

#include "system/records.h"
#include "system/ziplib.h"

namespace {

int Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Case-blind comparison over the shorter length; then the shorter first.
int CompareText(const char* a, unsigned la, const char* b, unsigned lb) {
  unsigned n = la < lb ? la : lb;
  for (unsigned i = 0; i < n; ++i) {
    int d = Lower(static_cast<unsigned char>(a[i])) - Lower(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  return static_cast<int>(la) - static_cast<int>(lb);
}

int Unsigned3(uint64_t a, uint64_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

const central_fib* Entry(const void* p) { return *static_cast<const central_fib* const*>(p); }

int ByName(const void* x, const void* y) {
  const central_fib* a = Entry(x);
  const central_fib* b = Entry(y);
  return CompareText(a->Name(), a->name_length, b->Name(), b->name_length);
}

// The extension starts after the last '.' that comes after the last '/'.
// Returns its length, or -1 when the name has none.
int Extension(const central_fib* e, const char** ext) {
  const char* name = e->Name();
  for (unsigned i = e->name_length; i-- > 0;) {
    if (name[i] == '/') return -1;
    if (name[i] == '.') {
      *ext = name + i + 1;
      return static_cast<int>(e->name_length - i - 1);
    }
  }
  return -1;
}

int ByExtension(const void* x, const void* y) {
  const central_fib* a = Entry(x);
  const central_fib* b = Entry(y);
  const char* ea = nullptr;
  const char* eb = nullptr;
  int la = Extension(a, &ea);
  int lb = Extension(b, &eb);
  if (la < 0 && lb < 0) return ByName(x, y);
  if (la < 0) return -1;
  if (lb < 0) return 1;
  int d = CompareText(ea, static_cast<unsigned>(la), eb, static_cast<unsigned>(lb));
  if (d != 0) return d;
  return ByName(x, y);
}

int ByDate(const void* x, const void* y) { return Unsigned3(Entry(x)->time_date, Entry(y)->time_date); }

int BySize(const void* x, const void* y) { return Unsigned3(Entry(x)->uncompressed_size, Entry(y)->uncompressed_size); }

int ByRatio(const void* x, const void* y) {
  const central_fib* a = Entry(x);
  const central_fib* b = Entry(y);
  return static_cast<int>(GetRatio(a->compressed_size, a->uncompressed_size)) -
         static_cast<int>(GetRatio(b->compressed_size, b->uncompressed_size));
}

int ByCrc(const void* x, const void* y) { return Unsigned3(Entry(x)->crc, Entry(y)->crc); }

// The archive is always one volume, so the physical order is the order of
// the local headers.
int Natural(const void* x, const void* y) {
  return Unsigned3(Entry(x)->local_header_offset, Entry(y)->local_header_offset);
}

}  // namespace

void VuSortZip::DoSort(unsigned key, central_fib** array, unsigned n) {
  if (array == nullptr || n < 2) return;
  // Break up any order the directory already has, so that the sort does not
  // meet its worst case on presorted input.
  unsigned h = n / 2;
  unsigned j = 0;
  for (unsigned i = 0; i < h; ++i) {
    j = (j + 32749) % h;
    std::swap(array[j], array[h + i]);
  }
  int (*compare)(const void*, const void*);
  switch (key) {
    case 2:
    case 10:
      compare = ByName;
      break;
    case 3:
    case 11:
      compare = ByExtension;
      break;
    case 4:
    case 12:
      compare = ByDate;
      break;
    case 5:
    case 13:
      compare = BySize;
      break;
    case 6:
    case 14:
      compare = ByRatio;
      break;
    case 7:
    case 15:
      compare = ByCrc;
      break;
    default:
      compare = Natural;
      break;
  }
  std::qsort(array, n, sizeof(central_fib*), compare);
}
