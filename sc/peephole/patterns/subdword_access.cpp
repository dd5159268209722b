// Byte and short buffer accesses: masks and sign extensions that the access
// width makes redundant are dropped at stores, and folded into the loads.
#include <cstdint>

#include "sc/peephole/patterns/memory_patterns.h"
#include "sc/sv/sc_inst_classes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kByte = 0xFF;
constexpr uint32_t kShort = 0xFFFF;

// Source 1 of a matched node in the order the match used.
const SCOperand* MatchedSource1(PeepholeMatch& match, const SCInst* node) {
  const SCInst* inst = match.Matched(node);
  if (!inst || inst->SrcCount() < 2) return nullptr;
  const SCOperand* o = inst->GetSrcOperand(match.Commuted(node) ? 0 : 1);
  return o && o->kind == SCOperandKind::Immediate ? o : nullptr;
}

bool MaskKeeps(PeepholeMatch& match, const SCInst* node, uint32_t bits) {
  const SCOperand* m = MatchedSource1(match, node);
  return m && (m->valueLow & bits) == bits;
}

// The extract uses only the low five bits of its width (32 extracts nothing).
bool ExtractKeeps(PeepholeMatch& match, uint32_t width) {
  const SCInst* bfe = match.Matched(match.pattern->matchNodes[0]);
  const SCOperand* w = bfe && bfe->SrcCount() > 2 ? bfe->GetSrcOperand(2) : nullptr;
  return w && w->kind == SCOperandKind::Immediate && (w->valueLow & 31) >= width;
}

// The load's result has the masking AND as its only reader.
bool LoadHasOneUser(PeepholeMatch& match) {
  const SCInst* load = match.Matched(match.pattern->matchNodes[0]);
  return load && PeepholeUseCount(load->GetDstOperand(0)) == 1;
}

bool RootMaskIs(PeepholeMatch& match, uint32_t mask, bool exact) {
  const SCOperand* m = MatchedSource1(match, match.pattern->root);
  if (!m) return false;
  return exact ? m->valueLow == mask : (m->valueLow & mask) == mask;
}

// Besides the carried attributes, the new access keeps the examined one's
// address form: an immediate address with the offset source off must not
// become a lane register read.
void CarryAccessFields(const SCInst* from, SCInst* to) {
  const auto* a = dynamic_cast<const SCInstMemBuf*>(from);
  auto* b = dynamic_cast<SCInstMemBuf*>(to);
  if (!a || !b) return;
  b->offset = a->offset;
  b->offen = a->offen;
  b->idxen = a->idxen;
  b->addr64 = a->addr64;
  CopyCarriedBufferAttributes(from, to);
}

}  // namespace

bool StoreByteMaskKeepsByte(PeepholeMatch& match) { return MaskKeeps(match, match.pattern->matchNodes[0], kByte); }
bool StoreShortMaskKeepsShort(PeepholeMatch& match) {
  return MaskKeeps(match, match.pattern->matchNodes[0], kShort);
}
bool StoreByteExtractKeepsByte(PeepholeMatch& match) { return ExtractKeeps(match, 8); }
bool StoreShortExtractKeepsShort(PeepholeMatch& match) { return ExtractKeeps(match, 16); }

void StoreCarryFields(PeepholeMatch& match) {
  const PeepholePattern* p = match.pattern;
  CarryAccessFields(match.Matched(p->root), match.Matched(p->replaceNodes[p->replaceCount - 1]));
}

bool SignedByteMaskIsExact(PeepholeMatch& match) { return RootMaskIs(match, kByte, true) && LoadHasOneUser(match); }
bool UnsignedByteMaskKeepsByte(PeepholeMatch& match) {
  return RootMaskIs(match, kByte, false) && LoadHasOneUser(match);
}
bool SignedShortMaskIsExact(PeepholeMatch& match) {
  return RootMaskIs(match, kShort, true) && LoadHasOneUser(match);
}
bool UnsignedShortMaskKeepsShort(PeepholeMatch& match) {
  return RootMaskIs(match, kShort, false) && LoadHasOneUser(match);
}

void NarrowedLoadCarryFields(PeepholeMatch& match) {
  const PeepholePattern* p = match.pattern;
  CarryAccessFields(match.Matched(p->matchNodes[0]), match.Matched(p->replaceNodes[0]));
}

}  // namespace orv::sc
