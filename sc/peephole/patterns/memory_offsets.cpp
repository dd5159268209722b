// Address constants folded into the offset fields of data-share and buffer
// instructions.
#include <cstdint>
#include <iterator>

#include "sc/peephole/patterns/memory_patterns.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_inst_utils.h"

namespace orv::sc {

namespace {

using O = SCOpcode;

// Both limits are exclusive: a folded sum is accepted only when strictly below them, so the
// largest values that pass are 0xffff here and 0xfff for buffers.
constexpr uint32_t kDsSingleOffsetLimit = 0x10000;  // 16-bit byte offset
constexpr uint32_t kBufferOffsetLimit = 0x1000;     // 12-bit byte offset

// Position counts in this and the lists below. InstallList gives the same table to the root and to
// its repeat in the replacement, and it recognises that repeat by comparing its opcode with entry
// 0. Changing the first entry therefore changes which replacement nodes receive the list.
constexpr SCOpcode kDsRead[] = {O::ds_read_b32, O::ds_read_b64, O::ds_read_i16,
                                O::ds_read_i8,  O::ds_read_u16, O::ds_read_u8};
// Same six opcodes as kDsRead, with ds_read_i8 and ds_read_u16 in each other's place. The two
// lists are not interchangeable where the order of alternatives matters.
constexpr SCOpcode kDsReadImmediate[] = {O::ds_read_b32, O::ds_read_b64, O::ds_read_i16,
                                         O::ds_read_u16, O::ds_read_i8,  O::ds_read_u8};
constexpr SCOpcode kDsWrite[] = {O::ds_write_b32, O::ds_write_b64, O::ds_write_b16, O::ds_write_b8};
constexpr SCOpcode kDsWrite2[] = {O::ds_write2st64_b32, O::ds_write2st64_b64, O::ds_write2_b32, O::ds_write2_b64};
constexpr SCOpcode kDsExchange2[] = {O::ds_wrxchg2st64_rtn_b32, O::ds_wrxchg2st64_rtn_b64, O::ds_wrxchg2_rtn_b32,
                                     O::ds_wrxchg2_rtn_b64};
// The list is wider than what is folded: it also holds the opcodes of kDsAtomicExcluded and the
// paired exchanges. Matching may bind those, and AtomicFits then turns down the excluded ones and
// whatever reports two offsets.
constexpr SCOpcode kDsAtomic[] = {
    O::ds_add_rtn_u32,     O::ds_add_rtn_u64,     O::ds_add_u32,          O::ds_add_u64,
    O::ds_and_b32,         O::ds_and_b64,         O::ds_and_rtn_b32,      O::ds_and_rtn_b64,
    O::ds_append,          O::ds_cmpst_b32,       O::ds_cmpst_b64,        O::ds_cmpst_f32,
    O::ds_cmpst_f64,       O::ds_cmpst_rtn_b32,   O::ds_cmpst_rtn_b64,    O::ds_cmpst_rtn_f32,
    O::ds_cmpst_rtn_f64,   O::ds_consume,         O::ds_dec_rtn_u32,      O::ds_dec_rtn_u64,
    O::ds_dec_u32,         O::ds_dec_u64,         O::ds_inc_rtn_u32,      O::ds_inc_rtn_u64,
    O::ds_inc_u32,         O::ds_inc_u64,         O::ds_max_f32,          O::ds_max_f64,
    O::ds_max_i32,         O::ds_max_i64,         O::ds_max_rtn_f32,      O::ds_max_rtn_f64,
    O::ds_max_rtn_i32,     O::ds_max_rtn_i64,     O::ds_max_rtn_u32,      O::ds_max_rtn_u64,
    O::ds_max_u32,         O::ds_max_u64,         O::ds_min_f32,          O::ds_min_f64,
    O::ds_min_i32,         O::ds_min_i64,         O::ds_min_rtn_f32,      O::ds_min_rtn_f64,
    O::ds_min_rtn_i32,     O::ds_min_rtn_i64,     O::ds_min_rtn_u32,      O::ds_min_rtn_u64,
    O::ds_min_u32,         O::ds_min_u64,         O::ds_mskor_b32,        O::ds_mskor_b64,
    O::ds_mskor_rtn_b32,   O::ds_mskor_rtn_b64,   O::ds_ordered_count,    O::ds_or_b32,
    O::ds_or_b64,          O::ds_or_rtn_b32,      O::ds_or_rtn_b64,       O::ds_rsub_rtn_u32,
    O::ds_rsub_rtn_u64,    O::ds_rsub_u32,        O::ds_rsub_u64,         O::ds_sub_rtn_u32,
    O::ds_sub_rtn_u64,     O::ds_sub_u32,         O::ds_sub_u64,          O::ds_swizzle_b32,
    O::ds_wrxchg2st64_rtn_b32, O::ds_wrxchg2st64_rtn_b64, O::ds_wrxchg2_rtn_b32, O::ds_wrxchg2_rtn_b64,
    O::ds_wrxchg_rtn_b32,  O::ds_wrxchg_rtn_b64,  O::ds_xor_b32,          O::ds_xor_b64,
    O::ds_xor_rtn_b32,     O::ds_xor_rtn_b64,
};
// Catches an entry lost or added by accident. It checks the count only, so a swapped pair would
// still compile.
static_assert(std::size(kDsAtomic) == 78);
// Atomics whose address is no plain byte address.
constexpr SCOpcode kDsAtomicExcluded[] = {O::ds_append, O::ds_consume, O::ds_ordered_count, O::ds_swizzle_b32};

constexpr SCOpcode kBufferStores[] = {O::buffer_store_byte,       O::buffer_store_dword,       O::buffer_store_dwordx2,
                                      O::buffer_store_dwordx4,    O::buffer_store_format_x,    O::buffer_store_format_xy,
                                      O::buffer_store_format_xyz, O::buffer_store_format_xyzw, O::buffer_store_short};
constexpr SCOpcode kBufferLoads[] = {O::buffer_load_dword,       O::buffer_load_dwordx2,     O::buffer_load_dwordx4,
                                     O::buffer_load_format_x,    O::buffer_load_format_xy,   O::buffer_load_format_xyz,
                                     O::buffer_load_format_xyzw, O::buffer_load_sbyte,       O::buffer_load_sshort,
                                     O::buffer_load_ubyte,       O::buffer_load_ushort};
// Entry 0, buffer_atomic_add, is the opcode a replacement node must carry for InstallList to treat
// it as the repeat of the root.
constexpr SCOpcode kBufferAtomics[] = {
    O::buffer_atomic_add,      O::buffer_atomic_add_x2,      O::buffer_atomic_and,      O::buffer_atomic_and_x2,
    O::buffer_atomic_cmpswap,  O::buffer_atomic_cmpswap_x2,  O::buffer_atomic_dec,      O::buffer_atomic_dec_x2,
    O::buffer_atomic_fcmpswap, O::buffer_atomic_fcmpswap_x2, O::buffer_atomic_fmax,     O::buffer_atomic_fmax_x2,
    O::buffer_atomic_fmin,     O::buffer_atomic_fmin_x2,     O::buffer_atomic_inc,      O::buffer_atomic_inc_x2,
    O::buffer_atomic_or,       O::buffer_atomic_or_x2,       O::buffer_atomic_rsub,     O::buffer_atomic_rsub_x2,
    O::buffer_atomic_smax,     O::buffer_atomic_smax_x2,     O::buffer_atomic_smin,     O::buffer_atomic_smin_x2,
    O::buffer_atomic_sub,      O::buffer_atomic_sub_x2,      O::buffer_atomic_swap,     O::buffer_atomic_swap_x2,
    O::buffer_atomic_umax,     O::buffer_atomic_umax_x2,     O::buffer_atomic_umin,     O::buffer_atomic_umin_x2,
    O::buffer_atomic_xor,      O::buffer_atomic_xor_x2,
};
static_assert(std::size(kBufferAtomics) == 34);
constexpr SCOpcode kTypedStores[] = {O::tbuffer_store_format_x, O::tbuffer_store_format_xy,
                                     O::tbuffer_store_format_xyz, O::tbuffer_store_format_xyzw};
constexpr SCOpcode kTypedLoads[] = {O::tbuffer_load_format_x, O::tbuffer_load_format_xy,
                                    O::tbuffer_load_format_xyz, O::tbuffer_load_format_xyzw};

// Folds three failures into one null: no instruction, an index past its sources, or a source that
// is not an immediate. Callers can pass the result of Matched straight in.
const SCOperand* Immediate(const SCInst* inst, uint32_t i) {
  const SCOperand* o = inst && i < inst->SrcCount() ? inst->GetSrcOperand(i) : nullptr;
  return o && o->kind == SCOperandKind::Immediate ? o : nullptr;
}

// The address constant: the add's (or merge's) source 1 in the order the
// match used, or the root's own immediate address.
bool AddressConstant(PeepholeMatch& match, uint32_t* c) {
  const PeepholePattern* p = match.pattern;
  const SCOperand* k = nullptr;
  // Two or more match nodes mean that the constant sits in an inner node, the first one. A single
  // node means that the root's own source 0 is the constant.
  if (p->matchCount >= 2) {
    const SCInst* node = p->matchNodes[0];
    // A commuted match bound the sources swapped. For add(x, 16) matched as written the constant
    // is source 1; for add(16, x) matched swapped it is source 0.
    k = Immediate(match.Matched(node), match.Commuted(node) ? 0 : 1);
  } else {
    k = Immediate(match.Matched(p->root), 0);
  }
  // On failure *c is left untouched, so callers must test the result before using it.
  if (!k) return false;
  *c = k->valueLow;
  return true;
}

const SCInstDataShare* DsRoot(PeepholeMatch& match) {
  return dynamic_cast<const SCInstDataShare*>(match.Matched(match.pattern->root));
}
// For data-share rows the new instruction is taken from replacement node 0, whereas
// SetBufferOffset takes the last one. The cast gives null when that node is of another class, and
// the hooks then write nothing.
SCInstDataShare* DsNew(PeepholeMatch& match) {
  return dynamic_cast<SCInstDataShare*>(match.Matched(match.pattern->replaceNodes[0]));
}

// With nonZero set, a constant of 0 is refused, since adding it would give back the offset the
// root already has.
bool SingleFits(PeepholeMatch& match, bool nonZero) {
  const SCInstDataShare* root = DsRoot(match);
  uint32_t c = 0;
  if (!root || !AddressConstant(match, &c) || (nonZero && c == 0)) return false;
  // With offset0 = 0xf and c = 0xfff0 the sum is 0xffff and passes; with offset0 = 0x10 it is
  // 0x10000 and is refused, because the 16-bit field cannot hold it.
  return c + static_cast<uint32_t>(root->offset0) < kDsSingleOffsetLimit;
}

bool IsExcludedAtomic(SCOpcode op) {
  for (SCOpcode x : kDsAtomicExcluded) {
    if (x == op) return true;
  }
  return false;
}

// Two-offset forms are refused here because the sum is checked for offset0 alone, and
// DsSetSingleOffset writes only that field. The root is tested first, as the later terms
// dereference it.
bool AtomicFits(PeepholeMatch& match, bool nonZero) {
  const SCInstDataShare* root = DsRoot(match);
  return root && !IsExcludedAtomic(root->opcode) && !root->IsTwoOffset() && SingleFits(match, nonZero);
}

// The two new offsets in units, when both byte offsets are whole units that
// fit the 8-bit fields.
bool PairOffsets(PeepholeMatch& match, bool nonZero, uint32_t* o0, uint32_t* o1) {
  const SCInstDataShare* root = DsRoot(match);
  uint32_t c = 0;
  if (!root || !root->IsTwoOffset() || !AddressConstant(match, &c) || (nonZero && c == 0)) return false;
  // The instruction's offsets count units of 1 << s bytes, while the address constant counts
  // bytes, so both offsets are scaled to bytes before the addition.
  const uint32_t s = DsOffsetShift(root);
  // Shifting a 32-bit value by 32 or more is undefined in C++, so such a unit is refused before
  // the shifts below.
  if (s >= 32) return false;
  // With s = 2, c = 8 and offsets 1 and 3, the byte offsets are 12 and 20, which become units 3
  // and 5. With c = 6 the first would be 10 bytes, no whole number of 4-byte units, and 10 >> 2
  // would lose the remainder.
  const uint32_t p = c + (static_cast<uint32_t>(root->offset0) << s);
  const uint32_t q = c + (static_cast<uint32_t>(root->offset1) << s);
  if (!DsOffsetPairFits(p, q, s)) return false;
  *o0 = p >> s;
  *o1 = q >> s;
  return true;
}

// Root and repeated replacement get tables with equal contents, so one index names the same opcode
// on both sides. That is how a row written for one opcode serves the whole list.
void InstallList(PeepholePattern* pattern, Compiler* compiler, const SCOpcode* list, uint32_t n) {
  auto install = [&](SCInst* node) {
    PeepholeNodeInfo* info = NodeOf(node);
    info->alternativeCount = n;
    // Each node gets its own table from the compiler's peephole arena, so nothing here frees it,
    // and it must not be used after that arena is gone.
    info->alternatives = static_cast<int32_t*>(ArenaCalloc(compiler->peepholeArena, n, sizeof(int32_t)));
    for (uint32_t k = 0; k < n; ++k) info->alternatives[k] = static_cast<int32_t>(OpNum(list[k]));
    // The bit is added with |=, which keeps the mask bits already set on the node. The opcode is
    // then left to the alternatives instead of being compared with the one the row names.
    info->mask.words[0] |= kIgnoreOpcode;
  };
  install(pattern->root);
  for (uint32_t r = 0; r < pattern->replaceCount; ++r) {
    // Other replacement nodes, such as a helper instruction with a different opcode, keep the
    // single opcode they were written with.
    if (pattern->replaceNodes[r]->opcode == list[0]) install(pattern->replaceNodes[r]);
  }
}

// Takes the count from the array type, so the length passed on cannot drift from the list.
template <std::size_t N>
void InstallList(PeepholePattern* pattern, Compiler* compiler, const SCOpcode (&list)[N]) {
  InstallList(pattern, compiler, list, static_cast<uint32_t>(N));
}

SCInstMemBuf* AsBuffer(SCInst* inst) { return dynamic_cast<SCInstMemBuf*>(inst); }

bool BufferOffsetFits(PeepholeMatch& match) {
  const auto* root = dynamic_cast<const SCInstMemBuf*>(match.Matched(match.pattern->root));
  uint32_t k = 0;
  // The folds assume a 32-bit byte offset: 64-bit addressing is refused.
  if (!root || root->addr64 || !AddressConstant(match, &k)) return false;
  // An offset of 0xff0 plus a constant of 0xf gives 0xfff and passes; plus 0x10 it gives 0x1000,
  // one more than 12 bits hold. A constant of 0 is accepted, as there is no nonZero variant for
  // buffers.
  return k + static_cast<uint32_t>(root->offset) < kBufferOffsetLimit;
}

void SetBufferOffset(PeepholeMatch& match) {
  const PeepholePattern* p = match.pattern;
  SCInst* root = match.Matched(p->root);
  // The buffer instruction is the last replacement node, so a row may place other new instructions
  // before it.
  SCInstMemBuf* out = AsBuffer(match.Matched(p->replaceNodes[p->replaceCount - 1]));
  const auto* from = dynamic_cast<const SCInstMemBuf*>(root);
  uint32_t k = 0;
  if (!out || !from || !AddressConstant(match, &k)) return;
  // No range test is made here: the hook relies on BufferOffsetFits having accepted the same sum
  // for this match.
  out->offset = static_cast<int32_t>(k + static_cast<uint32_t>(from->offset));
  CopyCarriedBufferAttributes(root, out);
}

}  // namespace

void CopyCarriedBufferAttributes(const SCInst* from, SCInst* to) {
  const auto* a = dynamic_cast<const SCInstMemBuf*>(from);
  auto* b = dynamic_cast<SCInstMemBuf*>(to);
  if (!a || !b) return;
  b->glc = a->glc;
  b->slc = a->slc;
  // Only the kSCInstBracket part is replaced: it is cleared in the target when the source lacks
  // it, and the target's other flags survive.
  b->flags = (b->flags & ~kSCInstBracket) | (a->flags & kSCInstBracket);
}

// The plain and Immediate variants differ only in the treatment of a zero constant: the first
// accepts it, the second refuses it.
bool DsSingleOffsetFits(PeepholeMatch& match) { return SingleFits(match, false); }
bool DsSingleOffsetImmediateFits(PeepholeMatch& match) { return SingleFits(match, true); }
bool DsAtomicOffsetFits(PeepholeMatch& match) { return AtomicFits(match, false); }
bool DsAtomicOffsetImmediateFits(PeepholeMatch& match) { return AtomicFits(match, true); }

// Runs the full computation and drops the offsets, so that the predicate and DsSetPairOffsets
// cannot disagree about what fits.
bool DsPairOffsetsFit(PeepholeMatch& match) {
  uint32_t a = 0, b = 0;
  return PairOffsets(match, false, &a, &b);
}
bool DsPairOffsetsImmediateFit(PeepholeMatch& match) {
  uint32_t a = 0, b = 0;
  return PairOffsets(match, true, &a, &b);
}

// The exchange pairs have no offset unit in the model: a folded byte count
// would be read as elements, so they are left as they are.
bool DsExchangePairDeclines(PeepholeMatch&) { return false; }

void DsSetSingleOffset(PeepholeMatch& match) {
  const SCInstDataShare* root = DsRoot(match);
  SCInstDataShare* out = DsNew(match);
  uint32_t c = 0;
  // Returning early leaves the new instruction as the row made it, without the folded offset. The
  // predicate must therefore have accepted the match before this hook runs.
  if (!root || !out || !AddressConstant(match, &c)) return;
  out->SetDsOffset0(static_cast<int32_t>(c + static_cast<uint32_t>(root->offset0)));
  // The gds bit chooses between global and local data share. It has to follow the examined
  // instruction, or the access could go to the other memory.
  out->gds = root->gds;
}

// The fields get the accepted 8-bit unit counts, not the 32-bit sums.
void DsSetPairOffsets(PeepholeMatch& match) {
  const SCInstDataShare* root = DsRoot(match);
  SCInstDataShare* out = DsNew(match);
  uint32_t o0 = 0, o1 = 0;
  // Passing false serves both pair predicates: the nonzero test only narrows what is accepted, so
  // a match that passed either one passes again here.
  if (!root || !out || !PairOffsets(match, false, &o0, &o1)) return;
  out->SetDsOffset0(static_cast<int32_t>(o0));
  out->SetDsOffset1(static_cast<int32_t>(o1));
  out->gds = root->gds;
}

void SetupDsRead(PeepholePattern* pattern, Compiler* compiler) { InstallList(pattern, compiler, kDsRead); }
void SetupDsReadImmediate(PeepholePattern* pattern, Compiler* compiler) {
  InstallList(pattern, compiler, kDsReadImmediate);
}
void SetupDsWrite(PeepholePattern* pattern, Compiler* compiler) { InstallList(pattern, compiler, kDsWrite); }
void SetupDsWrite2(PeepholePattern* pattern, Compiler* compiler) {
  InstallList(pattern, compiler, kDsWrite2);
  // A two-offset form compares its first offset under its own bit.
  NodeOf(pattern->root)->mask.words[0] |= kIgnoreDsOffset0;
}
void SetupDsAtomic(PeepholePattern* pattern, Compiler* compiler) { InstallList(pattern, compiler, kDsAtomic); }
void SetupDsExchange2(PeepholePattern* pattern, Compiler* compiler) { InstallList(pattern, compiler, kDsExchange2); }

// The address and immediate rows share one check and one hook, because AddressConstant tells the
// two shapes apart by the number of match nodes.
bool FoldOffsetAddressPredicate(PeepholeMatch& match) { return BufferOffsetFits(match); }
void FoldOffsetAddressHook(PeepholeMatch& match) { SetBufferOffset(match); }
bool FoldOffsetImmediatePredicate(PeepholeMatch& match) { return BufferOffsetFits(match); }
void FoldOffsetImmediateHook(PeepholeMatch& match) { SetBufferOffset(match); }

void SetupBufferStores(PeepholePattern* pattern, Compiler* compiler) { InstallList(pattern, compiler, kBufferStores); }
void SetupBufferLoads(PeepholePattern* pattern, Compiler* compiler) { InstallList(pattern, compiler, kBufferLoads); }
// The set-ups only prepare the pattern's nodes. Offsets are judged later, per match, by the
// predicates.
void SetupBufferAtomics(PeepholePattern* pattern, Compiler* compiler) {
  InstallList(pattern, compiler, kBufferAtomics);
}
void SetupTypedStores(PeepholePattern* pattern, Compiler* compiler) { InstallList(pattern, compiler, kTypedStores); }
void SetupTypedLoads(PeepholePattern* pattern, Compiler* compiler) { InstallList(pattern, compiler, kTypedLoads); }

}  // namespace orv::sc
