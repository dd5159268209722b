// The compile request as the chip models read it: the stage records of the
// programs being compiled, each pointing at its stage descriptor (the
// driver's per-stage description), and the stage output records. Every word
// here is client data: readers bound what they index with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::sc {

class Compiler;
struct SCCompileOutput;

inline constexpr uint32_t kStreamOutElementMax = 512;
// Entries of each per-slot array of the third generation's area: one per
// UAV slot.
inline constexpr uint32_t kBrollaSlotWords = 12;

// One stream-out element: the output register it reads and where it goes
// (the dword offset in its buffer, the buffer, the channels written).
struct StreamOutElement {
  uint32_t outputRegister;
  uint32_t dwordOffset;
  uint32_t buffer;
  uint32_t componentMask;
  uint32_t stream;
};

// The words only the third and later VLIW generations read. The wavefront
// and ISA-variant words they also read are the descriptor's own fields.
struct BrollaDescriptorArea {
  int32_t literalBufferId;    // constant buffer holding the literals
  uint32_t streamOutEnableMask;  // bit i: UAV slot i is written by stream out
  int32_t stageDriverValue;   // 0 means the default
  int32_t driverConst9;
  int32_t driverConst10;
  int32_t driverCbId;
  int32_t driverConst13And14;
  int32_t unused0;
  int32_t driverConst15To30[16];
  int32_t unused1;
  int32_t descriptorFlag;
  int32_t laterWords[2];      // read by the fourth generation only
  // Per UAV slot, read while operands are encoded.
  uint32_t operandWordsA[kBrollaSlotWords];
  uint32_t operandWordsB[kBrollaSlotWords];
  uint32_t operandWordsC[kBrollaSlotWords];
  int32_t ssbWordsA[kBrollaSlotWords];
  int32_t ssbWordsB[kBrollaSlotWords];
};

// Hardware stage codes of the scalar/vector chips' client word 21.
enum class HardwareStage : int32_t { None = -1, LS = 0, HS = 1, ES = 2, GS = 3, VS = 4, PS = 5, CS = 6 };

// The words only the scalar/vector chips read; stream-out goes through the
// descriptor's own stream fields. Ids and locations start at -1 (none).
struct ScalarDescriptorArea {
  HardwareStage hardwareStage = HardwareStage::None;  // None: the stage's own
  // Bit 0 primitive-id pass-through, bit 1 descriptor flag, bit 3 output streams.
  uint32_t descriptorFlags = 0;
  int32_t literalCbId = -1;
  int32_t descriptorValueA = 0;
  int32_t immediateCbId = -1;
  int32_t driverCbId = -1;
  int32_t driverValue1 = -1;
  int32_t driverValue2 = -1;
  int32_t driverValue8 = -1;
  // The real buffer of the driver's pseudo buffers 4098 and 4099.
  int32_t driverCbSlot = -1;
  int32_t driverValue11 = 0;
  int32_t driverValue12 = 0;
  // 0 none, 2 the stream value is a mask of streams, else one stream.
  int32_t streamSelect = 0;
  int32_t primitiveInterpolation = 0;
};

struct StageDescriptor {
  // Driver-constant locations, first to seventh.
  int32_t driverConst[7];
  int32_t wavefront;          // wave width; 0 or less means 64
  int32_t reservedRegisters;  // registers the driver keeps for itself
  int32_t isaVariant;         // non-zero: the assembler remaps hardware opcodes
  int32_t exportGroup;        // exports per group, plus one
  int32_t pixelMode;
  int32_t recordMode;
  int32_t vertexExportMode;   // 1 exports to geometry, 2 feeds the hull stage
  int32_t domainExportMode;
  int32_t exportDRequest;
  int32_t colourFog;
  int32_t stream;             // non-zero: the geometry stage uses output streams
  int32_t streamValue;
  uint32_t interpolationFlags;
  uint32_t stageMode;         // loads the chip's deferred bit queue
  uint32_t stageModeFlags;
  uint32_t vertexFlags;
  uint32_t pixelDescriptorFlag;
  // Two consecutive words per side, read by the stage-value queries.
  int32_t stageValues[2];
  int32_t stageWords[3];
  uint32_t streamOutCount;    // elements the client says are valid
  uint32_t streamBuffers[4];
  StreamOutElement streamOut[kStreamOutElementMax];
  BrollaDescriptorArea brolla;
  ScalarDescriptorArea scalar;
};

// The client's target description (SCCompileInput::targetDescription): a
// zero-filled record of 32-bit words the client fills per stage. The
// compiler reads only the words below; the rest are the client's.
//
// The third and later VLIW generations' words start at kBrollaArea and lie
// in the order of BrollaDescriptorArea, the literal buffer id first and the
// ISA variant second (word 2611, where the scheduler's target-info words
// also put it); the area's 90 words end the 2700-word record. Of the area
// only the literal buffer id is carried so far.
struct TargetDescriptionWord {
  static constexpr uint32_t kStreamOutEnabled = 28;
  static constexpr uint32_t kStreamOutElements = 29;  // five words each, in StreamOutElement order
  static constexpr uint32_t kStreamOutCount = 2589;
  static constexpr uint32_t kStreamOutStrides = 2590;  // 2590-2593, one per buffer
  static constexpr uint32_t kStackSize = 2603;         // the stage's control-flow stack, in elements
  static constexpr uint32_t kBrollaArea = 2610;
  static constexpr uint32_t kLiteralBufferId = kBrollaArea;  // the constant buffer holding the literals
};
static_assert(TargetDescriptionWord::kStreamOutElements + 5 * kStreamOutElementMax ==
              TargetDescriptionWord::kStreamOutCount);
