/*
 * Answers questions about decoded instructions: which components they write, what they read, and
 * whether one feeds another. Two larger steps build on these answers. svpFuseDotProducts searches
 * backward from one dot product for others that fit it and joins them through
 * svpRewriteAsMatrixMultiply, and svpBuildHotSourceList ranks the constants a kind reads most.
 * Matrix multiply is the special case throughout: it stores its vector in slot 0 and only the
 * first matrix row in slot 1, while the queries number each further row as a source of its own.
 */
#include "svp/program/svp_queries.h"

#include <cstring>

#include "analysis/il/il_opcode_lookup.h"
#include "svp/program/svp_decode.h"
#include "svp/program/svp_il_info.h"

namespace orv::svp {

namespace {

constexpr uint32_t kTypeTemp = 4, kTypeOutput = 11, kTypeConst = 1, kTypeInput = 5, kTypeAddress = 3;
constexpr uint32_t kSearchBack = 9;
constexpr uint32_t kMaxPartners = 4;
constexpr uint32_t kHotPairs = 128;

constexpr uint32_t TypeOf(uint32_t word) { return (word >> 16) & 0x3F; }
// Sources 1 and up of a matrix multiply share slot 1, where the first row is stored.
constexpr uint32_t SlotOf(const SvpDecodedInst& f, uint32_t j) { return SvpOpcode(f) == kSvpIlMmul ? (j ? 1 : 0) : j; }
uint32_t MmulSubOp(const SvpDecodedInst& f) { return SvpControl(f); }
constexpr uint32_t ComponentBit(uint32_t selector) { return selector < 4 ? 1u << selector : 0; }

bool UsesMode1(const SvpDecodedInst& f) {
  if ((f.destRelative & 3) == 1) return true;
  // A matrix multiply keeps its operands in two slots, so the third is not tested.
  const uint32_t slots = SvpOpcode(f) == kSvpIlMmul ? 2 : 3;
  for (uint32_t s = 0; s < slots; ++s)
    if ((f.src[s].relative & 3) == 1) return true;
  return false;
}

// The callback takes precedence over the flag array. With neither, or with an index past the
// array, the instruction belongs to group 0.
uint32_t Membership(const SvpFusionState& state, uint32_t index) {
  if (state.membership) return state.membership(state.user, index) & 3;
  return state.instructionFlags && index < state.count ? state.instructionFlags[index] & 3 : 0;
}

bool SameSlot(const SvpSourceRecord& a, const SvpSourceRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Covers one direction only, so a caller that needs both asks twice with the roles exchanged.
bool Conflicts(const SvpDecodedInst& writer, const SvpDecodedInst& reader) {
  for (uint32_t j = 0; j < svpReadSourceCount(reader); ++j)
    if (svpWritesSourceOf(writer, reader, j)) return true;
  return false;
}

// Components an opcode leaves unwritten in mode 1 (modes 2 and 3 still
// write their constants): crs has no w, sincos and dxsincos no z and w.
struct UnwrittenInMode1 {
  uint32_t opcode, components;
};
constexpr UnwrittenInMode1 kUnwrittenInMode1[] = {
    {il::IlOpcodeByName("crs"), 0x8},
    {il::IlOpcodeByName("sincos"), 0xC},
    {il::IlOpcodeByName("dxsincos"), 0xC},
};

}  // namespace

// Starts with the components whose mode is not skip and removes those the opcode does not compute.
// A matrix multiply with sub-op 4 and all four modes at compute gives mask 3.
uint32_t svpWrittenMask(const SvpDecodedInst& f) {
  uint32_t mask = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (SvpComponentMode(f, c) != kSvpModeSkip) mask |= 1u << c;
  for (const UnwrittenInMode1& u : kUnwrittenInMode1)
    if (SvpOpcode(f) == u.opcode)
      for (uint32_t c = 0; c < 4; ++c)
        if ((u.components >> c & 1) && SvpComponentMode(f, c) == kSvpModeCompute) mask &= ~(1u << c);
  if (SvpOpcode(f) == kSvpIlMmul) {
    const uint32_t sub = MmulSubOp(f);
    if ((sub == 1 || sub == 3 || sub == 4) && SvpComponentMode(f, 3) == kSvpModeCompute) mask &= ~8u;
    if (sub == 4 && SvpComponentMode(f, 2) == kSvpModeCompute) mask &= ~4u;
  }
  return mask;
}

// Can only take writes away: mask 3 clears the mode bits 4 to 7 and leaves bits 0 to 3 alone.
SvpDecodedInst& svpMaskWrites(SvpDecodedInst& f, uint32_t mask) {
  for (uint32_t c = 0; c < 4; ++c)
    if (!(mask & (1u << c))) f.modes &= ~(3u << (2 * c));
  return f;
}

bool svpWritesOutputRegister(const SvpDecodedInst& f, uint32_t reg) {
  return TypeOf(f.destination) == kTypeOutput && (f.destination & 0xFFFF) == reg;
}

// For a matrix multiply this is the vector plus its rows: 5 for four rows, 4 for three and 3 for
// two. A sub-op above 4 counts as reading nothing.
uint32_t svpReadSourceCount(const SvpDecodedInst& f) {
  if (SvpOpcode(f) == kSvpIlMmul) {
    switch (MmulSubOp(f)) {
      case 0: case 2: return 5;
      case 1: case 3: return 4;
      case 4: return 3;
      default: return 0;
    }
  }
  return svpSourceCount(f);
}

// The remainder keeps the index inside the three stored records for any j.
const SvpSourceRecord& svpSourceSlot(const SvpDecodedInst& f, uint32_t j) { return f.src[SlotOf(f, j) % 3]; }

// Row sources are computed, not stored: with the first row in register 4, source 3 is register 4 +
// 3 - 1 = 6.
uint32_t svpSourceRegister(const SvpDecodedInst& f, uint32_t j) {
  const uint32_t reg = svpSourceSlot(f, j).reg & 0xFFFF;
  return SvpOpcode(f) == kSvpIlMmul && j > 1 ? reg + j - 1 : reg;
}

uint32_t svpSourceSelector(const SvpDecodedInst& f, uint32_t j, uint32_t c) {
  return c < 4 ? SvpSelectOf(svpSourceSlot(f, j), c) : 0;
}

// Joins the selectors of all four lanes, including lanes the opcode may not use, so tests built on
// it can report a dependency that does not exist. Selectors above 3 name no component and add
// nothing.
uint32_t svpSourceReadMask(const SvpDecodedInst& f, uint32_t j) {
  uint32_t mask = 0;
  for (uint32_t c = 0; c < 4; ++c) mask |= ComponentBit(svpSourceSelector(f, j, c));
  return mask;
}

// Returns the bit 1 << c, not 1, when some written component needs lane c of the source. readMasks
// has one word per written component with a nibble for each slot, so slot 1 is found in bits 4 to
// 7.
uint32_t svpSourceComponentsForWrites(const SvpDecodedInst& f, uint32_t j, uint32_t c) {
  if (c > 3 || svpSourceSelector(f, j, c) == kSvpSelectZero) return 0;
  const uint32_t op = SvpOpcode(f);
  if (op >= kSvpIlOpcodeRows) return 0;
  const SvpIlOpcodeInfo& info = svpIlOpcodeInfo(op);
  const uint32_t written = svpWrittenMask(f);
  uint32_t nibbles = 0;
  for (uint32_t d = 0; d < 4; ++d)
    if (written & (1u << d)) nibbles |= (info.readMasks[d] >> (4 * SlotOf(f, j))) & 0xF;
  return nibbles & (1u << c);
}

// Type and number must both match and at least one written component must be read. For a matrix
// row the number compared is the computed one.
bool svpWritesSourceOf(const SvpDecodedInst& writer, const SvpDecodedInst& reader, uint32_t j) {
  const SvpSourceRecord& s = svpSourceSlot(reader, j);
  const uint32_t readerWord = (s.reg & 0x3F0000) | svpSourceRegister(reader, j);
  return (writer.destination & 0x3FFFFF) == readerWord && (svpWrittenMask(writer) & svpSourceReadMask(reader, j));
}

// The index word holds the register in its low seven bits and the component in the next two: 0x103
// means register 3, component 2.
bool svpSourceIndexedByDestination(const SvpDecodedInst& w, const SvpDecodedInst& r, uint32_t j) {
  const uint32_t index = svpSourceSlot(r, j).relativeRegister;
  return TypeOf(w.destination) == kTypeAddress && (w.destination & 0xFFFF) == (index & 0x7F) &&
         (svpWrittenMask(w) & (1u << ((index >> 7) & 3)));
}

bool svpSourceIsTemporary(const SvpDecodedInst& f, uint32_t j) { return TypeOf(svpSourceSlot(f, j).reg) == kTypeTemp; }
bool svpSourceIsInputOrConstant(const SvpDecodedInst& f, uint32_t j) {
  const uint32_t type = TypeOf(svpSourceSlot(f, j).reg);
  return type == kTypeConst || type == kTypeInput;
}
bool svpSourceIndexMode1(const SvpDecodedInst& f, uint32_t j) { return (svpSourceSlot(f, j).relative & 3) == 1; }

bool svpSameSource(const SvpDecodedInst& a, uint32_t j, const SvpDecodedInst& b, uint32_t k) {
  return SameSlot(svpSourceSlot(a, j), svpSourceSlot(b, k));
}

// Only the number is cleared. The register type stays in the comparison, so equal numbers of
// different types do not match.
bool svpSameSourceButRegister(const SvpSourceRecord& s, const SvpSourceRecord& t) {
  SvpSourceRecord a = s, b = t;
  a.reg &= ~0xFFFFu;
  b.reg &= ~0xFFFFu;
  return SameSlot(a, b);
}

// The distance is signed, a minus b, and everything but the number has to be equal: registers 6
// and 4 are at distance 2.
bool svpSourceRegisterDistance(const SvpDecodedInst& a, uint32_t j, const SvpDecodedInst& b, uint32_t k, int32_t d) {
  const SvpSourceRecord& s = svpSourceSlot(a, j);
  const SvpSourceRecord& t = svpSourceSlot(b, k);
  return svpSameSourceButRegister(s, t) && int32_t(s.reg & 0xFFFF) - int32_t(t.reg & 0xFFFF) == d;
}

bool svpSourcesIdentical(const SvpDecodedInst& f) { return SameSlot(f.src[0], f.src[1]); }

uint32_t svpDotKind(const SvpDecodedInst& f) {
  const uint32_t op = SvpOpcode(f);
  return op == kSvpIlDp3 ? 3 : op == kSvpIlDp4 ? 4 : 0;
}

uint32_t svpCountWrittenComponents(uint32_t count, const SvpDecodedInst* forms) {
  if (!forms) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) n += __builtin_popcount(svpWrittenMask(forms[i]));
  return n;
}

// Turns a dot product that computes component h into a matrix multiply for the components in
// `mask`. Component h uses row h, so h = 2 with register 6 puts the first row in register 4. Both
// refusals come before the first change, so f is intact when the result is false.
bool svpRewriteAsMatrixMultiply(SvpDecodedInst& f, uint32_t mask, uint32_t h, bool matrixInSource0) {
  // The highest component sets the row count: mask 6 needs three rows although it writes two
  // components.
  const uint32_t rows = (mask & 8) ? 4 : (mask & 4) ? 3 : 2;
  SvpSourceRecord& matrix = f.src[matrixInSource0 ? 0 : 1];
  if ((matrix.reg & 0xFFFF) < h) return false;
  const uint32_t kind = svpDotKind(f);
  uint32_t sub = 0;
  if (kind == 3)
    sub = rows == 2 ? 4 : rows == 3 ? 3 : 2;
  else if (kind == 4)
    sub = rows == 4 ? 0 : 1;
  else
    return false;
  // The vector belongs in slot 0 and the matrix in slot 1. Exchanging the sources of a dot product
  // does not change its result.
  if (matrixInSource0) std::swap(f.src[0], f.src[1]);
  f.src[1].reg = (f.src[1].reg & ~0xFFFFu) | ((f.src[1].reg & 0xFFFF) - h);
  f.control = (f.control & ~0x3FFFu) | sub;
  f.modes = (f.modes & ~(0x3FFFu << 10)) | kSvpIlMmul << 10;
  for (uint32_t c = 0; c < 4; ++c)
    if (mask & (1u << c)) f.modes = (f.modes & ~(3u << (2 * c))) | kSvpModeCompute << (2 * c);
  return true;
}

// Returns 0 when the instruction cannot be fused, its own write mask when no partner was found and
// nothing changed, or the joined mask after the rewrite. The result stays at `index`; partners are
// marked in instructionFlags, if there is such an array, and not removed.
uint32_t svpFuseDotProducts(SvpFusionState& state, SvpDecodedInst* forms, uint32_t index) {
  if ((state.flags & kSvpFusionDisabled) || !(state.flags & kSvpFusionEnabled) || !forms) return 0;
  SvpDecodedInst& r = forms[index];
  if (UsesMode1(r)) return 0;
  const uint32_t m = svpWrittenMask(r);
  const uint32_t k = svpDotKind(r);
  if (__builtin_popcount(m) != 1 || k == 0) return 0;
  const uint32_t h = __builtin_ctz(m);
  const uint32_t g = Membership(state, index);

  struct Partner {
    uint32_t index;
    bool classA;
  } partners[kMaxPartners];
  uint32_t found = 0;
  uint32_t fused = m;
  // Each partner must add a component not yet in `fused`, so no more than three can be found.
  for (uint32_t back = 1; back <= kSearchBack && back <= index && found < kMaxPartners; ++back) {
    const uint32_t pi = index - back;
    const SvpDecodedInst& p = forms[pi];
    if (state.instructionFlags && pi < state.count && (state.instructionFlags[pi] & kSvpFusionMerged)) continue;
    if (svpDotKind(p) != k || Membership(state, pi) != g) continue;
    if ((p.destination & 0x3FFFFF) != (r.destination & 0x3FFFFF) || UsesMode1(p)) continue;
    const uint32_t pm = svpWrittenMask(p);
    if (__builtin_popcount(pm) != 1 || (pm & fused)) continue;
    // Rows have to follow components. If r writes component 2 from register 6, a partner that
    // writes component 0 has d = 2 and must use register 4.
    const int32_t d = int32_t(h) - int32_t(__builtin_ctz(pm));
    bool match = false, classA = false;
    // classA says that the shared operand sits in slot 0 of the partner; its other slot then holds
    // the matrix row.
    if (svpSameSource(r, 0, p, 0)) {
      match = svpSourceRegisterDistance(r, 1, p, 1, d);
      classA = true;
    } else if (svpSameSource(r, 1, p, 1)) {
      match = svpSourceRegisterDistance(r, 0, p, 0, d);
    } else if (svpSameSource(r, 0, p, 1)) {
      match = svpSourceRegisterDistance(r, 1, p, 0, d);
    } else if (svpSameSource(r, 1, p, 0)) {
      match = svpSourceRegisterDistance(r, 0, p, 1, d);
      classA = true;
    }
    if (!match) continue;
    bool conflict = false;
    // The partner's work moves down to r. It is refused if an instruction on the way, r included,
    // reads what it writes or writes what it reads.
    for (uint32_t q = pi + 1; q <= index && !conflict; ++q)
      conflict = Conflicts(p, forms[q]) || Conflicts(forms[q], p);
    if (conflict) continue;
    partners[found++] = {pi, classA};
    fused |= pm;
  }
  // The shared operand is taken below from one slot of the first partner, so a group that mixes
  // both classes is given up.
  for (uint32_t i = 1; i < found; ++i)
    if (partners[i].classA != partners[0].classA) return 0;
  if (found == 0) return m;
  const SvpDecodedInst& first = forms[partners[0].index];
  const SvpSourceRecord& shared = first.src[partners[0].classA ? 0 : 1];
  const bool matrixInSource0 = !SameSlot(r.src[0], shared);
  if (!svpRewriteAsMatrixMultiply(r, fused, h, matrixInSource0)) return 0;
  for (uint32_t i = 0; i < found; ++i)
    if (state.instructionFlags && partners[i].index < state.count)
      state.instructionFlags[partners[i].index] |= kSvpFusionMerged;
  return fused;
}

// Counts how often each pair of constant register and component is read and keeps the most used
// ones. With flatComponents the stored count is returned and the list is not rebuilt. The buffer
// is read as SvpDecodedInst records, so the raw tokens of interpret-only mode do not fit here.
uint32_t svpBuildHotSourceList(SvpKindProgram* kind, bool flatComponents) {
  if (flatComponents) return kind->hotSourceCount;
  struct Pair {
    uint32_t word;
    uint32_t uses;
  } pairs[kHotPairs];
  uint32_t pairCount = 0;
  const SvpDecodedInst* forms = svpKindForms(*kind);
  const uint32_t count = uint32_t(kind->decoded.length / sizeof(SvpDecodedInst));
  for (uint32_t i = 0; i < count; ++i) {
    const SvpDecodedInst& f = forms[i];
    const uint32_t slots = svpSourceCount(f) < 3 ? svpSourceCount(f) : 3;
    for (uint32_t s = 0; s < slots; ++s) {
      const SvpSourceRecord& src = f.src[s];
      // The register behind an indexed constant is known only at run time, so its use cannot be
      // credited to one.
      if (TypeOf(src.reg) != kTypeConst || (src.relative & 3) != 0) continue;
      for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t sel = SvpSelectOf(src, c);
        if (sel > 3) continue;
        // A component read for two lanes counts once per instruction source.
        bool seen = false;
        for (uint32_t e = 0; e < c; ++e) seen |= SvpSelectOf(src, e) == sel;
        if (seen) continue;
        // Component 1 of constant 5 becomes 0x10005.
        const uint32_t word = (src.reg & 0xFFFF) | sel << 16;
        uint32_t p = 0;
        while (p < pairCount && pairs[p].word != word) ++p;
        // Once the table holds 128 pairs, new ones are ignored while the known ones go on
        // counting.
        if (p < pairCount)
          ++pairs[p].uses;
        else if (pairCount < kHotPairs)
          pairs[pairCount++] = {word, 1};
      }
    }
  }
  // Sorts by falling use count. Equal counts are not exchanged, which keeps them in the order
  // first met and lets the loop end.
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    for (uint32_t p = 0; p + 1 < pairCount; ++p)
      if (pairs[p].uses < pairs[p + 1].uses) {
        std::swap(pairs[p], pairs[p + 1]);
        exchanged = true;
      }
  }
  kind->hotSourceCount = pairCount < kSvpHotSourceMax ? pairCount : kSvpHotSourceMax;
  for (uint32_t p = 0; p < kind->hotSourceCount; ++p) kind->hotSources[p] = pairs[p].word;
  return kind->hotSourceCount;
}

}  // namespace orv::svp
