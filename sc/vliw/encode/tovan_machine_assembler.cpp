// The assembler object, its streams, the hardware-opcode lookup, the program
// layout and code image, the control-flow stack accounting and the compute
// wave count.
#include "sc/vliw/encode/tovan_machine_assembler.h"

#include <algorithm>
#include <cstring>

#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"

namespace orv::sc::vliw {

namespace {

// Carries a shader program from separate CF, ALU and fetch streams to one contiguous code image.
// AttachStreams has to run before anything that touches a stream. Emitters append words whose
// clause addresses are relative to their own section; LayoutProgram then fixes the section
// positions, rewrites those addresses in place and records the section ends, which FinishCode and
// CopyProgram rely on to fill the client buffer. Stack depths gathered during emission feed the
// stack size published at the end, while the compute wave count depends only on shader and chip
// facts.
uint64_t RoundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }
}  // namespace

TovanMachineAssembler::TovanMachineAssembler(Compiler* compiler, TovanTarget* target)
    : compiler_(compiler), target_(target) {
  // Enc() dereferences the encoder without a test, so a missing one has to stop the compile here.
  if (target_ == nullptr || target_->encoder == nullptr) compiler_->Fail(kStatusAssemblerContract, 0);
}

MachineAssembler* CreateTovanMachineAssembler(Compiler* compiler, TovanTarget* target) {
  compiler->EnsureArena(0);
  return ArenaMake<TovanMachineAssembler>(compiler->arenas[0], compiler, target);
}

void TovanMachineAssembler::AttachStreams(TovanShaderInfo* shader, int32_t* stats) {
  shader_ = shader;
  stats_ = stats;
  compiler_->EnsureArena(0);
  Arena* arena = compiler_->arenas[0];
  // The copy program's order differs from the main one: slots 3, 4 and 5 are ALU, fetch and CF,
  // matching the accessors. Fetch words take four dwords, hence the 4 in slots 2 and 4.
  static constexpr uint32_t kDwords[6] = {2, 2, 4, 2, 4, 2};  // ALU, CF, fetch; then the copy program's
  for (int i = 0; i < 6; ++i) streams_[i] = ArenaMake<CodeStream>(arena, arena, kDwords[i]);
}

int32_t TovanMachineAssembler::NotBuilt() {
  // The instruction emitters are not part of this assembler yet.
  compiler_->Fail(kStatusAssemblerContract, 0);
}

void TovanMachineAssembler::FailLimit(uint32_t value) { compiler_->Fail(kStatusProgramLimit, value); }

bool TovanMachineAssembler::Option(sc::Option o) const { return compiler_->IsOption(o); }

void TovanMachineAssembler::CheckFits(EncField f, uint64_t value) {
  if (!Enc().FieldFits(f, value)) FailLimit(static_cast<uint32_t>(value));
}

void TovanMachineAssembler::SetCf(EncField f, uint32_t* w, uint64_t value) {
  // The check sees the full 64-bit value; after the cast, 0x100000001 would pass as 1.
  CheckFits(f, value);
  Enc().Set(f, w, static_cast<uint32_t>(value));
}

int32_t TovanMachineAssembler::HwOpcode(uint32_t irOpcode) const {
  if (target_->capTable == nullptr || irOpcode >= target_->capRows)
    compiler_->Fail(kStatusAssemblerContract, irOpcode);
  auto row = [this](uint32_t op) { return static_cast<int32_t>(target_->capTable[op].words[3]); };
  // A nonzero variant returns here, so the UseFmaForMad substitution below applies only to variant
  // 0.
  if (target_->isaVariant != 0) return Enc().RemapOpcode(target_->isaVariant, row(irOpcode));
  // Row value -1 marks an opcode the chip lacks; in that case the multiply-add keeps its own
  // opcode even with the option set.
  if ((irOpcode == IrOp::IrMulAddFloat || irOpcode == IrOp::IrMulAddIEEE) && Option(sc::Option::UseFmaForMad) &&
      IrOp::IrFMA < target_->capRows && row(IrOp::IrFMA) != -1)
    return row(IrOp::IrFMA);
  return row(irOpcode);
}

