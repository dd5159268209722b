/*
 * Turns one IL instruction into a run of IR instructions by interpreting a list of integer words.
 * The operand tokens are translated in place first. Words of the script then create an IR
 * instruction, fill its operands from the destination up and adjust it, and it joins the current
 * block as soon as its operand count is reached. Moves to the real destination collect in a
 * separate list that is appended after the script has ended. Sub-scripts and conditional parts
 * work on the same interpreter state, so temporaries and a half-filled instruction carry across
 * them.
 */
#include "sc/ilreader/il_expansion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_dest_translation.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_operand_translation.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_sample.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/ilreader/il_sample_routines.h"
#include "sc/ilreader/il_software_derivatives.h"
#include "sc/ilreader/il_source_translation.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kIlNrm = il::IlOpcodeByName("nrm"), kIlDrsq = il::IlOpcodeByName("drsq"),
                   kIlDrcp = il::IlOpcodeByName("drcp");
constexpr uint32_t kIlLdsReadVec = 216;  // printed by its own printer; no vocabulary row
constexpr uint32_t kIlLdsLoadVec = il::IlOpcodeByName("lds_load_vec"),
                   kIlLdsStoreVec = il::IlOpcodeByName("lds_store_vec");
constexpr uint32_t kDescriptorS0Alt = 18, kDescriptorS1 = 10;
constexpr uint32_t kRegClassWideA = 5, kRegClassWideB = 6;
constexpr uint32_t kKindKill = 36, kKindThreadIdFlat = 84, kKindGroupIdFlat = 88, kKindLds = 90, kKindGds = 91,
                   kKindWaveId = 98, kKindSimdId = 99, kKindSeId = 100, kKindAcMask = 101;
constexpr uint32_t kInstRequired = 0x2000;
constexpr uint32_t kIlTypeTemp = 4;
constexpr uint32_t kDescriptorDestinationTemp = 4;  // D0t; 0-3 are D0-D0.3
constexpr size_t kSavedDestinationWords = 3;
// The dword limit is inclusive and the thread limit exclusive in kCondLdsFits: 2048 dwords and 512
// threads still fit.
constexpr int32_t kLdsFitDwords = 2048, kLdsFitThreads = 513;

// Biases of `bias` by opcode-token bits 22-24 (1-4).
constexpr std::array<float, 4> kBiases = {-0.5f, -1.0f, 0.5f, 1.0f};

// The six-word scripts `firstbit` builds, by control field.
constexpr int32_t kFirstbitLow[] = {kOpBegin, kOpNew, IrFirstbitLowInt, kOpD0, kOpS0, kOpRet};
constexpr int32_t kFirstbitHighU[] = {kOpBegin, kOpNew, IrFirstbitHighUint, kOpD0, kOpS0, kOpRet};
constexpr int32_t kFirstbitHighI[] = {kOpBegin, kOpNew, IrFirstbitHighInt, kOpD0, kOpS0, kOpRet};

// IEEE forms that replace the plain opcodes under hardware denormal handling.
constexpr std::array<std::array<uint32_t, 2>, 6> kIeeeForms = {{
    {IrMulFloat, IrMulIEEE}, {IrMulAddFloat, IrMulAddIEEE}, {IrMaxFloat, IrMaxDx10},
    {IrMinFloat, IrMinDx10}, {IrDot3, IrDot3IEEE}, {IrDot4, IrDot4IEEE},
}};

// Rounds a non-negative v up to a multiple of step: 65 with step 64 gives 128, and 64 stays 64. A
// step of zero or less returns v unchanged, which avoids dividing by zero.
int64_t RoundUp(int64_t v, int64_t step) { return step > 0 ? (v + step - 1) / step * step : v; }

// One instance serves one IL instruction. inst_ and cursor_ form the build position: cursor 0 is
// the destination, 1 and up the sources. swizzle_, mask_ and the pending modifiers are set by
// earlier words and used up by the next operand they apply to.
class Interpreter {
 public:
  Interpreter(IlBuildState& state, ILReader& reader, IlResourceTable& resources, uint32_t precise,
              const IlScriptHooks& hooks, Block** block)
      : state_(state), reader_(reader), resources_(resources), hooks_(hooks), block_(block), cfg_(state.cfg),
        c_(state.cfg->compiler), token_(*reader.TokenAt(0)), precise_(precise) {}

