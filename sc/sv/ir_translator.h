// IRTranslator: the machine assembler of the scalar/vector chips. Driven by
// the hand-over's block walk, it turns the optimised IR of one shader into
// the SC program: an SCCFG of SCBlocks with edges, dominators and regions,
// the target information and the stage's shader information, all kept in
// the compiler.
//
// Contract:
// - BeginProgram makes the SCCFG, the target information (generation 10 or
//   12; any other fails with 12 before any block exists) and the stage's
//   shader information; it numbers instructions and virtual registers from
//   0, makes one SC block per IR block in list order, joins them as the IR
//   blocks are joined, sets immediate dominators and builds the regions.
//   A region footer without a matching open header, a header never closed,
//   and a call block (subroutines are not translated yet) fail with 13.
// - BeginBlock makes the IR block's SC block current and runs its kind's
//   operation. Instructions not in a block list produce nothing. An
//   IrLoopIndex outside every loop fails with 16. Every other IR
//   instruction whose translation is not part of this build fails the
//   compile with 13 and the IR opcode as value: nothing is dropped. Built:
//   literal constants (read as immediates by their users; integer constant
//   registers feed loop counters only, other readers of constant registers
//   fail with 13), undefined values, the per-channel and whole-result ALU
//   translations (ir_translator_alu.cpp), the branch of an if header on its
//   IrCmp2 / IrCmp1D condition, loop counters and phis
//   (ir_translator_loop.cpp), float compare-selects and IrMerge
//   (ir_translator_select.cpp), integer kills against 0 in pixel shaders
//   (ir_translator_kill.cpp), exports to the position, parameter, colour,
//   depth and clip/cull targets outside geometry shaders and stream-out
//   (ir_translator_export.cpp; the hand-over's export-slot allocations
//   they read produce nothing), constant-buffer, sampler and resource
//   descriptor loads at a known index, and at a run-time index through
//   LoadDescriptorDynamic or an indexed buffer load
//   (ir_translator_memory.cpp), LDS reads, writes and atomics
//   (ir_translator_lds.cpp), buffer UAV loads, stores and atomics
//   (ir_translator_uav.cpp), fences (ir_translator_fence.cpp: one `fence`
//   reading the states it orders and defining the next ones; the timer
//   and the all-memory ordering fail with 13), scratch-array loads and stores
//   (ir_translator_scratch.cpp), typed and raw buffer loads through a
//   resource (ir_translator_fetch.cpp), the geometry shader's reads of
//   input vertices from the ES-GS ring, its ring writes to the GS-VS ring
//   of a stream and its emit and cut messages, the export shader's ring
//   writes (ir_translator_rings.cpp; vertex fetches of the other stages
//   and ring writes of hull, pixel and compute shaders fail with 13), the
//   pixel shader's interpolated
//   inputs, the vertex shader's inputs in their fixed registers, the system
//   values vertex, pixel and geometry shaders find in input vector
//   registers, the compute shader's thread and thread-group ids (hull and
//   domain shaders' fail with 13) and the stage's scalar system values
//   (ir_translator_input.cpp), and samples, gathers, image loads and size and LOD queries, quad derivatives
//   and cube-face coordinates (ir_translator_texture.cpp; cube-array forms,
//   residency results and half-texel offsets fail with 13). Dot products
//   are expanded before the hand-over; one that reaches the translator
//   fails with 13. Static if headers holding a condition fail with 13 until
//   their branch is built.
// - Memories are ordered by memory states (SC operand kinds 18-25, the IR
//   register's number): an IrMemInit of one is an init_opnd defining its
//   first state, a write defines the next, every access reads the state
//   the IR links it to; a memory phi is one phi. An access whose IR names
//   no state reads the chain's entry state (an init_opnd made once per
//   memory), so the state is always at the source position the passes
//   expect. Each IR scratch buffer gets a scratch record at BeginProgram.
// - The pre-scan records which descriptors and values the program reads;
//   after the first walk they are laid out in user registers or the
//   extended table (interface_layout.h), their init_opnds open the entry
//   block, and descriptor loads are made once per program.
// - A loop header whose IR holds a loop start gets its counter: the trip
//   count (and start index, when the loop is indexed) moved into scalars in
//   the first predecessor, or, when not known, one record of the chip's
//   integer-constant buffer loaded there (13 on a chip without one);
//   counter and index phis in the header, the test `counter > 0` ending the
//   header, the decrement (and step) in the footer. A header entered from a
//   second block beside its footer fails with 13. A header without loop
//   start gets nothing more.
// - A phi's conversions (mask to value and back) go to the end of the
//   predecessor its source comes through.
// - Every IR result is bound to the SC operand (whole or per channel) that
//   holds it; sources follow the IR's previous-value chains to the
//   instruction writing the channel (a chain that closes on itself reads
//   `undefined`). A source whose definition comes later is completed by
//   EndProgram; one still empty then reads `undefined`.
// - EndProgram gives a vertex shader running as the hardware vertex stage
//   (and a domain shader not running as ES) the default position (0,0,0,1)
//   and parameter (1,1,1,1) exports it did not write, pinned in the main
//   exit block, numbers the system-value inputs after the user data, and
//   raises the register counts to the stage's minimum.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "sc/core/target/machine_assembler.h"

