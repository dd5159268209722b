// SCShaderInfo: what one compile records about its shader stage besides the
// machine code (interface tables, register counts, the user-data layout,
// scratch and data-share sizes, per-stage settings), and WriteOutput, which
// fills the client's stage output record from it.
//
// Contract:
// - MakeSCShaderInfo makes the object of an IR stage (0 vertex, 1 pixel,
//   2 geometry, 3 compute, 4 hull, 5 domain; anything else fails 13) in the
//   shader arena and registers it as the compiler's current stage
//   information and by stage (geometry and domain also as vertex).
// - Recording is bounded: a 33rd input or output record, a stream or slot
//   outside the stream tables, a scratch array whose size leaves 32 bits
//   fail the compile with 13 or are skipped as documented per operation.
// - Client words come from the compile-input record; stream-out entries
//   past 512 read 0.
// - WriteOutput writes nothing past the size the client gave: a record the
//   client made smaller than the stage's gets only the code in its head. Reported
//   input-register entries go to the client's buffer within its capacity;
//   more fail the compile with 30. The pixel code patch only writes
//   variants 0-9 whose four words lie inside the code.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"

namespace orv::sc {

class Compiler;
struct SCCompileOutput;

inline constexpr int32_t kSCStageVertex = 0;
inline constexpr int32_t kSCStagePixel = 1;
inline constexpr int32_t kSCStageGeometry = 2;
inline constexpr int32_t kSCStageCompute = 3;
inline constexpr int32_t kSCStageHull = 4;
inline constexpr int32_t kSCStageDomain = 5;
inline constexpr int32_t kSCStageCount = 6;

inline constexpr uint32_t kSCInputRecords = 32;
inline constexpr uint32_t kSCOutputRecords = 33;
// Outputs the client's interface tables have room for.
inline constexpr uint32_t kSCInterfaceOutputs = 32;
inline constexpr uint32_t kSCStreams = 4;
inline constexpr uint32_t kSCStreamSlots = 32;
inline constexpr uint32_t kSCStreamOutEntryMax = 512;
inline constexpr uint32_t kSCPixelInputTables = 8;
inline constexpr uint32_t kSCPixelVariants = 10;
inline constexpr uint32_t kSCVariantTableWords = 41;
inline constexpr uint32_t kSCNopEncoding = 0x7e000000u;
// A client buffer past its capacity, or a layout past the client's budget.
inline constexpr int32_t kStatusClientCapacity = 30;

// Hardware stages of client word 21.
enum class SCHardwareStage : uint32_t { LS = 0, HS = 1, ES = 2, GS = 3, VS = 4, PS = 5, CS = 6 };

struct IORecord {
  int32_t words[13];
};
inline constexpr uint32_t kIORecordKind = 0;
inline constexpr uint32_t kIORecordValue = 1;
inline constexpr uint32_t kIORecordThird = 2;
inline constexpr uint32_t kIORecordHighestComponent = 3;
inline constexpr uint32_t kIORecordSlot = 4;
inline constexpr uint32_t kIORecordValid = 5;
inline constexpr uint32_t kIORecordInterp = 6;  // 6-10: pixel interpolation arguments
inline constexpr uint32_t kIORecordInterpP1Zero = 7;
inline constexpr uint32_t kIORecordInterpP4 = 8;
inline constexpr uint32_t kIORecordLastValue = 9;
inline constexpr uint32_t kIORecordInterpP2 = 10;
inline constexpr uint32_t kIORecordRemap = 11;
inline constexpr uint32_t kIORecordMask = 12;

struct ScratchRecord {
  uint32_t elementCount;
  uint32_t elementDwords;
  uint32_t offsetDwords;
};

struct InputRegRecord {
  uint32_t word0;
  uint32_t word1;
  uint32_t firstRegister;
  uint32_t registerCount;
  uint8_t reported;
};

class SCShaderInfo {
 public:
  explicit SCShaderInfo(Compiler* compiler);
  virtual ~SCShaderInfo();
  // Fills the stage's output record; 0.
  virtual int32_t WriteOutput(SCCompileOutput* out);
  virtual int32_t GetStage() const = 0;
  virtual bool IsVS() const { return false; }
  virtual bool IsPS() const { return false; }
  virtual bool IsGS() const { return false; }
  virtual bool IsCS() const { return false; }
  virtual bool IsDS() const { return false; }
  virtual bool IsHS() const { return false; }
  virtual bool IsVertexStage() const { return false; }

