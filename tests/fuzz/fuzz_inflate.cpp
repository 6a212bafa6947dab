// The fast deflate decoder against the step-by-step reference on arbitrary
// bytes. The first byte picks the method (bit 0 set: method 9) and the input
// buffer size (bits 1-2), so refills land inside codes as they do when an
// entry is read in small pieces; the rest is the compressed stream.
//
// Both decoders must return the same result and make the same Write calls
// with the same bytes. Each input is then decoded a second time by the fast
// decoder on the same buffers, as the extractor reuses them from entry to
// entry: what the first run left in the window must not show through.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract/inflate.h"
#include "extract/inflate_reference.h"

namespace {

// Output past this is not compared: a few kilobytes of input can ask for
// gigabytes, and the decoders agree or not long before.
constexpr size_t kBudget = 256u << 10;

struct OverBudget {};

class FuzzIO : public InflateIO {
 public:
  FuzzIO() : in_(61440), out_(InflateOutBufBytes(65536)), work_(10240) {
    InBuf = in_.data();
    OutBuf = out_.data();
    WorkBuf = work_.data();
  }
  // A fresh extractor: stale window contents it has not yet cleared.
  void Reset(const uint8_t* data, size_t size, uint32_t inSize) {
    static const std::vector<uint8_t> stale = [] {
      std::vector<uint8_t> v(InflateOutBufBytes(65536));
      for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 + 13);
      return v;
    }();
    std::memcpy(out_.data(), stale.data(), out_.size());
    OutBufDirty = OutBufSize;
    InBufSize = inSize;
    Again(data, size);
  }
  // The next entry on the same buffers.
  void Again(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    pos_ = 0;
    writes.clear();
    output.clear();
  }
  uint32_t Read(void* buf, uint32_t len) override {
    if (len > InBufSize) Fail("Read asked for more than the input buffer holds");
    size_t n = size_ - pos_ < len ? size_ - pos_ : len;
    if (n != 0) std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return static_cast<uint32_t>(n);
  }
  uint32_t Write(const void* buf, uint32_t len) override {
    if (len > OutBufSize) Fail("Write of more than the window");
    writes.push_back(len);
    output.append(static_cast<const char*>(buf), len);
    if (output.size() > kBudget) throw OverBudget{};
    return len;
  }
  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_inflate: %s\n", what);
    std::abort();
  }

  std::vector<uint32_t> writes;
  std::string output;

 private:
  std::vector<uint8_t> in_, out_, work_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, pos_ = 0;
};

struct Outcome {
  unsigned result = 0;
  bool overBudget = false;
  uint32_t dirty = 0;
  std::vector<uint32_t> writes;
  std::string output;
};

template <class Decoder>
Outcome Decode(FuzzIO& io, int normal) {
  Outcome o;
  try {
    Decoder d(&io);
    o.result = d.DoInflate(normal);
    o.dirty = io.OutBufDirty;
  } catch (const OverBudget&) {
    o.overBudget = true;
  }
  o.writes = io.writes;
  o.output = io.output;
  return o;
}

void Describe(const char* name, const Outcome& o) {
  std::fprintf(stderr, "  %s: result %u, %zu writes, %zu bytes, dirty %u%s\n", name, o.result, o.writes.size(),
               o.output.size(), o.dirty, o.overBudget ? " (over budget)" : "");
}

void Compare(const char* what, const Outcome& a, const Outcome& b, int normal, uint32_t inSize) {
  bool same = a.result == b.result && a.overBudget == b.overBudget && a.writes == b.writes && a.output == b.output &&
              a.dirty <= 65536 && b.dirty <= 65536;
  if (same) return;
  std::fprintf(stderr, "fuzz_inflate: %s differ (method %d, input buffer %u)\n", what, normal ? 8 : 9, inSize);
  Describe("first", a);
  Describe("second", b);
  size_t n = a.output.size() < b.output.size() ? a.output.size() : b.output.size();
  size_t at = 0;
  while (at < n && a.output[at] == b.output[at]) ++at;
  std::fprintf(stderr, "  output agrees for %zu bytes\n", at);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const int normal = (mode & 1) ? 0 : 1;
  uint32_t inSize;
  switch ((mode >> 1) & 3) {
    case 0:
      inSize = 61440;
      break;
    case 1:
      inSize = 64;
      break;
    case 2:
      inSize = 64 + (mode >> 3);
      break;
    default:
      inSize = 4096 + (mode >> 3);
      break;
  }
  const uint8_t* stream = data + 1;
  const size_t len = size - 1;

  static FuzzIO fastIO, refIO;
  fastIO.Reset(stream, len, inSize);
  refIO.Reset(stream, len, inSize);
  Outcome fast = Decode<Inflate>(fastIO, normal);
  Outcome ref = Decode<zt::ReferenceInflate>(refIO, normal);
  Compare("fast and reference decoders", fast, ref, normal, inSize);

  // An over-budget run stops mid-stream and leaves the buffers in no state
  // an entry would; the extractor never reuses them after that either.
  if (!fast.overBudget) {
    fastIO.Again(stream, len);
    Outcome again = Decode<Inflate>(fastIO, normal);
    Compare("a fresh and a reused window", fast, again, normal, inSize);
  }
  return 0;
}