  // Execute leaves pos_ on the last word it consumed, and the increment here steps to the next op.
  // Call and Skip count on this: they set pos_ one short of the word that should run next.
  void Run(IlScript script) {
    TranslateOperands();
    script_ = script;
    pos_ = 0;
    while (!ended_) {
      if (pos_ < 0 || static_cast<size_t>(pos_) >= script_.size()) Fail();  // ran past the script
      Execute(script_[static_cast<size_t>(pos_)]);
      if (ended_) break;
      CompleteIfFull();
      ++pos_;
    }
    // The moves to the real destination, unless the code is unreachable.
    if ((*block_)->IsBreak() || (*block_)->IsContinue()) {
      while (DListNode* n = dest_.First()) n->Unlink();
    } else {
      // dest_ goes last because the epilogues read temporaries that the script's instructions have
      // to write first.
      AppendInstList(state_, dest_, *block_);
    }
  }

 private:
  struct Frame {
    IlScript script;
    int32_t pos;
    Block* block;
  };

  // The IL operands' own translation, before the script reads them: the
  // destinations' epilogues go to the destination list, the sources'
  // prologues to the block.
  void TranslateOperands() {
    const uint32_t il = Opcode();
    if (il >= kIlOpcodeRowCount) Fail();
    const uint32_t shape = IlModelRow(*c_->chip, il).shape;
    std::vector<LoopHeader*> noLoops;
    std::vector<LoopHeader*>& loops = hooks_.loopStack ? *hooks_.loopStack : noLoops;
    // Entries of one operand lie kMaxSources apart: copy c of operand k is entry k + kMaxSources *
    // c.
    constexpr uint32_t kCopies = ILReader::kGroupEntries / ILReader::kMaxSources;
    for (uint32_t k = 0; k < IlShapeDestinations(shape); ++k) {
      for (uint32_t copy = 0; copy < kCopies; ++copy) {
        uint32_t* dst = reader_.MutableDestinationGroup(k + ILReader::kMaxSources * copy);
        if (!dst) {
          if (copy == 0) Fail();
          break;
        }
        // Recorded before the translation below, which can replace the register number in the
        // token with a temporary's.
        if (k == 0 && copy == 0 && (dst[0] >> 16 & 0x3F) == kIlTypeTemp && hooks_.writtenTemps)
          hooks_.writtenTemps->insert(ILRegisterNumber(dst[0], nullptr));
        // Operand() puts these words back while a script reads the destination as a source, so
        // they must be saved before the token is rewritten.
        if (k == 0) std::copy(dst, dst + kSavedDestinationWords, originalDest_[copy].begin());
        TranslateILDestination(state_, dest_, token_, dst, loops);
      }
    }
    // Collected over all sources and appended in one piece before the first script word runs, so
    // loads and modifiers are ready for the script's reads.
    DList prologue;
    const uint32_t sources = IlShapeSources(IlModelRow(*c_->chip, il).shape);
    if (sources > ILReader::kMaxSources) Fail();
    for (uint32_t k = 0; k < sources; ++k) {
      for (uint32_t copy = 0; copy < kCopies; ++copy) {
        uint32_t* src = reader_.MutableSourceGroup(k + ILReader::kMaxSources * copy);
        if (!src) {
          if (copy == 0) Fail();
          break;
        }
        TranslateILSource(state_, prologue, token_, src, k + 1, loops, false);
      }
    }
    AppendInstList(state_, prologue, *block_);
  }

  [[noreturn]] void Fail(int32_t status = kStatusInternal) const {
    c_->Fail(status, static_cast<uint32_t>(cfg_->ilPosition));
  }
  // Fourteen bits from bit 16 up, so it overlaps the single fields read elsewhere: token bit 18 is
  // bit 2 here, and the bias field at bits 22-24 is bits 6-8.
  uint32_t Control() const { return token_ >> 16 & 0x3FFF; }
  uint32_t Opcode() const { return token_ & 0xFFFF; }

  // Reads the k-th word after the current op without moving pos_; the caller must step over the
  // arguments it used, or they would run as ops.
  int32_t Arg(int32_t k) const {
    const int64_t at = static_cast<int64_t>(pos_) + k;
    if (at >= static_cast<int64_t>(script_.size())) Fail();
    return script_[static_cast<size_t>(at)];
  }

  // Scalar back end: every write of the data shares names the same
  // register and nothing there links one write to the next, so no later
  // write or read reaches the ones before it: each stays as a root, as
  // memory stores do. (The VLIW chips chain their accesses through that
  // register, and a write no later access can see may go.)
  void TrackIfSharedMemoryWrite(IRInst* inst) {
    if (!c_->chip->SupportsScalarBackEnd()) return;
    const VRegInfo* result = inst->GetOperandReg(0);
    if (!result || (result->kind != kKindLds && result->kind != kKindGds)) return;
    inst->flags[0] |= kInstTracked;
    cfg_->TrackInstruction(inst);
  }