uint32_t TovanMachineAssembler::PushCf(const uint32_t* word) {
  // Pending targets mean the next main-program word, so they lapse once one is appended. Only the
  // count is reset; the array stays for reuse.
  pendingCount_ = 0;
  return Cf().Append(word);
}

uint32_t TovanMachineAssembler::AppendCf(bool copyProgram, const uint32_t* word) {
  // Copy-program words bypass PushCf so that they leave the main program's pending targets alone.
  // Outside a geometry shader Prog answers 0 and the word goes to the main stream, whatever the
  // flag says.
  if (Prog(copyProgram) == 1) return Cf(true).Append(word);
  return PushCf(word);
}

void TovanMachineAssembler::AppendNop(bool copyProgram) {
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(Enc().Query(EncQuery::CfNop)));
  AppendCf(copyProgram, w);
}

// Format 0 is a normal CF word and 2 or more an ALU clause word; format 1 satisfies neither this
// test nor IsNormalOp.
bool TovanMachineAssembler::IsAluForm(const uint32_t* w) const { return Enc().Get(EncField::AluCfFormat, w) >= 2; }

bool TovanMachineAssembler::IsNormalOp(const uint32_t* w, int32_t opcode) const {
  return Enc().Get(EncField::AluCfFormat, w) == 0 && static_cast<int32_t>(Enc().Get(EncField::CfInst, w)) == opcode;
}

bool TovanMachineAssembler::IsClauseWord(const uint32_t* w) const {
  if (IsAluForm(w)) return true;
  const int32_t op = static_cast<int32_t>(Enc().Get(EncField::CfInst, w));
  return op == Enc().Query(EncQuery::CfTexClause) || op == Enc().Query(EncQuery::CfVtxClause) ||
         Enc().IsExtraClauseWord(w);
}

int32_t TovanMachineAssembler::GetCodeSize() {
  // An estimate, not the image size: it leaves out section alignment and counts 12 of the 16 bytes
  // a fetch word occupies. With 10 CF, 20 ALU and 4 fetch words it gives 288, while the image
  // takes 576.
  const int64_t bytes = 12 * int64_t{Fetch().size()} + 8 * (int64_t{Alu().size()} + Cf().size());
  return static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
}

// ---- Layout ----

