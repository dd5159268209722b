// The compiler object behind a client handle: client callbacks, failure state,
// chip model, arenas, options and the per-compile and per-shader state every
// compiler subsystem reaches through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sc/core/arena.h"
#include "sc/core/compile_stats.h"
#include "sc/core/compiler_parts.h"
#include "sc/core/failure.h"
#include "sc/core/options.h"

namespace orv::sc {

class CFG;
class HwChip;
class HwLimits;
class IRInst;
class OpcodeInfo;
class ResourceModel;
class SCCFG;
class SCInstScheduler;
class SCShaderInfo;
class SCTargetInfo;
class ThreadModel;
struct CompileRequest;
struct SCCompileOutput;
struct SCHandle;
class ValueNumbering;

// The client's callbacks, in the order the client record gives them.
struct ClientCallbacks {
  void* userData = nullptr;
  void* (*alloc)(void* userData, std::size_t size) = nullptr;
  int (*release)(void* userData, void* block) = nullptr;
  int (*query)(void* userData, uint32_t key, uint32_t* value) = nullptr;
  void (*print)(void* userData, const char* prefix, const char* format, void* args) = nullptr;
  void* (*fileOpen)(void* userData, const char* name, uint32_t mode) = nullptr;
  int (*fileClose)(void* userData, void* file) = nullptr;
  uint32_t (*fileWrite)(void* userData, void* file, const void* buffer, uint32_t bytes, uint32_t unused) = nullptr;
  uint32_t (*fileRead)(void* userData, void* file, void* buffer, uint32_t bytes) = nullptr;
  // alloc hands out zero-filled blocks (the C interface asks it to).
  bool allocZeroFills = false;
};

// Status codes of the compiler (the client sees them through SCHandle::MapStatus).
inline constexpr int32_t kStatusUnknownTarget = 12;
inline constexpr int32_t kStatusInternal = 13;
inline constexpr int32_t kStatusRetry = 23;
// The per-shader state word once the IL translation of the shader is done.
inline constexpr int32_t kTranslatedShaderState = static_cast<int32_t>(0x80000000u);

class Compiler {
 public:
  Compiler(const ClientCallbacks& client, uint32_t clientWord0, uint32_t clientWord1, const CompilerParts& parts);
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // Abandons the compile: reports the status to the retry statistics (except
  // 2 and 23), stores status and value and throws to the armed frame.
  [[noreturn]] void Fail(int32_t status, uint32_t value);
  // The client's block; null fails with status 2, value -1.
  void* ClientAlloc(std::size_t size);
  void ClientRelease(void* block);

  void ResetState();
  void ResetShaderState();
  void EnsureArena(int k);
  void EnsureTempArena();
  void ResetArenaTemp();
  void FreeTempArena();
  void InitPeepholeTable();
  // Replaces the chip model by the one of chip-model index `index` (0..12);
  // a target this build cannot make fails with status 12.
  void CreateChipModel(uint32_t index);
  // Returns chip models, tables and arenas to the client.
  void Cleanup(bool all);

  SCCompileOutput* GetStageOutputRecord();
  void MarkOutputBitA(uint32_t n);
  void MarkOutputBitB(uint32_t n);
  void MarkOutputBitC(uint32_t n);
  void MarkOutputBitD(uint32_t n);
  // Binding kind 1026: the result number of source i's own source 2;
  // 1025: source i's register information word; set in bit set B.
  void MarkOperandResource(const IRInst* inst, uint32_t i, uint32_t bindingKind);

  bool IsOption(Option option) const;
  bool UseHwDenormHandling() const;
  bool UseHwDenormHandlingFor(const IRInst* inst) const;
  ResourceModel* GetResourceModel() const;
  ThreadModel* GetThreadModel() const;
  uint8_t GetVnPhase() const { return vnPhase; }
  void SetVnPhase(uint8_t phase) { vnPhase = phase; }

  const OpcodeInfo* GetOpcodeInfo(uint32_t opcode) const;
  // Builds the per-compile opcode table in arena 0.
  void BuildOpcodeTable();
  // Compiles one IL program of `programWords` tokens into the output record;
  // returns the compiler status.
  int32_t CompileEntry(SCCompileOutput* output, const uint32_t* program, uint32_t programWords,
                       const uint32_t* optionWords, SCHandle* handle);

