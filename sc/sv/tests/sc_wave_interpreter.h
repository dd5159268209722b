// A test-only runner of scalar/vector programs in wave form: one wavefront
// of 64 lanes walks the block list from the main entry, in layout order,
// falling through unless a branch is taken, under the EXEC mask the program
// itself keeps.
//
// Contract:
// - EXEC, VCC and SCC are machine registers: every record of their kind
//   reads and writes the one register. EXEC starts as given; a sys_input of
//   EXEC reads it.
// - s_branch, s_cbranch_execz/execnz/scc0/scc1/vccz/vccnz jump to their
//   label; break and continue update their mask (source 1) in place, as the
//   encoder's expansion does (break first ANDs a fourth source, the live
//   mask), set SCC to mask != 0 and jump when it is 0; s_endpgm ends the run.
// - Scalar 64-bit bit operations set SCC to result != 0; s_wqm_b64 sets every
//   lane of a quad with a set lane; s_and_saveexec_b64 saves EXEC and ANDs
//   it.
// - Phis are copies at the end of each predecessor: for the lanes active at
//   its end, and for lanes it switched off along the edges that do not fall
//   through (the last copy a lane made wins); a copy phi after other
//   instructions runs in place.
// - With UsePhysicalFiles, phis do nothing: the moves in front of the
//   branches carry their values, and registers are files.
// - Arithmetic, selects, compares, inputs and exports are the structured
//   interpreter's, under EXEC. v_writelane_b32 and v_readlane_b32 touch
//   their one lane whatever EXEC says; buffer stores and loads of a scratch
//   memory state use a per-lane scratch memory keyed by their resource and
//   address (unwritten words read 0, or with per-lane memories what the
//   structured runner's do; on the files a resource that is not
//   four aligned registers ends the run); s_load_dword reads the structured runner's fixed
//   read-only memory and, after UseConstantLoads, s_buffer_load_dword its
//   constant memory, every dword of a wide scalar; s_waitcnt waits for nothing (accesses complete in
//   order), and neither does a fence.
//   call writes a link naming its block and runs the callee (whose entry
//   phis read the calling site's source); ret continues at the linked
//   block's first successor; callrtn copies.
//   read_array and write_array read and write, per lane, the array dword
//   its index names.
//   undefined writes 0; ring, buffer, data-share and image accesses run as
//   in the structured runner. Phi copies carry every dword of wide scalars
//   and vectors.
//   Structured pseudo-branches left in the
//   program, unknown opcodes and the step bound end the run with an error.
#pragma once

#include <array>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sc/sv/tests/sc_interpreter.h"

namespace orv::sc::testing {

class SCWaveInterpreter : public SCInterpreter {
 public:
  using SCInterpreter::SCInterpreter;

  bool RunWave() {
    SCBlock* b = cfg->GetMainEntryBlock();
    if (!b) return Fail("no main entry block");
    uint64_t execReg = exec;
    uint32_t runs = 0;
    while (b) {
      if (++runs > blockLimit) return Fail("block limit reached");
      blockRuns[b] += 1;
      SCBlock* target = nullptr;
      bool ended = false;
      const uint64_t entryExec = execReg;
      for (SCInst* inst = b->FirstInst(); inst && !target && !ended; inst = SCBlock::Next(inst)) {
        if (!Step(inst, &execReg, &target, &ended)) return false;
      }
      if (ended) return true;
      // With register files the allocator's moves carry the phi values.
      if (!physicalFile) CopyIntoSuccessorPhis(b, entryExec, execReg);
      b = target ? target : SCBlockNextInList(b);
    }
    return true;
  }

  uint64_t FinalVcc() const { return vcc; }
  // s_buffer_load_dword reads the structured runner's constant memory
  // (off: the opcode is not interpreted).
  void UseConstantLoads() { constantLoads = true; }

 private:
  static bool IsPhysical(const SCOperand* r) {
    return r && (r->kind == SCOperandKind::Vcc || r->kind == SCOperandKind::Scc);
  }

  // Physical registers read through their records: the record takes the
  // register's value before the instruction reads it.
  void LoadPhysical(const SCInst* inst) {
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      const SCOperand* s = inst->GetSrcOperand(i);
      if (!IsPhysical(s)) continue;
      LaneWords w{};
      w.fill(s->kind == SCOperandKind::Vcc ? vcc : scc);
      Write(s, ~0ull, w);
    }
  }

