// Deflate streams for decoder tests: a bit writer, a token encoder that can
// say anything the format (and method 9) can say, including what a normal
// compressor never would, and a recording InflateIO.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "extract/inflate.h"

namespace zt {

class BitWriter {
 public:
  void Put(uint32_t value, unsigned bits);    // least significant bit first
  void PutCode(uint32_t code, unsigned len);  // Huffman code, most significant bit first
  void Align();
  std::string Finish();
  size_t BitsWritten() const { return out_.size() * 8 + n_; }

 private:
  std::string out_;
  uint64_t acc_ = 0;
  unsigned n_ = 0;
};

struct Token {
  uint32_t len = 0;    // 0: literal
  uint32_t value = 0;  // literal byte or distance
};

// Symbol and extra bits of a length (3..65538) or distance (1..65536).
// method9 picks code 285 with 16 extra bits for lengths it alone can say.
struct SymExtra {
  unsigned sym, bits;
  uint32_t extra;
};
SymExtra LengthSymbol(uint32_t len, bool method9, std::mt19937& rng);
SymExtra DistSymbol(uint32_t dist);

// Canonical codes from lengths (RFC 1951).
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lens);
// Length-limited Huffman code lengths; a lone used symbol gets length 1.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& freq, unsigned limit);

// Block writers.
void PutStored(BitWriter& w, bool last, const std::string& data);
void PutFixed(BitWriter& w, bool last, const std::vector<Token>& tokens, bool method9, std::mt19937& rng);
// Dynamic block with the given code lengths (lit/len 257..288, dist 1..32).
void PutDynamic(BitWriter& w, bool last, const std::vector<Token>& tokens, bool method9, std::mt19937& rng,
                std::vector<uint8_t> litLens, std::vector<uint8_t> distLens);
// Dynamic block with lengths fitted to the tokens.
void PutDynamicFitted(BitWriter& w, bool last, const std::vector<Token>& tokens, bool method9, std::mt19937& rng);

// Random token lists: literals and matches of the given maximum length and
// distance (distances may reach before the start of the data).
std::vector<Token> RandomTokens(std::mt19937& rng, size_t count, uint32_t maxLen, uint32_t maxDist);

// zlib raw deflate with a chosen level, strategy and memory level.
std::string ZlibDeflate(const std::string& data, int level, int strategy, int memLevel = 8, int windowBits = 15);
// Test data of a few kinds: text-like, binary, runs, mixed.
std::string SampleData(std::mt19937& rng, size_t size, int kind);

// Records every Write; throws OutputBudget when the output exceeds the budget.
struct OutputBudget {};
class RecordingIO : public InflateIO {
 public:
  explicit RecordingIO(uint32_t inSize = 61440, uint32_t outSize = 65536);
  void SetInput(std::string data) {
    input = std::move(data);
    pos = 0;
    writes.clear();
    output.clear();
  }
  uint32_t Read(void* buf, uint32_t len) override;
  uint32_t Write(const void* buf, uint32_t len) override;

  std::string input;
  size_t pos = 0;
  std::vector<uint32_t> writes;
  std::string output;
  size_t budget = 8u << 20;
  std::vector<uint8_t> inBuf, outBuf, workBuf;
};

}  // namespace zt
