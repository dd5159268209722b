// Program objects: the shader programs a render state binds. The
// software-vertex program object loads a vertex program from a compiled
// container and builds it twice: for the processor through the context's
// software-vertex binder, and as a hardware pass-through shader.
#pragma once

#include <cstdint>

#include "analysis/container/container_reader.h"
#include "analysis/container/hw_shader_records.h"
#include "analysis/container/soft_vap_il.h"

namespace orv::gsl {

struct DriverContext;
class MemObject;

enum ProgramKind : std::uint32_t {
  kProgramFetch = 2,
  kProgramSvpVertex = 3,
  kProgramNoConstantShadow = 4,  // this kind and above keep no constant shadow
};

// Input kinds of the remapped input table that are not general inputs.
enum SvpInputKind : std::uint32_t {
  kSvpInputKindB = 4,  // second triple
  kSvpInputKindA = 5,  // first triple
};

// The 32-entry input and output tables.
inline constexpr std::uint32_t kSvpInputSlots = 32;
inline constexpr std::uint32_t kSvpOutputMapEntries = 32;

// One entry of a shader slot record.
struct SlotEntry {
  std::uint32_t stage;  // a table stage
  std::uint32_t kind;   // a table kind
  std::uint32_t flag;
  std::uint32_t rangeA;
  std::uint32_t wordA;
  std::uint32_t rangeB;
  std::uint32_t wordB;
};
inline constexpr SlotEntry kInitialSlotEntry = {7, 11, 0, 0xffffffffu, 0, 0xffffffffu, 0};

struct SlotPair {
  std::uint32_t start;
  std::uint32_t word;
};

inline constexpr std::uint32_t kSlotEntries = 16;
inline constexpr std::uint32_t kSlotPairs = 4;
inline constexpr std::uint32_t kSlotKinds = 32;  // kinds the masks can name
inline constexpr std::int32_t kNoSlotIndex = -1;

// Filled by the hardware layer when it builds a shader.
struct ShaderSlotRecord {
  void Init();

  std::uint32_t count;
  SlotEntry entries[kSlotEntries];
  SlotPair pairs[kSlotPairs];
  std::int32_t indexKind6;
  std::int32_t indexKind10;
  std::int32_t indexKind1;
  std::uint32_t flaggedMask;    // bit k: an entry of kind k has its flag set
  std::uint32_t unflaggedMask;  // bit k: an entry of kind k has it clear
};

// The usage block the validator reads.
struct ProgramUsage {
  std::uint32_t textureMask = 0;
  std::uint32_t word1 = 0;
  std::uint32_t textureCount = 0;
  std::uint32_t constantMask = 0;
  std::uint32_t words4to5[2] = {};
  std::uint32_t stageWord = 0;  // compared for the fragment program only
  std::uint32_t words7to8[2] = {};
  std::uint32_t unitFlags[5] = {};  // [0] is also the texture flag mask
  std::uint32_t word14 = 0;
  std::uint32_t resourceBitmap[5] = {};
  std::uint32_t resourceCountBounds = 0;  // non-zero: resourceCount bounds the scan
  std::uint32_t resourceCount = 0;
};

// The per-program words the validator reads beyond the usage block.
struct ProgramTables {
  std::uint32_t textureMask2 = 0;
  std::uint32_t streamOutputWord = 0;
  std::uint32_t objectCount = 0;     // counted objects
  std::uint32_t rangeMask = 0;       // stage-range slots
  std::uint32_t flagWord = 0;        // fragment: rasteriser flags; fetch: 0 keeps the fetch flush
  std::uint32_t streamCount = 0;     // fetch program: vertex streams it reads
  std::uint32_t countWord = 0;       // fetch program: recorded with it in shadow mode
  std::uint32_t tableWords[4] = {};  // fragment program's extra resource table
};

// The seam to the context's software-vertex binder (the compiled program,
// its fetch program and its output layout).
struct SvpBindRequest {
  std::uint32_t zero;
  std::uint32_t ilSize;  // bytes
  const std::uint8_t* il;
  std::uint32_t inputMask;
  const std::uint32_t* inputRegisters;  // kSvpInputSlots entries
  const SoftVapIl* softVapIl;
  const ContainerInputTable* s2hMap;
  std::uint32_t positionIndex;     // main information word 11
  std::uint32_t genericValues[4];  // words 58 to 61
  std::uint32_t fetchWords[3];     // words 96 to 98
};

struct SvpBinding;
class ProgramObject;

class SvpBinder {
 public:
  virtual ~SvpBinder() = default;
  // Null when the compile fails.
  virtual SvpBinding* BindProgram(const SvpBindRequest& request) = 0;
  virtual void ReleaseProgram(SvpBinding* binding) = 0;
  // The binding's fetch program (the alternate one when asked).
  virtual ProgramObject* ProgramObjectOf(const SvpBinding* binding, bool alternate) = 0;
  // Outputs of the binding's program object.
  virtual std::uint32_t OutputCount(const SvpBinding* binding) = 0;
};

// Copies the hardware information, the owned words and blocks and the
// program tables; false (destination released) when storage cannot be had.
bool AssignProgramShaderInfo(ProgramShaderInfo& destination, const ProgramShaderInfo& source);
// The program tables' sizes: five of 48 bytes, then two of 32.
std::uint32_t ProgramTableBytes(std::uint32_t table);

class ProgramObject {
 public:
  ProgramObject();
  virtual ~ProgramObject();
  ProgramObject(const ProgramObject&) = delete;
  ProgramObject& operator=(const ProgramObject&) = delete;