  void StorePhysical(const SCInst* inst, uint64_t* execReg) {
    for (uint32_t i = 0; i < inst->DstCount(); ++i) {
      const SCOperand* d = inst->GetDstOperand(i);
      if (!d) continue;
      const uint64_t v = ValueOf(d, 0);
      if (d->kind == SCOperandKind::Vcc) vcc = v;
      if (d->kind == SCOperandKind::Scc) scc = v & 1;
      if (d->kind == SCOperandKind::Exec) *execReg = v;
    }
  }

  uint64_t Scalar(const SCInst* inst, uint32_t i, uint64_t execReg, bool* ok) {
    LaneWords w{};
    *ok = ReadSrc(inst, i, execReg, &w);
    return w[0];
  }

  void SetScalar(const SCOperand* d, uint64_t v) {
    LaneWords w{};
    w.fill(v);
    Write(d, ~0ull, w);
  }

  static bool TakenBy(SCOpcode o, uint64_t execReg, uint64_t vccReg, uint64_t sccReg, bool* known) {
    *known = true;
    switch (o) {
      case SCOpcode::s_branch: return true;
      case SCOpcode::s_cbranch_execz: return execReg == 0;
      case SCOpcode::s_cbranch_execnz: return execReg != 0;
      case SCOpcode::s_cbranch_scc0: return sccReg == 0;
      case SCOpcode::s_cbranch_scc1: return sccReg != 0;
      case SCOpcode::s_cbranch_vccz: return vccReg == 0;
      case SCOpcode::s_cbranch_vccnz: return vccReg != 0;
      default: *known = false; return false;
    }
  }

  static SCBlock* LabelOf(const SCInst* inst) {
    const SCOperand* s = inst->GetSrcOperand(0);
    return s && s->kind == SCOperandKind::Label ? s->block : nullptr;
  }

