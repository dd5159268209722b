// ALU clauses: groups of up to four vector slots and one transcendental slot
// (Wyran: four vector slots, a transcendental operation copied over x, y, z
// or all four). Every slot of a group reads its sources before any slot
// writes; PV and PS carry the previous group's results within the clause only.
#include <algorithm>
#include <cstring>

#include "analysis/vliw/names.h"
#include "analysis/vliw/opcode_maps.h"
#include "tests/vliwexec/alu_ops.h"
#include "tests/vliwexec/machine.h"
#include "tests/eval/op_semantics.h"

namespace orv::vliwexec {

using namespace orv::vliw;
namespace ev = orv::eval;

namespace {

// Units 0 to 3 are the vector units and index kChan directly; the transcendental unit is numbered
// after them, so Where gives it the letter t separately.
constexpr int kTrans = 4;
constexpr int kMaxSlots = 5;
constexpr char kChan[4] = {'x', 'y', 'z', 'w'};

// Inline constants by source select.
struct InlineConst {
  std::uint16_t sel;
  std::uint32_t value;
};
constexpr InlineConst kInlineConsts[] = {
    {248, 0x00000000u},  // 0.0f
    {249, 0x3f800000u},  // 1.0f
    {250, 0x00000001u},  // 1
    {251, 0xffffffffu},  // -1
    {252, 0x3f000000u},  // 0.5f
};

// Wyran has no transcendental unit: such an operation is issued to x, y, z,
// and to w as well for the 32-bit integer multiplies; every copy reads the
// same sources and only the written channel's copy keeps its write mask.
constexpr unsigned kOpMulLoInt = 115, kOpMulHiUint = 118;
// Only OP2 numbers 115 to 118 answer 4. MULLO_INT (115) must fill x, y, z and w, while SIN (110)
// needs x, y and z; a three-source operation answers 3 whatever its number.
constexpr unsigned WyranCopies(const AluStruct& a) {
  return a.isOp2 && a.opcode >= kOpMulLoInt && a.opcode <= kOpMulHiUint ? 4 : 3;
}
// Compares what decides the result: operation, predicate select, modifiers and sources.
// Destination register, channel and write mask are left out, because copies sit in different
// channels and may differ in which one writes.
bool IsCopyOf(const AluStruct& a, const AluStruct& b) {
  auto same = [](const AluOperand& x, const AluOperand& y) {
    return x.sel == y.sel && x.rel == y.rel && x.chan == y.chan && x.neg == y.neg && x.abs == y.abs;
  };
  return a.isOp2 == b.isOp2 && a.opcode == b.opcode && a.predSel == b.predSel && a.dst.omod == b.dst.omod &&
         a.dst.clamp == b.dst.clamp && same(a.src[0], b.src[0]) && same(a.src[1], b.src[1]) &&
         same(a.src[2], b.src[2]);
}

// Wyran's execute-mask operations: the lanes a predicate set turns off leave
// the innermost loop (BREAK) or its current trip (CONTINUE).
enum ExecMaskOp : std::uint8_t { kExecMaskNone = 0, kExecMaskBreak = 1, kExecMaskContinue = 2 };

// Wyran's MOVA_INT names what it loads by its destination GPR.
constexpr unsigned kWyranMovaA0X = 0;

const char* OpName(const AluStruct& a) {
  if (!a.isOp2) return Op3Name(a.opcode);
  return a.opcode == 96 ? "MOVA_R_INT" : Op2Name(a.opcode);
}

// The rows live in static tables, so the address of the returned reference may be kept for the
// whole group, as RunGroup does in rows_.
const AluOpRow& RowOf(const AluStruct& a) {
  if (!a.isOp2) return Op3Row(a.opcode);
  // MOVA_R_INT loads the address register from an integer, as MOVA_INT does.
  return a.opcode == 96 ? Op2Row(24) : Op2Row(a.opcode);
}

}  // namespace

// Runs one clause from start to end. Run decodes a group into group_ and its literals into
// literals_, then RunGroup assigns units, checks the group, computes each live lane and commits.
// PV and PS state lives in the object, so one runner must serve exactly one clause.
class AluClauseRunner {
 public:
  // Both references are kept, so the machine and the clause word must outlive the runner. PV and
  // PS get one entry per lane, and both start out invalid.
  AluClauseRunner(Machine& m, const CfAluStruct& cf) : m_(m), cf_(cf) {
    pv_.assign(m.laneCount(), Vec4{});
    ps_.assign(m.laneCount(), 0);
  }