  // Recording.
  void RecordInterface(int32_t slot, int32_t kind, int32_t value, int32_t unused, int32_t p1, int32_t p2, int32_t p3,
                       int32_t p4, uint32_t mask, int32_t lastValue);
  void RecordSystemInput(int32_t kind, int32_t value, uint32_t swizzle);
  // A vertex input: the slot it fills, its first input register, the
  // channels written (4 bits).
  void RecordVertexInput(int32_t slot, int32_t reg, uint32_t mask);
  void AddInputRegRecord(uint32_t word0, uint32_t word1, uint32_t first, uint32_t count, bool reported);
  // The new record's index; fails 13 when the scratch size leaves 32 bits.
  uint32_t AddScratchArray(uint32_t elementCount, uint32_t elementDwords);
  uint32_t GetScratchSize() const;
  void SortInputRegRecords();
  uint32_t InputRegRecordCount() const { return inputRegRecords.size; }
  InputRegRecord* InputRegRecordAt(uint32_t i) const;
  uint32_t ScratchRecordCount() const { return scratchRecords.size; }
  ScratchRecord* ScratchRecordAt(uint32_t i) const;

  // Client settings.
  uint32_t ClientWord(uint32_t word) const;
  uint32_t GetInputRegisterBase() const;
  uint32_t GetClientWord6() const;
  // Word 21; without a description the stage's own hardware stage.
  uint32_t GetHardwareStage() const;
  bool WritesOutputRing() const;
  bool IsStreamOutEnabled() const;
  uint32_t GetStreamOutCount() const;
  // Word k (0-4) of stream-out entry i; 0 past the count or 512 entries.
  uint32_t GetStreamOutEntry(uint32_t i, uint32_t k) const;
  bool IsMultiStreamMode() const;
  uint32_t GetSchedulingMode() const;
  uint32_t GetClientWord2624() const;
  uint32_t GetSchedulerParameter(uint32_t k) const;
  uint32_t GetClientVectorBudget() const;
  uint32_t GetClientScalarBudget() const;
  // Copies client words 2617-2636 (after the user-data layout).
  void StoreClientSettings();
  bool IsIeeeMode() const;
  static uint32_t GetDepthExportFormat(bool a, bool b, bool c, bool d);

  Compiler* compiler;
  int32_t inputCount = 0;
  IORecord inputs[kSCInputRecords] = {};
  int32_t outputCount = 0;
  IORecord outputs[kSCOutputRecords] = {};
  uint8_t writesMemory = 0;
  uint32_t ldsBytes = 0;
  int32_t highestOutputSlot = 0;
  int32_t streamOutStream = -1;
  int32_t valueNumberingValue = 0;
  uint32_t vectorRegisterCount = 0;
  uint32_t scalarRegisterCount = 0;
  uint32_t inputRegisterCount = 0;
  uint8_t chipInputFlag = 0;
  uint32_t codeBytes = 0;
  uint32_t* code = nullptr;
  ArenaVector scratchRecords{};
  ArenaVector inputRegRecords{};
  uint8_t relaxedFloat = 0;
  uint32_t clientSettings[20];
  uint32_t defaultFloatMode = 0;

 protected:
  // The common part of the record; false when the client's record is too small.
  void WriteCommon(SCCompileOutput* out, uint32_t recordSize, void* common);
  int32_t HandOverCodeOnly(SCCompileOutput* out);
  uint32_t ScratchWord() const;
  // Bits 0-5 of the stage's register word: scratch in use, input registers.
  uint32_t RegisterWordBase() const;
};

class SCShaderInfoPS final : public SCShaderInfo {
 public:
  explicit SCShaderInfoPS(Compiler* c);
  int32_t WriteOutput(SCCompileOutput* out) override;
  int32_t GetStage() const override { return kSCStagePixel; }
  bool IsPS() const override { return true; }
  void SetInputUsed(uint32_t index);