  bool Step(SCInst* inst, uint64_t* execReg, SCBlock** target, bool* ended) {
    const SCOpcode o = inst->opcode;
    LoadPhysical(inst);
    bool known = false;
    const bool taken = TakenBy(o, *execReg, vcc, scc, &known);
    if (known) {
      if (taken) {
        *target = LabelOf(inst);
        if (!*target) return Fail("branch without a label");
      }
      return true;
    }
    bool ok = true;
    switch (o) {
      case SCOpcode::merge:
        if (physicalFile && (inst->flags & kSCInstNoCode)) return true;
        return RunMerge(inst, *execReg);
      case SCOpcode::phi: {
        if (physicalFile) return true;
        const bool leading = inst == inst->block->FirstInst() ||
                             static_cast<const SCInst*>(inst->previous)->opcode == SCOpcode::phi;
        if (leading || !IsCopyPhi(inst)) return true;  // copied by the predecessors
        PhiCopy copy;
        if (!ReadCopy(inst, 0, *execReg, &copy)) return false;
        WriteCopy(inst->GetDstOperand(0), *execReg, copy);
        return true;
      }
      case SCOpcode::s_endpgm: *ended = true; return true;
      case SCOpcode::call: {
        // The link names the call block; its first successor is where the
        // return lands.
        SCBlock* callee = LabelOf(inst);
        if (!callee || !inst->GetDstOperand(0)) return Fail("call without callee or link");
        SetScalar(inst->GetDstOperand(0), kCallLinkTag | static_cast<uint32_t>(inst->block->id));
        if (!physicalFile) CopyIntoCalleePhis(inst->block, callee, *execReg);
        *target = callee;
        return true;
      }
      case SCOpcode::ret: {
        const uint64_t link = Scalar(inst, 0, *execReg, &ok);
        if (!ok) return false;
        if ((link & ~0xFFFFFFFFull) != kCallLinkTag) return Fail("return to a link no call wrote");
        for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
          auto* site = static_cast<SCBlock*>(n);
          if (site->id == static_cast<int32_t>(link & 0xFFFFFFFFu)) *target = SCBlockSuccessor(site, 0);
        }
        if (!*target) return Fail("return to no block");
        return true;
      }
      case SCOpcode::callrtn: return RunMerge(inst, *execReg);
      case SCOpcode::mem_merge: return true;  // memory states carry no value
      case SCOpcode::fence: return true;      // one wave: its accesses complete in order
      case SCOpcode::undefined:
        // As the structured runner: a value nobody defined reads 0.
        if (!inst->GetDstOperand(0)) return Fail("undefined without destination");
        if (IsVectorRecord(inst->GetDstOperand(0))) {
          const size_t dwords = std::max<size_t>(1, inst->GetDstOperand(0)->size / 4u);
          WriteVectorDwords(inst->GetDstOperand(0), *execReg, std::vector<LaneWords>(dwords));
        } else {
          Write(inst->GetDstOperand(0), *execReg, LaneWords{});
        }
        return true;
      case SCOpcode::sys_input:
      case SCOpcode::init_opnd: {
        const SCOperand* d = inst->GetDstOperand(0);
        if (!d) return Fail("input without destination");
        if (d->kind == SCOperandKind::MemScratch) return true;  // scratch memory is there from the start
        if (d->kind == SCOperandKind::LdsParam) return true;  // read by the interpolation itself
        // Registers named without input values (an array's first range) hold nothing yet.
        if (physicalFile && IsFileRegister(d) && !inputs.count(d)) return true;
        if (d->kind == SCOperandKind::Exec) {
          SetScalar(d, *execReg);
          return true;
        }
        return WriteInput(d, *execReg);
      }
      case SCOpcode::exp: return RunExport(inst, *execReg);
      case SCOpcode::s_sendmsg: return RunMessage(inst, *execReg);
      case SCOpcode::v_interp_mac2_f32:
      case SCOpcode::v_interp_mov_f32: return RunInterp(inst, *execReg);
      case SCOpcode::v_writelane_b32: {
        // One lane, whatever EXEC says.
        const uint64_t value = Scalar(inst, 0, *execReg, &ok);
        const uint64_t lane = Scalar(inst, 1, *execReg, &ok) & (kWaveLanes - 1);
        if (!ok) return false;
        LaneWords w{};
        w[static_cast<size_t>(lane)] = value & 0xffffffffull;
        Write(inst->GetDstOperand(0), 1ull << lane, w);
        return true;
      }
      case SCOpcode::v_readlane_b32: {
        const uint64_t lane = Scalar(inst, 1, *execReg, &ok) & (kWaveLanes - 1);
        LaneWords w{};
        if (!ok || !ReadSrc(inst, 0, 1ull << lane, &w)) return false;
        SetScalar(inst->GetDstOperand(0), w[static_cast<size_t>(lane)]);
        return true;
      }
      case SCOpcode::buffer_store_dword:
      case SCOpcode::buffer_load_dword:
        if (!OnScratchState(inst)) break;  // ring and buffer accesses as the structured runner runs them
        return RunScratch(inst, *execReg);
      case SCOpcode::s_load_dword: return RunReadOnlyLoad(inst, *execReg);
      case SCOpcode::s_buffer_load_dword:
        if (!constantLoads) break;
        return RunConstantLoad(inst, *execReg);
      case SCOpcode::s_waitcnt: return true;  // every access completes in order
      case SCOpcode::read_array: return RunReadArray(inst, execReg);
      case SCOpcode::write_array: return RunWriteArray(inst, execReg);
      case SCOpcode::break_:
      case SCOpcode::continue_: {
        SCOperand* mask = inst->GetSrcOperand(1);
        if (!mask || !inst->GetSrcOperand(2)) return Fail("loop mask pseudo without its masks");
        uint64_t m = Scalar(inst, 1, *execReg, &ok);
        if (ok && o == SCOpcode::break_ && inst->SrcCount() > 3) m &= Scalar(inst, 3, *execReg, &ok);
        const uint64_t leaving = Scalar(inst, 2, *execReg, &ok);
        if (!ok) return false;
        m &= ~leaving;
        SetScalar(mask, m);
        scc = m != 0;
        if (!m) *target = LabelOf(inst);
        return true;
      }
      case SCOpcode::s_wqm_b64: {
        uint64_t v = Scalar(inst, 0, *execReg, &ok), q = 0;
        if (!ok) return false;
        for (int quad = 0; quad < kWaveLanes; quad += 4) {
          if (v >> quad & 0xF) q |= 0xFull << quad;
        }
        SetScalar(inst->GetDstOperand(0), q);
        scc = q != 0;
        StorePhysical(inst, execReg);
        return true;
      }
      case SCOpcode::s_and_saveexec_b64: {
        const uint64_t v = Scalar(inst, 0, *execReg, &ok);
        if (!ok) return false;
        SetScalar(inst->GetDstOperand(0), *execReg);
        *execReg &= v;
        scc = *execReg != 0;
        return true;
      }
      default: break;
    }
    if (inst->Class() == SCClass::InternalCF) {
      return Fail(std::string("structured pseudo-instruction left: ") + SCRow(o).mnemonic);
    }
    // Memory, data-share and image accesses as the structured form runs them.
    bool accessed = false;
    if (!RunMemoryAccess(inst, *execReg, &accessed)) return false;
    if (accessed) return true;
    const SCInterpOp* op = FindSCInterpOp(o);
    if (!op) return Fail(std::string("opcode not interpreted: ") + SCRow(o).mnemonic);
    if (!RunAlu(inst, *op, *execReg)) return false;
    const SCOperand* d = inst->GetDstOperand(0);
    const bool bitOp = o == SCOpcode::s_and_b64 || o == SCOpcode::s_andn2_b64 || o == SCOpcode::s_or_b64 ||
                       o == SCOpcode::s_xor_b64;
    if (bitOp && d) scc = ValueOf(d, 0) != 0;
    StorePhysical(inst, execReg);
    return true;
  }

  // Phis become copies at the end of each predecessor, as the register
  // allocator places them: the last copy a lane made before it reaches the
  // phi's block is the value it reads there. Lanes active at the end take
  // every edge; lanes the block switched off (a divergent loop exit) leave
  // by the edges that do not fall through. Lanes whose source is unwritten
  // take another edge.
  void CopyIntoSuccessorPhis(const SCBlock* b, uint64_t entryExec, uint64_t endExec) {
    const SCBlock* next = SCBlockNextInList(b);
    for (uint32_t k = 0; k < b->SuccCount(); ++k) {
      SCBlock* s = SCBlockSuccessor(b, static_cast<int32_t>(k));
      const int32_t index = s ? SCBlockPredecessorIndex(s, b) : -1;
      if (index < 0) continue;
      const uint64_t lanes = endExec | (s != next ? entryExec & ~endExec : 0);
      std::vector<std::tuple<const SCOperand*, uint64_t, PhiCopy>> copies;
      for (SCInst* phi = s->FirstInst(); phi && phi->opcode == SCOpcode::phi; phi = SCBlock::Next(phi)) {
        const auto i = static_cast<uint32_t>(index);
        const SCOperand* src = i < phi->SrcCount() ? phi->GetSrcOperand(i) : nullptr;
        if (!src || !phi->GetDstOperand(0)) continue;
        uint64_t readable = lanes;
        if (IsVectorRecord(src)) {
          auto it = values.find(src);
          readable = it == values.end() ? 0 : lanes & it->second.written;
        } else if (src->kind != SCOperandKind::Immediate && src->kind != SCOperandKind::Exec &&
                   !values.count(src)) {
          continue;
        }
        PhiCopy words;
        // Scalars copy even when no lane is active, as scalar code runs; a
        // vector copy of no lane still defines the record for lane-less code.
        if ((readable || !IsVectorRecord(src)) && !ReadCopy(phi, i, readable, &words)) continue;
        copies.emplace_back(phi->GetDstOperand(0), readable, words);
      }
      for (const auto& [d, readable, words] : copies) WriteCopy(d, readable, words);
    }
  }

  // A phi's value: two dwords at most, or every dword of a wider scalar or
  // vector (a descriptor carried around a loop).
  struct PhiCopy {
    LaneWords words{};
    std::vector<uint32_t> scalarDwords;
    std::vector<LaneWords> vectorDwords;
  };
  bool ReadCopy(const SCInst* phi, uint32_t i, uint64_t lanes, PhiCopy* out) {
    const SCOperand* src = phi->GetSrcOperand(i);
    const SCOperand* d = phi->GetDstOperand(0);
    const uint16_t size = phi->GetSrcSize(i) ? phi->GetSrcSize(i) : (src ? src->size : 0);
    if (!src || !d || size <= 8 || src->kind == SCOperandKind::Immediate) return ReadSrc(phi, i, lanes, &out->words);
    if (IsVectorRecord(d)) return ReadVectorDwords(phi, i, lanes, &out->vectorDwords);
    return ReadScalarDwords(phi, i, lanes, &out->scalarDwords);
  }
  void WriteCopy(const SCOperand* d, uint64_t lanes, const PhiCopy& copy) {
    if (!copy.vectorDwords.empty()) WriteVectorDwords(d, lanes, copy.vectorDwords);
    else if (!copy.scalarDwords.empty()) WriteScalarDwords(d, copy.scalarDwords);
    else Write(d, lanes, copy.words);
  }

  static constexpr uint64_t kCallLinkTag = 0xCA11000000000000ull;

  // A subroutine entry's phis read the value of the calling site.
  void CopyIntoCalleePhis(const SCBlock* site, const SCBlock* callee, uint64_t execReg) {
    const auto* fn = static_cast<const FuncRegion*>(callee->region);
    const int32_t index = fn && fn->IsFunction() ? fn->CallSiteIndex(site) : -1;
    if (index < 0) return;
    for (SCInst* phi = callee->FirstInst(); phi && phi->opcode == SCOpcode::phi; phi = SCBlock::Next(phi)) {
      const auto i = static_cast<uint32_t>(index);
      if (i >= phi->SrcCount() || !phi->GetSrcOperand(i) || !phi->GetDstOperand(0)) continue;
      PhiCopy words;
      if (ReadCopy(phi, i, execReg, &words)) WriteCopy(phi->GetDstOperand(0), execReg, words);
    }
  }

  // Scratch memory, per lane: stores whose destination and loads whose
  // last source is a scratch memory state, keyed by the resource (the
  // descriptor's first dword) and the byte address (vector offset under
  // offen, offset field, scalar offset source), so that an access through
  // another resource or offset misses. Unwritten scratch reads 0.
  bool RunScratch(const SCInst* inst, uint64_t execReg) {
    const bool store = inst->opcode == SCOpcode::buffer_store_dword;
    const SCOperand* state = store ? inst->GetDstOperand(0)
                                   : (inst->SrcCount() ? inst->GetSrcOperand(inst->SrcCount() - 1) : nullptr);
    if (!state || state->kind != SCOperandKind::MemScratch) return Fail("buffer access outside scratch");
    const uint32_t resourceSrc = store ? 2 : 1;
    const SCOperand* resource = resourceSrc + 1 < inst->SrcCount() ? inst->GetSrcOperand(resourceSrc) : nullptr;
    if (!resource || !inst->GetSrcOperand(resourceSrc + 1)) return Fail("scratch access without its resource and offset");
    const uint16_t resourceBytes = inst->GetSrcSize(resourceSrc) ? inst->GetSrcSize(resourceSrc) : resource->size;
    // On the files the resource is the machine's: a four-dword descriptor
    // on aligned registers (an immediate stands for a program made without
    // scratch inputs).
    if (physicalFile && resource->kind == SCOperandKind::Sgpr &&
        (resourceBytes < kResourceBytes || (resource->number + inst->GetSrcOffset(resourceSrc) / 4) % 4 != 0)) {
      return Fail("scratch resource not four aligned registers");
    }
    const auto* buffer = static_cast<const SCInstMemBuf*>(inst);
    LaneWords address{}, data{}, descriptor{}, scalarOffset{};
    if (buffer->offen && !ReadSrc(inst, 0, execReg, &address)) return false;
    if (store && !ReadSrc(inst, 1, execReg, &data)) return false;
    if (!ReadSrc(inst, resourceSrc, execReg, &descriptor) || !ReadSrc(inst, resourceSrc + 1, execReg, &scalarOffset)) {
      return false;
    }
    for (int l = 0; l < kWaveLanes; ++l) {
      if (!(execReg >> l & 1)) continue;
      const auto li = static_cast<size_t>(l);
      const uint64_t at = ((buffer->offen ? address[li] : 0) + static_cast<uint32_t>(buffer->offset) +
                           static_cast<uint32_t>(scalarOffset[li])) & 0xffffffffull;
      const auto key = std::make_tuple(state->number, static_cast<uint32_t>(descriptor[li]), at, l);
      if (store) {
        scratch[key] = static_cast<uint32_t>(data[li]);
      } else {
        auto it = scratch.find(key);
        // With memories, an unwritten word reads what the structured runner's
        // per-lane scratch gives.
        data[li] = it != scratch.end() ? it->second
                   : memoryOn && perLaneScratch
                       ? UnwrittenScratchDword(static_cast<uint32_t>(descriptor[li]), static_cast<uint32_t>(at), l)
                       : 0;
      }
    }
    if (!store) Write(inst->GetDstOperand(0), execReg, data);
    return true;
  }

  // read_array: each active lane reads the dword its index (source 0)
  // names in the array (source 1), as the encoder's loop over the distinct
  // indices does.
  bool RunReadArray(const SCInst* inst, uint64_t* execReg) {
    LaneWords index{};
    std::vector<LaneWords> array;
    if (!ReadSrc(inst, 0, *execReg, &index) || !ReadVectorDwords(inst, 1, *execReg, &array)) return false;
    if (!inst->GetDstOperand(0)) return Fail("read_array without destination");
    LaneWords out{};
    for (int l = 0; l < kWaveLanes; ++l) {
      const auto li = static_cast<size_t>(l);
      if (!(*execReg >> l & 1)) continue;
      if (index[li] >= array.size()) return Fail("read_array index outside the array");
      out[li] = array[index[li]][li];
    }
    Write(inst->GetDstOperand(0), *execReg, out);
    ClobberArrayTemporaries(inst, execReg);
    return true;
  }

  // write_array: each active lane writes its data (source 1) to the array
  // dword (destination 0) its index (source 0) names; the other dwords
  // keep their values.
  bool RunWriteArray(const SCInst* inst, uint64_t* execReg) {
    const SCOperand* array = inst->GetDstOperand(0);
    LaneWords index{}, data{};
    if (!array || !IsVectorRecord(array)) return Fail("write_array without its array");
    if (!ReadSrc(inst, 0, *execReg, &index) || !ReadSrc(inst, 1, *execReg, &data)) return false;
    const size_t n = std::max<size_t>(1, array->size / 4u);
    if (physicalFile && (array->number < 0 || array->number + static_cast<int32_t>(n) > kFileSize)) {
      return Fail("register outside the file");
    }
    Value& v = values[array];
    if (!physicalFile && v.upper.size() + 2 < n) v.upper.resize(n - 2, {});
    for (int l = 0; l < kWaveLanes; ++l) {
      const auto li = static_cast<size_t>(l);
      if (!(*execReg >> l & 1)) continue;
      if (index[li] >= n) return Fail("write_array index outside the array");
      const auto k = static_cast<size_t>(index[li]);
      const auto word = static_cast<uint32_t>(data[li]);
      if (physicalFile) {
        vgprs[static_cast<size_t>(array->number) + k][li] = word;
        vgprWritten[static_cast<size_t>(array->number) + k] |= 1ull << l;
      } else if (k < 2) {
        v.lanes[li] = (v.lanes[li] & ~(0xffffffffull << (32 * k))) | uint64_t{word} << (32 * k);
        v.written |= 1ull << l;
      } else {
        v.upper[k - 2][li] = word;
      }
    }
    ClobberArrayTemporaries(inst, execReg);
    return true;
  }

  // The array loop's scalar temporaries and M0 are left written and EXEC
  // empty, for the moves around it to restore.
  void ClobberArrayTemporaries(const SCInst* inst, uint64_t* execReg) {
    for (uint32_t k = 1; k < inst->DstCount(); ++k) {
      const SCOperand* d = inst->GetDstOperand(k);
      if (!d) continue;
      if (d->kind == SCOperandKind::Exec) *execReg = 0;
      else if (!IsVectorRecord(d)) SetScalar(d, 0);
    }
  }

  // A scratch access: a store into a scratch memory state or a load whose
  // last source is one.
  static bool OnScratchState(const SCInst* inst) {
    const SCOperand* state = inst->opcode == SCOpcode::buffer_store_dword
                                 ? inst->GetDstOperand(0)
                                 : (inst->SrcCount() ? inst->GetSrcOperand(inst->SrcCount() - 1) : nullptr);
    return state && state->kind == SCOperandKind::MemScratch;
  }

  static constexpr uint16_t kResourceBytes = 16;
  bool constantLoads = false;
  uint64_t vcc = 0;
  uint64_t scc = 0;
  std::map<std::tuple<int32_t, uint32_t, uint64_t, int>, uint32_t> scratch;
};

}  // namespace orv::sc::testing