  bool Run();

 private:
  bool RunGroup();
  bool Interpolate(int slot, std::uint32_t lane, const int* unitSlot, const bool (*ran)[kMaxLanes],
                   const std::uint32_t (*src)[3], std::uint32_t* out);
  bool ReadSource(std::uint32_t lane, int slot, int n, std::uint32_t* out);
  bool ConstantCache(std::uint32_t lane, const AluOperand& s, std::uint32_t* out);
  bool Fail(int slot, const char* what);
  std::string Where(int slot) const;

  Machine& m_;
  const CfAluStruct& cf_;
  // Only the first slots_ entries belong to the current group; entries above that may still hold
  // slots of an earlier, longer group. The same bound applies to rows_, unit_ and sources_.
  AluStruct group_[kMaxSlots] = {};
  const AluOpRow* rows_[kMaxSlots] = {};
  // Unit of each slot, 0 to 4, filled by RunGroup. It is separate from the slot's position in the
  // group, and Where reads it, so it must be set before a failure names the slot.
  int unit_[kMaxSlots] = {};
  int sources_[kMaxSlots] = {};
  int slots_ = 0;
  std::uint32_t literals_[4] = {};
  int groupIndex_ = 0;
  std::vector<Vec4> pv_;
  std::vector<std::uint32_t> ps_;
  // Validity is kept per unit for the whole group, not per lane, and is replaced after each group.
  // A PV or PS read can therefore reach back one group and no further.
  bool pvValid_[4] = {};
  bool psValid_ = false;
};

// Builds the prefix of an error message, such as "group 2 slot x (MOVA_R_INT)". A negative slot
// gives the group alone, for faults found before units are assigned or not tied to one slot.
std::string AluClauseRunner::Where(int slot) const {
  std::string s = "group " + std::to_string(groupIndex_);
  if (slot >= 0) {
    s += " slot ";
    s += unit_[slot] == kTrans ? 't' : kChan[unit_[slot] & 3];
    s += " (";
    s += OpName(group_[slot]);
    s += ")";
  }
  return s;
}

bool AluClauseRunner::Fail(int slot, const char* what) { return m_.Fail("%s: %s", Where(slot).c_str(), what); }

bool AluClauseRunner::Run() {
  // The address counts 8-byte words and the count is stored less one. Address 10 with count 3
  // starts at byte 80 and covers four slots, so the program needs at least 112 bytes. The 64-bit
  // arithmetic keeps the multiplication from wrapping.
  const std::uint64_t base = std::uint64_t{cf_.addr} * 8;
  const std::uint64_t slots = std::uint64_t{cf_.count} + 1;
  if (base + slots * 8 > m_.program_.size) return m_.Fail("clause at word %u (%llu slots) lies past the code", cf_.addr,
                                                         static_cast<unsigned long long>(slots));
  std::uint64_t slot = 0;
  while (slot < slots) {
    slots_ = 0;
    for (;;) {
      // Both limits are tested before a word is loaded: the first keeps the read inside the
      // clause, the second keeps the index inside group_.
      if (slot >= slots) return Fail(-1, "the last group has no LAST bit before the clause ends");
      if (slots_ == kMaxSlots) return Fail(-1, "more than five slots in one group");
      std::uint32_t w[2];
      LoadWords(m_.program_.code, base + slot * 8, w, 2);
      AluStruct& a = group_[slots_];
      m_.dec_.ConvertAluRawBitsToAluStruct(w, &a, m_.program_.target);
      std::string fault;
      if (m_.dec_.TakeFault(&fault)) return Fail(-1, fault.c_str());
      ++slots_;
      ++slot;
      if (a.last) break;
    }
    // Literals follow the group in pairs, since a slot is two words wide. A literal read of
    // channel x or y needs one pair, and z or w needs both, even if the first pair goes unread.
    int need = 0;
    for (int i = 0; i < slots_; ++i) {
      sources_[i] = m_.dec_.CountAluSources(group_[i]).sources;
      for (int n = 0; n < sources_[i]; ++n)
        if (group_[i].src[n].sel == kSelLiteral) need = std::max(need, group_[i].src[n].chan < 2 ? 2 : 4);
    }
    if (slot + static_cast<std::uint64_t>(need / 2) > slots) return Fail(-1, "literal words past the clause end");
    for (int i = 0; i < need; ++i) literals_[i] = LoadWord(m_.program_.code, base + slot * 8 + 4u * i);
    // Literal words take up clause slots: need 4 advances by two. Without this step they would be
    // decoded as the next group's instructions.
    slot += static_cast<std::uint64_t>(need / 2);
    if (!m_.Step() || !RunGroup()) return false;
    ++groupIndex_;
  }
  return true;
}

bool AluClauseRunner::ConstantCache(std::uint32_t lane, const AluOperand& s, std::uint32_t* out) {
  // Selects 128 to 191 cover two caches of 32 entries. Select 170 gives cache 1, entry 10; with
  // line address 3 the buffer index is 3 * 16 + 10 = 58. An index outside the supplied buffer
  // reads as 0, but a buffer that was not supplied is an error.
  const unsigned cache = (s.sel - 128) / 32, entry = (s.sel - 128) % 32;
  const unsigned mode = cf_.mode[cache];
  if (mode == 0) return m_.Fail("constant cache %u read but not locked by the clause", cache);
  // Mode 1 locks a single line of 16 entries, so entries 16 to 31 are refused; the other nonzero
  // modes reach all 32.
  if (mode == 1 && entry >= 16) return m_.Fail("constant cache %u entry %u past its one locked line", cache, entry);
  if (s.rel != 0) return m_.Fail("relative constant-cache read is not modelled on this encoding");
  std::int64_t index = std::int64_t{cf_.lineAddr[cache]} * 16 + entry;
  if (mode == 3) index += m_.loopIndex_;
  const auto it = m_.env_.constantBuffers.find(cf_.bank[cache]);
  if (it == m_.env_.constantBuffers.end()) return m_.Fail("constant buffer %u not supplied", cf_.bank[cache]);
  (void)lane;
  *out = (index >= 0 && static_cast<std::uint64_t>(index) < it->second.size()) ? it->second[index][s.chan & 3] : 0;
  return true;
}

bool AluClauseRunner::ReadSource(std::uint32_t lane, int slot, int n, std::uint32_t* out) {
  const AluOperand& s = group_[slot].src[n];
  const unsigned sel = s.sel;
  std::uint32_t v = 0;
  if (sel < kSelGprEnd) {
    std::int64_t off;
    if (!m_.RelativeIndex(lane, s.rel, &off)) return false;
    const std::int64_t gpr = std::int64_t{sel} + off;
    const LaneState& ls = m_.lane(lane);
    // Fast path for a register in range whose channel has been written, or any in range when not
    // strict. Everything else goes through ReadGpr, which decides between a value and an error.
    if (gpr >= 0 && gpr < kGprCount && (!m_.env_.strict || (ls.written[gpr] >> s.chan) & 1u)) {
      v = ls.gpr[gpr][s.chan & 3];
    } else {  // the message names the slot: built only when it is needed
      const std::string what = Where(slot) + " source " + std::to_string(n);
      if (!m_.ReadGpr(lane, gpr, s.chan, &v, what.c_str())) return false;
    }
  } else if (sel < 192) {
    if (!ConstantCache(lane, s, &v)) return false;
  } else if (sel == kSelLiteral) {
    v = literals_[s.chan & 3];
  } else if (sel == kSelPv) {
    // The decoded channel picks the vector unit here, so reading PV.y after a group that used only
    // x fails rather than returning an older value.
    if (!pvValid_[s.chan & 3]) return Fail(slot, "reads PV of a unit the previous group of this clause did not use");
    v = pv_[lane][s.chan & 3];
  } else if (sel == kSelPs) {
    if (!psValid_) return Fail(slot, "reads PS but the previous group of this clause had no transcendental slot");
    v = ps_[lane];
  } else if (sel >= kSelParamBegin && sel < kSelParamEnd) {
    v = 0;  // an interpolation reads the parameter's plane itself
  } else if (sel >= kSelCfileBegin && sel < kSelCfileEnd) {
    std::int64_t off;
    if (!m_.RelativeIndex(lane, s.rel, &off)) return false;
    const std::int64_t index = std::int64_t{sel} - kSelCfileBegin + off;
    if (index < 0 || index > 255)
      return m_.Fail("%s: constant C%lld outside c0-c255 (lane %u)", Where(slot).c_str(), static_cast<long long>(index),
                     lane);
    v = static_cast<std::size_t>(index) < m_.env_.constants.size() ? m_.env_.constants[index][s.chan & 3] : 0;
  } else {
    bool found = false;
    for (const InlineConst& c : kInlineConsts)
      if (c.sel == sel) {
        v = c.value;
        found = true;
      }
    if (!found) return m_.Fail("%s: source select %u is not modelled", Where(slot).c_str(), sel);
  }
  // Absolute comes before negate, so both together give -|x|: the bits of -1.0, 0xbf800000, become
  // 0x3f800000 and then 0xbf800000 again. They are plain sign-bit edits; RunGroup has already
  // refused them on integer operations.
  if (s.abs) v &= 0x7fffffffu;
  if (s.neg) v ^= 0x80000000u;
  *out = v;
  return true;
}

bool AluClauseRunner::Interpolate(int slot, std::uint32_t lane, const int* unitSlot, const bool (*ran)[kMaxLanes],
                                  const std::uint32_t (*src)[3], std::uint32_t* out) {
  const AluStruct& a = group_[slot];
  if (unit_[slot] >= 4) return Fail(slot, "an interpolation in the transcendental slot");
  // Units pair up as x with y and z with w: for unit 3 the masks give 2 and 3. Both halves must
  // exist, carry the same opcode and have run in this lane, because each needs the other's first
  // source.
  const int first = unitSlot[unit_[slot] & ~1], second = unitSlot[unit_[slot] | 1];
  if (first < 0 || second < 0 || group_[first].opcode != a.opcode || group_[second].opcode != a.opcode ||
      !ran[first][lane] || !ran[second][lane])
    return Fail(slot, "an interpolation without its slot pair");
  const unsigned sel = a.src[1].sel;
  if (sel < kSelParamBegin || sel >= kSelParamEnd) return Fail(slot, "an interpolation of no parameter");
  const auto it = m_.env_.params.find(sel - kSelParamBegin);
  if (it == m_.env_.params.end()) return Fail(slot, "an interpolation of a parameter not supplied");
  const unsigned ch = a.src[1].chan & 3;
  // The even unit supplies j and the odd unit i. Both halves evaluate plane[0] + i * plane[1] + j
  // * plane[2], each for the channel named by its own second source.
  const std::uint32_t j = src[first][0], i = src[second][0];
  const auto& plane = it->second;
  *out = ev::FAdd(ev::FAdd(plane[0][ch], ev::FMul(i, plane[1][ch])), ev::FMul(j, plane[2][ch]));
  return true;
}

bool AluClauseRunner::RunGroup() {
  const DisasmTarget t = m_.program_.target;
  const bool wyran = t == DisasmTarget::Wyran;
  int unitSlot[5] = {-1, -1, -1, -1, -1};
  bool reduction = false;
  std::uint8_t execMaskOp = kExecMaskNone;
  for (int i = 0; i < slots_; ++i) {
    const AluStruct& a = group_[i];
    int u;
    // Off Wyran, a slot takes the vector unit of its destination channel and falls back to the
    // transcendental unit if that is taken. Two slots writing x get x and t; a third has nowhere
    // to go. On Wyran the channel alone decides, and a duplicate fails.
    if (!wyran && IsTransOnly(a, t)) {
      u = kTrans;
    } else {
      u = a.dst.chan & 3;
      if (unitSlot[u] >= 0 && !wyran) u = kTrans;
    }
    if (unitSlot[u] >= 0) {
      unit_[i] = u;
      return Fail(i, "no free unit for this slot");
    }
    unitSlot[u] = i;
    unit_[i] = u;
    rows_[i] = &RowOf(a);
    const AluOpRow& r = *rows_[i];
    if (r.kind == AluKind::Unsupported) {
      std::string msg = std::string("opcode ") + (a.isOp2 ? "OP2 " : "OP3 ") + std::to_string(a.opcode) + " (" +
                        OpName(a) + ") is not modelled";
      return Fail(i, msg.c_str());
    }
    if (a.isOp2 && a.opcode == 96 && !IsTovanGroup(t)) return Fail(i, "not a Kivo opcode");
    if (r.kind == AluKind::Reduction) reduction = true;
    if (!(r.flags & kFloatIn))
      for (int n = 0; n < sources_[i]; ++n)
        if (a.src[n].neg || a.src[n].abs) return Fail(i, "negate or absolute on a source of an integer operation");
    // The output modifier counts only when the word updates neither the predicate nor the execute
    // mask, the same condition the commit uses when it picks omod.
    const bool modifies = a.dst.clamp || (a.isOp2 && a.dst.omod != 0 && !a.updatePred && !a.updateExecMask);
    if (modifies && !(r.flags & kFloatOut) && r.kind != AluKind::Predicate)
      return Fail(i, "output modifier or clamp on an operation without a float result");
    if (a.predSel == 1) return Fail(i, "predicate select 1 (reserved)");
    if (a.dst.rel != 0 && a.dst.rel > 5) return Fail(i, "destination index mode not modelled");
    // Wyran's execute-mask operation shares its bits with the output modifier,
    // which a word updating the execute mask does not apply.
    if (wyran && a.isOp2 && a.updateExecMask && a.execMaskOp != kExecMaskNone) {
      if (r.kind != AluKind::Predicate || a.execMaskOp > kExecMaskContinue)
        return Fail(i, "an execute-mask operation other than BREAK or CONTINUE of a predicate set");
      execMaskOp = a.execMaskOp;
    }
    if (wyran && r.kind == AluKind::Mova && a.isOp2 && a.opcode == 24 && a.dst.gpr != kWyranMovaA0X)
      return Fail(i, "MOVA_INT of an index or branch register is not modelled");
  }
  if (wyran) {
    // Each transcendental slot is compared with the slots in all the channels it must cover,
    // itself included, so a missing or differing copy is caught whichever slot is looked at first.
    for (int i = 0; i < slots_; ++i) {
      if (!IsTransOnly(group_[i], t)) continue;
      for (unsigned u = 0; u < WyranCopies(group_[i]); ++u)
        if (unitSlot[u] < 0 || !IsCopyOf(group_[unitSlot[u]], group_[i]))
          return Fail(i, WyranCopies(group_[i]) == 4 ? "a transcendental operation not copied over x, y, z and w"
                                                     : "a transcendental operation not copied over x, y and z");
    }
  }
  if (reduction) {
    const AluStruct* first = nullptr;
    // All four vector units must hold the same reduction, which lets the row of unit x stand for
    // the group later. The transcendental unit is not looked at, so it may hold another operation.
    for (int u = 0; u < 4; ++u) {
      if (unitSlot[u] < 0) return Fail(-1, "a four-slot reduction lacks a vector slot");
      const AluStruct& a = group_[unitSlot[u]];
      if (rows_[unitSlot[u]]->kind != AluKind::Reduction || (first && (a.opcode != first->opcode || a.isOp2 != first->isOp2)))
        return Fail(unitSlot[u], "a four-slot reduction mixed with other operations in the vector slots");
      first = &a;
    }
  }

  const AluContext ctx{IsUlvanTarget(t) || IsVexanGroup(t)};
  const std::uint64_t live = m_.Live();
  const std::uint32_t lanes = m_.laneCount();
  // Results per slot and lane, committed after every slot has read.
  std::uint32_t value[kMaxSlots][kMaxLanes];
  bool cond[kMaxSlots][kMaxLanes];
  // Decides which entries of value and cond mean anything. Those arrays start uninitialised, and
  // the commit skips every slot and lane whose ran flag is false.
  bool ran[kMaxSlots][kMaxLanes];
  for (std::uint32_t l = 0; l < lanes; ++l) {
    const bool on = ((live >> l) & 1u) != 0;
    // Cleared for each lane, so a slot skipped by its predicate hands zeros to a reduction instead
    // of leftovers from another lane.
    std::uint32_t src[kMaxSlots][3] = {};
    for (int i = 0; i < slots_; ++i) {
      ran[i][l] = false;
      if (!on) continue;
      const AluStruct& a = group_[i];
      const bool p = m_.lane(l).pred;
      // Select 2 runs the lanes whose predicate is false, select 3 those where it is true. The
      // predicate is still the one from before the group, since updates wait for the commit.
      if ((a.predSel == 2 && p) || (a.predSel == 3 && !p)) continue;
      for (int n = 0; n < sources_[i]; ++n)
        if (!ReadSource(l, i, n, &src[i][n])) return false;
      ran[i][l] = true;
    }
    if (!on) continue;
    if (reduction) {
      std::uint32_t rs[4][3], out[4];
      // Reductions expect their sources in x, y, z, w order, whereas src follows the order of
      // slots in the code, so they are rearranged by unit.
      for (int u = 0; u < 4; ++u) std::memcpy(rs[u], src[unitSlot[u]], sizeof rs[u]);
      rows_[unitSlot[0]]->reduce(rs, out);
      for (int u = 0; u < 4; ++u) {
        value[unitSlot[u]][l] = out[u];
        cond[unitSlot[u]][l] = false;
      }
    }
    for (int i = 0; i < slots_; ++i) {
      if (!ran[i][l] || rows_[i]->kind == AluKind::Reduction) continue;
      if (rows_[i]->kind == AluKind::Interpolation) {
        if (!Interpolate(i, l, unitSlot, ran, src, &value[i][l])) return false;
        cond[i][l] = false;
        continue;
      }
      const AluValue r = rows_[i]->fn(src[i], ctx);
      value[i][l] = r.value;
      cond[i][l] = r.cond;
    }
  }

  // Commit: registers, PV/PS, address register, predicate, execute mask, kills.
  bool newPvValid[4] = {};
  // Built fresh and installed only at the end, so a unit this group leaves idle becomes unreadable
  // in the next one.
  bool newPsValid = false;
  std::uint64_t execOn = 0, execOff = 0;
  for (int i = 0; i < slots_; ++i) {
    const AluStruct& a = group_[i];
    const AluOpRow& r = *rows_[i];
    if (unit_[i] == kTrans)
      newPsValid = true;
    else
      newPvValid[unit_[i]] = true;
    // A modifier built into the opcode wins, as with MULADD*2. Otherwise the instruction's own
    // field applies, but only for two-source words that update neither predicate nor execute mask.
    const unsigned omod = r.implicitOmod != 0 ? r.implicitOmod
                          : (a.isOp2 && !a.updatePred && !a.updateExecMask) ? a.dst.omod
                                                                            : 0;
    for (std::uint32_t l = 0; l < lanes; ++l) {
      if (!ran[i][l]) continue;
      std::uint32_t v = value[i][l];
      // Modifiers are applied before PV and PS are stored, so the next group sees the scaled and
      // clamped result, not the raw one.
      if (r.flags & kFloatOut) v = ApplyOutputModifier(v, omod, a.dst.clamp);
      if (unit_[i] == kTrans)
        ps_[l] = v;
      else
        pv_[l][unit_[i]] = v;
      LaneState& ls = m_.lane(l);
      switch (r.kind) {
        case AluKind::Mova:
          // Wyran has the one address register A0.x, named by the destination GPR.
          ls.ar[wyran ? 0 : a.dst.chan & 3] = MovaValue(a.isOp2 && a.opcode == 96 ? 24 : a.opcode, value[i][l]);
          break;
        case AluKind::Predicate:
          if (a.updatePred) ls.pred = cond[i][l];
          // One bit per lane, gathered over all slots, so the active mask changes once after the
          // loop.
          if (a.updateExecMask) (cond[i][l] ? execOn : execOff) |= std::uint64_t{1} << l;
          break;
        case AluKind::Kill:
          if (cond[i][l]) ls.killed = true;
          break;
        default:
          break;
      }
      // Comes after the PV and PS stores: a two-source slot with its write mask off still forwards
      // its result. Three-source words skip the mask test.
      if ((a.isOp2 && !a.dst.writeMask) || r.kind == AluKind::Nop) continue;
      std::int64_t off;
      if (!m_.RelativeIndex(l, a.dst.rel, &off)) return false;
      if (!m_.WriteGpr(l, std::int64_t{a.dst.gpr} + off, a.dst.chan, v)) return false;
    }
  }
  if (execMaskOp != kExecMaskNone) {
    // Lanes whose condition failed are recorded in the loop frame as well as leaving the active
    // mask.
    Frame* loop = m_.InnermostLoop();
    if (loop == nullptr) return Fail(-1, "an execute-mask BREAK or CONTINUE outside a loop");
    (execMaskOp == kExecMaskBreak ? loop->broken : loop->continued) |= execOff & m_.Live();
  }
  // Lanes turned on win over lanes turned off if slots disagree. With active 1111, off 0101 and on
  // 1010 the result is 1010; Disabled() then removes its lanes, including any just turned on.
  m_.active_ = (m_.active_ & ~execOff) | execOn;
  m_.active_ &= ~m_.Disabled();
  std::copy(newPvValid, newPvValid + 4, pvValid_);
  psValid_ = newPsValid;
  return true;
}

// A fresh runner for each clause is what makes PV and PS unreadable in the first group.
bool Machine::RunAluClause(const CfAluStruct& cf) {
  AluClauseRunner r(*this, cf);
  return r.Run();
}

}  // namespace orv::vliwexec
