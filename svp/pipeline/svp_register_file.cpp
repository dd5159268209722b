/*
 * Computes where each register type starts inside a worker's file, sizes and places the memory of
 * the workers, and fills the constant rows that generated code addresses by row number.
 * svpLayoutWorkerMemory drives this in a fixed order: starts, size, reservation, zeroing,
 * placement, constant rows, each step reading state in SvpPipelineState that the one before has
 * set. The other functions stand apart from that sequence: searches over pair buffers, a bound
 * operand that points at one of the constant rows, an index scan and a processor probe that prefer
 * generated routines over host code, a chunked arena, and the output layout for the draw client.
 */
#include "svp/pipeline/svp_register_file.h"

#include <immintrin.h>

#include <bit>
#include <cstring>

#include "svp/pipeline/svp_fixed_routines.h"
#include "svp/x86/x86_list.h"

namespace orv::svp {

namespace {

// Treats a negative limit as zero and widens to 64 bits, so the products built from it cannot wrap
// at 32 bits.
uint64_t Limit(const SvpPipelineState* s, uint32_t k) { return s->limits[k] > 0 ? uint64_t(s->limits[k]) : 0; }
// Clears the low six bits. Callers add 63 first, which turns it into rounding up: 0x1601 + 63 =
// 0x1640 stays 0x1640, while 0x1600 + 63 = 0x163F falls back to 0x1600.
constexpr int64_t Align64Down(int64_t x) { return x & ~int64_t{63}; }

// One 16-byte row; words[0] lands at the lowest address.
struct ConstantRow {
  uint32_t row;
  uint32_t words[4];
};
constexpr ConstantRow Splat(uint32_t row, uint32_t w) { return {row, {w, w, w, w}}; }
constexpr ConstantRow SplatF(uint32_t row, float f) { return Splat(row, std::bit_cast<uint32_t>(f)); }
// Stores the low half of the double first, as x86 reads it. For 1.0 the words are 0, 0x3FF00000,
// 0, 0x3FF00000.
constexpr ConstantRow Double(uint32_t row, double d) {
  const uint64_t b = std::bit_cast<uint64_t>(d);
  return {row, {uint32_t(b), uint32_t(b >> 32), uint32_t(b), uint32_t(b >> 32)}};
}

// The rows that do not depend on the limits.
constexpr ConstantRow kFixedRows[] = {
    SplatF(72, -1.0f), SplatF(73, -0.5f), SplatF(74, 0.0f), SplatF(75, 0.5f), SplatF(76, 0.25f),
    SplatF(77, 0.125f), SplatF(78, 1.0f), SplatF(79, 2.0f), SplatF(80, 3.0f), Splat(81, 0x3FB8AA3B),
    SplatF(82, 127.0f), SplatF(83, -127.0f), SplatF(84, 16777216.0f), SplatF(85, -16777216.0f),
    Double(86, -2147483648.0), Double(87, 2147483648.0), Splat(88, 0x7F7FFFFF), Splat(89, 0xFF7FFFFF),
    Splat(90, 0x7F800000), Splat(91, 0xFF800000), Splat(92, 0x7FC00000), Splat(93, 0x007FFFFF),
    Splat(94, 0xFFFFFFFF), Splat(95, 0x7FFFFFFF), Splat(96, 0x80000000), Splat(97, 1), Splat(98, 127),
    Splat(99, 255), Splat(108, 0x4B400000), Splat(109, 0x4EFFFFFF), SplatF(110, -2147483648.0f),
    Splat(111, 0x4F7FFFFF), Splat(112, 1022), Splat(113, 2046), SplatF(114, 1.75f), Splat(115, 0x7FF00000),
    Splat(116, 0x800FFFFF), Splat(117, 0x7FF80000), Double(118, 4503599627370496.0),
    {119, {0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF}}, {120, {0, 0x80000000, 0, 0x80000000}},
    Double(121, 1.0), Splat(122, 0x40490FDB), Splat(123, 0x3FC90FDB), Splat(124, 0x40C90FDB),
    Splat(125, 0x3E22F983), SplatF(126, 255.0f), Splat(127, 0x3B808081), Splat(128, 0x38000100),
    Splat(129, 0x37800080), Splat(130, 0x3B004020), Splat(131, 0x3A802008), Splat(132, 0x3FF),
    Splat(133, 0x38000000), Splat(134, 0x7FFF),
    // expp, logp and sine coefficients.
    Splat(135, 0x39658676), Splat(136, 0x411F4C41), Splat(137, 0x40BAAB90), Splat(138, 0x416BE2A7),
    Splat(139, 0x404A5B25), Splat(140, 0x41F8FE67), Splat(141, 0xC0559A44), Splat(142, 0xC0277093),
    Splat(143, 0xBC14E9A4), Splat(144, 0xAF928DCE), Splat(145, 0x3FF09864), Splat(146, 0x401CB5BA),
    Splat(147, 0xBF6EF637), Splat(148, 0x40841EE4), Splat(149, 0xC07D2EE3), Splat(150, 0x40C00A9A),
    Splat(151, 0x2F309231), Splat(152, 0xC2367112), Splat(153, 0x43B06025), Splat(154, 0xC1D2491B),
    Splat(155, 0x45DCAF16), Splat(156, 0xC2A83530), Splat(157, 0x451C3B82), Splat(174, 1),
    Splat(177, 0x3C010204), SplatF(178, 0x1p-31f), SplatF(179, 0x1p-32f), SplatF(180, 0x1p31f),
    {181, {0, 1, 2, 3}}, Splat(182, 1023), Splat(183, 2047), Splat(184, 3), Splat(185, 1984),
    SplatF(186, 0x1p30f), Splat(187, 63), Splat(188, 992), Splat(189, 31),
};

// Rows are 16 bytes whatever the register stride is. Row 190, the last one used, ends at byte
// 3056, below the register areas that begin at kSvpInputAreaStart (5632).
void WriteRow(uint8_t* file, uint32_t row, const uint32_t (&w)[4]) { std::memcpy(file + 16 * row, w, 16); }
void WriteSplat(uint8_t* file, uint32_t row, uint32_t v) {
  const uint32_t w[4] = {v, v, v, v};
  WriteRow(file, row, w);
}

}  // namespace

// Places the types one after another, each start being the previous start plus the room the
// previous type needs, so the order of the assignments is the order in the file. Changing a limit
// moves all the types behind it, and svpRegisterFileSize has to count the same areas.
int svpLayoutRegisterFile(SvpPipelineState* s) {
  const int64_t R = s->registerStride;
  int64_t* t = s->typeStart;
  // Types that get no start below keep -1; svpInitConstantRows relies on this to tell that type 1
  // is absent.
  for (uint32_t k = 0; k < kSvpRegisterTypes; ++k) t[k] = -1;
  t[63] = 0;
  t[64] = 0;
  const int64_t l12 = int64_t(Limit(s, kSvpLimitInputBanks));
  const int64_t inputs = int64_t(Limit(s, kSvpLimitInputs)) * R;
  if (l12 != 0) {
    t[1] = kSvpInputAreaStart;
    // Each bank holds its own full set of constants. With 2 banks, 256 constants and a stride of
    // 64, type 1 takes 0x8000 bytes and type 3 starts at 0x9600.
    t[3] = t[1] + l12 * int64_t(Limit(s, kSvpLimitConstants)) * R;
    t[2] = t[3] + int64_t(Limit(s, kSvpLimitAddress)) * R;
    // Integer constants, boolean constants and loops take 16, 4 and 32 bytes each, independent of
    // the stride.
    t[0] = t[2] + 16 * int64_t(Limit(s, kSvpLimitIntConstants));
    t[6] = t[0] + 4 * int64_t(Limit(s, kSvpLimitBoolConstants));
    // The 4-byte booleans can leave the running offset off a 64-byte boundary, so it is rounded up
    // again before the strided registers.
    t[5] = Align64Down(t[6] + 32 * int64_t(Limit(s, kSvpLimitLoops)) + 63);
    t[11] = Align64Down(t[5] + inputs + 63);
  } else {
    t[5] = kSvpInputAreaStart;
    t[11] = Align64Down(t[5] + 6 * inputs + 63);
  }
  t[4] = Align64Down(t[11] + int64_t(Limit(s, kSvpLimitOutputs)) * R + 63);
  t[32] = Align64Down(t[4] + int64_t(Limit(s, kSvpLimitTemps)) * R + 63);
  // These two distances are fixed and do not grow with the limits.
  t[35] = t[32] + 0x4000;
  t[31] = t[35] + 0x10000;

  // The interpreter's view: a start of 0 means no storage there, so the
  // internal rows (at 0) stay the generators' alone.
  SvpRegisterLayout& l = s->layout;
  // The position in this list is the index into limits, so the two orders must agree. If
  // kSvpLimitCount grows without a new entry here, the extra pointers are null and the copy loop
  // dereferences them.
  int32_t* fields[kSvpLimitCount] = {&l.limitReserved0,  &l.limitReserved1, &l.inputsPerVertex, &l.temporaries,
                                     &l.addressRegisters, &l.floatConstantsPerBank, &l.outputs,
                                     &l.limitReserved7,   &l.integerConstants, &l.booleanConstants,
                                     &l.loopRegisters,    &l.limitReserved11, &l.inputArraySwitch};
  for (uint32_t k = 0; k < kSvpLimitCount; ++k) *fields[k] = s->limits[k];
  // Both -1 and 0 become 0 here.
  for (uint32_t k = 0; k < kSvpRegisterTypes; ++k) l.typeBase[k] = t[k] > 0 ? uint64_t(t[k]) : 0;
  // Stride and shift are stored among the type bases, after the loop so that its values cannot
  // replace them.
  l.typeBase[kSvpBaseStride] = s->registerStride;
  l.typeBase[kSvpBaseShift] = s->groupShift;
  l.flatComponents = 0;
  l.flags = s->flags;
  return 0;
}

// Both outputs are optional, and they are filled even when the total is refused and the answer is
// 0.
uint64_t svpRegisterFileSize(const SvpPipelineState* s, uint32_t extraRows, uint32_t* headerOut,
                             uint64_t* laneSizeOut) {
  const uint64_t R = s->registerStride;
  const uint64_t l2 = Limit(s, kSvpLimitInputs), l3 = Limit(s, kSvpLimitTemps), l6 = Limit(s, kSvpLimitOutputs);
  const uint64_t l12 = Limit(s, kSvpLimitInputBanks);
  // An extra row costs 64 KiB: extraRows 2 gives 0x30000 before the registers are added.
  uint64_t base = (uint64_t{extraRows} << 16) + 0x10000;
  uint64_t rows = 0;
  if (l12 != 0) {
    base += R * (l12 * Limit(s, kSvpLimitConstants) + Limit(s, kSvpLimitAddress)) +
            16 * Limit(s, kSvpLimitIntConstants) + 32 * Limit(s, kSvpLimitLoops) + 4 * Limit(s, kSvpLimitBoolConstants);
    rows = (l6 + l3 + l2) * R;
  } else {
    rows = (5 * l2 + l6 + l3) * R;
  }
  // With banks and no extra rows the fixed part is 0x15800. The layout's fixed distances add up to
  // 0x1600 + 0x4000 + 0x10000 = 0x15600, which leaves 0x200 for its four roundings of at most 63
  // bytes each and for type 31.
  const uint64_t lane = base + 0x5800 + rows;
  const uint64_t n = s->workerCount ? s->workerCount : 1;
  if (headerOut) *headerOut = kSvpBatchStateBytes;
  if (laneSizeOut) *laneSizeOut = lane;
  // A 4096-byte gap separates neighbouring workers, so there is one gap fewer than workers: 4
  // workers have 3 gaps. A total of exactly 256 MiB still passes.
  const uint64_t total = n * (lane + kSvpBatchStateBytes) + (n - 1) * 4096;
  return total > kSvpMaxWorkerMemory ? 0 : total;
}

// Needs typeStart and workerFiles to be set. Rows derived from limits are written once here, so a
// changed limit calls for another run.
void svpInitConstantRows(SvpPipelineState* s) {
  const uint32_t l3 = uint32_t(Limit(s, kSvpLimitTemps)), l5 = uint32_t(Limit(s, kSvpLimitConstants));
  const uint32_t l6 = uint32_t(Limit(s, kSvpLimitOutputs)), l2 = uint32_t(Limit(s, kSvpLimitInputs));
  for (uint32_t w = 0; w < s->workerCount && w < kSvpMaxWorkers; ++w) {
    uint8_t* file = s->workerFiles[w];
    if (!file) continue;
    for (const ConstantRow& row : kFixedRows) WriteRow(file, row.row, row.words);
    WriteSplat(file, 100, l3);
    WriteSplat(file, 101, uint32_t(s->limits[1]));
    WriteSplat(file, 102, l6);
    // Rows 103 to 105 hold byte sizes at 16 bytes a register: 8 inputs give 128.
    WriteSplat(file, 103, 16 * l2);
    WriteSplat(file, 104, 16 * l6);
    WriteSplat(file, 105, 16 * l5);
    // The conversion to float comes before the minus sign; negating the unsigned sum would wrap.
    // For 256 constants the pair is -257.0 and 257.0.
    WriteSplat(file, 106, std::bit_cast<uint32_t>(-float(l5 + 1)));
    WriteSplat(file, 107, std::bit_cast<uint32_t>(float(l5 + 1)));
    // Runs from 2 for k = 0 to 65536 for k = 15.
    for (uint32_t k = 0; k < 16; ++k) WriteSplat(file, kSvpRowPowersOfTwo + k, 2u << k);
    WriteSplat(file, 176, l5);
    WriteSplat(file, kSvpRowGroupSize, s->groupSize);
    // Without the first test l5 - 1 would wrap to 0xFFFFFFFF, and without the second the -1 start
    // would put the write before the intended area.
    if (l5 != 0 && s->typeStart[1] >= 0)
      std::memset(file + s->typeStart[1] + uint64_t(l5 - 1) * 16, 0, s->groupSize * 4);
  }
}

// Existing contents are lost, since the whole memory is zeroed, and pointers into the workers'
// files from before the call must not be kept. When it returns 3, typeStart and layout already
// describe the new limits although no file was placed.
int svpLayoutWorkerMemory(SvpPipelineState* s) {
  svpLayoutRegisterFile(s);
  uint64_t lane = 0;
  const uint64_t total = svpRegisterFileSize(s, 0, nullptr, &lane);
  if (total == 0) return 3;
  if (SvpBufferReserve(&s->workerMemory, size_t(total)) != 0) return 3;
  std::memset(s->workerMemory.data, 0, size_t(total));
  s->workerMemory.length = size_t(total);
  s->workerFileBytes = lane;
  // Must match the per-worker terms in svpRegisterFileSize; the last worker has no gap behind it.
  const uint64_t stride = lane + kSvpBatchStateBytes + 4096;
  for (uint32_t w = 0; w < s->workerCount && w < kSvpMaxWorkers; ++w) {
    s->workerFiles[w] = s->workerMemory.data + w * stride;
    // The batch state follows directly on its worker's file, ahead of the gap.
    s->workerBatch[w] = s->workerFiles[w] + lane;
  }
  svpInitConstantRows(s);
  return 0;
}

// Walks whole 8-byte pairs; leftover bytes are ignored, so a length of 20 holds 2 pairs.
bool svpPairsHaveValue(const SvpBuffer* b, uint32_t value) {
  const auto* p = b && b->data ? reinterpret_cast<const SvpPair*>(b->data) : nullptr;
  for (size_t i = 0, n = p ? b->length / 8 : 0; i < n; ++i)
    if (p[i].value == value) return true;
  return false;
}

// A count of 0 matches nothing and gives false.
bool svpPairsHaveKeyIn(const SvpBuffer* b, const uint32_t* keys, uint32_t count) {
  const auto* p = b && b->data ? reinterpret_cast<const SvpPair*>(b->data) : nullptr;
  for (size_t i = 0, n = p ? b->length / 8 : 0; i < n; ++i)
    for (uint32_t k = 0; k < count; ++k)
      if (p[i].key == keys[k]) return true;
  return false;
}

// Searches from the end so that the latest pair with key 3 or 4 wins, and answers 0 when there is
// none.
uint32_t svpPairsLastFlowKind(const SvpBuffer* b) {
  const auto* p = b && b->data ? reinterpret_cast<const SvpPair*>(b->data) : nullptr;
  for (size_t i = p ? b->length / 8 : 0; i-- > 0;)
    if (p[i].key == 3 || p[i].key == 4) return p[i].key;
  return 0;
}

// Returns the first match as a pointer into the buffer, valid only as long as the buffer's data
// stays in place.
const SvpPair* svpPairsFind(const SvpBuffer* b, uint32_t key) {
  const auto* p = b && b->data ? reinterpret_cast<const SvpPair*>(b->data) : nullptr;
  for (size_t i = 0, n = p ? b->length / 8 : 0; i < n; ++i)
    if (p[i].key == key) return &p[i];
  return nullptr;
}

int svpBoundOperand(const X86EmitContext*, uint32_t mode, X86Operand* out) {
  static constexpr uint32_t kRows[4] = {kSvpRowLargestFloat, kSvpRowZero, kSvpRowInfinity, kSvpRowInfinity};
  // The mask keeps the table index in range. Row 88 becomes displacement 1408 from the file base,
  // row 74 becomes 1184 and row 90 becomes 1440.
  const uint32_t row = kRows[mode & 3];
  *out = X86Operand{kX86FileBase, X86ModeWord(kX86BaseDisp32), int32_t(16 * row)};
  return mode >= 2 ? 1 : 0;
}

// A null list or a zero count leaves both outputs as they were. Otherwise the scalar loop replaces
// the old range with that of the list; it does not merge the two.
void svpIndexRange(const SvpPipelineState* s, uint32_t count, const void* indices, uint32_t indexSize,
                   uint32_t* minInOut, uint32_t* maxInOut) {
  if (!indices || count == 0) return;
  // A maximum below the minimum marks the range as unknown and forces a scan. The width is taken
  // in 64 bits, since 0 to 0xFFFFFFFF would come out as 0 in 32. With a range of 10 to 19 and a
  // count of 12, the 10 possible values are fewer and the scan is skipped.
  if (*maxInOut >= *minInOut && uint64_t(*maxInOut) - *minInOut + 1 < count) return;
  const uint32_t slot = indexSize == 4 ? kSvpSlotIndexRange4 : kSvpSlotIndexRange2;
  if (auto* routine = reinterpret_cast<void (*)(SvpIndexRangeBlock*)>(svpFixedRoutineEntry(s, slot))) {
    SvpIndexRangeBlock block{minInOut, maxInOut, indices, count};
    routine(&block);
    return;
  }
  // Starts from the largest value the index size can hold and from 0, so the first index replaces
  // both where needed: 5, 2, 9 ends as 2 and 9.
  uint32_t lo = indexSize == 4 ? 0xFFFFFFFFu : 0xFFFFu, hi = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v;
    if (indexSize == 4) {
      // Copying bytes puts no alignment demand on the index list.
      std::memcpy(&v, static_cast<const uint8_t*>(indices) + 4 * i, 4);
    } else {
      uint16_t h;
      std::memcpy(&h, static_cast<const uint8_t*>(indices) + 2 * i, 2);
      v = h;
    }
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  *minInOut = lo;
  *maxInOut = hi;
}

// FXSAVE needs a 16-byte aligned 512-byte area and faults without the alignment. A processor that
// stores a zero mask word has the default mask, in which bit 6 is clear, so the answer 0 fits that
// case too.
__attribute__((target("fxsr"))) uint32_t svpHostDenormalsAreZero() {
  alignas(16) uint8_t image[512] = {};
  _fxsave(image);
  uint32_t mask;
  std::memcpy(&mask, image + 28, 4);
  return (mask >> 6) & 1;
}

uint32_t svpProbeDenormalsAreZero(const SvpPipelineState* s) {
  // An empty slot answers 0 at once; only a routine that exists but cannot run here falls through
  // to the host's answer.
  if (!(s->flags & kSvpOptExactSpecials) || s->fixedRoutines[kSvpSlotFxsave] < 0) return 0;
  // A routine of the other code mode never runs here: the host answers.
  auto* routine = reinterpret_cast<void (*)(SvpFxsaveBlock*)>(svpFixedRoutineEntry(s, kSvpSlotFxsave));
  if (!routine) return svpHostDenormalsAreZero();
  alignas(16) uint8_t image[512] = {};
  SvpFxsaveBlock block{image};
  routine(&block);
  uint32_t mask;
  std::memcpy(&mask, image + 28, 4);
  return (mask >> 6) & 1;
}

// Sizes are not rounded, so the alignment of a block depends on the sizes requested before it.
// Chunks below `allocated` are owned and `next` is the one to hand out next, which lets a rewound
// arena reuse its chunks before it allocates more. Reused memory keeps its old contents.
void* svpArenaAlloc(SvpArena* a, size_t size) {
  if (size > kSvpArenaChunkBytes) return nullptr;
  // What is left of the current chunk is given up when a request does not fit: with 64 bytes left,
  // a request for 100 starts the next chunk.
  if (a->left < size || !a->position) {
    if (a->next >= kSvpArenaChunks) return nullptr;
    if (a->next >= a->allocated) {
      void* chunk = a->callbacks ? SvpAlignedAlloc(*a->callbacks, kSvpArenaChunkBytes, 1, 0) : nullptr;
      if (!chunk) return nullptr;
      a->chunks[a->allocated++] = static_cast<uint8_t*>(chunk);
    }
    a->position = a->chunks[a->next++];
    a->left = kSvpArenaChunkBytes;
  }
  void* p = a->position;
  a->position += size;
  a->left -= uint32_t(size);
  return p;
}

// Keeps the chunks, but later allocations overwrite the blocks handed out before. The null
// position makes the next request start at chunk 0.
void svpArenaRewind(SvpArena* a) {
  a->next = 0;
  a->left = 0;
  a->position = nullptr;
}

// Needs the callbacks the chunks came from. Resetting the count makes a second call find nothing
// to free.
void svpArenaRelease(SvpArena* a) {
  for (uint32_t k = 0; k < a->allocated; ++k)
    if (a->callbacks) SvpFreeAligned(*a->callbacks, a->chunks[k]);
  a->allocated = 0;
  svpArenaRewind(a);
}

int svpOutputLayout(SvpPipelineState* s, SvpDrawClient* client) {
  const SvpOutputRecordDesc& d = s->outputRecords[s->batchMode & 3];
  client->recordSize = d.recordSize;
  if (d.flags & kSvpOutputWholeRecord) {
    client->wholeRecordData = 1;
    client->dataOffset = 0;
    client->dataWords = d.recordSize / 4;
    return 0;
  }
  // Data follows a 16-byte start plus 4 bytes for each field in use, unless the record gives its
  // own offset. Two fields put the data at 24, and a record of 40 bytes then has (40 - 24) / 4 = 4
  // data words.
  uint32_t running = 16;
  for (uint32_t offset : d.fieldOffsets)
    if (offset) running += 4;
  client->wholeRecordData = 0;
  client->dataOffset = d.explicitDataOffset ? d.dataOffset : running;
  // The comparison keeps the unsigned difference from wrapping when the data offset reaches or
  // passes the record's end.
  client->dataWords = d.recordSize > client->dataOffset ? (d.recordSize - client->dataOffset) / 4 : 0;
  return 0;
}

}  // namespace orv::svp