  // Ops that adjust the instruction, such as res or a flag, must stand before the word that fills
  // its last operand: CompleteIfFull clears inst_ right after that word, and this would then fail.
  IRInst* Current() const {
    if (!inst_) Fail();  // an operand with no instruction to fill
    return inst_;
  }

  // The instruction's source count follows from its opcode and its own
  // count alone; the check runs after every script word, so the answer is
  // kept until either changes.
  int32_t SourcesOfCurrent() {
    if (inst_->info != countedInfo_ || inst_->sourceCount != countedOwn_ || countedSources_ == kNotCounted) {
      countedInfo_ = inst_->info;
      countedOwn_ = inst_->sourceCount;
      countedSources_ = inst_->NumSources();
    }
    return countedSources_;
  }

  // cursor_ counts the destination too, so an instruction with two sources is full at 3. In a
  // block that already ends in a break or continue the instruction is dropped, but the state is
  // reset just the same so that the following words still line up.
  void CompleteIfFull() {
    if (!inst_ || static_cast<int32_t>(cursor_) != SourcesOfCurrent() + 1) return;
    Block* b = *block_;
    if (!b->IsBreak() && !b->IsContinue()) {
      MarkPreciseChannels(state_, inst_, precise_, b);
      AppendInst(state_, inst_, b);
      TrackIfSharedMemoryWrite(inst_);
    }
    inst_ = nullptr;
    cursor_ = 0;
    swizzle_ = kIdentitySwizzle;
    // A mask set after the destination was filled would otherwise carry into the next instruction.
    mask_ = kWriteAll;
  }

  // The modifiers `abs` and `neg` asked for, then the next operand.
  void Filled() {
    if (pendingAbs_) {
      // The magnitude of a negated source is the magnitude of the source:
      // the hardware applies abs before neg, so a kept neg would flip it.
      inst_->SetOperandAbs(cursor_, true);
      inst_->SetOperandNeg(cursor_, false);
    }
    // Toggled, not set, so that the script's neg cancels one the IL source already carries. After
    // an abs the flag is clear, so abs with neg gives -|x|.
    if (pendingNeg_) inst_->SetOperandNeg(cursor_, !inst_->GetOperandNeg(cursor_));
    pendingAbs_ = pendingNeg_ = false;
    if (cursor_ == 0) mask_ = kWriteAll;
    else swizzle_ = kIdentitySwizzle;
    ++cursor_;
  }

  void Register(int32_t number, uint32_t kind) {
    IRInst* inst = Current();
    inst->SetOperandNumKindRaw(cursor_, number, kind);
    if (cursor_ == 0) inst->ops[0].swizzle = mask_;
    else inst->SetOperandSwizzle(cursor_, swizzle_);
    Filled();
  }

  void Literal(const TypedValue values[4]) {
    IRInst* inst = Current();
    if (cursor_ == 0) Fail();  // a literal result
    SetSourceLiteral(inst, cfg_, cursor_, values);
    // The swizzle register picks among the literal's values; the literal's own
    // swizzle says where each value is stored.
    inst->SetOperandSwizzle(cursor_, SwizzleCompose(inst->GetOperandSwizzle(cursor_), swizzle_));
    Filled();
  }
  // Accepts the signed and the unsigned 32-bit ranges together: -1 and 4294967295 both store
  // 0xFFFFFFFF. Anything outside fails instead of being cut to 32 bits.
  void LiteralInt(int64_t v) {
    if (v < INT32_MIN || v > UINT32_MAX) Fail();
    const TypedValue t{kValueInt, static_cast<uint32_t>(v)};
    const TypedValue values[4] = {t, t, t, t};
    Literal(values);
  }
  // The script stores a float as its bit pattern in an integer word, so the cast must keep the
  // bits: 0x3F800000 is 1.0.
  void LiteralFloatBits(int32_t bits) {
    const TypedValue t{kValueFloat, static_cast<uint32_t>(bits)};
    const TypedValue values[4] = {t, t, t, t};
    Literal(values);
  }

