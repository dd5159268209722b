// The hardware compiler's C interface: a client creates a compiler from a
// record of callbacks, compiles IL programs with it and destroys it. The
// handle owns the compiler and carries the current input and output records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sc/core/compiler.h"

namespace orv::sc {

class IRInst;

struct SCClientRecord {
  uint32_t family;
  uint32_t revision;
  uint32_t target;  // 1..13
  uint32_t limitA;  // 0 means 0x3fffffff
  uint32_t limitB;
  uint32_t reserved[5];
  uint32_t clientWord;
  void* userData;
  void* (*alloc)(void* userData, std::size_t size);
  int (*release)(void* userData, void* block);
  int (*query)(void* userData, uint32_t key, uint32_t* value);
  void (*print)(void* userData, const char* prefix, const char* format, void* args);
  void* (*fileOpen)(void* userData, const char* name, uint32_t mode);
  int (*fileClose)(void* userData, void* file);
  uint32_t (*fileWrite)(void* userData, void* file, const void* buffer, uint32_t bytes, uint32_t unused);
  uint32_t (*fileRead)(void* userData, void* file, void* buffer, uint32_t bytes);
  void* (*allocWithHandle)(void* userData, std::size_t size, void** block);
};

struct SCConstFloatEntry {
  uint16_t aux;
  uint16_t reg;
  float values[4];
};

// What the client tells the retry policy: the register budget a finished
// shader's measurements count against, and whether compute shaders may
// retry with the scheduling strategies their fill ratio picks.
struct SCTuningRecord {
  int32_t registerBudget;
  uint32_t ratioSwitch;
};

struct SCCompileInput {
  const int32_t (*int4Tables[4])[4];
  uint32_t int4Counts[4];
  const int32_t* boolArrays[4];
  uint32_t boolCounts[4];
  const SCConstFloatEntry* floatTables[4];
  uint32_t floatCounts[4];
  const SCTuningRecord* tuning;  // null: the stage's budget, no ratio strategies
  const uint32_t* optionWords;  // 97 request bits
  const uint32_t* program;
  uint32_t programWord;
  uint8_t programInfo[32];
  // The client's target description for the stage: a word array (null: none).
  const uint32_t* targetDescription;
  uint32_t targetDescriptionWords;
  // Host buffers the scalar/vector chips' description names by words a
  // 32-bit word cannot hold here: the reported input-register entries (four
  // words each) and their capacity in entries.
  uint32_t* inputRegisterEntries;
  uint32_t inputRegisterCapacity;
  // Likewise for a geometry stage's copy shader.
  uint32_t* copyInputRegisterEntries;
  uint32_t copyInputRegisterCapacity;
  // The user-data entry list the layout fills (four words an entry) and its
  // capacity in entries.
  uint32_t* userDataEntries;
  uint32_t userDataCapacity;
};

struct SCLiteralEntry {
  uint32_t words[11];
};

struct SCLiteralRow {
  uint32_t reg;
  uint32_t xyzw[4];
};

inline constexpr uint32_t kUsageEntryCount = 16;
inline constexpr uint32_t kUsedSamplerBits = 1024;
inline constexpr uint32_t kUsedResourceBits = 512;
inline constexpr uint32_t kResourceSetCount = 16;
// One bit per IR opcode.
inline constexpr uint32_t kInstructionTypeBits = 602;

// The compile output of one stage. Its head is the host's; the stage block
// that follows it in the client's allocation (sc/core/stage_output_record.h)
// keeps the client format's offsets.
struct SCCompileOutput {
  // The record's size in bytes as the client format counts it: the client
  // sets it for the record it allocated, the chip model writes its stage's.
  uint32_t size;
  // The two counts the compile fills before the stage block is written
  // (the occupancy hint's first and second count), and the client's word
  // the pixel block copies.
  uint32_t occupancySecondCount;
  uint32_t occupancyFirstCount;
  uint32_t pixelInputWord;
  uint32_t listCapacity[3];  // float, int, bool
  uint32_t listCount[3];
  SCLiteralEntry* lists[3];
  uint32_t tableCapacity[3];
  uint32_t tableCount[3];
  SCLiteralRow* tables[3];  // null disables the table
  uint32_t bitSetA[8];
  uint32_t bitSetD[8];
  uint32_t bitSetC[8];
  uint32_t bitSetB[8];
  uint32_t constRegisterBits[8];
  uint32_t markedBitCounter;
  uint32_t usage[kUsageEntryCount];
  uint32_t usageCount;
  uint32_t shaderType;
  uint32_t target;
  // What the shader uses, set by the chip model's bookkeeping.
  uint32_t usedSamplers[kUsedSamplerBits / 32];
  uint32_t usedResources[kUsedResourceBits / 32];  // 256 + n: the high resources
  uint32_t usedSamplerSlots;
  uint32_t usedConstBuffers;
  uint32_t resourceSets[kResourceSetCount][8];
  uint32_t channelResources[4][8];
  uint16_t resourceUses[256];
  uint32_t usedInstructionTypes[(kInstructionTypeBits + 31) / 32];
  // The stage's machine code and its size in bytes; for a geometry shader,
  // also its copy shader's. Each image is client memory from the client's
  // allocator and becomes the client's once the compile returns: it
  // releases it through its release callback. Null (size 0) when the
  // compile produced no image; a failed compile leaves none behind.
  // Registers of the program's scratch space (its buffers laid end to end).
  uint32_t scratchRegisters;
  uint8_t* code;
  uint32_t codeBytes;
  uint8_t* copyShaderCode;
  uint32_t copyShaderCodeBytes;
  // The software-IL target's program: its array of 76-byte instruction
  // records and the array's size in bytes. The compiler owns the array and
  // gives it back at the next compile or when it is destroyed: a client
  // copies it before then.
  uint8_t* softIlRecords;
  uint32_t softIlRecordBytes;
};

// How a constant-defining instruction is bound to a client constant (the
// instruction's binding record from IL translation); -1 marks an absent field.
struct LiteralBinding {
  int32_t base;
  int32_t slot;
  int32_t flag;
  int32_t word;
  int32_t byte;
  int32_t bit;
  int32_t index;
  int32_t unused;
  int32_t item;
};

inline constexpr int kLiteralFloat = 0;
inline constexpr int kLiteralInt = 1;
inline constexpr int kLiteralBool = 2;

struct SCHandle {
  int (*release)(void* userData, void* block);
  void* userData;
  Compiler* compiler;
  uint32_t family;
  void* (*allocWithHandle)(void* userData, std::size_t size, void** block);
  uint32_t revision;
  uint32_t reserved[3];
  uint32_t target;
  // Stored in the order slot 1, 0, 2, 3, 4.
  SCCompileInput* inputSlots[5];
  SCCompileOutput* outputSlots[5];