// The area's words: the descriptor's Brolla area and the two it keeps as
// its own fields (ISA variant, wavefront), up to the record's end.
static_assert(TargetDescriptionWord::kBrollaArea + sizeof(BrollaDescriptorArea) / 4 + 2 == 10800 / 4);

// The stage descriptor a target description gives. Every field starts at
// the value its readers answer when there is no descriptor at all, so a
// description carries exactly what it names:
// - the stack size becomes stage word B (0 leaves the stack unbounded);
// - with the stream-out word set, the element count (at most 512), the
//   elements and the four buffer strides;
// - the literal buffer id (the buffer the chip reads the constant file and
//   the literals from), when its word is not 0. A zero word leaves the
//   buffer unnamed (-1), as in every description written before the word
//   had a meaning, so no such client finds its buffer 0 (its uniforms or
//   driver constants) read as the constant file. The chip checks the id
//   against its buffer-id limit when it loads from the buffer; the client
//   names one its programs never declare.
// Nothing else has a word yet (the driver buffers stay unnamed, the wave
// width and stage modes the chip's own). Words past `count` read as 0; a
// null description gives the neutral descriptor.
void ReadTargetDescription(const uint32_t* words, uint32_t count, StageDescriptor& descriptor);

// The scalar/vector chips' target description: word 21 the hardware stage,
// word 22 bits 0-3 the descriptor flags (bit 3 stream-out enabled), word 23
// the literal buffer id, word 49 the stream-out element count (at most 512),
// elements from word 50 (five words each), word 2614 the stream-select word,
// 2615 the stream value.
//
// The description's words lie in the order of the scalar area's fields, so
// the third one, after the stage and its flags, names the buffer holding the
// constant file (uniforms, built-in state, literals, driver constants when
// they are placed in buffer 0). Unlike the VLIW word, 0 is a real id here:
// the back end writes 0 for every stage, the user-data layout takes buffer 0
// whole for indexed constant-file reads, and the IL patcher reads its driver
// constants as buffer 0 at their constant-file register.
struct ScalarTargetDescriptionWord {
  static constexpr uint32_t kHardwareStage = 21;
  static constexpr uint32_t kStageFlags = 22;
  static constexpr uint32_t kLiteralBufferId = 23;
  static constexpr uint32_t kStreamOutCount = 49;
  static constexpr uint32_t kStreamOutElements = 50;
  static constexpr uint32_t kStreamSelect = 2614;
  static constexpr uint32_t kStreamValue = 2615;
};
static_assert(ScalarTargetDescriptionWord::kStreamOutElements + 5 * kStreamOutElementMax - 1 == 2609);
static_assert(ScalarTargetDescriptionWord::kLiteralBufferId == ScalarTargetDescriptionWord::kStageFlags + 1 &&
              offsetof(ScalarDescriptorArea, literalCbId) == offsetof(ScalarDescriptorArea, descriptorFlags) + 4);

// A hardware stage word outside 0-6 reads as none (the stage's own).
void ReadScalarTargetDescription(const uint32_t* words, uint32_t count, StageDescriptor& descriptor);

// A driver constant whose value the client already knows: location bits 0-7
// constant-buffer id, 8-21 dword index, 22-23 component.
struct KnownConstant {
  uint32_t location;
  uint32_t value;
};

struct StageRecord {
  // Internal-constant masks (bit set = free for the compiler's own use).
  uint32_t floatConstMask[8];
  uint32_t intConstMask[8];
  uint32_t boolConstMask[8];
  uint32_t resourceFlags[8];
  uint32_t knownConstantCount;
  const KnownConstant* knownConstants;
  const StageDescriptor* descriptor;
  // The register budget of the stage (its target description).
  int32_t registerBudget;
  // Non-zero: the client keeps the stage's scratch buffers in memory.
  int32_t keepScratchBuffers;
};

struct CompileRequest {
  // The stage being compiled, and the two sides of the request; one object
  // when a single program is compiled.
  const StageRecord* current;
  const StageRecord* vertexSide;
  const StageRecord* pixelSide;
  // Stage output records: vertex-type stages, pixel, geometry, compute.
  SCCompileOutput* outputs[4];
  // Code buffers: (user word, size, code handle) -> block, null when none.
  void* (*allocateCode)(void* user, std::size_t size, void* codeHandle);
  void* codeUser;
  void* codeHandles[5];  // by output record; the geometry record's copy shader last
};

}  // namespace orv::sc
