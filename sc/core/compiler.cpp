/*
 * Holds the state of a compiler instance and manages its lifetime: client memory, arenas, chip
 * model, tables and failure status. Most memory comes through ClientAlloc, and errors go through
 * Fail, which informs the retry policy, records the status and throws. The constructor installs a
 * provisional chip, CreateChipModel replaces it with the holder's vertex model, and Cleanup takes
 * everything down. The output marks find their record through handle and cfg, so a mark made while
 * either is null is dropped.
 */
#include "sc/core/compiler.h"

#include <cstring>
#include <new>

#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/hw_chip.h"

namespace orv::sc {

// Failures in here end up in status, which the creator has to check before using the object. The
// parts are kept by pointer and must outlive it.
Compiler::Compiler(const ClientCallbacks& callbacks, uint32_t word0In, uint32_t word1In,
                   const CompilerParts& partsIn)
    : clientWord0(word0In), self(this), clientWord1(word1In), client(callbacks), parts(&partsIn) {
  memory.userData = client.userData;
  memory.alloc = client.alloc;
  memory.release = client.release;
  memory.blocksArriveZeroed = client.allocZeroFills;
  options.InitDefaults();

  // A provisional chip model answers capability questions until the client's
  // target is known.
  void* block = client.alloc(client.userData, parts->ProvisionalLimitsSize());
  if (!block) {
    status = kStatusOutOfMemory;
  } else {
    chip = parts->BuildProvisionalLimits(block, this);
    if (!chip) {
      client.release(client.userData, block);
      status = kStatusOutOfMemory;
    }
  }
  if (chip) {
    // The resets create arenas through ClientAlloc, which throws when memory runs out; RunArmed
    // hands that back as a non-zero result, which becomes the status.
    const int32_t failed = RunArmed([&] {
      ResetState();
      ResetShaderState();
    });
    if (failed) status = failed;
  }
  if (status == kStatusOutOfMemory) return;

  void* tableBlock = client.alloc(client.userData, parts->ScOpcodeTableSize());
  if (!tableBlock) {
    status = kStatusOutOfMemory;
  } else if (!parts->BuildScOpcodeTable(tableBlock, this)) {
    client.release(client.userData, tableBlock);
    status = kStatusOutOfMemory;
  } else {
    scOpcodeTable = tableBlock;
  }
}

void Compiler::Fail(int32_t failStatus, uint32_t value) {
  // Reported before the throw, so stats.retry is already decided when the failure is caught. The
  // two excluded statuses leave stats as it was, retry flag included.
  if (failStatus != kStatusOutOfMemory && failStatus != kStatusRetry) stats.OnEvent(failStatus);
  status = failStatus;
  failureValue = value;
  throw CompileFailure{failStatus, value};
}

void* Compiler::ClientAlloc(std::size_t size) {
  void* block = client.alloc(client.userData, size);
  // Fail throws, so callers never receive null and need no check.
  if (!block) Fail(kStatusOutOfMemory, 0xffffffffu);
  return block;
}

void Compiler::ClientRelease(void* block) {
  if (block) client.release(client.userData, block);
}

void Compiler::ResetState() {
  status = 0;
  resetWord = 0;
  attemptWord = 0;
  std::memset(perShaderResults1, 0, sizeof perShaderResults1);
  std::memset(perShaderResults2, 0, sizeof perShaderResults2);
  std::memset(perShaderResults3, 0, sizeof perShaderResults3);
  // Arenas that already exist are kept with their contents; only missing ones are made.
  for (int k = 0; k < 3; ++k) EnsureArena(k);
}

void Compiler::ResetShaderState() {
  nextInstId = 0;
  std::memset(perShaderCounters, 0, sizeof perShaderCounters);
  perShaderCounters[2] = 1;
  sharedRegisterCounter = 0;
  vnWords[0] = -32;
  vnWords[1] = -65536;
  vnWords[2] = vnWords[3] = vnWords[4] = 0;
  vnWords[5] = -1;
  vnPhase = 0;
  freeList = nullptr;
  vnSetup[0] = 4;
  vnSetup[1] = -2;
  word0 = 0;
}

Arena* Compiler::NewArenaObject() {
  auto* arena = static_cast<Arena*>(ClientAlloc(sizeof(Arena)));
  new (arena) Arena{};
  ArenaInit(arena, &memory);
  arena->releaseAllowed = 1;
  return arena;
}

void Compiler::ReleaseArenaObject(Arena*& arena) {
  if (!arena) return;
  // The contents go first, because ArenaReleaseAll needs the arena object. Nulling the caller's
  // pointer lets EnsureArena or EnsureTempArena make a new one later.
  ArenaReleaseAll(arena);
  ClientRelease(arena);
  arena = nullptr;
}

void Compiler::EnsureArena(int k) {
  if (!arenas[k]) arenas[k] = NewArenaObject();
}

void Compiler::EnsureTempArena() {
  if (!tempArena) tempArena = NewArenaObject();
}

// Empties the arena but keeps the object for reuse, whereas FreeTempArena gives up both.
void Compiler::ResetArenaTemp() {
  if (tempArena) ArenaReleaseAll(tempArena);
}

void Compiler::FreeTempArena() { ReleaseArenaObject(tempArena); }

void Compiler::InitPeepholeTable() {
  peepholeArena = NewArenaObject();
  // The table lives inside its arena, so Cleanup just clears this pointer and releases the arena.
  peepholeTable = ArenaMake<PeepholePatternTable>(peepholeArena);
  peepholeTable->compiler = this;
  parts->BuildPeepholeTable(peepholeTable, this);
}

void Compiler::ReleaseChip() {
  // With a holder, chip points at one of the holder's models and must not be released separately.
  // Destructors are called by hand because the objects lie in client memory.
  if (holder) {
    holder->ReleaseModels(this);
    holder->~HwChip();
    ClientRelease(holder);
    holder = nullptr;
  } else if (chip) {
    // The provisional model, which no holder owns.
    chip->~HwLimits();
    ClientRelease(chip);
  }
  chip = nullptr;
}

void Compiler::CreateChipModel(uint32_t index) {
  // The old model goes even when the index has no row. chip then stays null without a failure, and
  // IsOption answers false for every option.
  ReleaseChip();
  const auto row = ChipModelRowForIndex(index);
  if (!row) return;
  holder = parts->BuildChipHolder(this, *row);
  // The holder is already stored when this throws, so one without a vertex model is still released
  // by the next ReleaseChip.
  if (!holder || !holder->vertexModel) Fail(kStatusUnknownTarget, index);
  chip = holder->vertexModel;
  chip->flagWord |= row->flags;
}

// With all false, the chip, both the peephole and opcode table blocks and the temporary arena
// survive for further compiles; only the numbered arenas go.
void Compiler::Cleanup(bool all) {
  if (all) {
    ReleaseChip();
    peepholeTable = nullptr;
    ReleaseArenaObject(peepholeArena);
    if (scOpcodeTable) {
      parts->ReleaseScOpcodeTable(scOpcodeTable);
      ClientRelease(scOpcodeTable);
      scOpcodeTable = nullptr;
    }
    ReleaseArenaObject(tempArena);
  }
  for (Arena*& arena : arenas) ReleaseArenaObject(arena);
  opcodeTable = nullptr;
}

SCCompileOutput* Compiler::GetStageOutputRecord() {
  if (!handle || !cfg) return nullptr;
  switch (cfg->stage) {
    case 1:
    case 2:
    case 3:
      return handle->GetOutputRecord(static_cast<uint32_t>(cfg->stage));
    case 4:
      // Stage 4 has a record of its own on scalar chips and shares record 0 with stages 0 and 5 on
      // the others.
      if (chip && chip->SupportsScalarBackEnd()) return handle->GetOutputRecord(4);
      return handle->GetOutputRecord(0);
    case 0:
    case 5:
      return handle->GetOutputRecord(0);
    default:
      return nullptr;
  }
}

namespace {

void SetBit256(uint32_t* set, uint32_t n) {
  // For n = 70 this sets bit 6 of word 2. Numbers from 256 up are ignored, as they would write
  // past the eight words.
  if (n < 256) set[n / 32] |= 1u << (n % 32);
}

}  // namespace

void Compiler::MarkOutputBitA(uint32_t n) {
  if (SCCompileOutput* out = GetStageOutputRecord()) SetBit256(out->bitSetA, n);
}
void Compiler::MarkOutputBitB(uint32_t n) {
  if (SCCompileOutput* out = GetStageOutputRecord()) SetBit256(out->bitSetB, n);
}
void Compiler::MarkOutputBitC(uint32_t n) {
  if (SCCompileOutput* out = GetStageOutputRecord()) SetBit256(out->bitSetC, n);
}
void Compiler::MarkOutputBitD(uint32_t n) {
  if (SCCompileOutput* out = GetStageOutputRecord()) SetBit256(out->bitSetD, n);
}

void Compiler::MarkOperandResource(const IRInst* inst, uint32_t i, uint32_t bindingKind) {
  // Valid operands run from 1 to sourceCount. The sign is tested before the cast, which would turn
  // a count of -1 into a huge limit.
  if (!inst || i == 0 || inst->sourceCount < 0 || i > static_cast<uint32_t>(inst->sourceCount)) return;
  if (bindingKind == 1026) {
    // For this kind the number is one step away: it is operand 0 of the second source of the
    // instruction that feeds operand i. A negative number marks nothing.
    const IRInst* source = inst->GetSourceInst(i);
    const IRInst* binding = source ? source->GetSourceInst(2) : nullptr;
    if (binding && binding->GetOperandNum(0) >= 0) MarkOutputBitB(static_cast<uint32_t>(binding->GetOperandNum(0)));
  } else if (bindingKind == 1025) {
    MarkOutputBitB(GetOperandRegInfoWord(inst, i));
  }
}

ResourceModel* Compiler::GetResourceModel() const { return chip ? chip->GetResourceModel() : nullptr; }

ThreadModel* Compiler::GetThreadModel() const { return chip ? chip->threadModel : nullptr; }

// Without a chip every option reads as off, even one the client has set.
bool Compiler::IsOption(Option option) const { return chip && options.IsOption(option, *chip); }

bool Compiler::UseHwDenormHandling() const {
  if (IsOption(Option::RelaxedFloatFlag) && cfg && (cfg->flags[0] & 0x80000000u)) return false;
  if (IsOption(Option::UseNonIeeeOps)) return false;
  return chip && chip->UseHwDenormHandling();
}

// The exemption lifts only the rule on the cfg flag; UseNonIeeeOps still turns hardware handling
// off for an exempt instruction. A null instruction is treated as not exempt, which gives the same
// answer as UseHwDenormHandling.
bool Compiler::UseHwDenormHandlingFor(const IRInst* inst) const {
  const bool exempt = inst && (inst->flags[0] & kInstDenormExempt);
  if (!exempt && IsOption(Option::RelaxedFloatFlag) && cfg && (cfg->flags[0] & 0x80000000u)) return false;
  if (IsOption(Option::UseNonIeeeOps)) return false;
  return chip && chip->UseHwDenormHandling();
}

}  // namespace orv::sc