  void Init(const SCClientRecord& record, const CompilerParts& parts);
  bool IsValid() const;
  void Release(bool all);
  int32_t Compile(SCCompileInput* input, SCCompileOutput* output);
  static int32_t MapStatus(int32_t compilerStatus);

  SCCompileInput* GetInputRecord(uint32_t slot) const;
  SCCompileOutput* GetOutputRecord(uint32_t slot) const;
  // Client memory for finished code (code flag 1: the stage's own, 0: the
  // geometry stage's copy shader); a refusal fails the compile with 2.
  void* AllocateShaderCode(std::size_t size, Compiler* compiler, int32_t codeFlag);
  int32_t GetConstFloatCount(uint32_t slot) const;
  int32_t GetConstIntCount(uint32_t slot) const;
  int32_t GetConstBoolCount(uint32_t slot) const;
  void GetConstFloat(uint32_t slot, uint32_t i, float values[4], uint32_t* reg, uint32_t* aux) const;
  void GetConstInt(uint32_t slot, uint32_t i, int32_t entry[4]) const;
  void GetConstBool(uint32_t slot, uint32_t i, int32_t* value) const;

  static bool AddLiteralFloat(uint32_t reg, uint32_t value, uint32_t component, SCCompileOutput* out, bool toList);
  static bool AddLiteralInt(uint32_t reg, uint32_t value, uint32_t component, SCCompileOutput* out, bool toList);
  static bool AddLiteralBool(uint32_t reg, uint8_t value, uint32_t component, SCCompileOutput* out, bool toList);
  static bool AddLiteralEntry(uint32_t reg, uint32_t kind, uint32_t extra, uint32_t component, SCCompileOutput* out);
  // Appends to the int list an entry describing the instruction's binding.
  static bool AddLiteralFromInst(const IRInst* inst, const LiteralBinding& binding, uint32_t value,
                                 SCCompileOutput* out);
  static void AddUsageEntry(uint32_t id, uint32_t index, uint32_t kind, uint32_t flag, SCCompileOutput* out);
  void MarkOutputBit(uint32_t slot, uint32_t n);
};

// Slot index of stage slot 0..4 inside inputSlots/outputSlots.
inline constexpr uint32_t kStageSlotOrder[5] = {1, 0, 2, 3, 4};

// The same entry points with the build's parts replaced (tests, benchmarks).
SCHandle* SCCreateCompilerWith(const SCClientRecord* record, const void* pointer, uint32_t word,
                               const CompilerParts& parts);

}  // namespace orv::sc

extern "C" {
orv::sc::SCHandle* SCCreateCompiler(const orv::sc::SCClientRecord* record, const void* pointer, uint32_t word);
int32_t SCCompileShader(orv::sc::SCHandle* handle, orv::sc::SCCompileInput* input, orv::sc::SCCompileOutput* output);
int32_t SCDestroyCompiler(orv::sc::SCHandle* handle);
}
