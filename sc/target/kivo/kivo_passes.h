// Names the Kivo stage passes and hooks share.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {

class Block;
class CFG;
class Compiler;
class HwLimits;
class IRInst;
class VRegInfo;

// An instruction still in a block and not freed (null answers false).
bool PlacedInBlock(const IRInst* inst);
// The last such instruction of `b` before `inst` (null for none).
IRInst* PreviousPlaced(Block* b, IRInst* inst);

inline constexpr uint32_t kKindTbi = 62;
inline constexpr uint32_t kKindVli = 46;

// Special-export table entries (indexes of CFG::special) merged here.
inline constexpr uint32_t kSpecialPixelA = 39;
inline constexpr uint32_t kSpecialPixelC = 40;
inline constexpr uint32_t kSpecialPixelB = 41;
inline constexpr uint32_t kSpecialVertexA = 43;
inline constexpr uint32_t kSpecialVertexB = 44;
inline constexpr uint32_t kSpecialVertexC = 45;
inline constexpr uint32_t kSpecialExport49 = 49;
inline constexpr uint32_t kSpecialExport50 = 50;

// Vertex, hull and domain stages: special exports 43, 44 and 45 into one
// export (z, w, x of a new temporary); the table names the carrier after.
void MergeVertexSpecialExports(CFG* cfg);
// Pixel stage: the depth, stencil and sample-mask exports (when two or more
// exist) into one export writing x, y, z of a new temporary.
void MergePixelSpecialExports(CFG* cfg);
// The primitive id as one more vertex output (`PIVO`, the next free number).
void AddVertexPrimitiveIdOutput(CFG* cfg);
// Pixel stage: the primitive-id channels of an input declaration read an
// input of their own (`PIVO`, the next free number).
void ReadPixelPrimitiveIdInput(CFG* cfg);
// Whether the stage needs a position export (NeedsExportSlot); when it does
// and the shader writes none, (0, 0, 0, 1) becomes its position output.
bool EmitDefaultPositionExport(HwLimits* chip, IRInst* output, CFG* cfg, Compiler* c);
// An IL source addressed through an address register: the address (plus
// its immediate) in a temporary, projected through a TBI register into the
// temporary the caller then reads (out: its number, IL type 4). With
// `vertexFromScratch` a vertex shader reads the vertex-input scratch buffer
// at the address instead (the buffer made, and kept in memory, on first use;
// 13 unless the layout copies the vertex inputs there).
void EmitAddressedInputFetch(Compiler* c, CFG* cfg, Block* block, const uint32_t* ilOperand, int32_t* outRegister,
                             int32_t* outIlType, bool vertexFromScratch);
// The literal constant buffer's declaration, made once per shader: an
// IrMemInit of {cb, GetLiteralCbId} with that id as its resource, appended
// to the entry block and kept in `cached`. A descriptor naming no buffer
// leaves nothing to declare: 13.
IRInst* DeclareLiteralBuffer(HwLimits* chip, IRInst*& cached, Compiler* c);
// The entry block's unpinned loads pinned to the lowest free registers from
// the chip's minimum vertex register count up.
void PlaceEntryLoads(HwLimits* chip, CFG* cfg);
// Geometry shaders with several streams: every ring export takes the stream
// of the emit that follows it when `used` (stream, slot) holds and is
// removed otherwise. False when the flow of emits between blocks did not
// settle within block count + 1 rounds.
bool TagRingExportStreamsBy(CFG* cfg, const std::function<bool(int32_t stream, int32_t slot)>& used);
// Special export 50 into channel y of special export 49 (made when absent).
void MergeExport50Into49(CFG* cfg);
// What the scan saw besides its flags: whether any placed constant-buffer
// load or scratch-buffer access exists (the passes after it have work).
struct StageMemorySummary {
  bool constantLoads = false;
  bool scratchAccesses = false;
};
// The scan after the stage passes: the CFG's two scan flags, the UAV
// dependences of kill-like instructions.
StageMemorySummary ScanStageMemoryUse(CFG* cfg);
// Every source reading `from` reads `to` (through `swizzle` when given);
// with `from` equal to `to` only the swizzle changes.
void ReplaceRegisterUses(CFG* cfg, VRegInfo* from, VRegInfo* to, const uint32_t* swizzle);
// Several replacements of distinct registers in one walk over the
// instructions, each as ReplaceRegisterUses would make it.
struct RegisterReplacement {
  VRegInfo* from;
  VRegInfo* to;
  const uint32_t* swizzle;
};
void ReplaceRegisterUses(CFG* cfg, const RegisterReplacement* replacements, uint32_t count);
// Pixel stage: the primitive-word, face and aux inputs in the form the
// hardware delivers them.
void LowerPrimitiveAndFaceInputs(CFG* cfg);
// Pixel stage, when the client asks for export D with colour fog: the fog
// is applied to every colour export's value before it, and the fog input
// reads its channel x.
void ApplyColourFog(CFG* cfg);
// The first placed entry-block input declaration with a written channel of
// component kind `kind` and a non-zero tag; null when none.
IRInst* FindInputDeclarationByKind(CFG* cfg, uint32_t kind);
// Pixel stage: the window position as the client asked (offset words, y
// flipped, half-pixel shift), through an entry-block temporary.
void AdjustPixelPosition(CFG* cfg);
// Readers of the `mask` channels of the declaration's register read `to`
// through `swizzle`; readers of its other tagged channels keep it; readers
// of both read a temporary the two fill right after `after`.
void RedirectInputChannel(CFG* cfg, IRInst* declaration, VRegInfo* to, uint32_t mask, uint32_t swizzle,
                          IRInst* after);