void TovanMachineAssembler::LayoutProgram(bool second) {
  CodeStream& A = Alu(second);
  CodeStream& X = Fetch(second);
  const int p = second ? 1 : 0;
  const TovanLowLevelAssem& enc = Enc();

  // Export-done marking: position, parameter, pixel.
  for (LastExport which : {kLastPosition, kLastParam, kLastPixel}) {
    // The recorded indexes refer to the stream before NOPs are interleaved, so this marking has to
    // come first. An index of -1 means no such export was made.
    const int32_t i = lastExport_[p][which];
    if (i < 0 || static_cast<uint32_t>(i) >= Cf(second).size()) continue;
    uint32_t* w = Cf(second).at(i);
    // The program tail may already have made it the end-of-program form.
    if (!enc.IsEndOfProgramExportDone(w)) enc.SetExportDone(w);
  }

  // NOP interleave: a NOP after every clause word and before every other
  // word, whose jump target doubles. Export words carry no target.
  if (Option(sc::Option::CfFetchFifoOverflowBug151330Workaround)) {
    CodeStream& C = Cf(second);
    auto* copy = ArenaMake<CodeStream>(compiler_->arenas[0], compiler_->arenas[0], 2);
    copy->Assign(C);
    C.Clear();
    uint32_t nop[2] = {};
    enc.Set(EncField::CfInst, nop, static_cast<uint32_t>(enc.Query(EncQuery::CfNop)));
    for (uint32_t i = 0; i < copy->size(); ++i) {
      uint32_t w[2] = {copy->at(i)[0], copy->at(i)[1]};
      if (IsClauseWord(w)) {
        C.Append(w);
        C.Append(nop);
      } else {
        // Old word i now fills slots 2i and 2i + 1, so target 5 becomes 10 and lands on the pair's
        // first word, be it a clause word or a NOP. Clause words keep their address because it
        // indexes another section, not the CF stream.
        if (enc.Get(EncField::AluCfFormat, w) == 0) SetCf(EncField::CfAddr, w, 2 * uint64_t{enc.Get(EncField::CfAddr, w)});
        C.Append(nop);
        C.Append(w);
      }
    }
  }
  CodeStream& C = Cf(second);

  // Sizes.
  const uint64_t c = 8 * uint64_t{C.size()};
  // Example: 10 CF words end at 80, so 20 ALU words start at 256 and end at 416, and 4 fetch words
  // start at 512 and end at 576. Without ALU words the fetch section follows the CF words
  // directly, at 128 here.
  const uint64_t a0 = A.empty() ? c : RoundUp(c, 256);
  uint64_t x0 = a0 + 8 * uint64_t{A.size()};
  if (!X.empty()) x0 = RoundUp(x0, 128);
  // An empty section records end 0, which drops out of the maximum CopyProgram takes.
  const uint64_t aluEnd = A.empty() ? 0 : a0 + 8 * uint64_t{A.size()};
  const uint64_t fetchEnd = X.empty() ? 0 : x0 + 16 * uint64_t{X.size()};
  // The sums are kept in 64 bits so that this test sees an overflow before the ends are narrowed
  // to 32 bits.
  if (fetchEnd > 0xffffffffull || aluEnd > 0xffffffffull || c > 0xffffffffull) FailLimit(0);
  TovanProgramLayout& layout = target_->layout[p];
  layout.cfBytes = static_cast<uint32_t>(c);
  layout.aluEnd = static_cast<uint32_t>(aluEnd);
  layout.fetchEnd = static_cast<uint32_t>(fetchEnd);

  // Addresses in units of 8 bytes from the start of the image.
  const int32_t tex = enc.Query(EncQuery::CfTexClause);
  const int32_t vtx = enc.Query(EncQuery::CfVtxClause);
  // Addresses are rewritten in place, so a second run over the same stream would add the section
  // base twice. Jump targets need no change: CF words are 8 bytes and start at offset 0, so their
  // index is already the address.
  for (uint32_t i = 0; i < C.size(); ++i) {
    uint32_t* w = C.at(i);
    if (IsAluForm(w)) {
      const uint32_t op = enc.Get(EncField::AluCfInst, w);
      // The stored address is a word index into the ALU section: index 5 with a0 = 256 becomes
      // (256 + 40) / 8 = 37. Opcode 12 is excluded and its bits stay as emitted.
      if ((op >= 8 && op <= 11) || (op >= 13 && op <= 15))
        SetCf(EncField::AluCfAddr, w, (a0 + 8 * uint64_t{enc.Get(EncField::AluCfAddr, w)}) / 8);
      continue;
    }
    if (enc.Get(EncField::AluCfFormat, w) != 0) continue;
    const int32_t op = static_cast<int32_t>(enc.Get(EncField::CfInst, w));
    // Fetch words are 16 bytes but addresses count 8, so index 3 with x0 = 512 becomes (48 + 512)
    // / 8 = 70.
    if (op == tex || op == vtx || enc.IsExtraClauseWord(w))
      SetCf(EncField::CfAddr, w, (16 * uint64_t{enc.Get(EncField::CfAddr, w)} + x0) / 8);
  }

  if (!second) ThreadJumps(C);
}

