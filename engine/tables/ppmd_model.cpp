/*
 * Predicts each symbol from the contexts of the symbols before it and codes it with a range coder.
 * Encode and Decode first try the current context; an escape leaves foundState_ null, and the loop
 * moves to ever shorter contexts, leaving out the symbols already ruled out, until one is found or
 * none is left. NextContext then follows the found state's successor or has UpdateModel extend the
 * tree. Both directions must make the same model changes in the same order, so a change to any
 * estimate here also makes stored data unreadable.
 */
#include "engine/tables/ppmd_model.h"

#include <algorithm>
#include <cstring>

namespace kestro {
namespace {

constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7, kPeriodBits = 7;
constexpr unsigned kTotBits = kIntBits + kPeriodBits;
constexpr unsigned kInterval = 1u << kIntBits, kBinScale = 1u << kTotBits;
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// The rounded mean of a binary estimate, in units of 1/128: 8594 gives (8594 + 32) >> 7 = 67.
unsigned GetMean(unsigned summ) { return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

// Takes the mean out of the sum, and EscapeMasked puts a new total in. From summ 80 and shift 3 it
// returns 10 and leaves 70. The result is at least 1, so an escape always has a range to be coded
// in.
unsigned TPpmdModel::TSee::Mean() {
  const unsigned r = summ >> shift;
  summ = uint16_t(summ - r);
  return r + (r == 0);
}

// Doubling the sum while raising the shift keeps the mean but makes it adapt more slowly. The wait
// before the next step grows too: at shift 3 the count becomes 24 and the shift 4. It ends at
// kPeriodBits.
void TPpmdModel::TSee::Update() {
  if (shift < kPeriodBits && --count == 0) {
    summ = uint16_t(summ * 2);
    count = uint8_t(3 << shift++);
  }
}

TPpmdModel::TPpmdModel(unsigned order, uint32_t memorySize)
    : heap_(std::max(memorySize, kMinMemory)), maxOrder_(std::clamp(order, 1u, kMaxOrder)) {
  // Groups the suffix's symbol count, less one, for BinSumm: 1 symbol gives 0, 2 give 2, 3 to 11
  // give 4 and more give 6.
  ns2BSIndx_[0] = 0;
  ns2BSIndx_[1] = 2;
  std::memset(ns2BSIndx_ + 2, 4, 9);
  std::memset(ns2BSIndx_ + 11, 6, 256 - 11);
  unsigned i = 0;
  for (; i < 3; ++i) ns2Indx_[i] = uint8_t(i);
  // After 0, 1 and 2 each value fills a run one longer than the last: index 3 gives 3, 4 and 5
  // give 4, 6 to 8 give 5. The last run ends exactly at 255 with 24, which matches the 25 rows of
  // see_.
  for (unsigned m = i, k = 1, step = 1; i < 256; ++i) {
    ns2Indx_[i] = uint8_t(m);
    if (--k == 0) {
      k = ++step;
      ++m;
    }
  }
  std::memset(hb2Flag_, 0, 0x40);
  std::memset(hb2Flag_ + 0x40, 8, 0x100 - 0x40);
  dummySee_ = {0, uint8_t(kPeriodBits), 0};
  Restart();
}

void TPpmdModel::Restart() {
  std::memset(charMask_, 0, sizeof charMask_);
  // Starts at 1 because the cleared mask holds 0, which must not read as masked.
  escCount_ = 1;
  heap_.Restart();
  orderFall_ = int(maxOrder_);
  runLength_ = initRL_ = -int(std::min(maxOrder_, 12u)) - 1;
  prevSuccess_ = 0;
  initEsc_ = 0;
  hiBitsFlag_ = 0;

  // The root context knows all 256 symbols with frequency 1; the 1 added to the sum is the
  // escape's share. Two states fit a unit, hence 128 units.
  minContext_ = maxContext_ = Ctx(heap_.AllocContext());
  minContext_->suffix = 0;
  minContext_->numStats = 256;
  minContext_->summFreq = 256 + 1;
  minContext_->stats = heap_.AllocUnits(256 / 2);
  foundState_ = Stats(minContext_);
  for (unsigned i = 0; i < 256; ++i) {
    TState* s = foundState_ + i;
    s->symbol = uint8_t(i);
    s->freq = 1;
    SetSuccessor(s, 0);
  }
  // Starting odds that the single symbol of a context recurs, higher for higher frequencies. The
  // first entry is 16384 - 15581 / 2 = 8594.
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 8; ++k)
      for (unsigned m = 0; m < 64; m += 8)
        binSumm_[i][k + m] = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
  for (unsigned i = 0; i < 25; ++i)
    for (unsigned k = 0; k < 16; ++k) {
      TSee& see = see_[i][k];
      see.shift = kPeriodBits - 4;
      see.summ = uint16_t((5 * i + 10) << see.shift);
      see.count = 4;
    }
}

// ---- estimates -----------------------------------------------------------------------

uint16_t& TPpmdModel::BinSumm() {
  // Picks the estimate for a context with one symbol and returns it by reference, for the caller
  // to adjust after coding. foundState_ is still the previous symbol's state here, so this must
  // run before UpdateBin or EscapeBin replaces it. The terms fill separate bits up to index 63; a
  // negative run length contributes 32 through its sign.
  const TState* rs = OneState(minContext_);
  hiBitsFlag_ = hb2Flag_[foundState_->symbol];
  return binSumm_[rs->freq - 1][prevSuccess_ + ns2BSIndx_[SuffixStats(minContext_) - 1] +
                                hiBitsFlag_ + 2 * hb2Flag_[rs->symbol] +
                                ((runLength_ >> 26) & 0x20)];
}

TPpmdModel::TSee* TPpmdModel::MakeEscFreq(unsigned& escFreq) {
  const TContext* c = minContext_;
  // With all 256 symbols present, an escape can only mean the end, so it gets a fixed frequency of
  // 1.
  if (c->numStats == 256) {
    escFreq = 1;
    return &dummySee_;
  }
  // diff counts the symbols not yet masked. It is at least 1, since EscapeToSuffix passes over
  // contexts that add none.
  const int numStats = c->numStats, diff = numStats - int(numMasked_);
  TSee* see = see_[ns2Indx_[diff - 1]] + (diff < int(SuffixStats(c)) - numStats) +
              2 * (c->summFreq < 11 * numStats) + 4 * (int(numMasked_) > diff) + hiBitsFlag_;
  escFreq = see->Mean();
  return see;
}

// Marks by stamping the current round's number. A shorter context contains the symbols of the
// longer ones, so its own count replaces numMasked_ instead of adding to it.
void TPpmdModel::MaskAll(const TContext* c) {
  const TState* s = Stats(c);
  for (unsigned i = 0; i < c->numStats; ++i) charMask_[s[i].symbol] = escCount_;
  numMasked_ = c->numStats;
}

// A new number unmasks everything at once. Only when it wraps to 0 must the old stamps be wiped,
// or they would match again later.
void TPpmdModel::NextEscapeRound() {
  if (++escCount_ == 0) {
    std::memset(charMask_, 0, sizeof charMask_);
    escCount_ = 1;
  }
}

// ---- model updates -------------------------------------------------------------------

void TPpmdModel::Update1(TState* s) {
  foundState_ = s;
  s->freq += 4;
  minContext_->summFreq += 4;
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    foundState_ = --s;
    // Checked only after a swap: a state that has not passed its predecessor is no larger than it,
    // and so within the limit.
    if (s->freq > kMaxFreq) Rescale();
  }
}

void TPpmdModel::Update2(TState* s) {
  foundState_ = s;
  s->freq += 4;
  minContext_->summFreq += 4;
  if (s->freq > kMaxFreq) Rescale();
  NextEscapeRound();
  runLength_ = initRL_;
}

// The first symbol of a context with several was the one.
void TPpmdModel::UpdateFirst(TState* s) {
  // Judged before the increment: a frequency of 10 in a sum of 18 counts as a success, since 20 >
  // 18.
  prevSuccess_ = 2 * s->freq > minContext_->summFreq;
  runLength_ += int(prevSuccess_);
  foundState_ = s;
  s->freq += 4;
  minContext_->summFreq += 4;
  if (s->freq > kMaxFreq) Rescale();
}

void TPpmdModel::EscapeFirst() {
  // Read before foundState_ is cleared; the null is what sends the callers' loops on to the
  // suffix.
  hiBitsFlag_ = hb2Flag_[foundState_->symbol];
  MaskAll(minContext_);
  foundState_ = nullptr;
}

void TPpmdModel::UpdateBin(TState* rs, uint16_t& bs) {
  foundState_ = rs;
  rs->freq += rs->freq < 128;
  // Moves the estimate towards certainty: 8594 becomes 8594 + 128 - 67 = 8655, while an escape
  // makes it 8527. The rounding stops it at 95 below and 16352 above, so neither outcome ever gets
  // an empty range.
  bs = uint16_t(bs + kInterval - GetMean(bs));
  prevSuccess_ = 1;
  ++runLength_;
}

void TPpmdModel::EscapeBin(TState* rs, uint16_t& bs) {
  bs = uint16_t(bs - GetMean(bs));
  // Kept for UpdateModel, which adds it to the sum when this context gains its second symbol. An
  // estimate of 8527 selects entry 8, the value 4.
  initEsc_ = kExpEscape[bs >> 10];
  numMasked_ = 1;
  charMask_[rs->symbol] = escCount_;
  prevSuccess_ = 0;
  foundState_ = nullptr;
}

void TPpmdModel::EscapeMasked(TSee* see, unsigned total) {
  see->summ = uint16_t(see->summ + total);
  MaskAll(minContext_);
}

bool TPpmdModel::EscapeToSuffix() {
  // Contexts with as many symbols as are masked offer nothing new and are skipped. False means the
  // root has been left as well.
  do {
    ++orderFall_;
    if (minContext_->suffix == 0) return false;
    minContext_ = Ctx(minContext_->suffix);
  } while (minContext_->numStats == numMasked_);
  return true;
}

// Halves the frequencies of the current context (the found symbol first),
// drops the symbols that reach 0 and shrinks its statistics.
void TPpmdModel::Rescale() {
  TContext* c = minContext_;
  TState* stats = Stats(c);
  TState* s = foundState_;
  {
    const TState found = *s;
    // Moves the found state to the front, where it stays: its frequency exceeds all others.
    for (; s != stats; --s) s[0] = s[-1];
    *s = found;
  }
  // Less each old frequency in the loop below, this leaves the escape's share of the sum.
  unsigned escFreq = c->summFreq - s->freq;
  s->freq += 4;
  // Below full order, halving rounds up and keeps a frequency of 1 alive; at full order it falls
  // to 0 and the symbol is dropped.
  const unsigned adder = orderFall_ != 0;
  s->freq = uint8_t((s->freq + adder) >> 1);
  unsigned sumFreq = s->freq;
  unsigned i = c->numStats - 1u;
  do {
    escFreq -= (++s)->freq;
    s->freq = uint8_t((s->freq + adder) >> 1);
    sumFreq += s->freq;
    if (s[0].freq > s[-1].freq) {
      TState* s1 = s;
      const TState moved = *s1;
      do s1[0] = s1[-1];
      while (--s1 != stats && moved.freq > s1[-1].freq);
      *s1 = moved;
    }
  } while (--i);
  // The states are sorted by now, so those at 0 stand at the end. i is 0 after the loop and counts
  // them, and each adds 1 to the escape share.
  if (s->freq == 0) {
    const unsigned numStats = c->numStats;
    do ++i;
    while ((--s)->freq == 0);
    escFreq += i;
    c->numStats = uint16_t(numStats - i);
    if (c->numStats == 1) {
      // Copied before the statistics are freed, since the free list writes its link into that
      // block. The frequency is halved along with the escape share.
      TState only = *stats;
      do {
        only.freq = uint8_t(only.freq - (only.freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      heap_.FreeUnits(c->stats, (numStats + 1) >> 1);
      *(foundState_ = OneState(c)) = only;
      return;
    }
    const unsigned n0 = (numStats + 1) >> 1, n1 = (c->numStats + 1u) >> 1;
    if (n0 != n1) c->stats = heap_.ShrinkUnits(c->stats, n0, n1);
  }
  c->summFreq = uint16_t(sumFreq + escFreq - (escFreq >> 1));
  // Set again because shrinking may have moved the statistics; the found symbol is the first.
  foundState_ = Stats(c);
}

// Makes the contexts of the current one extended by the found symbol, down
// to the longest that exists, each with that symbol's one state; null when
// the memory is full.
TPpmdModel::TContext* TPpmdModel::CreateSuccessors(bool skip) {
  TContext* c = minContext_;
  const uint32_t upBranch = Successor(foundState_);
  TState* ps[kMaxOrder];
  unsigned numPs = 0;
  // With skip, the caller links the found state to the new context itself.
  if (!skip) ps[numPs++] = foundState_;
  while (c->suffix != 0) {
    c = Ctx(c->suffix);
    TState* s;
    if (c->numStats != 1) {
      for (s = Stats(c); s->symbol != foundState_->symbol; ++s) {
      }
    } else {
      s = OneState(c);
    }
    const uint32_t successor = Successor(s);
    // States that still hold the same text reference are collected in ps. The first with another
    // successor already has its context, and the new ones are chained onto that.
    if (successor != upBranch) {
      c = Ctx(successor);
      if (numPs == 0) return c;
      break;
    }
    ps[numPs++] = s;
  }

  TState up;
  // Each new context knows one symbol, the one that followed in the text, and refers to the text
  // just after it.
  up.symbol = heap_.Base()[upBranch];
  SetSuccessor(&up, upBranch + 1);
  if (c->numStats == 1) {
    up.freq = OneState(c)->freq;
  } else {
    TState* s;
    for (s = Stats(c); s->symbol != up.symbol; ++s) {
    }
    // Estimates its frequency from the shorter context. With frequency 5, sum 20 and 4 symbols, cf
    // is 4 and s0 is 12; 8 <= 12 and 20 > 12 give 1 + 1 = 2.
    const unsigned cf = s->freq - 1u;
    const unsigned s0 = c->summFreq - c->numStats - cf;
    // s0 is at least 1 in a consistent model; the guard keeps it a number.
    up.freq = uint8_t(
        1 + ((2 * cf <= s0) ? (5 * cf > s0) : (2 * cf + 3 * s0 - 1) / std::max(2 * s0, 1u)));
  }
  // Works from the shortest collected context to the longest, so each new one has its suffix
  // ready.
  do {
    const uint32_t ref = heap_.AllocContext();
    if (ref == 0) return nullptr;
    TContext* c1 = Ctx(ref);
    c1->numStats = 1;
    *OneState(c1) = up;
    c1->suffix = heap_.RefOf(c);
    SetSuccessor(ps[--numPs], ref);
    c = c1;
  } while (numPs != 0);
  return c;
}

void TPpmdModel::UpdateModel() {
  // A copy, because the states may move while contexts grow below.
  const TState fs = *foundState_;
  // The symbol gains in the next shorter context too.
  if (fs.freq < kMaxFreq / 4 && minContext_->suffix != 0) {
    TContext* c = Ctx(minContext_->suffix);
    if (c->numStats != 1) {
      TState* s = Stats(c);
      if (s->symbol != fs.symbol) {
        do ++s;
        while (s->symbol != fs.symbol);
        if (s[0].freq >= s[-1].freq) {
          std::swap(s[0], s[-1]);
          --s;
        }
      }
      // The limit leaves room for the 2, so no rescale is needed here.
      if (s->freq < kMaxFreq - 9) {
        s->freq += 2;
        c->summFreq += 2;
      }
    } else {
      TState* s = OneState(c);
      s->freq += s->freq < 32;
    }
  }

  // At full order no context escaped, so no symbol has to be added; only the successor is built.
  if (orderFall_ == 0) {
    minContext_ = maxContext_ = CreateSuccessors(true);
    if (minContext_ == nullptr) return Restart();
    SetSuccessor(foundState_, heap_.RefOf(minContext_));
    return;
  }

  if (!heap_.AppendText(fs.symbol)) return Restart();
  // Stands in for a context not built yet. Text lies below the units in memory, so comparing
  // offsets tells such a reference from a real context.
  uint32_t successor = heap_.TextEnd();
  uint32_t fSuccessor = Successor(&fs);
  if (fSuccessor != 0) {
    if (fSuccessor <= successor) {
      // Still a pointer into the text: make the contexts it stands for.
      TContext* made = CreateSuccessors(false);
      if (made == nullptr) return Restart();
      fSuccessor = heap_.RefOf(made);
    }
    if (--orderFall_ == 0) {
      // Back at full order, the states added below link straight to the finished context instead
      // of the text.
      successor = fSuccessor;
      if (maxContext_ != minContext_) heap_.DropLastText();
    }
  } else {
    // The state had no successor yet: it gets the text reference, and coding goes on from the
    // current context.
    SetSuccessor(foundState_, successor);
    fSuccessor = heap_.RefOf(minContext_);
  }

  // Add the symbol to every context that escaped on its way down.
  const unsigned ns = minContext_->numStats;
  const unsigned s0 = minContext_->summFreq - ns - (fs.freq - 1u);
  for (TContext* c = maxContext_; c != minContext_; c = Ctx(c->suffix)) {
    const unsigned ns1 = c->numStats;
    if (ns1 != 1) {
      // An even count fills its units, so 4 states in 2 units need a third for the fifth.
      if ((ns1 & 1) == 0) {
        c->stats = heap_.ExpandUnits(c->stats, ns1 >> 1);
        if (c->stats == 0) return Restart();
      }
      c->summFreq =
          uint16_t(c->summFreq + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (c->summFreq <= 8 * ns1)));
    } else {
      const uint32_t ref = heap_.AllocUnits(1);
      if (ref == 0) return Restart();
      TState* s = heap_.At<TState>(ref);
      *s = *OneState(c);
      c->stats = ref;
      // Frequencies below 30 double, such as 20 to 40; higher ones become 120.
      if (s->freq < kMaxFreq / 4 - 1)
        s->freq = uint8_t(s->freq * 2);
      else
        s->freq = kMaxFreq - 4;
      c->summFreq = uint16_t(s->freq + initEsc_ + (ns > 3));
    }
    // The new symbol's first frequency follows its weight in the shorter context. With fs.freq 5,
    // a sum of 20 and s0 12, cf is 260 and sf 32; 260 reaches 192 but not 288, which gives 4.
    unsigned cf = 2 * fs.freq * (c->summFreq + 6u);
    const unsigned sf = s0 + c->summFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summFreq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->summFreq = uint16_t(c->summFreq + cf);
    }
    TState* s = Stats(c) + ns1;
    SetSuccessor(s, successor);
    s->symbol = fs.symbol;
    s->freq = uint8_t(cf);
    c->numStats = uint16_t(ns1 + 1);
  }
  maxContext_ = minContext_ = Ctx(fSuccessor);
}

// At full order, a successor above the text is a finished context and is simply entered. Otherwise
// UpdateModel builds what is lacking, or restarts the model when the memory is full.
void TPpmdModel::NextContext() {
  const uint32_t successor = Successor(foundState_);
  if (orderFall_ == 0 && successor > heap_.TextEnd())
    minContext_ = maxContext_ = Ctx(successor);
  else
    UpdateModel();
}

// ---- encoding ------------------------------------------------------------------------

bool TPpmdModel::EncodeSymbol1(TPpmdRangeEncoder& coder, int symbol) {
  TContext* c = minContext_;
  TState* s = Stats(c);
  const unsigned total = c->summFreq;
  if (s->symbol == symbol) {
    if (!coder.Encode(0, s->freq, total)) return false;
    UpdateFirst(s);
    return true;
  }
  prevSuccess_ = 0;
  unsigned low = s->freq;
  for (unsigned i = c->numStats - 1u; i != 0; --i) {
    ++s;
    if (s->symbol == symbol) {
      if (!coder.Encode(low, s->freq, total)) return false;
      Update1(s);
      return true;
    }
    low += s->freq;
  }
  // The escape takes the rest of the sum above the symbols: 1 part in 257 for a fresh root.
  if (!coder.Encode(low, total - low, total)) return false;
  EscapeFirst();
  return true;
}

void TPpmdModel::EncodeBinSymbol(TPpmdRangeEncoder& coder, int symbol) {
  TState* rs = OneState(minContext_);
  uint16_t& bs = BinSumm();
  if (rs->symbol == symbol) {
    // Coded with the estimate before its update, as the decoder knows only that one.
    coder.EncodeShift(0, bs, kTotBits);
    UpdateBin(rs, bs);
  } else {
    coder.EncodeShift(bs, kBinScale - bs, kTotBits);
    EscapeBin(rs, bs);
  }
}

bool TPpmdModel::EncodeSymbol2(TPpmdRangeEncoder& coder, int symbol) {
  unsigned escFreq;
  TSee* see = MakeEscFreq(escFreq);
  TState* s = Stats(minContext_);
  TState* found = nullptr;
  unsigned low = 0, sum = 0;
  // Runs on after a match, because the total needs every unmasked frequency. Counting down the
  // unmasked states ends it without an end pointer.
  for (unsigned left = minContext_->numStats - numMasked_; left != 0; ++s) {
    if (charMask_[s->symbol] == escCount_) continue;
    --left;
    if (s->symbol == symbol) {
      found = s;
      low = sum;
    }
    sum += s->freq;
  }
  const unsigned total = sum + escFreq;
  if (found != nullptr) {
    if (!coder.Encode(low, found->freq, total)) return false;
    see->Update();
    Update2(found);
    return true;
  }
  if (!coder.Encode(sum, escFreq, total)) return false;
  EscapeMasked(see, total);
  return true;
}

bool TPpmdModel::Encode(TPpmdRangeEncoder& coder, int symbol) {
  if (minContext_->numStats != 1) {
    if (!EncodeSymbol1(coder, symbol)) return false;
  } else {
    EncodeBinSymbol(coder, symbol);
  }
  while (foundState_ == nullptr) {
    // No context left is right only for kEnd. foundState_ stays null then, so the model must be
    // restarted before it codes again.
    if (!EscapeToSuffix()) return symbol == kEnd;
    if (!EncodeSymbol2(coder, symbol)) return false;
  }
  NextContext();
  return true;
}

// ---- decoding ------------------------------------------------------------------------

bool TPpmdModel::DecodeSymbol1(TPpmdRangeDecoder& coder) {
  TContext* c = minContext_;
  TState* s = Stats(c);
  const unsigned total = c->summFreq;
  const unsigned count = coder.Count(total);
  // Tested before the count is used, so broken input changes no statistics.
  if (coder.Broken()) return false;
  unsigned high = s->freq;
  if (count < high) {
    coder.Remove(0, high);
    UpdateFirst(s);
    return true;
  }
  prevSuccess_ = 0;
  for (unsigned i = c->numStats - 1u; i != 0; --i) {
    ++s;
    if ((high += s->freq) > count) {
      coder.Remove(high - s->freq, s->freq);
      Update1(s);
      return true;
    }
  }
  coder.Remove(high, total - high);
  EscapeFirst();
  return true;
}

bool TPpmdModel::DecodeBinSymbol(TPpmdRangeDecoder& coder) {
  TState* rs = OneState(minContext_);
  uint16_t& bs = BinSumm();
  const unsigned count = coder.CountShift(kTotBits);
  if (coder.Broken()) return false;
  if (count < bs) {
    coder.Remove(0, bs);
    UpdateBin(rs, bs);
  } else {
    coder.Remove(bs, kBinScale - bs);
    EscapeBin(rs, bs);
  }
  return true;
}

bool TPpmdModel::DecodeSymbol2(TPpmdRangeDecoder& coder) {
  unsigned escFreq;
  TSee* see = MakeEscFreq(escFreq);
  // Collected in order, so the search below need not test the mask again; count < sum ensures that
  // it stops within them.
  TState* unmasked[256];
  unsigned n = 0, sum = 0;
  TState* s = Stats(minContext_);
  for (unsigned left = minContext_->numStats - numMasked_; left != 0; ++s) {
    if (charMask_[s->symbol] == escCount_) continue;
    --left;
    unmasked[n++] = s;
    sum += s->freq;
  }
  const unsigned total = sum + escFreq;
  const unsigned count = coder.Count(total);
  if (coder.Broken()) return false;
  if (count < sum) {
    unsigned high = 0;
    unsigned k = 0;
    while ((high += unmasked[k]->freq) <= count) ++k;
    coder.Remove(high - unmasked[k]->freq, unmasked[k]->freq);
    see->Update();
    Update2(unmasked[k]);
    return true;
  }
  coder.Remove(sum, escFreq);
  EscapeMasked(see, total);
  return true;
}

int TPpmdModel::Decode(TPpmdRangeDecoder& coder) {
  if (minContext_->numStats != 1) {
    if (!DecodeSymbol1(coder)) return kBroken;
  } else if (!DecodeBinSymbol(coder)) {
    return kBroken;
  }
  while (foundState_ == nullptr) {
    if (!EscapeToSuffix()) return kEnd;
    if (!DecodeSymbol2(coder)) return kBroken;
  }
  // Read before NextContext, which may restart the model and reset foundState_.
  const int symbol = foundState_->symbol;
  NextContext();
  return coder.Broken() ? kBroken : symbol;
}

}  // namespace kestro