  // Fills the current operand from the IL instruction. Operand ops lie two above their
  // descriptors, so descriptor 5, IL source 0, is word 7; only kOpS0Alt is mapped by hand.
  void Operand(int32_t op) {
    IRInst* inst = Current();
    const uint32_t descriptor = op == kOpS0Alt ? kDescriptorS0Alt : static_cast<uint32_t>(op - 2);
    const bool source = cursor_ > 0;
    // The destination read as a source is its register as the program
    // names it, not the temporary an output shift or clamp writes first.
    uint32_t* dst = nullptr;
    std::array<uint32_t, kSavedDestinationWords> rewritten{};
    if (source && descriptor <= kDescriptorDestinationTemp) {
      const uint32_t copy = descriptor == kDescriptorDestinationTemp ? 0 : descriptor;
      dst = reader_.MutableDestinationGroup(ILReader::kMaxSources * copy);
      if (dst) {
        std::copy(dst, dst + kSavedDestinationWords, rewritten.begin());
        std::copy(originalDest_[copy].begin(), originalDest_[copy].end(), dst);
      }
    }
    const TranslatedOperand moves = TranslateOperand(state_, reader_, descriptor, source, inst, cursor_,
                                                     source ? swizzle_ : mask_, keep_, *block_);
    // The rewritten words return so that later writes still go to the temporary the epilogue
    // reads.
    if (dst) std::copy(rewritten.begin(), rewritten.end(), dst);
    // Front of the destination list, in the order they run.
    if (moves.second) dest_.PushFront(moves.second);
    // Pushed second so that it runs first. Both land ahead of the epilogues queued by
    // TranslateOperands and ahead of the moves of earlier operands.
    if (moves.first) dest_.PushFront(moves.first);
    Filled();
  }

  // Starts a new instruction. The mask, swizzle and pending modifiers are left alone, so words
  // before this one can already set them for its operands.
  void New(int32_t irOpcode) {
    uint32_t op = static_cast<uint32_t>(irOpcode);
    const uint32_t il = Opcode();
    // Control bits 0-1 at zero select the clamped form; any other value keeps the opcode the
    // script names.
    if (il == kIlDrsq && op == IrRsq64 && (Control() & 3) == 0) op = IrRsqClamped64;
    if (il == kIlDrcp && op == IrRcp64 && (Control() & 3) == 0) op = IrRcpClamped64;
    if (Control() != 0 && c_->UseHwDenormHandling())
      for (const auto& form : kIeeeForms)
        if (form[0] == op && !(op == IrMulFloat && il == kIlNrm)) op = form[1];
    if (op == 0 || op >= kOpcodeTableSize) Fail();
    IRInst* inst = NewIRInst(op, c_);
    if (!inst->info) Fail();
    inst_ = inst;  // an incomplete predecessor is dropped
    cursor_ = 0;
  }

  // Saves the calling word and starts the callee at -1, so the main loop's increment lands on word
  // 0. The depth limit turns a script that calls itself without end into a failure.
  void Call(IlScript callee) {
    if (callee.empty()) Fail();  // no such entry in the catalogue
    if (calls_.size() >= kMaxScriptCallDepth) Fail();
    calls_.push_back({script_, pos_, *block_});
    script_ = callee;
    pos_ = -1;
  }
  void CallGroup(IlScriptGroup group, uint32_t entry) {
    if (entry >= IlGroupSize(group)) Fail();
    Call(IlGroupScript(group, entry));
  }

  // Skips to just before the first `stop` met outside nested conditions.
  void Skip(int32_t stop) {
    int32_t level = 0;
    for (size_t i = static_cast<size_t>(pos_) + 1; i < script_.size(); ++i) {
      const int32_t w = script_[i];
      if (w == kOpNew) {
        // The word after new is an opcode number that could equal one of the words looked for.
        ++i;
      } else if (w == kOpCif) {
        ++level;
      } else if (w == stop && level == 0) {
        // One short of the stop word, which therefore still runs: celse starts the else part and
        // cendif pops the condition.
        pos_ = static_cast<int32_t>(i) - 1;
        return;
      } else if (w == kOpCendif && level > 0) {
        --level;
      }
    }
    Fail();  // no matching word before the end
  }