void TovanMachineAssembler::ThreadJumps(CodeStream& C) {
  const TovanLowLevelAssem& enc = Enc();
  const int32_t jump = HwOpcode(IrOp::IrCondJmp);
  const int32_t push = enc.Query(EncQuery::CfPush);
  const int32_t els = enc.Query(EncQuery::CfElse);
  const int32_t pop = enc.Query(EncQuery::CfPop);
  const uint32_t n = C.size();
  // Walking backwards means a forward target has already been threaded when an earlier jump looks
  // at it, so one hop is enough to reach the end of a chain.
  for (uint32_t k = n; k-- > 0;) {
    uint32_t* w = C.at(k);
    if (!IsNormalOp(w, jump) && !IsNormalOp(w, push) && !IsNormalOp(w, els)) continue;
    // The pop count field bounds the chip's maximum.
    const uint32_t maxPop = std::min<uint32_t>(static_cast<uint32_t>(std::max(MaxPopCount(w), 0)), 7);
    uint32_t addr = enc.Get(EncField::CfAddr, w);
    // A target at or past the end of the stream has no word to read.
    while (addr < n) {
      const uint32_t* t = C.at(addr);
      if (!IsNormalOp(t, pop)) break;
      // Folds a pop into the jump that reaches it. A jump popping 1 to a pop of 2 at index 20,
      // whose address is 21, becomes a jump popping 3 to 21.
      const uint32_t pops = enc.Get(EncField::CfPopCnt, w) + enc.Get(EncField::CfPopCnt, t);
      // A pop that does not continue at the following word cannot be stepped over, and a sum above
      // the maximum would not fit the chip's limit.
      if (pops > maxPop || enc.Get(EncField::CfAddr, t) != addr + 1) break;
      enc.Set(EncField::CfPopCnt, w, pops);
      ++addr;
      enc.Set(EncField::CfAddr, w, addr);
    }
    if (addr >= n) continue;
    const uint32_t* t = C.at(addr);
    // Only a jump with equal condition and constant fields is bypassed; its pops move to the first
    // word, and if the sum is too large the original target stays.
    if (IsNormalOp(t, jump) && enc.Get(EncField::CfCond, t) == enc.Get(EncField::CfCond, w) &&
        enc.Get(EncField::CfConst, t) == enc.Get(EncField::CfConst, w)) {
      const uint32_t pops = enc.Get(EncField::CfPopCnt, w) + enc.Get(EncField::CfPopCnt, t);
      if (pops <= maxPop) {
        enc.Set(EncField::CfPopCnt, w, pops);
        enc.Set(EncField::CfAddr, w, enc.Get(EncField::CfAddr, t));
      }
    }
  }
}

void TovanMachineAssembler::CopyProgram(int32_t* sizeDwords, bool second) {
  TovanProgramLayout& layout = target_->layout[second ? 1 : 0];
  // Taking the largest end works whichever sections are empty. The ALU and fetch ends come from
  // LayoutProgram, which must have run for this program.
  const uint32_t size = std::max({layout.cfBytes, layout.aluEnd, layout.fetchEnd});
  *sizeDwords = static_cast<int32_t>(size / 4);
  // Cleared before the early return, so an empty program leaves a null image with size 0.
  layout.image = nullptr;
  layout.imageBytes = size;
  if (size == 0) return;
  auto* image = static_cast<uint8_t*>(compiler_->ClientAlloc(size));
  const CodeStream& C = Cf(second);
  const CodeStream& A = Alu(second);
  const CodeStream& X = Fetch(second);
  // Sections: CF words from 0, the ALU words end at aluEnd, the fetch words at fetchEnd.
  const std::size_t cfEnd = std::size_t{C.size()} * 8;
  // The layout stores only ends, so starts are found backwards: 416 less 20 words of 8 bytes is
  // 256. An empty section collapses onto the previous end and leaves no gap of its own.
  const std::size_t aluStart = A.empty() ? cfEnd : layout.aluEnd - std::size_t{A.size()} * 8;
  const std::size_t aluEnd = A.empty() ? cfEnd : layout.aluEnd;
  const std::size_t fetchStart = X.empty() ? aluEnd : layout.fetchEnd - std::size_t{X.size()} * 16;
  const std::size_t fetchEnd = X.empty() ? aluEnd : layout.fetchEnd;
  // Laid out in order, only the padding between the sections needs clearing;
  // otherwise the whole image is cleared first.
  const bool ordered = cfEnd <= aluStart && aluStart <= aluEnd && aluEnd <= fetchStart && fetchStart <= fetchEnd &&
                       fetchEnd <= size;
  if (ordered) {
    // In the 576-byte example this clears 80 to 256 and the next call 416 to 512; the section
    // copies below overwrite everything else.
    std::memset(image + cfEnd, 0, aluStart - cfEnd);
    std::memset(image + aluEnd, 0, fetchStart - aluEnd);
    std::memset(image + fetchEnd, 0, size - fetchEnd);
  } else {
    std::memset(image, 0, size);
  }
  C.CopyTo(image);
  if (!A.empty()) A.CopyTo(image + layout.aluEnd - std::size_t{A.size()} * 8);
  if (!X.empty()) X.CopyTo(image + layout.fetchEnd - std::size_t{X.size()} * 16);
  layout.image = image;
}

