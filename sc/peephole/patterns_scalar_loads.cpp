// A uniform typed load with index addressing reads the same bytes in every
// lane: one scalar buffer load at index x stride + scalar offset + offset.
#include "sc/peephole/patterns_scalar_unit.h"
#include "sc/sv/sc_inst_classes.h"

namespace orv::sc {

namespace {

// Replacement nodes whose immediate the hook writes.
constexpr uint32_t kStrideMultiply = 1;
constexpr uint32_t kOffsetAdd = 3;

}  // namespace

SCOperand* PeepholeMatchedSrc(const PeepholeMatch& match, const SCInst* node, uint32_t j) {
  SCInst* inst = match.Matched(node);
  if (!inst) return nullptr;
  const uint32_t e = (j < 2 && match.Commuted(node)) ? 1 - j : j;
  return inst->GetSrcOperand(e);
}

SCInst* PeepholeNewInst(const PeepholeMatch& match, uint32_t r) {
  return r < match.pattern->replaceCount ? match.Matched(match.pattern->replaceNodes[r]) : nullptr;
}

bool SbufLoadStridePredicate(PeepholeMatch& match) {
  const auto* load = dynamic_cast<const SCInstMemBuf*>(match.Matched(match.pattern->root));
  if (!load || !(load->flags & kSCInstUniform)) return false;
  // The scalar path keeps no coherence: a load asking for it could read
  // stale data there (the match also compares both bits with 0).
  if (load->glc || load->slc) return false;
  // The bytes read lie within one record; in 64 bits, so an offset near
  // 2^32 cannot wrap below the stride.
  const uint64_t bytes = load->Row().dstSize;
  return bytes + static_cast<uint32_t>(load->offset) <= uint64_t{load->stride};
}

void SbufLoadHook(PeepholeMatch& match) {
  const auto* load = static_cast<const SCInstMemBuf*>(match.Matched(match.pattern->root));
  Compiler* c = match.GetCompiler();
  if (SCInst* mul = PeepholeNewInst(match, kStrideMultiply)) mul->SetSrcImmed(1, load->stride, c);
  if (SCInst* add = PeepholeNewInst(match, kOffsetAdd)) add->SetSrcImmed(1, static_cast<uint32_t>(load->offset), c);
}

}  // namespace orv::sc
