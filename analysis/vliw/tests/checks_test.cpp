// Hardware issue rules: for each rule a program that violates it (its message
// appears) and a near-identical one that just passes (no message at all).
#include <gtest/gtest.h>

#include <functional>

#include "analysis/vliw/tests/vliw_encode.h"

namespace orv::vliw::test {
namespace {

// The given instructions in order, then the target's END.
Program Ended(DisasmTarget t, std::initializer_list<std::vector<std::uint32_t>> insts) {
  // Instructions land in consecutive slots from 0, so two of them put END in slot 2.
  Program p;
  for (const auto& w : insts) Append(p, w);
  Append(p, End(t));
  return p;
}

// The destination follows the channel: channel 0 writes R10.x and channel 2 writes R12.z. Slots on
// different channels therefore never share a destination register, which the replication cases
// have to undo.
AluFields Slot(std::uint32_t chan, Src s0, bool last, std::uint32_t bank = 0) {
  AluFields f;
  f.dstGpr = 10 + chan;
  f.dstChan = chan;
  f.s0 = s0;
  f.bank = bank;
  f.last = last;
  return f;
}
// Adds a second source to Slot. Both sources share the one bank value, which decides the cycle in
// which each of them is read.
AluFields Slot2(std::uint32_t chan, Src s0, Src s1, bool last, std::uint32_t bank = 0) {
  AluFields f = Slot(chan, s0, last, bank);
  f.s1 = s1;
  return f;
}

// OP2 slot in the encoding of the target's group.
std::vector<std::uint32_t> O2(DisasmTarget t, std::uint32_t raw, AluFields f) { return Op2(raw, f, IsTovanTarget(t)); }

// Vexan-group LDS index operation (OP3 raw 17): operation op in the destination GPR bits.
std::vector<std::uint32_t> LdsIdx(std::uint32_t op, std::uint32_t chan, Src s0, Src s1, bool last) {
  // The operation number travels in dstGpr, so an LDS slot names no destination register.
  // Operation 32, for example, is the returning add that queues an A entry.
  AluFields f;
  f.dstGpr = op;
  f.dstChan = chan;
  f.s0 = s0;
  f.s1 = s1;
  f.last = last;
  return Op3(17, f);
}

// The result field has no initial value; Print passes its address to Disassemble, which fills it
// in.
struct Outcome {
  std::string text;
  int result;
};
// The stage matters to some rules: stage 1 is the pixel shader, which the kill and export cases
// depend on, while the LDS queue cases run with stage 3.
Outcome Print(const Program& p, DisasmTarget t, int stage) {
  Outcome o;
  o.text = Disassemble(p, t, stage, &o.result);
  return o;
}

// One builder yields both variants of a program, so the violating and the passing one differ only
// where the flag is used. A null message means that this target must accept even the violating
// variant, and failResult is then ignored. A failResult of 0 with a message marks a rule that is
// reported without failing the walk.
struct RuleCase {
  const char* rule;
  DisasmTarget target;
  int stage;
  std::function<Program(bool violate)> program;
  const char* message;
  int failResult;  // printer result of the violating program (1: the walk failed)
};

// Raw Vexan-group OP2 numbers of opcodes that move there.
constexpr std::uint32_t kVxMovaInt = 204, kVxDot4 = 190, kVxFtoI = 80, kVxRcpE = 134, kVxMulloInt = 143,
                        kVxLogE = 131;
// kMov goes unchanged to Tovan, Ulvan, Wyran and Vexan targets. A MOVA does not: the TovanA
// programs below pass 21 for it, not kVxMovaInt.
constexpr std::uint32_t kMov = 25, kAdd = 0, kPredne = 35, kKillgt = 45, kGroupBarrier = 84;

// The builders run after this function has returned, so they capture targets and helper lambdas by
// value. A capture by reference would dangle.
std::vector<RuleCase> Cases() {
  const DisasmTarget V = DisasmTarget::Vexan, W = DisasmTarget::Wyran, TA = DisasmTarget::TovanA,
                     TB = DisasmTarget::TovanB, UA = DisasmTarget::UlvanA, UB = DisasmTarget::UlvanB;
  std::vector<RuleCase> c;
  // 2: a second transcendental-only slot.
  c.push_back({"trans taken", V, 1, [V](bool v) {
                 // The first RCP_e already holds the transcendental unit, so a second one in slot
                 // 1 has nowhere to go. A MOV on channel y takes the free vector unit instead.
                 return Clause(V, {O2(V, kVxRcpE, Slot(0, {1, 0}, false)),
                                   O2(V, v ? kVxRcpE : kMov, Slot(1, {2, 1}, true))});
               },
               "Error: ALU.Trans has already been allocated to scalar op 1", 1});
  // 3: a third slot on channel x; on Wyran a second.
  c.push_back({"vector and trans taken", V, 1, [V](bool v) {
                 // The first MOV takes unit x and the second the transcendental unit, so the third
                 // finds both taken. The second slot closes the group only when no third one
                 // follows, hence the last flag of !v.
                 Slots s = {O2(V, kMov, Slot(0, {1, 0}, false)), O2(V, kMov, Slot(0, {1, 0}, !v))};
                 if (v) s.push_back(O2(V, kMov, Slot(0, {1, 0}, true)));
                 return Clause(V, s);
               },
               "Error: ALU.x and ALU.Trans have already been allocated to scalar op 2", 1});
  c.push_back({"wyran unit taken", W, 1, [W](bool v) {
                 // With no transcendental unit to fall back on, the second MOV on x fails at once;
                 // moved to y it has a unit of its own.
                 return Clause(W, {O2(W, kMov, Slot(0, {1, 0}, false)), O2(W, kMov, Slot(v ? 0 : 1, {1, 0}, true))});
               },
               "Error: ALU.x have already been allocated to op 0", 1});
  // 4: PV in the clause's first slot.
  c.push_back({"first slot PV", V, 1, [V](bool v) {
                 Slots s;
                 // The extra MOV closes a group of its own, so the PV read comes in the second
                 // group and has an earlier result to refer to.
                 if (!v) s.push_back(O2(V, kMov, Slot(0, {1, 0}, true)));
                 s.push_back(O2(V, kMov, Slot(0, {kSelPv, 0}, true)));
                 return Clause(V, s);
               },
               "Error: First ALU instruction in clause can't reference PV or PS.", 1});
  // 5: the literals of a clause's last group reach past 1024 bytes.
  c.push_back({"clause size", V, 1, [V](bool v) {
                 Slots s;
                 // Violating: 127 MOVs and the literal user fill 128 slots, or 1024 bytes, and the
                 // literal pair would be slot 129. Passing: 126 + 1 + 1 = 128 slots, an exact fit.
                 for (int i = 0; i < (v ? 127 : 126); ++i) s.push_back(O2(V, kMov, Slot(0, {1, 0}, true)));
                 s.push_back(O2(V, kMov, Slot(0, {kSelLiteral, 0}, true)));
                 s.push_back({0x3F800000, 0});
                 ClauseOptions o;
                 // The declared length is 128 in both variants, so only the position of the
                 // literal pair makes the difference.
                 o.slots = 128;
                 return Clause(V, s, o);
               },
               "Error: Max clause size exceeded.  Clauses are limited to 128 64-bit slots.", 1});
  // 6: Wyran replication of transcendental-only opcodes (copies differ only in channel).
  auto rep = [](std::uint32_t chan, Src s0, bool last) {
    // Slot would give each channel its own destination, R10 to R13. Fixing it at R10 keeps the
    // copies equal in everything but the channel.
    AluFields f = Slot(chan, s0, last);
    f.dstGpr = 10;
    return f;
  };
  c.push_back({"wyran xyzw", W, 1, [W, rep](bool v) {
                 Slots s;
                 // Three copies cover x, y and z and leave w out; the fourth completes the set.
                 // The last flag moves with n so that the group is closed in both variants.
                 const int n = v ? 3 : 4;
                 for (int i = 0; i < n; ++i) {
                   AluFields f = rep(static_cast<std::uint32_t>(i), {1, 0}, i == n - 1);
                   f.s1 = {2, 0};
                   // The message names the opcode as 115, not as the raw number 143 encoded here,
                   // so the expected text cannot be built from the constant.
                   s.push_back(O2(W, kVxMulloInt, f));
                 }
                 return Clause(W, s);
               },
               "Error: opcode 115 must be issued to x, y, z, w slots\n", 1});
  c.push_back({"wyran xyz", W, 1, [W, rep](bool v) {
                 Slots s;
                 // This opcode needs only x, y and z, so three copies pass, while a single one in
                 // x is refused.
                 const int n = v ? 1 : 3;
                 for (int i = 0; i < n; ++i)
                   s.push_back(O2(W, kVxLogE, rep(static_cast<std::uint32_t>(i), {1, 0}, i == n - 1)));
                 return Clause(W, s);
               },
               "Error: opcode 99 must be issued to x, y, z slots\n", 1});
  c.push_back({"wyran replicated", W, 1, [W, rep](bool v) {
                 Slots s;
                 // All three slots are present in both variants, so the count rule stays quiet.
                 // Only the z copy changes its source, from R1 to R3.
                 for (std::uint32_t i = 0; i < 3; ++i)
                   s.push_back(O2(W, kVxLogE, rep(i, {v && i == 2 ? 3u : 1u, 0}, i == 2)));
                 return Clause(W, s);
               },
               "Error: opcode 99 sources must be replicated in all slots\n", 1});
  // 7: interpolation bank swizzles.
  c.push_back({"interp xy", V, 1, [V](bool v) {
                 // Bank 5 is the encoding of VEC_210, the one swizzle accepted here; bank 0
                 // appears in the message as the actual value.
                 return Clause(V, {O2(V, 214, Slot2(0, {1, 0}, {960, 0}, true, v ? 0 : 5))});
               },
               "Error: Vexan interp op used wrong bank-swizzle, expected: VEC_210, actual: 0", 1});
  c.push_back({"interp load", V, 1, [V](bool v) {
                 // This opcode accepts two swizzles, so bank 1 passes and bank 2 is the first
                 // value outside the accepted pair.
                 return Clause(V, {O2(V, 224, Slot(0, {960, 0}, true, v ? 2 : 1))});
               },
               "Error: Vexan interp op used wrong bank-swizzle, expected: VEC_012 or VEC_021, actual: 2", 1});
  // 8: GPR read ports of vector slots.
  c.push_back({"gpr read port", V, 1, [V](bool v) {
                 // The ADD reads R1.x through port 0 and R2.x through port 1. With bank 0 the MOV
                 // wants R3.x through port 0 as well and collides; bank 4 moves that read to the
                 // remaining port.
                 return Clause(V, {O2(V, kAdd, Slot2(0, {1, 0}, {2, 0}, false)),
                                   O2(V, kMov, Slot(1, {3, 0}, true, v ? 0 : 4))});
               },
               "Error: Another scalar op (gpr 1) has already used GPR read port 0 for chan 0 (gpr 3)", 1});
  c.push_back({"lds A cycle", V, 1, [V](bool v) {
                 // The operand is the same in both variants. LdsA as source 0 is accepted with
                 // bank 0 and refused with bank 2, which reads that source in another cycle.
                 return Clause(V, {O2(V, kMov, Slot(0, {kSelLdsA, 0}, true, v ? 2 : 0))});
               },
               "Error: bad bank swizzle for LDS_*_A source", 1});
  c.push_back({"lds B cycle", V, 1, [V](bool v) {
                 // LdsB is placed as source 1, with R1 as source 0. Bank 0 suits it and bank 3
                 // does not.
                 return Clause(V, {O2(V, kAdd, Slot2(0, {1, 0}, {kSelLdsB, 0}, true, v ? 3 : 0))});
               },
               "Error: bad bank swizzle for LDS_*_B source", 1});
  // 9: the transcendental slot.
  c.push_back({"trans cycle", V, 1, [](bool v) {
                 AluFields f;
                 f.dstGpr = 4;
                 // Both variants load two constants and R1; only the operand order changes. With
                 // bank 0, R1 as source 2 is read in cycle 0, which the constants occupy, while R1
                 // as source 0 is read clear of them.
                 f.s0 = v ? Src{321, 0} : Src{1, 0};  // the constant file starts at raw 320 here
                 f.s1 = {322, 0};
                 f.s2 = v ? Src{1, 0} : Src{323, 0};
                 f.last = true;
                 return Clause(DisasmTarget::Vexan, {Op3(31, f)});  // MUL_LIT
               },
               "Error: Cycle 0 for GPR load conflicts with constant load in trans operation.", 1});
  c.push_back({"trans constants", V, 1, [](bool v) {
                 AluFields f;
                 f.dstGpr = 4;
                 f.s0 = {248, 0};
                 f.s1 = {249, 0};
                 // Three constant selects exceed the limit of two, and replacing the third with R2
                 // leaves exactly two.
                 f.s2 = v ? Src{250, 0} : Src{2, 0};
                 // The passing variant needs the other bank: with bank 0 its R2 would be read in
                 // cycle 0 and trip the cycle rule of the previous case.
                 f.bank = v ? 0 : 1;  // SCL_122: source 2 read in cycle 2
                 f.last = true;
                 return Clause(DisasmTarget::Vexan, {Op3(31, f)});
               },
               "Error: More than two references to a constant in trans operation.", 1});
  c.push_back({"trans lds", V, 1, [V](bool v) {
                 // RCP_e goes to the transcendental unit even when alone in its group, so the
                 // source select by itself decides the outcome.
                 return Clause(V, {O2(V, kVxRcpE, Slot(0, {v ? 450u : 1u, 0}, true))});
               },
               "Error: trans operation cannot take LDS source", 1});
  // 10: constant-file read ports; UlvanA ports hold a channel, UlvanB a channel pair.
  c.push_back({"cfile ports chan", UA, 1, [UA](bool v) {
                 // c0.x, c0.y, c1.x and c1.y take all four ports. Reading c4.x would need a fifth,
                 // whereas c0.x shares the port that already holds it.
                 return Clause(UA, {O2(UA, kAdd, Slot2(0, {256, 0}, {256, 1}, false)),
                                    O2(UA, kAdd, Slot2(1, {257, 0}, {257, 1}, false)),
                                    O2(UA, kMov, Slot(2, {v ? 260u : 256u, 0}, true))});
               },
               "Error: All cfile read ports are used, cannot reference c4, chan 0", 1});
  c.push_back({"cfile ports pair", UB, 1, [UB](bool v) {
                 // Each port holds an xy or zw pair, so the four ports go to c0.xy, c0.zw, c1.xy
                 // and c1.zw. The passing variant reads c0.y, which is already covered by the
                 // c0.xy port.
                 return Clause(UB, {O2(UB, kAdd, Slot2(0, {256, 0}, {256, 2}, false)),
                                    O2(UB, kAdd, Slot2(1, {257, 0}, {257, 2}, false)),
                                    O2(UB, kMov, Slot(2, {v ? 260u : 256u, v ? 0u : 1u}, true))});
               },
               "Error: All cfile read ports are used, cannot reference c4, channel pair 0", 1});
  // c3.x and c3.y: two ports on UlvanA, one on UlvanB.
  c.push_back({"cfile pair shared", UB, 1, [UB](bool v) {
                 // c3.x and c3.y share one port, and c1.x, c2.x and c4.x take the other three.
                 // c5.x would be the fifth pair, while another read of c3.x costs nothing.
                 return Clause(UB, {O2(UB, kAdd, Slot2(0, {259, 0}, {259, 1}, false)),
                                    O2(UB, kAdd, Slot2(1, {257, 0}, {258, 0}, false)),
                                    O2(UB, kAdd, Slot2(2, {260, 0}, {v ? 261u : 259u, 0}, true))});
               },
               "Error: All cfile read ports are used, cannot reference c5, channel pair 0", 1});
  // 11: opcodes and the transcendental unit.
  c.push_back({"never trans", V, 1, [V](bool v) {
                 // The MOV holds unit x, so a DOT4 on x is pushed to the transcendental unit,
                 // where it may not run. On y it gets a vector unit.
                 return Clause(V, {O2(V, kMov, Slot(0, {1, 0}, false)),
                                   O2(V, kVxDot4, Slot2(v ? 0 : 1, {2, 1}, {3, 1}, true))});
               },
               "Error: Scalar op is assigned to trans unit but is not using a trans opcode.", 1});
  c.push_back({"flt to int", V, 1, [V](bool v) {
                 Slots s;
                 // Alone, the conversion on x would take vector unit x. The MOV before it, in the
                 // same group, occupies that unit and so forces the conversion into the
                 // transcendental one.
                 if (!v) s.push_back(O2(V, kMov, Slot(0, {1, 0}, false)));
                 s.push_back(O2(V, kVxFtoI, Slot(0, {2, 1}, true)));
                 return Clause(V, s);
               },
               "Error: FLT_TO_INT must be assigned to trans unit on Brolla to get truncate rounding mode.", 1});
  // 12: relative GPR addressing on TovanA needs MOVA_GPR_INT.
  c.push_back({"mova gpr int", TA, 1, [TA](bool v) {
                 AluFields rel = Slot(0, {1, 0}, true);
                 rel.dstRel = true;
                 Slots s;
                 // The MOVA_GPR_INT closes its own group, so it has already run when the next
                 // group addresses its destination relatively.
                 if (!v) s.push_back(O2(TA, 96, Slot(0, {2, 0}, true)));
                 s.push_back(O2(TA, kMov, rel));
                 return Clause(TA, s);
               },
               "Error: A MOVA_GPR_INT instruction needs to be executed before base relative addressing can be used.",
               1});
  // 13: shared GPRs before Ulvan (no error flag).
  for (DisasmTarget t : {TB, UA}) {
    // The same program runs on two targets: TovanB must report it and UlvanA must accept it, which
    // pins the boundary between them.
    c.push_back({"shared gpr", t, 1, [t](bool v) {
                   AluFields f = Slot(0, {1, 0, v}, true);
                   // The index mode is set in both variants and has no effect until the source is
                   // marked relative, which only the violating one does.
                   f.indexMode = 5;  // relative mode 6
                   return Clause(t, {O2(t, kMov, f)});
                 },
                 t == TB ? "ERROR: shared GPRs is valid for Lunsk and later" : nullptr, 0});
  }
  // 14: constant caches 2 and 3 need an extended clause.
  c.push_back({"kcache 2", V, 1, [V](bool v) {
                 ClauseOptions o;
                 // Raw select 260 lies in constant cache 2 on Vexan, although the same number
                 // names c4 on UlvanA. The operand stays the same and only the clause form
                 // changes.
                 o.extended = !v;
                 return Clause(V, {O2(V, kMov, Slot(0, {260, 0}, true))}, o);
               },
               "ERROR: kc2 is used but didn't see CF_ALU_EXTENDED\n", 1});
  // 15: relative constant-file addressing.
  c.push_back({"waterfall", TA, 1, [TA](bool v) {
                 ClauseOptions o;
                 // The MOVA comes first in both variants, so the missing-MOVA rule stays quiet and
                 // the waterfall flag alone decides.
                 o.waterfall = !v;
                 return Clause(TA, {O2(TA, 21, Slot(0, {1, 0}, true)), O2(TA, kMov, Slot(0, {261, 0, true}, true))},
                               o);
               },
               "Error: Use of relative addressing without setting the USES_WATERFALL on ALU CF instruction.", 1});
  c.push_back({"mova before relative", V, 1, [V](bool v) {
                 AluFields rel = Slot(0, {325, 0, true}, true);
                 rel.indexMode = 1;  // A0.y
                 // The MOVA must write the component that the reader uses: channel 1 loads A0.y,
                 // which matches index mode 1.
                 AluFields mova = Slot(1, {250, 0}, true);
                 mova.wm = false;
                 Slots s;
                 if (!v) s.push_back(O2(V, kVxMovaInt, mova));
                 s.push_back(O2(V, kMov, rel));
                 return Clause(V, s);
               },
               "Error: A  MOVA instruction needs to be executed before base relative addressing can be used.", 1});
  // 16: literals cannot be addressed relatively.
  c.push_back({"relative literal", V, 1, [V](bool v) {
                 // The literal pair follows its group in both variants; only the relative flag on
                 // the source differs.
                 return Clause(V, {O2(V, kMov, Slot(0, {kSelLiteral, 0, v}, true)), {0x3F800000, 0}});
               },
               "Error: Src Relative addressing is illegal for literals.", 1});
  // 17: LDS queue sources and source modes.
  c.push_back({"qa empty", V, 3, [V](bool v) {
                 Slots s;
                 // One push and one pop leave the queue empty again, so the passing variant also
                 // meets the rule on entries left at the end of a clause.
                 if (!v) s.push_back(LdsIdx(32, 0, {1, 0}, {2, 0}, true));  // ADD_RET queues an A entry
                 s.push_back(O2(V, kMov, Slot(1, {kSelLdsQaPop, 0}, true)));
                 return Clause(V, s);
               },
               "Error: oQA is used but lds-queue is empty", 1});
  c.push_back({"qb not written", V, 3, [V](bool v) {
                 // Operation 32 queues an A entry only, so reading QB fails. Operation 51 supplies
                 // both, and one group consumes them together.
                 return Clause(V, {LdsIdx(v ? 32 : 51, 0, {1, 0}, {2, 0}, true),
                                   O2(V, kAdd, Slot2(1, {kSelLdsQaPop, 0}, {kSelLdsQb, 0}, true))});
               },
               "Error: oQB is used but not written", 1});
  c.push_back({"lds modes", V, 3, [V](bool v) {
                 // Selects 960 and 961 belong to the same mode. Pairing 960 with LdsB mixes two
                 // modes in one group.
                 return Clause(V, {O2(V, kAdd, Slot2(0, {960, 0}, {v ? unsigned{kSelLdsB} : 961u, 0}, true))});
               },
               "ERROR: lds-src must be in the same mode: param, queue, or direct\n", 1});
  // 18: LDS index operations sit in slot x.
  c.push_back({"lds at x", V, 3, [](bool v) { return Clause(DisasmTarget::Vexan, {LdsIdx(13, v ? 1 : 0, {1, 0}, {2, 0}, true)}); },
               "Error: lds operation must be at x slot", 1});
  // 19, 21: the queue is popped exactly to empty.
  c.push_back({"over-popping", V, 3, [V](bool v) {
                 // The first pop is legal and empties the queue; the second, in a group of its
                 // own, has nothing left to take.
                 Slots s = {LdsIdx(32, 0, {1, 0}, {2, 0}, true), O2(V, kMov, Slot(1, {kSelLdsQaPop, 0}, true))};
                 if (v) s.push_back(O2(V, kMov, Slot(1, {kSelLdsQaPop, 0}, true)));
                 return Clause(V, s);
               },
               "Error: over-popping lds queue", 1});
  c.push_back({"queue left", V, 3, [V](bool v) {
                 Slots s = {LdsIdx(32, 0, {1, 0}, {2, 0}, true)};
                 // Without this pop the entry queued by the LDS operation is still there when the
                 // clause ends.
                 if (!v) s.push_back(O2(V, kMov, Slot(1, {kSelLdsQaPop, 0}, true)));
                 return Clause(V, s);
               },
               "Error: LDS queue is not popped to empty when alu clause ends.", 1});
  // 20: kills end a pixel shader's clause.
  c.push_back({"kill last", V, 1, [V](bool v) {
                 Slots s = {O2(V, kMov, Slot(0, {1, 0}, true)), O2(V, kMov, Slot(0, {1, 0}, true))};
                 // Both variants hold the same three groups, and only the place of the kill
                 // changes: in front, two MOV groups follow it; at the back, none do.
                 s.insert(v ? s.begin() : s.end(), O2(V, kKillgt, Slot2(0, {1, 0}, {248, 0}, true)));
                 return Clause(V, s);
               },
               "Error: Kill needs to be the last inst in an alu clause.", 1});
  // 22: group barriers end a clause.
  c.push_back({"group barrier", V, 3, [V](bool v) {
                 Slots s = {O2(V, kMov, Slot(0, {1, 0}, true))};
                 AluFields b = Slot(0, {0, 0}, true);
                 b.wm = false;
                 // Placed first, the barrier is followed by a MOV group. The message is then
                 // printed but the walk still succeeds, hence the expected result 0.
                 s.insert(v ? s.begin() : s.end(), O2(V, kGroupBarrier, b));
                 return Clause(V, s);
               },
               "Error: group_barrier need to be placed in the last vliw of a clause.", 0});
  // 23: one predicate set, in the last group of an ALU_PUSH_BEFORE clause.
  auto predne = [](DisasmTarget t) {
    // Shared by the two predicate cases, which place it in a clause but never alter it. It forms a
    // whole group by itself.
    AluFields f = Slot2(0, {1, 0}, {248, 0}, true);
    f.wm = false;
    f.uem = true;
    f.up = true;
    return O2(t, kPredne, f);
  };
  c.push_back({"predset last", V, 1, [V, predne](bool v) {
                 Slots s = {O2(V, kMov, Slot(0, {1, 0}, true))};
                 s.insert(v ? s.begin() : s.end(), predne(V));
                 ClauseOptions o;
                 // The rule belongs to this clause type, so both variants need it; only the order
                 // of the two groups differs.
                 o.inst = kAluCfPushBefore;
                 return Clause(V, s, o);
               },
               "Error: predset is not the last inst in alu_push_before", 0});
  c.push_back({"one predset", V, 1, [V, predne](bool v) {
                 Slots s = {predne(V)};
                 // With two sets the first is no longer in the last group either, so other text
                 // may appear as well; the test looks only for the message on the count.
                 if (v) s.push_back(predne(V));
                 ClauseOptions o;
                 o.inst = kAluCfPushBefore;
                 return Clause(V, s, o);
               },
               "Error: More than 1 predset in alu_push_before", 0});
  // 24: an extended ALU instruction must be followed by its clause.
  c.push_back({"extended pending", V, 1, [V](bool v) {
                 Program p;
                 // The extended instruction is followed directly by END, so the ALU clause it
                 // announces never comes. The passing program is END alone.
                 if (v) Append(p, AluCf(kAluCfExtended));
                 Append(p, End(V));
                 return p;
               },
               "ERROR: extended alu cf is not completed\n", 0});
  // 25: WAIT_ACK before Ulvan (no error flag).
  for (DisasmTarget t : {TA, UA}) {
    // The program is encoded once, for TovanA, and only the target it is printed for changes.
    // TovanA must report the WAIT_ACK and UlvanA must accept it.
    c.push_back({"wait ack", t, 1,
                 [](bool v) { return Ended(DisasmTarget::TovanA, {TovanCf(v ? kCfWaitAck : kCfNop)}); },
                 t == TA ? "ERROR: CF WaitForAck is valid for Lunsk and later" : nullptr, 0});
  }
  // 26: one done export per target kind.
  c.push_back({"second done", V, 1, [V](bool v) {
                 ExpFields first;
                 first.exportForm = true;
                 ExpFields second = first;
                 // Two done exports are legal when their target kinds differ. Type 0 twice
                 // finishes the pixel target twice, while type 1 at base 60 belongs to another
                 // kind.
                 second.type = v ? 0 : 1;
                 second.arrayBase = v ? 0 : 60;
                 return Ended(V, {Exp(84, first, true), Exp(84, second, true)});
               },
               "ERROR: The last export on pixel has already been specified.", 1});
  // 27: RAT component masks and operations.
  c.push_back({"combined cacheless mask", V, 1, [V](bool v) {
                 ExpFields e;
                 e.rat = true;
                 e.ratInst = 2;
                 // The operation and the MARK bit are the same in both variants. Mask 0xF is
                 // refused here and 0x9, with bits 0 and 3 set, is accepted.
                 e.compMask = v ? 0xF : 0x9;
                 e.markOrWqm = true;
                 return Ended(V, {Exp(92, e, true)});
               },
               "ERROR: Combined cacheless mem_RAT has incorrect comp_mask: ", 0});
  c.push_back({"rat mask", V, 1, [V](bool v) {
                 ExpFields e;
                 e.rat = true;
                 e.ratInst = 1;
                 // Here the full mask 0xF is the one that passes. The message prints both values,
                 // so the test also checks that the actual mask 0x3 is reported.
                 e.compMask = v ? 0x3 : 0xF;
                 return Ended(V, {Exp(86, e, true)});
               },
               "expected_mask = 0xf; actual_mask = 0x3", 0});
  c.push_back({"cacheless rat op", V, 1, [V](bool v) {
                 ExpFields e;
                 e.rat = true;
                 // ratInst 1 is the STORE_TYPED named in the message, and 2 is one of the accepted
                 // stores. Mask 0xB is legal with the latter, so the passing variant prints
                 // nothing.
                 e.ratInst = v ? 1 : 2;
                 e.compMask = 0xB;
                 e.markOrWqm = true;
                 return Ended(V, {Exp(92, e, true)});
               },
               "expect_rat_op = STORE_RAW or STORE_DWORD__Wyran, actual_rat_op, STORE_TYPED", 0});
  // 28-30: MARK bits on Vexan-group writes.
  c.push_back({"mark scratch", V, 1, [V](bool v) {
                 ExpFields e;
                 // The MARK bit is the only difference; without it the scratch write fails the
                 // walk.
                 e.markOrWqm = !v;
                 return Ended(V, {Exp(80, e, true)});  // MEM_SCRATCH
               },
               "ERROR: Missing setting MARK bit on scratch writes \n", 1});
  c.push_back({"mark ack", V, 1, [V](bool v) {
                 ExpFields e;
                 // The type turns the ring write into an acknowledged one, which is what makes the
                 // MARK bit compulsory here.
                 e.type = 2;
                 e.markOrWqm = !v;
                 return Ended(V, {Exp(82, e, true)});  // MEM_RING, acknowledged
               },
               "ERROR: Missing setting MARK bit on ack'ed writes \n", 1});
  c.push_back({"mark uav", V, 1, [V](bool v) {
                 Program p;
                 CfFields vtx;
                 // Slots 0 to 2 hold the fetch clause instruction, the write and END. Padding to
                 // slot 4 places the fetch where this address points, so the two values must
                 // change together.
                 vtx.addr = 4;
                 Append(p, VexanCf(2, vtx));
                 ExpFields e;
                 e.markOrWqm = !v;
                 Append(p, Exp(85, e, true));  // MEM_EXPORT
                 Append(p, End(V));
                 p.PadTo(4);
                 FetchFields f;
                 // The fetch from this resource counts as a uav read. Both variants make it, so
                 // the MARK bit on the write alone decides.
                 f.resource = 160;
                 Append(p, Vtx(0, f));
                 return p;
               },
               "ERROR: Shader reads uav or scatter, missing setting MARK bit on scatter or uav writes \n", 1});
  return c;
}

bool HasErrorText(const std::string& text) {
  // The printer spells its messages both ways and the search is case-sensitive, so both spellings
  // have to be tried.
  return text.find("Error") != std::string::npos || text.find("ERROR") != std::string::npos;
}

TEST(VliwChecks, EveryRuleViolatedAndJustPassed) {
  for (const RuleCase& c : Cases()) {
    // Names the rule in a failure report, since all cases share the same assertions.
    SCOPED_TRACE(c.rule);
    const Outcome bad = Print(c.program(true), c.target, c.stage);
    if (c.message != nullptr) {
      EXPECT_NE(bad.text.find(c.message), std::string::npos) << bad.text;
    } else {
      // The rule does not apply to this target, so even the violating program must print no error.
      EXPECT_FALSE(HasErrorText(bad.text)) << bad.text;
    }
    // The result is checked apart from the text, because some rules print a message and still
    // return 0.
    EXPECT_EQ(bad.result, c.message != nullptr ? c.failResult : 0) << bad.text;
    const Outcome good = Print(c.program(false), c.target, c.stage);
    // Searching for any error, not just this rule's message, shows that the passing program does
    // not trip a neighbouring rule.
    EXPECT_FALSE(HasErrorText(good.text)) << good.text;
    EXPECT_EQ(good.result, 0) << good.text;
  }
}

TEST(VliwChecks, SecondXSlotTakesTransAndPrintsT) {
  const DisasmTarget V = DisasmTarget::Vexan;
  // Both slots name channel x and therefore write R10.x; the unit letter in the text is what tells
  // them apart.
  const Program p = Clause(V, {O2(V, kMov, Slot(0, {1, 0}, false)), O2(V, kMov, Slot(0, {2, 0}, true))});
  const Outcome o = Print(p, V, 1);
  EXPECT_NE(o.text.find("\n         t: MOV         R10.x,  R2.x      \n"), std::string::npos) << o.text;
}

TEST(VliwChecks, MessageSplitsTheLineItInterrupts) {
  // The relative destination's channel is dropped and the message stands on its own line.
  const DisasmTarget TA = DisasmTarget::TovanA;
  AluFields rel = Slot(0, {1, 0}, true);
  rel.dstRel = true;
  const Outcome o = Print(Clause(TA, {O2(TA, kMov, rel)}), TA, 1);
  // The expected text runs on after the message with the rest of the operands, so this also checks
  // that the line is resumed rather than dropped.
  EXPECT_NE(o.text.find("      0  x: MOV        \nError: A MOVA_GPR_INT instruction needs to be executed before base "
                        "relative addressing can be used.\n R10[A0.x],  R1.x      \n"),
            std::string::npos)
      << o.text;
}

TEST(VliwChecks, ExportFailuresCompleteTheLine) {
  const DisasmTarget V = DisasmTarget::Vexan;
  ExpFields e;
  e.exportForm = true;
  // A burst count gives the export something to print after its name, which shows that the rest of
  // the line still follows the message.
  e.burst = 2;
  Outcome o = Print(Ended(V, {Exp(84, e, true), Exp(84, e, true)}), V, 1);
  EXPECT_NE(o.text.find("01 EXP_DONE\nERROR: The last export on pixel has already been specified.\n  BRSTCNT(2) \n"),
            std::string::npos)
      << o.text;
  // The walk stops at the failed export, so END in slot 2 is never printed.
  EXPECT_EQ(o.text.find("02 END"), std::string::npos) << o.text;
  // An export of type 3 prints UKNOWN and fails after its line.
  e.type = 3;
  // The burst count is cleared so that the line ends right after the register.
  e.burst = 0;
  o = Print(Ended(V, {Exp(83, e, true)}), V, 1);
  EXPECT_NE(o.text.find("00 EXP: UKNOWNR0\n"), std::string::npos) << o.text;
  EXPECT_EQ(o.result, 1);
}

TEST(VliwChecks, TransRelativeCfileAfterMovaOnTovanA) {
  // C5[A0.x] after a MOVA in unit x of an earlier group, with USES_WATERFALL.
  const DisasmTarget TA = DisasmTarget::TovanA;
  ClauseOptions o;
  o.waterfall = true;
  const Outcome out =
      Print(Clause(TA, {O2(TA, 21, Slot(0, {1, 0}, true)), O2(TA, kMov, Slot(1, {261, 0, true}, true))}, o), TA, 1);
  // Raw select 261 prints as C5 on this target, since its constant file starts at 256.
  EXPECT_NE(out.text.find("C5[A0.x].x"), std::string::npos) << out.text;
  EXPECT_FALSE(HasErrorText(out.text)) << out.text;
  // The MOVA only counts for the clause it is in.
  Program two;
  // The two clause instructions and END fill slots 0 to 2, so address 3 is the MOVA and address 4
  // the relative MOV. Both clauses set the waterfall flag, which leaves the missing MOVA as the
  // reason for the message.
  Append(two, AluCf(kAluCf, [] {
           AluCfFields a;
           a.addr = 3;
           a.waterfall = true;
           return a;
         }()));
  Append(two, AluCf(kAluCf, [] {
           AluCfFields a;
           a.addr = 4;
           a.waterfall = true;
           return a;
         }()));
  Append(two, End(TA));
  Append(two, O2(TA, 21, Slot(0, {1, 0}, true)));
  Append(two, O2(TA, kMov, Slot(1, {261, 0, true}, true)));
  // The second clause starts without a MOVA of its own, and the one run in the first clause must
  // not satisfy the rule.
  EXPECT_NE(Print(two, TA, 1).text.find("Error: A  MOVA instruction"), std::string::npos);
}

}  // namespace
}  // namespace orv::vliw::test