namespace orv::sc {

class SCBlock;
class SCCFG;
class SCInst;
struct SCOperand;
class CFRegion;
class SCShaderInfo;
class SCInterfaceLayout;
struct SCUserDataLimits;
enum class SCOpcode : uint16_t;
enum class SCOperandKind : int32_t;

inline constexpr int32_t kStatusLoopIndexOutsideLoop = 16;
inline constexpr uint32_t kSCPixelInputs = 16;

// Every `sys_input` has input kind 0: not a user-data mode, so the encoder
// counts its registers without binding them to a user-data entry (those
// live in the first 16 scalar registers; system values follow them). The
// input index tells the scalar system value (below) or the pixel input.
inline constexpr int32_t kSystemInputKind = 0;
enum class SCSystemValue : int32_t {
  PrimitiveMask = 1,
  ExportRingOffset = 2,
  GsRingOffset = 3,
  GsWaveId = 4,
  ScratchOffset = 5,
  ThreadGroupId = 6,
  ThreadId = 7,
  TessellationInput = 8,
};

// A literal-constant definition whose readers take its values as immediates
// (result kinds K, KI, ENC and icb): it produces no SC instruction itself.
bool IsImmediateLiteral(const IRInst* inst);
// A literal's channel holds a value: a known one, or raw bits.
bool LiteralChannelHeld(const IRInst* literal, uint32_t channel);
// The float compare-selects (IrCndEFloat .. IrSetNEFloat): a compare into a
// lane mask and a select on it.
bool IsFloatCompareSelect(uint32_t irOpcode);
// A result of the kill kind (KN): the pixel shader's live mask.
bool IsKillResult(const IRInst* inst);
// A constant-buffer load's buffer (source 1's IrMemInit register) and its
// known constant index (source 2's literal); -1 when not known.
int64_t LoadedBuffer(const IRInst* load);
int64_t KnownBufferIndex(const IRInst* load);
// A loop header whose counter values (trip count; with an index also start
// and step) are known constants; else they come from the integer-constant
// buffer.
bool LoopCounterKnown(Block* header);
bool IsIndexedLoop(Block* header);
// The SC memory-state kind of a memory IR register kind (LDS, GDS, UAV,
// MEM/SLOT, G, SMB, TF_BUF, GWS); None for every other kind.
SCOperandKind MemoryStateKind(uint32_t irKind);
// An interpolated load's position channel: its registers are packed, one
// per written position channel.
bool IsPackedPositionLoad(const IRInst* inst, uint32_t channel);
// The geometry shader's messages (emit, cut, both).
bool IsRingMessage(uint32_t irOpcode);
// The IR opcodes EmitTexture translates.
bool IsTextureTranslation(uint32_t irOpcode);

class IRTranslator final : public MachineAssembler {
 public:
  explicit IRTranslator(int32_t generationIndex);

  void Attach(MachineAssemblerDriver* record, int32_t value, Compiler* c) override;
  void BeginProgram() override;
  void EndProgram() override;
  void BeginBlock(Block* block) override;
  void TranslateBlock(DList* instructions, bool assemblerFlag) override;