  // Runs `body` as an armed frame: a failure inside ends it with the status
  // it recorded, which is returned (0 when the body completes).
  template <class F>
  int32_t RunArmed(F&& body) {
    try {
      body();
      return 0;
    } catch (const CompileFailure& failure) {
      return failure.status;
    }
  }

  uint32_t clientWord0;
  int32_t status = 0;
  uint32_t failureValue = 0;
  CompileStats stats;
  HwLimits* chip = nullptr;
  HwChip* holder = nullptr;
  Compiler* self;
  // Cleared by every per-shader reset; the CFG build sets it to
  // kTranslatedShaderState once the IL is translated.
  int32_t word0 = 0;
  uint8_t byte0 = 1;
  int32_t nextInstId = 0;
  // The scalar/vector program's own numbering, apart from the IR's: the next
  // SC instruction id and the next number of each virtual register kind
  // (scalar, vector, lane mask, M0). The SC translator resets them per program.
  int32_t scNextInstId = 0;
  int32_t scNextScalarReg = 0;
  int32_t scNextVectorReg = 0;
  int32_t scNextLaneMaskReg = 0;
  int32_t scNextM0Reg = 0;
  uint32_t clientWord1;
  int32_t perShaderCounters[9] = {};
  // Numbers of the shared registers (`SBI`) the translation makes: users
  // increment it and take the new value; cleared with the shader state.
  int32_t sharedRegisterCounter = 0;
  ClientCallbacks client;
  // The alloc/release pair the arenas take their blocks from.
  ClientMemory memory;
  Arena* arenas[3] = {};
  Arena* savedArena = nullptr;
  SCHandle* handle = nullptr;
  int32_t vnWords[6] = {};
  // The value numbering's own two words (4 and -2 after each reset).
  int32_t vnSetup[2] = {};
  int32_t vnSlot = -1;
  uint8_t vnPhase = 0;
  // Installed by the value numbering while its records exist.
  ValueNumbering* valueNumbering = nullptr;
  // Entries on all registers' current-definition stacks together: a walk
  // that popped what it pushed leaves none, and the session's end then has
  // no stack to empty (finding them means visiting every block).
  uint32_t openCurrentDefs = 0;
  int32_t perShaderResults1[20] = {};
  int32_t perShaderResults2[20] = {};
  SCCompileOutput* outputRecord = nullptr;
  // The stage records and descriptors of the compile in progress (client data).
  const CompileRequest* request = nullptr;
  int32_t currentShader = 0;
  uint32_t flagWord = 0x2;
  int32_t perShaderResults3[20] = {};
  int32_t attemptWord = 0;
  CompilerOptions options;
  int32_t resetWord = 0;
  CFG* cfg = nullptr;
  IRInst* freeList = nullptr;
  OpcodeInfo** opcodeTable = nullptr;
  Arena* tempArena = nullptr;
  Arena* peepholeArena = nullptr;
  void* scOpcodeTable = nullptr;
  void* backEndObjects[3] = {};
  // The scalar/vector program of the shader after the hand-over, its target
  // and stage information (current, and by IR stage), and the parameter
  // exports numbered so far.
  SCCFG* scCfg = nullptr;
  SCTargetInfo* scTargetInfo = nullptr;
  SCShaderInfo* scShaderInfo = nullptr;
  // The scheduler of the compile; it lives in the pass arena, so the driver
  // clears this with that arena's release.
  SCInstScheduler* scScheduler = nullptr;
  SCShaderInfo* scStageInfo[6] = {};
  int32_t scParameterExportCount = 0;
  PeepholePatternTable* peepholeTable = nullptr;
  int32_t peepholeCounters[4] = {};
  // Copy propagations a compile may make (the CFG counts them).
  int32_t copyPropagationLimit = 0x7fffffff;
  const CompilerParts* parts;

 private:
  Arena* NewArenaObject();
  void ReleaseArenaObject(Arena*& arena);
  void ReleaseChip();
};

}  // namespace orv::sc
