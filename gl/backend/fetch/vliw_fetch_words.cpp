/*
 * Turns instruction descriptions into machine words for the supported generations. ALU code is
 * appended to a vector by EncodeAluGroup, which the other ALU helpers reach through EncodeAluOp,
 * and these return the slots added so that callers can size clauses. Control-flow words and vertex
 * fetches are computed from their arguments alone, and fields are masked to their width, so a
 * value that is too large loses its high bits without an error. The generation decides opcode
 * numbers, field positions and which operations need a group of their own.
 */
#include "gl/backend/fetch/vliw_fetch_words.h"

#include <algorithm>

namespace orv::backend::vliwfetch {
namespace {

constexpr uint32_t kLastBit = 1u << 31;
constexpr uint32_t kBarrierBit = 1u << 31;
constexpr uint32_t kAluClauseOpcode = 8;
constexpr uint32_t kVexanFetchClauseOpcode = 1;
constexpr uint32_t kReturnOpcode = 20;

// A source takes 13 bits: the selector from bit 0, the channel at bit 10 and the negate flag at
// bit 12. Shifts 0 and 13 therefore place two sources side by side in one word. R0.y gives 0x400.
uint32_t SourceBits(const AluSource& s, int shift) {
  return (s.sel & 0x1FF) << shift | (s.chan & 3) << (shift + 10) | (s.negate ? 1u : 0u) << (shift + 12);
}

// Literal slots a group needs: 0, 1 (x, y) or 2 (z or w read).
uint32_t LiteralSlots(const AluInst* insts, uint32_t count) {
  uint32_t slots = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int sources = Info(insts[i].op).sources;
    for (int s = 0; s < sources; ++s) {
      if (insts[i].src[s].sel == kSelLiteral) slots = std::max(slots, insts[i].src[s].chan >= kZ ? 2u : 1u);
    }
  }
  return slots;
}

}  // namespace

uint32_t AluOpCode(int generation, AluOp op) {
  return IsTovanGeneration(generation) ? Info(op).tovanCode : Info(op).vexanCode;
}
bool IsTovanScalarOnlyOp(AluOp op) { return Info(op).scalarOnly; }
// On generation 4 no operation is split off, so conversions can share a group there.
bool IsVexanScalarOnlyOp(int generation, AluOp op) { return generation == 3 && Info(op).scalarOnly; }

// `literal` must hold two words when the group reads x or y, and four when it reads z or w; null
// writes zeros. The returned slot count includes the literals.
uint32_t EncodeAluGroup(int generation, const AluInst* insts, uint32_t count, const uint32_t* literal,
                        std::vector<uint32_t>& out) {
  for (uint32_t i = 0; i < count; ++i) {
    const AluInst& a = insts[i];
    const uint32_t code = AluOpCode(generation, a.op);
    const uint32_t sources = Info(a.op).sources;
    // Fields of sources the opcode does not read stay 0.
    uint32_t w0 = SourceBits(a.src[0], 0) | (sources >= 2 ? SourceBits(a.src[1], 13) : 0) | (a.predSelect & 3) << 29;
    if (i + 1 == count) w0 |= kLastBit;
    uint32_t w1 = (a.dstGpr & 0x7F) << 21 | (a.dstChan & 3) << 29;
    if (sources == 3) {
      // The third source fills the bits that otherwise hold the write flag, the predicate update
      // and the output modifier, so those settings have no effect on a three-source operation.
      w1 |= SourceBits(a.src[2], 0) | (code & 0x1F) << 13;
    } else {
      w1 |= (a.updatePredicate ? 1u : 0u) << 3 | (a.write ? 1u : 0u) << 4;
      if (generation <= 1) {
        w1 |= (a.outputModifier & 3) << 6 | (code & 0x3FF) << 8;
      } else {
        w1 |= (a.outputModifier & 3) << 5 | (code & 0x7FF) << 7;
      }
    }
    out.push_back(w0);
    out.push_back(w1);
  }
  const uint32_t literalSlots = LiteralSlots(insts, count);
  for (uint32_t i = 0; i < literalSlots * 2; ++i) out.push_back(literal != nullptr ? literal[i] : 0);
  return count + literalSlots;
}

// Channel c of the destination reads channel table[c] of each source. An empty mask emits nothing
// and returns 0.
uint32_t EncodeAluOp(int generation, AluOp op, uint32_t mask, uint32_t dst, const ChannelSource& src0,
                     const ChannelSource& src1, const uint32_t* literal, std::vector<uint32_t>& out) {
  const bool alone = IsTovanGeneration(generation) ? IsTovanScalarOnlyOp(op) : IsVexanScalarOnlyOp(generation, op);
  AluInst group[4];
  uint32_t count = 0;
  uint32_t slots = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if ((mask & (1u << c)) == 0) continue;
    AluInst& a = group[count++];
    a.op = op;
    a.dstGpr = dst;
    a.dstChan = c;
    a.src[0] = {src0.sel, src0.table[c], src0.negate};
    a.src[1] = {src1.sel, src1.table[c], src1.negate};
    if (alone) {
      // Each single-instruction group brings its own copy of the literals it reads.
      slots += EncodeAluGroup(generation, group, 1, literal, out);
      count = 0;
    }
  }
  if (count > 0) slots += EncodeAluGroup(generation, group, count, literal, out);
  return slots;
}