// Pixel stage: the first input channel of component kind 18 comes from an
// interpolation of its own (channel w of a new temporary).
void ReinterpolateKind18Input(CFG* cfg);
// Geometry shaders. The mark word of each input fetch while a shader is
// classified: 1 read as its own vertex, 2 read alike by every vertex, 3 both.
struct GeometryInputMarks {
  uint8_t Get(const IRInst* inst) const;
  void Set(const IRInst* inst, uint8_t v);
  std::unordered_map<const IRInst*, uint8_t> words;
};
// The instruction that really defines channel `channel` of `inst`'s result,
// through moves and partial writes; null when none (the channel it defines
// in *outChannel).
IRInst* FindChannelDefinition(uint32_t channel, IRInst* inst, uint32_t* outChannel);
// Pushes the (definition, channel) pairs that channel c of the result reads
// through source i, by the opcode's class.
void PushSourceChannelDefinitions(IRInst* inst, std::vector<std::pair<IRInst*, uint32_t>>* list, uint32_t i,
                                  uint32_t c, CFG* cfg);
// Whether the export `g` of vertex a and `o` of vertex b compute the same
// function of their own input vertex; marks the inputs they read. False
// also when the comparison outgrows its work budget.
bool ExportChainsEquivalent(IRInst* g, int32_t a, IRInst* o, int32_t b, HwLimits* chip, Compiler* c,
                            GeometryInputMarks* marks);
// Whether source 1's definitions reach the fixed load of register 0 that
// writes z (the point's own input).
bool SourceReachesFixedInput(Compiler* c, IRInst* inst);
// Marks the input fetches an instruction's definitions read as read alike.
void MarkInputUses(Compiler* c, IRInst* inst, GeometryInputMarks* marks);
// Over the CFG's input fetches: 32 when more than 32, 512 when one is read
// both ways; else 0, with bit i of *queue set for input i read alike.
uint32_t ScanMarkedInputs(uint32_t* queue, Compiler* c, const GeometryInputMarks& marks);
// The instruction that makes channel *channel of `inst`'s value, through
// moves, partial writes and plain float-to-int conversions (the channel
// there in *channel); null when none.
IRInst* TraceValueSource(IRInst* inst, uint32_t* channel);
// Whether the value is the same for every thread: it comes from literals
// and constant loads only, through operations that keep that.
bool IsUniformValue(CFG* cfg, IRInst* inst, uint32_t channel);
// A geometry shader's fallback reasons (bits) and geometry mode: the vertex
// groups read back from the memory export's chain of emits and ring
// exports, compared by the functions of their own input vertex; fills the
// chip's input bit queue. `singleStream` is the chip's one output stream
// (-1 none or several), read with several streams declared.
struct GeometryClassification {
  uint32_t reasons;
  uint32_t mode;
};
GeometryClassification ClassifyGeometryShader(HwLimits* chip, CFG* cfg, Compiler* c, bool stageModeFlag,
                                              int32_t singleStream);
// Moves of known driver constants after constant-buffer loads of a literal
// address.
void SubstituteKnownConstants(Compiler* c);
// Scratch buffers accessed only at literal indexes become one temporary per
// (buffer, index); a buffer with any other access stays in memory. With
// `insideOnly` an index past its buffer's size keeps the buffer in memory too.
void PromoteScratchToTemporaries(Compiler* c, bool insideOnly = false);

// Rows of a model's copy of the IL translation table, by IL name. SetRow
// keeps the row's operand shape; unknown names do nothing.
IlTranslationRow FamilyIlRow(IlTableFamily family, const char* name);
void SetRow(HwLimits& model, const char* name, const IlTranslationRow& row);
void SetClass(HwLimits& model, const char* name, uint32_t translationClass);
// The row generations 3 and 5 give a trigonometric opcode (arguments in
// turns); the family's row for the other names.
IlTranslationRow KivoTurnsTrigRow(const char* name);

}  // namespace orv::sc