  // Categories: exports (ir_translator_export.cpp), constant-buffer,
  // scratch and UAV accesses (ir_translator_memory.cpp and the files named
  // above) and the ALU; the others are not part of this build yet and fail
  // with 13.
  int32_t EmitJumpTable(IRInst* i, int32_t, Compiler*) override { return NotBuilt(i); }
  int32_t EmitCbLoad(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitScratchLoad(IRInst* inst, int32_t, Compiler*) override;
  // Fences (ir_translator_fence.cpp); the timer fails with 13.
  int32_t EmitFenceOrTimer(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitLdsLoad(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitLdsStore(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitUavStore(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitUavStoreCombined(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitUavLoad(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitGdsOp(IRInst* i, int32_t, Compiler*) override { return NotBuilt(i); }
  int32_t EmitLdVpmAcMask(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitScratchStore(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitScratchStoreAlt(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitScratchLoadAlt(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitAlu(IRInst* i, int32_t, Compiler*) override;
  int32_t EmitExport(IRInst* inst, int32_t, Compiler*) override;
  // Ring writes of the geometry and export shaders, the geometry shader's
  // messages (ir_translator_rings.cpp).
  int32_t EmitExportRing(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitMove(IRInst* i, int32_t p, Compiler* c) override { return EmitAlu(i, p, c); }
  int32_t EmitMoveBase(IRInst* i, int32_t p, Compiler* c) override { return EmitAlu(i, p, c); }
  int32_t EmitKill1(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitKill2(IRInst* i, int32_t p, Compiler* c) override { return EmitAlu(i, p, c); }
  int32_t EmitFetch(IRInst* inst, int32_t, Compiler*) override;
  // Samples, gathers, image loads and queries, derivatives
  // (ir_translator_texture.cpp).
  int32_t EmitTexture(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitGws(IRInst* i, int32_t, Compiler*) override { return NotBuilt(i); }
  int32_t EmitCalleeDef(IRInst* i, int32_t, Compiler*) override { return NotBuilt(i); }

  // Block kinds.
  void EmitLoopHeader(Block* b, DList*, Compiler*) override { TranslateLoopHeader(b); }
  void EmitIfHeader(Block* b, DList*, Compiler*) override { TranslateIfHeader(b); }
  // The branch on a boolean constant is not built: a header holding one fails.
  void EmitIfHeaderStatic(Block* b, DList*, Compiler*) override { TranslateHeaderWithoutBranch(b); }
  void EmitIfFooter(Block* b, DList*, Compiler*) override { TranslateInstructions(b); }
  void EmitIfFooterStatic() override {}
  void EmitJumpTableHeader(Block* b, DList*, Compiler*) override { TranslateInstructions(b); }
  void EmitJumpTableFooter(Block* b, DList*, Compiler*) override { TranslateInstructions(b); }
  void EmitLoopFooter(Block* b, DList*, Compiler*) override { TranslateInstructions(b); }
  void EmitPostLoopFooter(Block* b, DList*, Compiler*) override { TranslateInstructions(b); }
  void EmitBreakBlock(Block* b, DList*, Compiler*) override { TranslateInstructions(b); }
  void EmitContinueBlock(Block* b, DList*, Compiler*) override { TranslateInstructions(b); }
  void EmitSyncBarrierBlock(Block* b, DList*, Compiler*) override { TranslateInstructions(b); }
  void EmitCallBlock(Block* b, DList*, Compiler*) override { TranslateInstructions(b); }
  void EmitSubrEntryBlock(Block* b, DList*, Compiler*) override { TranslateInstructions(b); }
  void EmitSubrExitBlock(Block* b, DList*, Compiler*) override { TranslateInstructions(b); }

  // The SC block made for an IR block (null for a block of another program).
  SCBlock* BlockOf(const Block* block) const;

  // Set when an export of the position target was translated.
  uint8_t positionExported = 0;

  // First vector register of pixel input i, -1 when disabled.
  int32_t PixelInputRegister(uint32_t i) const { return i < kSCPixelInputs ? psInputOffset[i] : -1; }

  // The shader interface the pre-scan recorded and the layout placed
  // (interface_layout.h); null before BeginProgram.
  SCInterfaceLayout* Interface() const { return interfaceLayout; }
  // The client's user-data limits of this compile.
  SCUserDataLimits UserDataLimits() const;
  // The descriptor of the item of interface kind `kind` that a run-time
  // index selects (the dword at byte `indexOffset` of `index`, plus `add`),
  // placed after `after` or at the end of the current block. `bytes` 0
  // reads one descriptor; a descriptor array of groups of `groupSize`
  // entries (`entryCount` in all) reads the group's address first. A group
  // size that is not a power of two fails with 30: offsets are shifts.
  SCOperand* LoadDescriptorDynamic(int32_t kind, SCOperand* index, uint16_t indexOffset, int32_t add,
                                   uint16_t bytes, uint32_t groupSize, uint32_t entryCount, SCInst* after);

  // Operands (ir_translator_alu.cpp). Channel -1 stands for the whole result.
  void BindResult(IRInst* inst, SCInst* sc, int32_t channel, uint32_t dstIndex);
  void BindSourceChannel(IRInst* inst, uint32_t irSrc, SCInst* sc, uint32_t scSrc, uint32_t channel);
  void BindSource(IRInst* inst, uint32_t irSrc, SCInst* sc, uint32_t scSrc);
  void CopyIRFlags(const IRInst* inst, SCInst* sc);
  // The SC operand bound to channel c of an IR result, or null.
  SCOperand* BoundOperand(const IRInst* inst, uint32_t channel) const;

 private:
  struct ResultBinding {
    SCOperand* whole = nullptr;
    SCOperand* channel[4] = {};
  };
  // A source left empty because its definition was not translated yet.
  struct DeferredSource {
    IRInst* inst;
    SCInst* sc;
    uint32_t irSrc;
    uint32_t scSrc;
    uint32_t channel;
  };
  // The instruction that defines channel `selector` read through `start`, or
  // null for an undefined value.
  IRInst* DefinitionOf(IRInst* start, uint32_t selector);
  uint32_t ChannelOffset(const IRInst* def, const SCOperand* operand, uint32_t channel) const;
  SCOperand* UndefinedValue();
  SCOperand* LaneMaskAsValue(SCOperand* mask, const SCInst* maskDefiner);
  SCOperand* ValueAsLaneMask(SCOperand* value, uint32_t irOpcode, uint16_t size, uint16_t offset);
  void Place(SCInst* inst);
  // Loops and phis (ir_translator_loop.cpp).
  void TranslateLoopHeader(Block* block);
  SCOperand* LoadLoopConstant(Block* block, IRInst* start, SCBlock* before, bool indexed);
  void TranslatePhi(IRInst* inst);
  // Float compare-selects and IrMerge (ir_translator_select.cpp).
  void TranslateCompareSelect(IRInst* inst);
  void TranslateMerge(IRInst* inst);
  // Kills (ir_translator_kill.cpp).
  void TranslateKill(IRInst* inst);
  bool AluBuilt(const IRInst* inst) const;
  void TranslateAluPerChannel(IRInst* inst);
  void TranslateAluWhole(IRInst* inst);
  void TranslateMove64(IRInst* inst);
  void TranslateUndefined(IRInst* inst);
  void CorrectFract(IRInst* inst, SCInst* fract, uint32_t channel);
  void CompleteDeferred();
  void TranslateHeaderWithoutBranch(Block* block);
  void TranslateIfHeader(Block* block);
  bool IsUniformCondition(const IRInst* inst) const;

  // System values and pixel inputs (ir_translator_input.cpp).
  void ResetInputs();
  void PreScanPixelInput(IRInst* inst);
  void LayOutPixelInputs();
  void CreateSystemInputs();
  void NumberSystemInputs();
  SCInst* NewSystemInput(SCSystemValue value, uint16_t bytes);
  SCOperand* CopyToM0(SCInst* input);
  void TranslateLoadInterp(IRInst* inst);
  void TranslatePositionInput(IRInst* inst);
  void TranslateBarycentrics(IRInst* inst, uint32_t mode);
  void CreatePrimitiveMaskSign();
  SCOperand* ExtractField(IRInst* inst, SCOperand* value, uint32_t offset, uint32_t width);
  void TranslateLoadTemp(IRInst* inst);
  void TranslateComputeInput(IRInst* inst);
  void TranslateTessellationInput(IRInst* inst);
  SCInst* TessellationInput(int32_t number, bool atBlockStart);
  void TranslateLiveMaskInput(IRInst* inst);
  SCOperand* PixelInput(uint32_t input, uint16_t bytes);
  void InterpolateAttribute(IRInst* inst, SCOperand* barycentrics);
  void TranslateVertexInput(IRInst* inst);
  // Shader interface (ir_translator_interface.cpp): the uses each block
  // records, the layout after the first walk, and the descriptor loads.
  void PreScanInterface(Block* block);
  void LayOutUserData();
  // The descriptor of item `index` of interface kind `kind`, loaded once.
  SCOperand* LoadDescriptor(int32_t kind, int32_t index);
  SCOperand* KindBase(int32_t kind, SCInst** after);
  // Texture and image instructions (ir_translator_texture.cpp).
  void TranslateTexture(IRInst* inst);
  void TranslateDerivative(IRInst* inst);
  void TranslateCube(IRInst* inst);
  void BindAddressDword(IRInst* inst, uint32_t irSrc, uint32_t position, SCInst* merge, uint32_t k);
  SCOperand* TextureVectorCopy(SCInst* holder, uint32_t src);
  SCOperand* AnisoControlledSampler(SCInst* image);
  // Constant buffers and memory states (ir_translator_memory.cpp).
  void TranslateMemInit(IRInst* inst);
  int32_t EmitCbLoadAtRunTimeAddress(IRInst* inst, int64_t buffer);
  void BindWhole(IRInst* inst, SCOperand* operand);
  // Binds IR source `irSrc`, a memory state, to SC source `scSrc`: the
  // state its definition leaves, the chain's entry state when nothing in
  // the program defines it, deferred when its definition comes later.
  void BindMemorySource(IRInst* inst, uint32_t irSrc, SCInst* sc, uint32_t scSrc);
  SCOperand* MemoryRoot(SCOperandKind kind, int32_t number);
  // Data share (ir_translator_lds.cpp): one instruction for the whole
  // result, the memory states, then M0.
  void TranslateDataShare(IRInst* inst);
  SCOperand* DataShareM0();
  // Scratch arrays (ir_translator_scratch.cpp): a record per IR scratch
  // buffer, the internal-table entries, and the addresses of accesses.
  struct ScratchPlace {
    uint32_t base = 0;    // dwords
    uint32_t stride = 0;  // dwords per element
    SCOperand* descriptor = nullptr;
  };
  void AddScratchRecords();
  SCOperand* InternalTableEntry(uint32_t offset);
  // The stage's scratch descriptor (the internal-table entry, made once).
  SCOperand* ScratchDescriptor();
  ScratchPlace ScratchPlaceOf(IRInst* inst, int32_t buffer);
  void SetScratchAddress(IRInst* inst, SCInst* sc, const ScratchPlace& place, uint32_t memoryChannel,
                         SCOperand** scaled);
  // Geometry rings and messages (ir_translator_rings.cpp): input vertices
  // from the ES-GS ring, output vertices to the GS-VS ring, emits and cuts.
  void TranslateVertexFetch(IRInst* inst);
  void TranslateMessage(IRInst* inst);
  void TranslateDoneMessage(IRInst* inst);
  void TranslateExportStageRing(IRInst* inst);
  SCOperand* EmitLaneMask(IRInst* inst, uint64_t* known);
  // UAV loads, stores and atomics (ir_translator_uav.cpp).
  SCOperand* UavDescriptor(IRInst* inst, int32_t uav);
  void BindUavAddress(IRInst* inst, SCInst* sc, uint32_t scSrc, uint32_t channels);
  void EmitImageAtomic(IRInst* inst, int32_t uav, int32_t dimension);
  void EmitImageLoad(IRInst* inst, int32_t uav, int32_t dimension);
  void EmitImageStore(IRInst* inst, int32_t uav, int32_t dimension);
  SCOperand* ImageDescriptor(IRInst* inst, int32_t uav);
  // Address dwords of an image dimension; cube and multisample images fail.
  uint32_t ImageAddressDwords(IRInst* inst, int32_t dimension);
  // Compare-and-swap's data pair as SC source 1.
  void BindCompareSwapData(IRInst* inst, SCInst* sc);
  // Sources after the descriptor: the live mask and the memory states the
  // write follows, from SC source `next` on.
  void BindUavOrdering(IRInst* inst, SCInst* sc, uint32_t next, int32_t uav);
  // An atomic's value destination (0) when a projection reads its old
  // value; answers the destination index of the UAV state (1 or 0).
  uint32_t AddAtomicReturn(IRInst* inst, SCInst* sc);
  // A projection of a UAV atomic: the old value the atomic returned.
  void TranslateAtomicReturn(IRInst* inst);
  // A projection of a fence: the ordered memory's next state, one more
  // destination of the fence.
  void TranslateFenceProjection(IRInst* inst, SCInst* fence);

  // The stage's shader information from the IR program and the chip
  // (ir_translator_stage_info.cpp).
  void FillStageInfo();
  void FillGeometryInfo();
  void FillComputeInfo();
  void FillPixelInfo();
  void FillOutputRingInfo();
  // Each valid output the chip declared, as an interface record.
  void RecordDeclaredOutputs();
  void BuildBlocksAndRegions();
  void JoinBlocks();
  void SetDominators();
  // All instructions of the block in the list but `skip`.
  void TranslateInstructions(Block* block, const IRInst* skip = nullptr);
  void AddDefaultExports();
  SCInst* AppendExport(SCBlock* block, int32_t kind, float value, float w);
  [[noreturn]] int32_t NotBuilt(const IRInst* inst);

  int32_t generationIndex;
  CFG* irCfg = nullptr;
  SCCFG* scCfg = nullptr;
  SCShaderInfo* info = nullptr;
  // IR blocks in list order and their SC blocks, by position; the map goes
  // by block id.
  std::vector<Block*> irBlocks;
  std::vector<SCBlock*> scBlocks;
  std::vector<int32_t> positionById;
  // The region each IR block opens (headers) or closes (footers), by position.
  std::vector<CFRegion*> regionAt;
  SCBlock* current = nullptr;
  Block* currentIr = nullptr;
  std::unordered_map<const IRInst*, ResultBinding> bindings;
  // Definitions found per (instruction, channel), so long partial-write
  // chains are walked once.
  std::unordered_map<uintptr_t, IRInst*> definitionMemo;
  std::vector<IRInst*> walkPath;
  std::vector<DeferredSource> deferred;
  SCInst* undefinedValue = nullptr;
  // New instructions go before this one (completing deferred sources), else
  // at the end of the current block.
  SCInst* insertBefore = nullptr;
  // New instructions go to the end of this block instead (before its
  // branch): the predecessor a phi source comes through.
  SCBlock* placeAtEndOf = nullptr;
  SCInterfaceLayout* interfaceLayout = nullptr;
  // A ring is read or written: the internal table holds its descriptor.
  bool readsRings = false;
  // Image address merges by (block, parts), so samples of one block
  // reading the same dwords share one.
  std::map<std::vector<uintptr_t>, SCOperand*> addressMerges;
  // Descriptor loads by (kind, index).
  std::unordered_map<uint64_t, SCOperand*> descriptors;
  // Entry states of memory chains nothing defines, by (kind, number).
  std::unordered_map<uint64_t, SCOperand*> memoryRoots;
  // UAV atomics a projection reads (found by the pre-scan), and the value
  // each returned once translated.
  std::unordered_map<const IRInst*, SCOperand*> atomicReturns;
  // The M0 value data-share instructions outside pixel shaders read.
  SCOperand* dataShareM0 = nullptr;
  // The next physical input scalar register after the user data.
  uint32_t nextInputScalar = 0;
  // System-value inputs of the entry block; null when the stage has none.
  SCInst* primitiveMask = nullptr;
  SCOperand* primitiveMaskM0 = nullptr;
  // All ones when the primitive mask's sign bit is set: the centroid
  // barycentrics give way to the center ones.
  SCOperand* primitiveMaskSign = nullptr;
  SCInst* exportRingOffset = nullptr;
  SCInst* gsRingOffset = nullptr;
  SCInst* gsWaveId = nullptr;
  SCOperand* gsWaveIdM0 = nullptr;
  SCInst* scratchOffset = nullptr;
  SCInst* threadGroupId = nullptr;
  // Made once: a domain shader's third coordinate, a hull shader's packed
  // patch and control-point ids.
  SCInst* domainCoordinateZ = nullptr;
  SCInst* hullPackedIds = nullptr;
  // First vector register of each pixel input, -1 when disabled.
  int32_t psInputOffset[kSCPixelInputs] = {};
  uint32_t psInputTotal = 0;
  // The one `sys_input` of each pixel input, made on first read.
  SCInst* psInputLoad[kSCPixelInputs] = {};
};

}  // namespace orv::sc