  // Evaluates a condition at translation time. extraArgs returns how many words it took beyond the
  // condition number, which cif must skip.
  bool Condition(int32_t condition, int32_t* extraArgs) {
    *extraArgs = 0;
    switch (condition) {
      case kCondBit18: return (token_ >> 18 & 1) != 0;
      case kCondOption: {
        *extraArgs = 1;
        const int32_t option = Arg(2);
        return option >= 0 && option < static_cast<int32_t>(kOptionCount) && c_->IsOption(static_cast<Option>(option));
      }
      case kCondReaderFlag: return (hooks_.instructionFlags & 1) != 0;
      case kCondTrue: return true;
      case kCondLdsShared: return (Control() & 3) == 1 || cfg_->ldsSharingMode == 1;
      case kCondLdsFits: {
        if (Opcode() == kIlLdsReadVec && (Control() & 3) == 1) return false;
        if (cfg_->ldsSharingMode == 1) return false;
        // The thread count is rounded to whole wavefronts for the size but not for the thread
        // limit. With 100 threads, a wavefront of 64 and 16 dwords per thread, 128 * 16 = 2048
        // fits; 20 per thread gives 2560 and does not.
        const int64_t threads = cfg_->groupSizeProduct;
        const int64_t rounded = RoundUp(threads, c_->chip->GetWavefrontSize(c_));
        return rounded * static_cast<int64_t>(cfg_->ldsSizePerThread) <= kLdsFitDwords && threads < kLdsFitThreads;
      }
      case kCondPixelShader: return cfg_->stage == 1;
      default:
        if (condition >= kCondWritesX && condition <= kCondWritesW) {
          const uint32_t* dst = reader_.DestinationGroup(0);
          return dst && ILDstWriteMode(dst, condition - kCondWritesX) == 1;
        }
        return false;
    }
  }

  // Rounding twice changes nothing, so the ops that ask for the per-thread size can run in any
  // order: 5 becomes 8 and stays 8.
  int32_t LdsPerThread() {
    // Rounded up to whole vectors and stored back.
    const int64_t rounded = RoundUp(cfg_->ldsSizePerThread, 4);
    if (rounded > INT32_MAX) Fail();
    cfg_->ldsSizePerThread = static_cast<int32_t>(rounded);
    return cfg_->ldsSizePerThread;
  }

  // With address false the current operand becomes the allocation's offset as a literal. With
  // address true, address code is emitted and the operand becomes the temporary that holds its
  // result.
  void Allocation(bool gds, bool address) {
    uint32_t offset = 0, stride = 1;
    const uint32_t id = Control();
    if (!hooks_.allocation || !hooks_.allocation(hooks_.context, gds, id, &offset, &stride))
      c_->Fail(kStatusInternal, id);
    if (!address) return LiteralInt(offset);
    // The byte address of the element IL source 0 names.
    IRInst* inst = Current();
    if (cursor_ == 0) Fail();
    // The helper instructions go straight to the block while the script's own instruction is still
    // being filled, so they run before it.
    IlTempEmitter e(state_, *block_);
    const int32_t t = state_.NewTemp();
    auto fromSource = [&](IRInst* step, uint32_t i, uint32_t descriptor, uint32_t swizzle) {
      TranslateOperand(state_, reader_, descriptor, true, step, i, swizzle, false, *block_);
    };
    if (stride == 1) {
      IRInst* add = e.Make(IrAddInt, t, kWriteAll);
      fromSource(add, 1, 5, kIdentitySwizzle);
      e.Int(add, 2, static_cast<int32_t>(offset));
      e.Put(add);
    } else {
      // t is rewritten at each step. For the vector forms with source 0 = 3, stride 16, source 1 =
      // 4 and offset 256 it holds 48, then 52, then 308.
      IRInst* mul = e.Make(IrMulLowInt, t, kWriteAll);
      fromSource(mul, 1, 5, kIdentitySwizzle);
      e.Int(mul, 2, static_cast<int32_t>(stride));
      e.Put(mul);
      IRInst* add = e.Make(IrAddInt, t, kWriteAll);
      IlTempEmitter::Reg(add, 1, t, kIdentitySwizzle);
      // The vector forms index the element by IL source 1.
      if (Opcode() == kIlLdsLoadVec || Opcode() == kIlLdsStoreVec)
        fromSource(add, 2, kDescriptorS1, kIdentitySwizzle);
      else
        fromSource(add, 2, 5, 0);
      e.Put(add);
      IRInst* base = e.Make(IrAddInt, t, kWriteAll);
      IlTempEmitter::Reg(base, 1, t, kIdentitySwizzle);
      e.Int(base, 2, static_cast<int32_t>(offset));
      e.Put(base);
    }
    inst_ = inst;
    Register(t, 0);
  }

  // IL source 1 names a register of an indexed class (class code 5 or 6 in
  // its low four bits).
  bool SourceOneIsWide() const {
    const uint32_t* src = reader_.SourceGroup(1);
    if (!src) return false;
    const uint32_t code = RegKindExtra(RegKindForILToken(c_, src, 1)) & 0xF;
    return code == kRegClassWideA || code == kRegClassWideB;
  }