void TovanMachineAssembler::FinishCode(int32_t* sizeDwords, Compiler*) {
  // Only the CF size is refreshed from the stream; the ALU and fetch ends stay as the layout left
  // them.
  target_->layout[0].cfBytes = 8 * Cf().size();
  target_->stackSize = StackSize();
  target_->stackDepths[0] = maxTotal_;
  target_->stackDepths[1] = maxDepth_;
  target_->stackDepths[2] = savedMax_;
  target_->fetchClauses = shader_ ? shader_->fetchClauses : 0;
  CopyProgram(sizeDwords, false);
  if (shader_ && shader_->stageKind == 2) {
    target_->layout[1].cfBytes = 8 * Cf(true).size();
    // The caller's size covers the main program alone; the copy program's size is found in
    // layout[1].imageBytes.
    int32_t local = 0;
    CopyProgram(&local, true);
  }
}

// ---- Temporaries ----

IRInst* TovanMachineAssembler::GetTempInst() {
  if (tempInst_ != nullptr) return tempInst_;
  // The register allocator reserves the register; without it there is none to take.
  if (!shader_ || !shader_->allocFixedRegister) compiler_->Fail(kStatusAssemblerContract, 0);
  // Reserved once and cached through tempInst_, so later calls share one register.
  const int32_t reg = shader_->allocFixedRegister(0);
  IrBuilder b(compiler_);
  tempInst_ = b.Create(IrOp::IrLoadTemp);
  b.SetResultLocation(tempInst_, reg, 0);
  return tempInst_;
}

IRInst* TovanMachineAssembler::GetTempMove() {
  if (tempMove_ != nullptr) return tempMove_;
  IRInst* temp = GetTempInst();
  IrBuilder b(compiler_);
  tempMove_ = b.Create(IrOp::IrPredSetRst);
  // Writes the same register the temporary's load is placed in, taken from that instruction's
  // operand 0.
  b.SetResultLocation(tempMove_, temp->GetOperandNum(0), 0);
  b.SetWriteMask(tempMove_, kWriteW);
  b.LinkSource(tempMove_, 1, temp, PackChannels(3, 3, 3, 3));
  return tempMove_;
}

// ---- Stack accounting ----

void TovanMachineAssembler::AddStackDepth(int32_t n) {
  // A negative n lowers only the current depth; both maxima below keep their peaks.
  depth_ += n;
  maxTotal_ = std::max(maxTotal_, depth_ + baseDepth_);
  maxDepth_ = std::max(maxDepth_, depth_);
}

void TovanMachineAssembler::AddPushDepth(int32_t n, bool flag) {
  pushEntries_ += n;
  AddStackDepth(n);
  // Takes the larger of the two kinds of push, not a sum, since the extra entries are needed once
  // however many pushes there are.
  extraEntries_ =
      std::max(extraEntries_, flag ? target_->extraEntriesWithFlag : target_->extraEntriesWithoutFlag);
}