uint32_t EncodeMov(int generation, uint32_t mask, uint32_t dst, const ChannelSource& src, std::vector<uint32_t>& out) {
  return EncodeAluOp(generation, AluOp::kMov, mask, dst, src, Identity(kSelConstZero), nullptr, out);
}

uint32_t EncodeMovLiteral(int generation, uint32_t mask, uint32_t dst, const uint32_t literal[4],
                          std::vector<uint32_t>& out) {
  // Channel c reads literal[c], so the caller's array is indexed by destination channel even when
  // the mask has gaps.
  return EncodeAluOp(generation, AluOp::kMov, mask, dst, Identity(kSelLiteral), Identity(kSelConstZero), literal,
                     out);
}

uint32_t EncodeRegisterCopy(int generation, uint32_t dst, std::vector<uint32_t>& out) {
  // Copies all four channels of R0 by adding integer zero.
  return EncodeAluOp(generation, AluOp::kAddInt, 0xF, dst, Identity(0), Identity(kSelConstZero), nullptr, out);
}

// Expects 1 to 128 slots and an offset that is a multiple of 8. The count is stored minus one, so
// 0 would wrap to 128.
CfWords AluClauseWords(uint32_t byteOffset, uint32_t slots) {
  return {(byteOffset / 8) & 0x3FFFFF, kBarrierBit | kAluClauseOpcode << 26 | ((slots - 1) & 0x7F) << 18};
}

// Takes 1 to 16 fetches. On the older encoding the count minus one is split, with its fourth bit
// away from the other three; the newer one keeps four adjacent bits.
CfWords FetchClauseWords(int generation, uint32_t byteOffset, uint32_t count, bool barrier, uint32_t fetchOpcode) {
  const uint32_t n = count - 1;
  uint32_t w1 = barrier ? kBarrierBit : 0;
  if (IsTovanGeneration(generation)) {
    w1 |= (fetchOpcode & 0x7F) << 23 | (n & 7) << 10 | ((n >> 3) & 1) << 19;
  } else {
    w1 |= kVexanFetchClauseOpcode << 22 | (n & 0xF) << 10;
  }
  return {(byteOffset / 8) & 0x3FFFFF, w1};
}

CfWords ReturnWords(int generation) {
  return {0, kBarrierBit | kReturnOpcode << (IsTovanGeneration(generation) ? 23 : 22)};
}

void EncodeVertexFetch(const VertexFetch& f, uint32_t out[4]) {
  out[0] = (f.instruction & 0x1F) | (f.fetchType & 3) << 5 | (f.bufferId & 0xFF) << 8 | (f.indexGpr & 0x7F) << 16 |
           (f.indexChan & 3) << 24 | (f.megaFetchCount & 0x3F) << 26;
  // A semantic target has 8 bits and a register number 7, so the mask depends on the instruction.
  const uint32_t target = f.instruction == kFetchSemantic ? (f.target & 0xFF) : (f.target & 0x7F);
  out[1] = target | (f.dstSelect[0] & 7) << 9 | (f.dstSelect[1] & 7) << 12 | (f.dstSelect[2] & 7) << 15 |
           (f.dstSelect[3] & 7) << 18 | (f.dataFormat & 0x3F) << 22 | (f.numberFormat & 3) << 28 |
           (f.isSigned != 0 ? 1u : 0u) << 30 | (f.signRepresentation & 1) << 31;
  // The offset field has 16 bits, and the mega-fetch flag sits above it at bit 19.
  out[2] = (f.offset & 0xFFFF) | (f.megaFetch ? 1u : 0u) << 19;
  out[3] = 0;
}

namespace {
struct ElementRow {
  uint8_t dataFormat;
  uint8_t bytes;
};
// By element type; type 4 differs on generations 0-2 (format 0, no bytes).
constexpr ElementRow kElementFormats[] = {
    {14, 4}, {30, 8},  {48, 12}, {35, 16}, {1, 1},  {0, 0},  {26, 4}, {26, 4}, {0, 0},  {15, 4}, {31, 8},
    {25, 4}, {23, 4},  {35, 4},  {16, 4},  {32, 8}, {13, 4}, {29, 8}, {47, 12}, {34, 16}, {25, 4},
};
constexpr uint32_t kSignRepresentation[] = {0, 0, 1};
}  // namespace

ElementFormat FetchElementFormat(int generation, uint32_t elementType) {
  // Unknown types give format 0 and no bytes, the same answer as the table's empty rows.
  if (elementType >= std::size(kElementFormats)) return {0, 0};
  if (elementType == 4 && IsTovanGeneration(generation)) return {0, 0};
  return {kElementFormats[elementType].dataFormat, kElementFormats[elementType].bytes};
}

uint32_t SignRepresentationBit(uint32_t index) {
  // Only index 2 gives 1; an index beyond the table gives 0.
  return index < std::size(kSignRepresentation) ? kSignRepresentation[index] : 0;
}

}  // namespace orv::backend::vliwfetch
