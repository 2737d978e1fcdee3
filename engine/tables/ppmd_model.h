#pragma once

#include <cstdint>

#include "engine/tables/ppmd_allocator.h"
#include "engine/tables/ppmd_range_coder.h"

namespace kestro {

// The PPMd variant G model (PPM with information inheritance, Dmitry
// Shkarin, 2001): a tree of contexts up to the model's order, symbols
// ranked by frequency in each, escapes priced by secondary estimation
// (SEE) and one-symbol contexts by their own adaptive table. The encoder
// and the decoder walk the same steps, so each changes the model exactly
// as the other did.
//
// Written from the published description of the algorithm, step for step:
// the coding in the three kinds of context (binary, first, masked after an
// escape) with their estimates and initial tables, the model update (the
// successors made from the text, the new symbols' frequencies, the
// halving), the restart of a full memory, the unit sizes of the memory,
// the carry-less range coder, and the end of a block coded as an escape
// below the root. Free blocks are glued by a routine of its own with the
// same result (adjacent free blocks merged, then cut to the lists' sizes);
// the order the pieces go back into the lists may differ, which can only
// move the point where a full memory restarts. No other implementation was
// at hand to compare bytes with: values coded elsewhere at these levels
// read back only if that coder matches this one bit for bit; one that
// does not fails with the decompressing error (or, should it decode to the
// right length, with the value's check-text error), never silently.
class TPpmdModel {
 public:
  static constexpr unsigned kMaxOrder = 64;
  // Room for the root context at the least; smaller sizes are raised to it.
  static constexpr uint32_t kMinMemory = 4096;

  TPpmdModel(unsigned order, uint32_t memorySize);
  TPpmdModel(const TPpmdModel&) = delete;
  TPpmdModel& operator=(const TPpmdModel&) = delete;

  // Back to the empty model (at the start of every block).
  void Restart();

  // Codes one byte, or with kEnd the end of the block (an escape below the
  // root). False when the coder cannot go on (no consistent model does).
  static constexpr int kEnd = -1;
  bool Encode(TPpmdRangeEncoder& coder, int symbol);
  // The next byte, kEnd at the end of the block, kBroken for bytes no
  // encoder wrote.
  static constexpr int kBroken = -2;
  int Decode(TPpmdRangeDecoder& coder);

 private:
  struct TState {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successorLow;
    uint16_t successorHigh;
  };
  struct TContext {
    uint16_t numStats;
    uint16_t summFreq;  // with numStats 1, the one state starts here
    uint32_t stats;
    uint32_t suffix;
  };
  // An adaptive escape estimate.
  struct TSee {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
    unsigned Mean();
    void Update();
  };

  static uint32_t Successor(const TState* s) {
    return s->successorLow | (uint32_t(s->successorHigh) << 16);
  }
  static void SetSuccessor(TState* s, uint32_t ref) {
    s->successorLow = uint16_t(ref);
    s->successorHigh = uint16_t(ref >> 16);
  }
  static TState* OneState(TContext* c) { return reinterpret_cast<TState*>(&c->summFreq); }
  TContext* Ctx(uint32_t ref) const { return heap_.At<TContext>(ref); }
  TState* Stats(const TContext* c) const { return heap_.At<TState>(c->stats); }
  unsigned SuffixStats(const TContext* c) const {
    return c->suffix != 0 ? Ctx(c->suffix)->numStats : 256;
  }

  uint16_t& BinSumm();
  TSee* MakeEscFreq(unsigned& escFreq);
  void MaskAll(const TContext* c);
  void NextEscapeRound();

  // What coding a symbol or an escape does to the model, the same whether
  // the coder wrote or read it.
  void UpdateFirst(TState* s);
  void Update1(TState* s);
  void Update2(TState* s);
  void UpdateBin(TState* rs, uint16_t& bs);
  void EscapeFirst();
  void EscapeBin(TState* rs, uint16_t& bs);
  void EscapeMasked(TSee* see, unsigned total);
  // Down to the next shorter context with symbols not yet masked; false
  // below the root.
  bool EscapeToSuffix();
  void Rescale();
  TContext* CreateSuccessors(bool skip);
  void UpdateModel();
  void NextContext();

  bool EncodeSymbol1(TPpmdRangeEncoder& coder, int symbol);
  void EncodeBinSymbol(TPpmdRangeEncoder& coder, int symbol);
  bool EncodeSymbol2(TPpmdRangeEncoder& coder, int symbol);
  bool DecodeSymbol1(TPpmdRangeDecoder& coder);
  bool DecodeBinSymbol(TPpmdRangeDecoder& coder);
  bool DecodeSymbol2(TPpmdRangeDecoder& coder);

  TPpmdAllocator heap_;
  unsigned maxOrder_;
  TContext* minContext_ = nullptr;
  TContext* maxContext_ = nullptr;
  TState* foundState_ = nullptr;
  int orderFall_ = 0, runLength_ = 0, initRL_ = 0;
  unsigned numMasked_ = 0, initEsc_ = 0, prevSuccess_ = 0, hiBitsFlag_ = 0;
  // A symbol is masked while its entry equals escCount_: one round of
  // escapes per coded symbol, without clearing the table each time.
  uint8_t escCount_ = 1;
  uint8_t charMask_[256] = {};
  uint8_t ns2Indx_[256], ns2BSIndx_[256], hb2Flag_[256];
  TSee see_[25][16], dummySee_;
  uint16_t binSumm_[128][64];
};

}  // namespace kestro