bool TovanMachineAssembler::IsStackNearlyFull() const {
  // With the default of 4 entries per element, this turns true at 3 entries, base depth included.
  return Option(sc::Option::CfAluStackEntryWorkaround) &&
         baseDepth_ + pushEntries_ >= target_->stackEntriesPerElement - 1;
}

int32_t TovanMachineAssembler::StackSize() const {
  // In a subroutine the first term combines two values: maxDepth_ 3 and savedMax_ 5 give 101
  // before the extra entries are added.
  return (subroutine_ ? maxDepth_ * 32 + savedMax_ : maxTotal_) + extraEntries_ + target_->fixedExtraEntries;
}

// ---- Compute wave count ----

int32_t TovanMachineAssembler::ComputeWaveCount() {
  const uint64_t T = shader_ ? shader_->threadGroupSize : 0;
  if (T == 0) return 1;
  // A chip without a wavefront size cannot place a thread group.
  if (target_->waveSize <= 0) compiler_->Fail(kStatusAssemblerContract, 0);
  const uint64_t w = static_cast<uint64_t>(target_->waveSize);
  // Waves per group, rounded up: 100 threads at wave size 64 need 2.
  const uint64_t g = (T + w - 1) / w;
  const uint64_t L = shader_->localStorage;
  // Without local storage the answer is one group's waves; the register and storage limits below
  // are not consulted.
  if (L == 0) return static_cast<int32_t>(std::min<uint64_t>(g, INT32_MAX));
  // From here c counts thread groups, not waves: 768 / 64 / 2 = 6.
  int64_t c = static_cast<int64_t>((target_->generationIndex == 3 ? 1024u : 768u) / w / g);
  const uint64_t limit = static_cast<uint64_t>(std::max(target_->localStorageLimit, 0));
  const uint64_t round4 = (T + 3) & ~uint64_t{3};
  // The minimum demand counts threads rounded up to a multiple of 4; if even that exceeds the
  // limit, no group can run.
  if (L * round4 > limit) compiler_->Fail(kStatusLocalStorage, 0);
  if (shader_->localStorageMode == 1) {
    c = 1;
  } else {
    // Here whole waves are charged: 32 per thread for 100 threads is 32 * 128 = 4096, so a limit
    // of 32768 allows 8 groups and c stays 6. A group that passed the minimum test but not this
    // one still runs alone.
    const uint64_t s = L * RoundUp(T, w);
    if (s > limit)
      c = 1;
    else if (s > 0)
      c = std::min<int64_t>(c, static_cast<int64_t>(limit / s));
  }
  int64_t r = int64_t{shader_->registerBudget} - shader_->reservedRegisters;
  // Charges one register per group allowed so far, so it has to follow the storage limit and
  // precede the division.
  if ((shader_->reserveFlagA || shader_->reserveFlagB) && g >= 2) r -= c;
  const int64_t h = shader_->highestUsedRegister ? shader_->highestUsedRegister() : -1;
  if (h + 1 > 0) {
    // Turns registers into waves: 256 registers with highest register 9 allow 25 waves, or 12
    // groups of 2. Too few for one whole group fails the compile.
    r /= h + 1;
    if (r < static_cast<int64_t>(g)) compiler_->Fail(kStatusRegisterBudget, 0);
    c = std::min<int64_t>(c, r / static_cast<int64_t>(g));
  }
  c = std::min<int64_t>(c, 16);
  // Reached when a group is too large for the starting quotient, such as 768 / 64 / 13 = 0.
  if (c <= 0) return 0;
  // Rounds the group count down to a power of two, at most 16: 6 groups become 4, and with 2 waves
  // each the result is 8.
  int64_t pow2 = 16;
  while (pow2 > c) pow2 /= 2;
  return static_cast<int32_t>(std::min<uint64_t>(g * static_cast<uint64_t>(pow2), INT32_MAX));
}

}  // namespace orv::sc::vliw
