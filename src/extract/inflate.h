// Decoder for deflate (method 8) and the 64 KB-window variant (method 9).
#pragma once
#include <cstddef>
#include <cstdint>

// What the decoder borrows from its extractor: three buffers, a source of
// compressed bytes and a sink for decoded windows.
//
// Read must deliver the whole request until the data runs out (a short count
// only at the end, then 0); the decoder's handling of damaged input depends on
// the rhythm of those reads.
// How many bytes OutBuf must hold for a window of outBufSize: the decoder
// keeps one window of history in front of the output, decodes
// kInflateWindows windows ahead before moving the last one back to the
// front, and lets a match copy run kInflateSlack bytes past the end.
constexpr uint32_t kInflateWindows = 2;
constexpr uint32_t kInflateSlack = 512;
constexpr size_t InflateOutBufBytes(uint32_t outBufSize) {
  return size_t(outBufSize) * (1 + kInflateWindows) + kInflateSlack;
}

class InflateIO {
 public:
  virtual ~InflateIO() = default;
  virtual uint32_t Read(void* buf, uint32_t len) = 0;         // 0: input exhausted
  virtual uint32_t Write(const void* buf, uint32_t len) = 0;  // decoded bytes, in windows
  uint8_t* InBuf = nullptr;
  uint8_t* OutBuf = nullptr;  // InflateOutBufBytes(OutBufSize) bytes
  uint8_t* WorkBuf = nullptr;
  uint32_t InBufSize = 61440;
  uint32_t OutBufSize = 65536;
  uint32_t WorkBufSize = 10240;
  // Bytes at the start of OutBuf (at most OutBufSize) the previous entry may
  // have left non-zero; the decoder clears them so a back reference before an
  // entry's first byte reads zeros.
  uint32_t OutBufDirty = 65536;
};

// The size of work buffer the decoder insists on, kept because the design
// calls for it: this decoder's own tables are the members LitDyn and DistDyn
// below (and the fixed ones, built once), so WorkBuf itself is only the
// extractor's, for line-end translation.
constexpr uint32_t MIN_FIXED_BUFFER = 3744;
constexpr uint32_t MAXDICSIZE = 65536;

class Inflate {
 public:
  explicit Inflate(InflateIO* ExtClass);
  // 0 success, else warning 10 (bad table), 11 (bad block type) or 12
  // (unexpected end of compressed data).
  unsigned DoInflate(int NormalDeflate);

  // Decoding tables: a first level of 2^kLitBits (2^kDistBits) entries
  // indexed by the next bits of the input, then one second-level table for
  // each first-level entry whose codes are longer than that. A second-level
  // table for codes up to kLitBits + k bits long has 2^k entries.
  //
  // Why kLitEnough and kDistEnough are enough. The refused codes (over-
  // subscribed, or incomplete with more than one symbol) never reach a
  // table, so every first-level entry with a second level heads a complete
  // subtree of the code. If its longest code is k bits below the first
  // level, the path down to that code passes k branchings, each of which
  // leads off to at least one more code, so the subtree holds at least k + 1
  // symbols: a second-level table of 2^k entries costs k + 1 symbols at the
  // least.
  //   Literal/lengths: at most 288 symbols (5 bits of HLIT above 257), codes
  //   at most 15 bits, so k <= 15 - 11 = 4. The best ratio of entries to
  //   symbols is 2^4 / 5 = 3.2, so all second levels together hold at most
  //   3.2 * 288 < 922 entries; 1024 leaves room.
  //   Distances: at most 32 symbols (HDIST), k <= 15 - 8 = 7, best ratio
  //   2^7 / 8 = 16, so at most 16 * 32 = 512 entries.
  // A code of one symbol (the one incomplete code allowed) adds a single
  // second-level table of at most 2^4 or 2^7 entries, well inside both.
  // BuildTable checks the bound as it fills (next <= capacity).
  static constexpr unsigned kLitBits = 11, kDistBits = 8;
  static constexpr unsigned kLitEnough = 2048 + 1024, kDistEnough = 256 + 512;

 private:
  bool FastCodes();
  bool FastCodesBmi2();
  bool FastCodesBody();
  template <bool kNearEnd>
  bool FastSymbol(uint64_t& bb, unsigned& bc, const uint8_t*& in, uint8_t*& out, uint32_t& e, const uint32_t* lt,
                  const uint32_t* dt);
  bool CarefulSymbol();
  void Stored();
  void ReadDynamic();
  void Codes();

  // Input: the stream is read into InBuf; past its end it reads as zeros.
  void RefillInput();
  void NeedBits(unsigned n);
  void Drop(unsigned n) {
    BitBuf >>= n;
    BitCnt -= n;
  }
  uint64_t Received() const { return InBase + static_cast<uint64_t>(InEnd - io->InBuf); }
  uint64_t BitPos() const { return 8 * (InBase + static_cast<uint64_t>(InPtr - io->InBuf) + PastEnd) - BitCnt; }

  // Where a reader taking three bytes per refill with eight look-ahead bits,
  // and filling InBuf InBufSize bytes at a time, would stand: bytes taken,
  // the end of its current buffer load, and how many refills it has asked for
  // at or after the end of the data.  Those counts decide when a truncated
  // stream is given up and which bits a method-9 zero-length flush drops.
  void KnowUpTo(uint64_t pos);
  uint64_t ClockLoadEnd();
  void ClockFill();
  void ClockStep();
  void ClockAdvance(uint64_t bitPos);
  void ClockNextByte();

  // Output.  OutBuf is one flat area: a window of history (zeros at the
  // start of an entry), then the windows being decoded.  Each full window is
  // written out as it fills; when the last one has been, it is moved to the
  // front as the history of the next.  A back reference is always a plain
  // copy from lower addresses, and a copy may overrun the bytes it owes,
  // since nothing past the output position is read before it is rewritten.
  uint8_t* FlushFull();
  void FlushRestart();
  void FlushLast();
  uint8_t* CopySlow(uint8_t* out, uint32_t len, uint32_t dist);
  void PutByte(uint8_t b);

  InflateIO* io;
  int Normal = 1;
  unsigned InflateError = 0;

  const uint8_t* InPtr = nullptr;
  const uint8_t* InEnd = nullptr;
  uint64_t InBase = 0;   // stream offset of InBuf[0]
  uint64_t PastEnd = 0;  // filler bytes taken after the end
  bool Eof = false;
  uint64_t BitBuf = 0;
  unsigned BitCnt = 0;

  uint64_t ClkTaken = 0, ClkLoadEnd = 0;
  uint32_t EndReads = 0;

  uint8_t* Base = nullptr;      // io->OutBuf: the history of the first window
  uint32_t Window = 0;          // io->OutBufSize
  uint8_t* WinStart = nullptr;  // the window being decoded, its history just below
  uint8_t* OutPtr = nullptr;
  uint8_t* OutEnd = nullptr;   // WinStart + Window
  uint8_t* AreaEnd = nullptr;  // where the last window ends
  bool HistoryDirty = false;   // a window was moved to the front

  const uint32_t* LitTab = nullptr;
  const uint32_t* DistTab = nullptr;
  uint32_t LitDyn[kLitEnough];
  uint32_t DistDyn[kDistEnough];
};