  uint8_t derivatives = 0;
  int32_t highestInput = -1;
  int32_t values1[2] = {};
  uint32_t selector = 0;
  int32_t values2[3] = {};
  uint8_t parameterFlag = 0;
  uint8_t discard = 0;
  int32_t value3 = -1;
  int32_t value4 = 0;
  uint32_t renderTargetMask = 0;
  uint8_t early = 0;
  uint8_t exportFlags[5] = {};
  uint8_t furtherFlags[3] = {};
  uint32_t mode = 0;
  int32_t value5 = 0;
  uint32_t enabledInputs = 0;
  // Colour exports the translator made.
  uint32_t colourExportCount = 0;
  uint32_t variantTables[kSCPixelInputTables][kSCVariantTableWords];
  // The chip model's word of the record's last field.
  uint32_t chipValue = 0;
};

class SCShaderInfoVS : public SCShaderInfo {
 public:
  explicit SCShaderInfoVS(Compiler* c) : SCShaderInfo(c) {}
  int32_t WriteOutput(SCCompileOutput* out) override;
  int32_t GetStage() const override { return kSCStageVertex; }
  bool IsVS() const override { return true; }
  bool IsVertexStage() const override { return true; }
  void MarkStreamOutput(int32_t stream, int32_t slot);
  // The position-export format word: one export, one more for the misc
  // vector and for each valid output record of kind 7 or 8.
  uint32_t PositionExportFormats() const;

  uint8_t flag = 0;
  uint32_t highestPreloadedInput = 0;
  uint32_t outputStride = 0;
  uint32_t parameterExportCount = 0;
  uint8_t flagBytes[4] = {};
  uint8_t exportMasks[2] = {};
  uint8_t miscVector = 0;
  uint8_t furtherFlag = 0;
  uint32_t streamBufferMasks[kSCStreams] = {};
  // Per stream: highest output slot and slot mask (stream-out marks).
  int32_t streamHighestSlot[kSCStreams] = {-1, -1, -1, -1};
  uint32_t streamSlotMask[kSCStreams] = {};
  uint8_t domainStageFlag = 0;

 protected:
  // Writes the vertex block's words; `block` is a ZelvanVertexBlock.
  void WriteVertexBlock(void* block, bool domain);
};

class SCShaderInfoDS final : public SCShaderInfoVS {
 public:
  using SCShaderInfoVS::SCShaderInfoVS;
  int32_t GetStage() const override { return kSCStageDomain; }
  bool IsVS() const override { return false; }
  bool IsDS() const override { return true; }
};

class SCShaderInfoGS final : public SCShaderInfoVS {
 public:
  explicit SCShaderInfoGS(Compiler* c);
  // Also writes the copy shader (sc/sv/copy_shader.h) into the record.
  int32_t WriteOutput(SCCompileOutput* out) override;
  int32_t GetStage() const override { return kSCStageGeometry; }
  bool IsVS() const override { return false; }
  bool IsGS() const override { return true; }
  bool IsVertexStage() const override { return false; }

  uint32_t maxOutputVertices = 0;
  uint8_t multiStream = 0;
  uint32_t streamPrimitive[kSCStreams] = {};
  uint32_t instanceCount = 0;
  int32_t programValue = 37;
  uint32_t streamMask = 0;
  // With several streams, each stream's output records (the copy shader's
  // input); counts past the arrays read as full.
  IORecord streamOutputs[kSCStreams][kSCOutputRecords] = {};
  int32_t streamOutputCount[kSCStreams] = {};
};

class SCShaderInfoCS final : public SCShaderInfo {
 public:
  using SCShaderInfo::SCShaderInfo;
  int32_t WriteOutput(SCCompileOutput* out) override;
  int32_t GetStage() const override { return kSCStageCompute; }
  bool IsCS() const override { return true; }

  uint32_t threadGroupSize[3] = {};
  uint8_t dimensionFlags[3] = {};
  uint32_t twoBitValue = 0;
};

class SCShaderInfoHS final : public SCShaderInfo {
 public:
  using SCShaderInfo::SCShaderInfo;
  int32_t WriteOutput(SCCompileOutput* out) override;
  int32_t GetStage() const override { return kSCStageHull; }
  bool IsHS() const override { return true; }

  uint32_t inputControlPoints = 0;
  uint32_t outputControlPoints = 0;
  uint32_t patchConstantRegisters = 0;
  uint32_t controlPointStride = 0;
  uint32_t threadCount = 0;
  uint32_t domain = 1;
  uint32_t partitioning = 1;
  uint32_t outputPrimitive = 0;
  float maxTessFactor = 0.0f;
  uint32_t lowestTessFactorRegister = 0;
  uint8_t stageFlag = 0;
};

// The stage information of IR stage `stage`, registered in the compiler.
SCShaderInfo* MakeSCShaderInfo(Compiler* compiler, int32_t stage);

}  // namespace orv::sc