  // The hook receives the address of the block pointer, so a block it installs takes the
  // instructions appended after this op.
  void BlockOp(int32_t op, int32_t argument) {
    if (!hooks_.blockOp) Fail();
    hooks_.blockOp(hooks_.context, op, argument, block_);
  }

  // A zero field emits nothing and lets the next word fetch source 0 as usual. Otherwise source 0
  // plus the bias is computed into a temporary that fills the operand; field value 3 adds 0.5. The
  // word after bias must therefore be the source-0 operand op.
  void Bias() {
    const uint32_t b = token_ >> 22 & 7;
    if (b == 0) return;
    if (b > kBiases.size()) Fail();  // only four biases exist
    IRInst* inst = Current();
    IlTempEmitter e(state_, *block_);
    const int32_t t = state_.NewTemp();
    IRInst* add = e.Make(IrAddFloat, t, kWriteAll);
    TranslateOperand(state_, reader_, 5, true, add, 1, kIdentitySwizzle, false, *block_);
    e.Float(add, 2, kBiases[b - 1]);
    e.Put(add);
    inst_ = inst;
    Register(t, 0);
    ++pos_;  // the source-0 operand op it replaces
  }

  // Runs one op. Ops with arguments advance pos_ over them; the others leave the step to the main
  // loop.
  void Execute(int32_t op) {
    switch (op) {
      // No-ops, listed because a word that matches nothing in this function ends the run.
      case 1: case kOpBegin: case 55: case 61: case 63: case 64: case 66: case 69: case 81: case 101:
      case 147: case 148: case 149: case 150:
        return;
      case kOpAbs: pendingAbs_ = true; return;
      case kOpNeg: pendingNeg_ = !pendingNeg_; return;
      case kOpSwz: swizzle_ = static_cast<uint32_t>(Arg(1)); ++pos_; return;
      case kOpMask: mask_ = static_cast<uint32_t>(Arg(1)); ++pos_; return;
      case kOpNew: New(Arg(1)); ++pos_; return;
      case kOpLitf: LiteralFloatBits(Arg(1)); ++pos_; return;
      case kOpLiti: LiteralInt(Arg(1)); ++pos_; return;
      case kOpLit4: {
        TypedValue values[4];
        for (int32_t k = 0; k < 4; ++k) values[k] = {kValueFloat, static_cast<uint32_t>(Arg(1 + k))};
        Literal(values);
        pos_ += 4;
        return;
      }
      case kOpKn: return Register(0, kKindKill);
      case kOpTbidf: return Register(0, kKindGroupIdFlat);
      case kOpItidf: return Register(0, kKindThreadIdFlat);
      case kOpLds: return Register(0, kKindLds);
      case kOpGds: return Register(0, kKindGds);
      // The register number is the current block's id at the moment the operand is filled, so a
      // block op that runs earlier changes which mask is named.
      case kOpAcMask: return Register((*block_)->id, kKindAcMask);
      case kOpSeId: return Register(0, kKindSeId);
      case kOpSimdId: return Register(0, kKindSimdId);
      case kOpWaveId: return Register(0, kKindWaveId);
      case kOpLitWave1: return LiteralInt(static_cast<int64_t>(c_->chip->GetWavefrontSize(c_)) - 1);
      case kOpLitLdsThread: return LiteralInt(LdsPerThread());
      case kOpLitLdsGroup: {
        // In 64 bits: both factors are declared values.
        const int64_t perThread = LdsPerThread();
        // Both factors are rounded before the product. A size of 5 becomes 8, 100 threads at a
        // wavefront of 64 become 128, and the literal is 8 * 32 = 256.
        const int64_t threads = RoundUp(cfg_->groupSizeProduct, c_->chip->GetWavefrontSize(c_));
        const int64_t product = perThread * (threads / 4);
        if (product > UINT32_MAX) Fail();
        return LiteralInt(product);
      }
      case kOpLitLdsBase: return Allocation(false, false);
      case kOpLdsAddr: return Allocation(false, true);
      case kOpGdsAddr: return Allocation(true, true);
      case kOpLitBits18: return LiteralInt(token_ >> 18 & 0x3F);
      case kOpLitMaxLds: return LiteralInt(c_->chip->GetMaxLdsDwords(c_));
      case kOpLitDrvLimit: return LiteralInt(c_->chip->GetDriverLimitB(c_));
      case kOpZeroK: return LiteralInt(0);
      case kOpBias: return Bias();
      // Nothing clears this flag, so it holds for every later operand of the run.
      case kOpKeepMask: keep_ = true; return;
      case kOpRes:
      case kOpResid: {
        IRInst* inst = Current();
        const int32_t id = CheckResourceId(cfg_, resources_, static_cast<int32_t>(Control() & 0xFF));
        inst->SetResourceId(id);
        if (op == kOpRes) {
          const uint32_t kind = resources_.Resource(id)->kind;
          SetFetchResourceClass(inst, kind == 1 ? 0 : kind == 2 ? 1 : 2);
        }
        return;
      }
      case kOpMovAround:
        if (Control() != 0) Fail();  // the address register's rounding mark is not kept yet
        return;
      case kOpInvariant: {
        IRInst* inst = Current();
        cfg_->AddToInstVector(inst);
        inst->flags[0] |= kInstRequired;
        return;
      }
      case kOpFetchWord: Current()->fetchWords[0] = Arg(1); ++pos_; return;
      case kOpCtrlId: Current()->SetResourceId(static_cast<int32_t>(Control())); return;
      case kOpFlag8: Current()->SetFlag(8); return;
      case kOpMode4: Current()->roundMode = 4; return;
      case kOpTrigTable: {
        IRInst* inst = Current();
        inst->SetResourceId(c_->chip->GetDriverConst6(c_));
        SetFetchResourceClass(inst, 0);
        BuildDefaultSamplerState(inst, static_cast<uint32_t>(c_->chip->GetDriverConst5(c_)));
        return;
      }
      case kOpLitTrigSine:
      case kOpLitTrigCosine: {
        const int32_t width = c_->chip->GetDriverConst7(c_);
        if (width <= 0) Fail();
        // Half a table step plus, for the cosine, a quarter turn, since cos(x) = sin(x + a quarter
        // turn). A width of 512 gives 0.0009765625 for the sine and 0.2509765625 for the cosine.
        const float phase = 0.5f / static_cast<float>(width) + (op == kOpLitTrigCosine ? 0.25f : 0.0f);
        return LiteralFloatBits(std::bit_cast<int32_t>(phase));
      }
      case kOpLdsMode: {
        IRInst* inst = Current();
        if ((token_ >> 16 & 3) == 1) {
          inst->ldsElementMode = 1;
          // Kept in the CFG beyond this instruction: kCondLdsShared and kCondLdsFits read it for
          // later ones.
          cfg_->ldsSharingMode = 1;
        }
        inst->ldsNeighbourExchange = static_cast<uint8_t>(token_ >> 18 & 1);
        return;
      }
      case kOpSrcWide: Current()->wideSource = SourceOneIsWide() ? 1 : 0; return;
      case kOpCif: {
        int32_t extra = 0;
        // Evaluated once; cthen and celse read the stored result and cendif removes it, so nested
        // conditions work as a stack.
        conditions_.push_back(Condition(Arg(1), &extra) ? 1 : 0);
        pos_ += 1 + extra;
        return;
      }
      case kOpCthen:
        if (conditions_.empty()) Fail();
        // With a false condition the scan looks for celse and not for cendif, so a conditional
        // must contain a celse even if its else part is empty.
        if (!conditions_.back()) Skip(kOpCelse);
        return;
      case kOpCelse:
        if (conditions_.empty()) Fail();
        if (conditions_.back()) Skip(kOpCendif);
        return;
      case kOpCendif:
        if (conditions_.empty()) Fail();
        conditions_.pop_back();
        return;
      case kOpRet:
        if (calls_.empty()) {
          ended_ = true;
          return;
        }
        script_ = calls_.back().script;
        pos_ = calls_.back().pos;
        // The caller continues in the block it called from, even if a block op in the sub-script
        // replaced the current one.
        if (calls_.back().block) *block_ = calls_.back().block;
        calls_.pop_back();
        return;
      case kOpCallN: return CallGroup(IlScriptGroup::Normalise, Control() & 3);
      case kOpCmpA: case kOpCmpB: case kOpCmpC: {
        const uint32_t r = Control() & 7;
        if (r > 5) return;
        const IlScriptGroup g = op == kOpCmpA   ? IlScriptGroup::CmpA
                                : op == kOpCmpB ? IlScriptGroup::CmpB
                                                : IlScriptGroup::CmpC;
        return CallGroup(g, r);
      }
      case kOpReflect: return CallGroup(IlScriptGroup::Reflect, (Control() & 1) ? 0 : 1);
      case kOpSetA: case kOpSetB: {
        const uint32_t r = Control() & 7;
        if (r > 5) return;
        IlScriptGroup g = IlScriptGroup::SetColumn1;
        if (c_->chip->QueryTrueD()) g = op == kOpSetA ? IlScriptGroup::SetColumn3 : IlScriptGroup::SetColumn2;
        return CallGroup(g, r);
      }
      case kOpFirstbit:
        switch (Control()) {
          case 0: return Call(kFirstbitLow);
          case 1: return Call(kFirstbitHighU);
          case 2: return Call(kFirstbitHighI);
          default: Fail();  // no first-bit form above 2
        }
      case kOpFail13: Fail();
      case kOpSample: return TranslateSampleOp(state_, reader_, resources_, *block_);
      case kOpBreak: case kOpContinue: case kOpBreakx: case kOpElseBlk: case kOpEndifBlk: case kOpLoopBlk:
      case kOpEndLoopBlk: case kOpEndSwitchStep: case kOpPhase: case kOpInstances: case kOpEndPhase:
        return BlockOp(op, 0);
      case kOpOpen: BlockOp(op, Arg(1)); ++pos_; return;
      default:
        break;
    }
    if (op >= kOpD0 && (op <= kOpS3 || op == kOpS0Alt)) return Operand(op);
    if (op >= kOpT0 && op <= kOpT8) {
      int32_t& t = temps_[static_cast<uint32_t>(op - kOpT0)];
      // Zero marks a slot not used yet. A slot keeps its temporary for the whole run, so
      // sub-scripts and their callers share T0 to T8.
      if (t == 0) t = state_.NewTemp();
      return Register(t, 0);
    }
    // The call ops and the group enumerators must stay in the same order, since the group is found
    // by its distance from the first.
    if (op >= kOpCallA && op <= kOpCallE)
      return CallGroup(static_cast<IlScriptGroup>(static_cast<uint32_t>(IlScriptGroup::A) + (op - kOpCallA)),
                       Control());
    if (op >= kOpCallRcp0 && op <= kOpCallRcp6)
      return CallGroup(static_cast<IlScriptGroup>(static_cast<uint32_t>(IlScriptGroup::Rcp0) + (op - kOpCallRcp0)),
                       Control());
    ended_ = true;  // a word outside the op set ends the instruction
  }

