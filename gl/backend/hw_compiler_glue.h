// The back end's glue to the hardware compiler's C interface: the client
// table (create, compile, destroy) whose product binding is the C interface
// and which tests replace, the client callbacks, the capability request bits
// each stage family sets, the literal-constant collection from a stage's
// compile output and the pruning of uniforms the compiled code never reads.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "gl/backend/backend_records.h"
#include "gl/backend/literal_declaration.h"
#include "sc/core/sc.h"

namespace orv::backend {

// ---- the compiler client table
// What a successful compile left for the stage beyond the compile output's
// head: the stage's output record in its client layout (word n at byte 4n,
// the stage block included) and the machine code; a geometry compile also
// leaves its copy-shader code.
struct StageOutputImage {
  std::vector<uint8_t> record;
  std::vector<uint8_t> code;
  std::vector<uint8_t> copyCode;
  // Word n of the record; 0 past its end.
  uint32_t Word(uint32_t n) const;
  // `count` bytes from byte `offset`, or null when they are not all there.
  const uint8_t* Bytes(uint32_t offset, uint32_t count) const;
};

// The third and fourth VLIW generations' record sizes: shorter stage blocks
// that keep the shared words at the oldest generation's offsets.
inline constexpr uint32_t kVexanVertexOutputBytes = 3744;  // hull and domain too
inline constexpr uint32_t kVexanFragmentOutputBytes = 3452;
inline constexpr uint32_t kVexanGeometryOutputBytes = 3476;
inline constexpr uint32_t kVexanComputeOutputBytes = 2600;

// The compile output the back end hands to the compiler: the output's head
// followed, for the client record sizes of the stages (13952 vertex, 3444
// fragment, 13724 geometry, 2588 compute, the Vexan sizes above and the
// scalar/vector chips' 3836 pixel, 2648 vertex, 5032 geometry, 2400 hull and
// 2372 compute), by the
// stage block the compiler fills at its client offsets. Other sizes give the
// head alone. Zero-filled, with the client size in its size word.
struct StageOutputDeleter {
  void operator()(sc::SCCompileOutput* output) const;
};
using StageOutputPtr = std::unique_ptr<sc::SCCompileOutput, StageOutputDeleter>;
StageOutputPtr NewStageOutput(uint32_t clientBytes);
// The stage block behind an output made by NewStageOutput(clientBytes), or
// null when the size has none.
uint8_t* StageBlockBytes(sc::SCCompileOutput& output, uint32_t clientBytes);
const uint8_t* StageBlockBytes(const sc::SCCompileOutput& output, uint32_t clientBytes);

// The record in the client's word numbering (word n at byte 4n) that the
// stage classes read: the head words the compiler fills (size, occupancy
// counts, literal list and table capacities and counts), the stage block
// from byte 2312 and, in word 578 (the scalar/vector records: 576), the
// machine-code size. The compiler keeps
// its largest stack depth in that word; the client reads the code size
// there (the three depths follow in words 580-582).
std::vector<uint8_t> ClientRecordImage(const sc::SCCompileOutput& output, uint32_t clientBytes);

struct HwCompilerClient {
  sc::SCHandle* (*create)(const sc::SCClientRecord* record, const void* pointer, uint32_t word);
  int32_t (*compile)(sc::SCHandle* handle, sc::SCCompileInput* input, sc::SCCompileOutput* output);
  int32_t (*destroy)(sc::SCHandle* handle);
  // Fills `image` after a compile answered 0; false when the compile left no
  // machine code (the stage then fails as refused, never as a success
  // without code).
  bool (*collect)(sc::SCHandle* handle, const sc::SCCompileOutput* output, uint32_t recordSize,
                  StageOutputImage& image);
};
// The C interface itself; its collect takes the code images the compile
// handed over and the client image of an output made by NewStageOutput.
HwCompilerClient ProductHwCompilerClient();
bool CollectCompiledStage(sc::SCHandle* handle, const sc::SCCompileOutput* output, uint32_t recordSize,
                          StageOutputImage& image);
// Gives the code images a compile handed over in `output` back through the
// glue's release callback (the one every compiler it creates is given).
void ReleaseStageCode(sc::SCCompileOutput& output);
// Installs a table (tests); returns the previous one.
HwCompilerClient SetHwCompilerClient(const HwCompilerClient& client);
const HwCompilerClient& GetHwCompilerClient();

// What the back end reads of the front-end context. `targetCode` is the
// compiler's target for the chip (11 for family 110). The words no context
// record defines are kept in `fixed` with their documented values.
class SoftwareVertexSlot;

struct BackendContext {
  uint32_t familyCode = 0;
  uint32_t revision = 0;
  int32_t chipIndex = 0;
  uint32_t targetCode = 0;
  int32_t generation = 0;  // 0 Kivo, 1 Vexan, 2 Zelvan
  bool backendThreading = false;
  // The option block's request for the fragment description's fourth mode
  // word (the export path leaves it off).
  bool describeFragmentModeD = false;
  // The option block's two words that default to -1, and its last word
  // (the scalar/vector description reads them).
  int32_t optionMinusOnes[2] = {-1, -1};
  int32_t lastOptionWord = 0;
  // The front-end context's software-vertex compiler slot (null: none).
  SoftwareVertexSlot* softwareVertexSlot = nullptr;
  struct FixedWords {
    int32_t windowBiasRegister = -1;      // no window-coordinate bias register
    int32_t derivativeBiasRegister = -1;  // no derivative bias register
    uint32_t backendFlags = 0;
    uint32_t attributeLimit = 16;         // the chip's vertex attribute limit
  } fixed;
};

// Fills the client record and creates a compiler through the installed
// table; null when the compiler refuses.
sc::SCHandle* CreateHwCompilerClient(uint32_t familyCode, uint32_t revision, uint32_t targetCode);
// The client record as CreateHwCompilerClient fills it.
sc::SCClientRecord MakeClientRecord(uint32_t familyCode, uint32_t revision, uint32_t targetCode);

// ---- capability request bits (97 bits in four words)
enum class RequestBit : uint32_t {
  kC0 = 0, kC1 = 1, kC2 = 2, kC3 = 3, kC4 = 4,
  kSetgradWholeQuad = 5, kSamplegExpand = 6, kSamplegCubemapGrad = 8, kBug2931Workaround = 29,
  kNoMaskOnAuxExports = 33, kDecomposeDp = 41, kFetch4Workaround = 43, kTexArrayWorkaround = 46,
  kWriteAckWorkaround = 52, kSetVpmForScatter = 53, kExportRatMarkWorkaround = 60,
  kCfAluStackEntryWorkaround = 66, kUavNonUavSyncWorkaround = 70, kDynamicUavResourceMapping = 74,
  kByteShortWriteWorkaround = 87, kSpiNullWaveWorkaround = 89, kZexpWorkaround = 90,
  kReadlaneSmrdWorkaround = 93,
};
inline constexpr uint32_t kRequestWords = 4;  // holds the 97 request bits
using RequestWords = std::array<uint32_t, kRequestWords>;

enum class RequestFamily { kVertex, kFragment, kGeometry };  // vertex covers hull and domain
RequestWords RequestBitsFor(RequestFamily family, const BackendContext& context);
inline bool HasRequestBit(const RequestWords& w, RequestBit bit) {
  const uint32_t n = static_cast<uint32_t>(bit);
  return (w[n / 32] >> (n % 32)) & 1u;
}

// ---- results of a compile
struct ConstantLists {
  std::vector<ConstantRecord> constants;
  std::vector<ScalarConstantRecord> scalars;
  std::vector<LoopConstantRecord> loops;
};

// The two constant-usage masks of a compile output.
struct UsageMasks {
  const uint32_t* first = nullptr;   // 8 words
  const uint32_t* second = nullptr;  // 8 words
  bool Has(int64_t reg) const;
};
UsageMasks OutputUsageMasks(const sc::SCCompileOutput& output);

struct LiteralCollectOptions {
  bool forced = false;        // stage mode not 1, or compute
  bool flatOutput = false;
  bool constantKind = false;  // every record takes kind 2 at its location
  int32_t windowBiasRegister = -1;
  int32_t derivativeBiasRegister = -1;
};
// Internal symbols the collection asks for: (class code, location).
struct InternalConstantRequest {
  int32_t code;
  int32_t location;
};

// Fills the constant lists from the compile output and the stage's literal
// declarations. Counts from the output are bounded by their capacities.
void CollectLiteralConstants(const sc::SCCompileOutput& output, std::span<const LiteralDeclaration> literals,
                             const LiteralCollectOptions& options, ConstantLists& lists,
                             std::vector<InternalConstantRequest>* internalRequests = nullptr);

// Sets one component of the constant at `reg`, adding a record of each kind
// when the register has none yet.
void SetConstantValue(ConstantLists& lists, uint32_t reg, uint32_t component, uint32_t value);

// Marks -1 in `column` for every candidate uniform whose registers the code
// never reads.
void PruneUnusedUniforms(std::vector<BeiSymbol>& symbols, StageColumn column, const UsageMasks& masks);

}  // namespace orv::backend