  virtual std::uint32_t Bind(DriverContext& context) = 0;
  virtual void ReleaseHardware(DriverContext&) {}
  // 1 on success, 0 on failure.
  virtual std::uint32_t LoadFromContainer(DriverContext& context, const void* image, std::uint32_t imageSize,
                                          std::uint32_t creationArgument, std::uint32_t ignored) = 0;
  // which 0: the program memory object; 1: the second parameter word.
  virtual void SetParameter(std::uint32_t which, std::uintptr_t value);
  virtual std::uint32_t UpdateConstantFlag(const DriverContext& context);

  // Keeps a copy of the hardware layer's slot record with its kind indices
  // and masks.
  void StoreSlotRecord(const ShaderSlotRecord& record);

  MemObject* programMemory = nullptr;
  std::uintptr_t secondParameter = 0;
  std::uint32_t kind = 0;
  std::uint32_t programWord = 0;  // handed to the hardware build
  std::uint32_t bindFlag = 0;
  std::uint32_t constantShadow = 0;
  ProgramUsage usage;
  ProgramTables tables;
  std::uint32_t containerKind = 0;
  std::uint32_t hwShader = 0;  // 0: none
  ProgramShaderInfo info;
  ShaderSlotRecord* slotRecord = nullptr;
};

class SVPVertexProgramObject : public ProgramObject {
 public:
  struct InputTriple {
    std::uint32_t mask = 0;
    std::uint32_t spare = 0;
    std::uint32_t count = 0;
  };
  using InputTable = RecordTable<WordRecord<5>>;

  SVPVertexProgramObject();

  std::uint32_t Bind(DriverContext& context) override;
  void ReleaseHardware(DriverContext& context) override;
  std::uint32_t LoadFromContainer(DriverContext& context, const void* image, std::uint32_t imageSize,
                                  std::uint32_t creationArgument, std::uint32_t ignored) override;

  // One five-word entry per map entry: {kind, the indexed input's register,
  // the map's slot}. False when an entry indexes past the inputs or storage
  // fails.
  static bool BuildInputMap(InputTable& remapped, const ContainerInputTable& inputs, const ContainerInputTable& s2hMap);
  // False when the table has more than 32 entries or a slot of 32 or more;
  // the masks are then left cleared.
  bool CollectInputMasks(const InputTable& remapped);

  SvpBinding* compiled = nullptr;
  InputTriple triples[2];  // kind 5, kind 4
  std::uint32_t inputMask = 0;
  std::uint32_t inputSlots[kSvpInputSlots] = {};
  std::uint32_t inputRegisters[kSvpInputSlots] = {};
  std::uint32_t generalInputs = 0;
  std::uint32_t creationArgument = 0;
  std::uint32_t outputMap[kSvpOutputMapEntries] = {};
  std::uint32_t outputCount = 0;

 private:
  // The binding for the request, or null: no binder (*ok stays true) or a
  // failed compile or too many outputs (*ok false).
  SvpBinding* CompileSoftware(DriverContext& context, const HwShaderOutput& main, const ContainerInputTable& s2hMap,
                              const SoftVapIl& softVapIl, std::uint32_t* outputs, bool* ok);
};

}  // namespace orv::gsl