  IlBuildState& state_;
  ILReader& reader_;
  IlResourceTable& resources_;
  const IlScriptHooks& hooks_;
  Block** block_;
  CFG* cfg_;
  Compiler* c_;
  uint32_t token_;
  uint32_t precise_;

  IlScript script_;
  int32_t pos_ = 0;
  std::vector<Frame> calls_;
  std::vector<uint8_t> conditions_;
  IRInst* inst_ = nullptr;
  uint32_t cursor_ = 0;
  uint32_t swizzle_ = kIdentitySwizzle;
  uint32_t mask_ = kWriteAll;
  std::array<int32_t, kScriptTemporaries> temps_{};
  // Destination 0 and its copies before their translation: token, modifier and index words.
  std::array<std::array<uint32_t, kSavedDestinationWords>, 4> originalDest_{};
  bool keep_ = false;
  bool pendingAbs_ = false;
  bool pendingNeg_ = false;
  bool ended_ = false;
  // Instructions that run after the script: destination epilogues, with operand moves pushed in
  // front.
  DList dest_;
  static constexpr int32_t kNotCounted = INT32_MIN;
  const OpcodeInfo* countedInfo_ = nullptr;
  int32_t countedOwn_ = 0;
  int32_t countedSources_ = kNotCounted;
};

}  // namespace

void RunExpansionScript(IlBuildState& state, ILReader& reader, IlResourceTable& resources, IlScript script,
                        uint32_t preciseMask, const IlScriptHooks& hooks, Block** block) {
  Interpreter(state, reader, resources, preciseMask, hooks, block).Run(script);
}

void TranslateScriptOpcode(IlBuildState& state, ILReader& reader, IlResourceTable& resources,
                           uint32_t preciseMask, const IlScriptHooks& hooks, Block** block) {
  const uint32_t op = reader.CurrentOpcode();
  CFG* cfg = state.cfg;
  if (op >= kIlOpcodeRowCount) cfg->compiler->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition));
  const uint32_t scriptId = IlModelRow(*cfg->compiler->chip, op).script;
  IlScript script = IlScriptFor(scriptId);
  // The shared catalogue wins; the chip is asked only when that has no script under this id.
  if (script.empty()) script = cfg->compiler->chip->GetChipScript(scriptId);
  if (script.empty()) cfg->compiler->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition));
  RunExpansionScript(state, reader, resources, script, preciseMask, hooks, block);
}

}  // namespace orv::sc
