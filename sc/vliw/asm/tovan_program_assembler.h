// The program half of the VLIW machine assembler: it frames a program
// (Attach, BeginProgram, EndProgram), walks the scheduled, register-allocated
// instruction groups of each plain block (TranslateBlock) and turns them into
// ALU groups, fetch and texture words and export CF words. The clause, CF
// and layout machinery below it is TovanMachineAssembler's.
//
// Contract:
// - Instructions arrive scheduled (flag bit 2: the next instruction is in the
//   same group) and allocated (CFG::AllocatedRegister).
// - A group is emitted only when its constant reads and GPR read ports were
//   settled; otherwise the compile attempt fails with kStatusRetry and no
//   word of the group is written.
// - What this assembler does not build yet, and what the chip's encoder has
//   no word for (local-memory and interpolation forms on the Kivo encoders),
//   fails the compile; it never emits a partial or guessed word.
#pragma once

#include <cstdint>

#include "sc/core/arena_hash.h"
#include "sc/core/regs/channels.h"
#include "sc/vliw/encode/tovan_machine_assembler.h"

namespace orv::sc {
class IfFooter;
class LoopHeader;
}

namespace orv::sc::vliw {

// Construct kinds: the hardware form, a software form, a software if whose
// else part ends the construct.
inline constexpr int32_t kConstructHardware = 0;
inline constexpr int32_t kConstructSoftware = 3;
inline constexpr int32_t kConstructSoftwareElseLast = 2;

// Source selects of the ALU word.
inline constexpr uint32_t kSelKcacheBase = 128;
inline constexpr uint32_t kSelInline0 = 248;
inline constexpr uint32_t kSelInline1 = 249;
inline constexpr uint32_t kSelInlineInt1 = 250;
inline constexpr uint32_t kSelInlineIntM1 = 251;
inline constexpr uint32_t kSelInlineHalf = 252;
inline constexpr uint32_t kSelLiteral = 253;
inline constexpr uint32_t kSelPreviousVector = 254;
inline constexpr uint32_t kSelPreviousScalar = 255;
inline constexpr uint32_t kSelConstFile = 256;

inline constexpr int32_t kGroupSlots = 5;  // x, y, z, w, t
inline constexpr int32_t kSlotTrans = 4;
inline constexpr int32_t kMaxGroupLiterals = 4;
inline constexpr int32_t kMaxGroupConstReads = 15;
inline constexpr int32_t kAluClauseSlotLimit = 128;

// The channel mask (bit n: channel n) an instruction writes, as export and
// memory words carry it.
inline uint32_t WrittenChannels(const IRInst* inst) {
  uint32_t mask = 0;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (inst->GetWriteMaskByte(ch) != kMaskKeep) mask |= 1u << ch;
  return mask;
}

// One encoded source of an ALU word.
struct AluSource {
  uint32_t select = kSelInline0;
  uint32_t channel = 0;
  bool negate = false;  // required by the inline constant chosen
  bool relative = false;
  uint32_t indexMode = 0;  // of a relative source: address-register channel 0-3, 4 the loop index
};

// The register (or -1) and channel a group slot wrote; `channels` are the
// channels of that register holding the same value (a reduction's).
struct SlotResult {
  int32_t reg = -1;
  int32_t channel = -1;
  uint32_t channels = 0;
  bool Holds(int32_t c) const { return c >= 0 && c < 4 && ((channels >> c) & 1u) != 0; }
};

class TovanProgramAssembler : public TovanMachineAssembler {
 public:
  TovanProgramAssembler(Compiler* compiler, TovanTarget* target, TovanShaderInfo* shader, int32_t* stats);

  // ---- Program frame ----
  // Checks the register file against the clause-temporary selects, creates
  // the streams and the encoder's bookkeeping.
  void Attach(MachineAssemblerDriver* record, int32_t value, Compiler* c) override;
  void BeginProgram() override;
  void BeginBlock(Block* block) override;
  void TranslateBlock(DList* instructions, bool assemblerFlag) override;
  // TranslateBlock with its answer: 1 for an empty list, else bit 8 = the
  // last group started a clause (0x400) and bit 0 = its first instruction
  // does not continue a group.
  int32_t Translate(DList* instructions);
  void EndProgram() override;

  // ---- Instruction emitters ----
  int32_t EmitAlu(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitMove(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitMoveBase(IRInst* inst, int32_t, Compiler*) override;
  // A two-source pixel kill: an ALU instruction whose group's words keep
  // their clause (it is work beyond the registers).
  int32_t EmitKill2(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitFetch(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitTexture(IRInst* inst, int32_t, Compiler*) override;
  int32_t EmitExport(IRInst* inst, int32_t, Compiler*) override;
  // A geometry shader's write of one output of the current vertex to the
  // ring: a buffer-form CF word at the output's slot past the stream's
  // vertex counter (the index register), or at a constant element.
  int32_t EmitExportRing(IRInst* inst, int32_t, Compiler*) override;
  // EMIT, CUT and EMIT_CUT of a geometry shader: a CF word with the stream
  // in its count field.
  void EmitVertexControl(IRInst* inst);
  // A constant-buffer load: a vertex-fetch word from the buffer (memory
  // buffers fail the compile until their words exist).
  int32_t EmitCbLoad(IRInst* inst, int32_t, Compiler*) override;
  // A write to scratch or scatter memory: a buffer-form CF word from the
  // value's register, at a constant element or one an index register names.
  int32_t EmitScratchStore(IRInst* inst, int32_t, Compiler*) override;
  // A read of scratch or scatter memory, as the buffer-form read CF word.
  void EmitMemoryRead(IRInst* inst, uint32_t bufferKind);
  // A scratch or scatter read as a memory-read fetch word (the buffer-form
  // CF word on plain revisions, whose decoders take no such fetch word).
  int32_t EmitScratchLoad(IRInst* inst, int32_t, Compiler*) override;
  // A local-data-share read as the data-sharing read word (operation 5 from
  // local memory, 7 from the global share); the plain revisions decode no
  // such word, so there the compile fails.
  int32_t EmitLdsLoad(IRInst* inst, int32_t, Compiler*) override;
  // A typed-resource read: a vertex-fetch word from the resource's buffer id
  // at the address register of source 2 (after the write acknowledgements
  // when the load asks to wait).
  int32_t EmitUavLoad(IRInst* inst, int32_t, Compiler*) override;
  // A fence or timer the memory-order pass marked (memory ordered, writes
  // to wait for) closes its clause and waits for the acknowledgements;
  // otherwise it emits nothing.
  int32_t EmitFenceOrTimer(IRInst* inst, int32_t, Compiler*) override;
  // A UAV write as the RAT word (newer two encoders): the value register
  // written at the address register, cached or straight to memory as the
  // UAV's record says; an acknowledged straight write is followed by the
  // write acknowledgement, and a write the memory-order pass marked waits
  // for earlier ones first. UAV ids without a record, or past the RAT id
  // field, fail with status 5.
  int32_t EmitUavStore(IRInst* inst, int32_t, Compiler*) override;
  // The combined (direct) form of the typed UAV write.
  int32_t EmitUavStoreCombined(IRInst* inst, int32_t, Compiler*) override;
  // A local-data-share write as the data-sharing write word (operation 4
  // into local memory, 6 into the global share); the plain revisions decode
  // no such word, so there the compile fails.
  int32_t EmitLdsStore(IRInst* inst, int32_t, Compiler*) override;
  // A global wave barrier or semaphore operation as the wave-sync CF word
  // (newer two encoders): operation, semaphore id, value or count, global
  // flag. An id or count past its field fails the compile.
  int32_t EmitGws(IRInst* inst, int32_t, Compiler*) override;
  // The RAT operation of a UAV write (0: none).
  int32_t UavOpcode(const IRInst* inst);
  // The execution mask into x (low word) and y (high word) of the
  // instruction's register: a PUSH, then a two-word ALU clause that pops
  // after itself.
  int32_t EmitLdVpmAcMask(IRInst* inst, int32_t, Compiler*) override;
  // Scratch buffer n's first register in the program's scratch space, and
  // the space's size in registers (from the buffers' declarations).
  int32_t ScratchOffset(int32_t n);
  int32_t ScratchTotal() const { return scratchTotal_; }
  // The element offset a scratch access carries besides its address.
  static int64_t FoldedOffset(const IRInst* inst);

  // ---- Structured blocks ----
  // Loops, ifs with their else parts, breaks and continues go out as CF
  // words over the hardware stack. A while loop or an if that would fill
  // the stack to its last two elements, or that carries block flag 0x1000,
  // takes the software form instead: its predicate state lives in channel w
  // of the temporary register and the construct-kind stack holds 3 (2: an
  // else part that ends the construct) while it is open. Loops and ifs
  // nested past the stack fail with 6 and 14; a block structure the walk
  // cannot pair (a footer, exit or subroutine end with nothing open) fails
  // with kStatusAssemblerContract.
  void EmitLoopHeader(Block* block, DList* list, Compiler*) override;
  void EmitLoopFooter(Block* block, DList* list, Compiler*) override;
  void EmitPostLoopFooter(Block* block, DList* list, Compiler*) override;
  void EmitIfHeader(Block* block, DList* list, Compiler*) override;
  void EmitIfHeaderStatic(Block* block, DList* list, Compiler*) override;
  void EmitIfFooter(Block* block, DList* list, Compiler*) override;
  void EmitIfFooterStatic() override;
  void BeginElse(Block* header, uint32_t, Compiler*) override;
  void EmitBreakBlock(Block* block, DList* list, Compiler*) override;
  void EmitContinueBlock(Block* block, DList* list, Compiler*) override;
  bool EmitConditionalBreak(Block* header, DList* list, int32_t isContinue, int32_t, uint32_t) override;
  // The header's code (its jump-table word), then the table: a JUMP per
  // case value up to the largest, a NOP where no case has the value.
  void EmitJumpTableHeader(Block* block, DList* list, Compiler*) override;
  // Takes the cases' exit jumps (one per predecessor) to the footer.
  void EmitJumpTableFooter(Block* block, DList* list, Compiler*) override;
  // BeginBlock's case steps: a case block is the target of its jumps in
  // the table (none left fails the compile); a block that ends a case
  // jumps to the footer.
  void EnterCaseBlock(Block* block);
  void LeaveCaseBlock(Block* block);
  // A barrier block: a timer as its own group, the fetch-shader call word,
  // the chip's ALU group barrier (one fence word) or the software barrier.
  void EmitSyncBarrierBlock(Block* block, DList* list, Compiler*) override;
  // The barrier from the wave counter in the CFG's barrier register: a
  // predicated arrival clause, the counter set by the first wave, and a
  // loop that breaks once the counter is reached (the index register is
  // loaded first when the group has fewer waves than stay resident).
  void EmitSoftwareBarrier(IRInst* barrier);
  // A CALL to the subroutine's first word (patched by the subroutine's entry
  // when it comes later); from inside a software construct the call is
  // wrapped in the break predicate's push and pop. The call's stack entries
  // count only for the maxima and the callee's caller depth.
  void EmitCallBlock(Block* block, DList* list, Compiler*) override;
  // Patches the calls already emitted; one still to come makes the stack
  // size take the conservative subroutine form.
  void EmitSubrEntryBlock(Block* block, DList* list, Compiler*) override;
  // The block's code, then a RETURN word.
  void EmitSubrExitBlock(Block* block, DList* list, Compiler*) override;

  // ---- Software forms ----
  // A new instruction on the temporary register's channel w (with
  // `predicate`: on the predicate register's x): source 1 the temporary's w
  // when `readTemp`, else the literal `first`; source 2 the literal
  // `second` when the opcode takes two sources. Not in any block.
  IRInst* TempOp(uint32_t opcode, bool predicate, bool readTemp, uint32_t first, uint32_t second);
  // Emits `inst` at once as an ALU group of its own (in the open ALU clause,
  // else a new one) and counts it as an added instruction.
  void EmitAtOnce(IRInst* inst);
  // Opens an ALU clause unless one is open.
  void StartAluGroup();
  // The same with the execute-mask field of the group's first word set
  // (1: break, 2: continue), then closes the clause.
  void EmitWithExecuteMask(IRInst* inst, uint32_t value);
  void PushConstructKind(int32_t kind);
  // Fails the compile rather than take the program's own entry off.
  void PopConstructKind();
  int32_t ConstructDepth() const { return static_cast<int32_t>(constructKinds_.size); }

  // ---- Helpers of the block kinds ----
  // The instruction that sets the predicate for a branch on `compare` (an
  // IrCmp1D/IrCmp2 with its compare type), built outside any block; under a
  // software-form block (flag 0x1000) with two sources a set instruction
  // writing the temporary register is inserted before `compare`, which then
  // tests it. Compare types above 13 fail the compile.
  IRInst* MakePredicate(IRInst* compare, Block* block);
  // A one-instruction ALU_PUSH_BEFORE clause setting the predicate from the
  // temporary register (kind 3: where it is zero), then POP 1; answers the pop's index.
  int32_t EmitBreakPredicate(int32_t kind);
  // Stamps the construct kind on every live instruction of a list
  // (predicate-setting instructions get 0, phis are left alone); it picks
  // the predicate select of the instruction's ALU words.
  void SetLoopDepth(DList* list, int32_t value);
  int32_t ConstructKindOf(const IRInst* inst) const;
  // Some ALU member of the group [first, end) is predicated by a software construct.
  bool RunsUnderSoftwarePredicate(IRInst* first, IRInst* end);
  // Some member of the group writes memory or is a control word.
  bool GroupWritesMemory(IRInst* first, IRInst* end);
  // A clause of its own setting the execute mask to the software level's
  // lanes, pushed first; its CF index.
  int32_t PushSoftwareLevel(const IRInst* first);
  // Places `inst` at the head of `block`, starting its clause, unless a
  // source comes from a constant-cache write or the first group holds a
  // texture-type instruction.
  bool MoveToBlockHead(Block* block, IRInst* inst);
  // Software-form if headers between a block and the header of the construct
  // it leaves (block order, nested constructs skipped).
  // A branch condition comparing a constant with one channel of a
  // constant-cache value: the client's usage list learns which constant
  // decides the branch and how it is compared.
  void RecordBranchConstantUse(Block* header);
  static int32_t CountFlaggedIfs(Block* block, const Block* construct);
  static Block* FindNestedIfFooter(Block* footer);
  static Block* FindNextIfFooter(Block* block);
  int32_t ConstructKind() const;
  int32_t OpenIfCount() const { return static_cast<int32_t>(ifRecords_.size); }
  int32_t OpenLoopCount() const { return static_cast<int32_t>(loopBreaks_.size); }

  // ---- Literals and immediate constants ----
  // The literal values of a constant definition for the compile output; a
  // literal (K) result with no raw-bits channel records nothing.
  void EmitLiteralOperand(IRInst* inst) override;
  // A constant definition met in a block: its literals go to the compile
  // output and statistics counter 14 counts it.
  void RecordLiteralDefinition(IRInst* inst);
  // Copies the program's immediate constant buffer for the chip model.
  void CopyImmediateConstants(IRInst* inst);

  // ---- ALU groups ----
  // Builds the words of one ALU instruction into the open group.
  void EmitAluInstruction(IRInst* inst);
  // Dot products and the other four-slot reductions.
  void EmitReduction(IRInst* inst);
  // 64-bit operations over channel pairs.
  void EmitDoubleOp(IRInst* inst);
  // A local-memory operation: one index-operation word in slot x reading
  // channel 0 of up to three sources; a returned value comes back through
  // the local-memory queue, which later words read (and pop).
  void EmitLdsAluOp(IRInst* inst);
  // Attribute interpolation: the pair forms in all four vector slots, the
  // parameter load in the written channels' slots, each with the bank
  // swizzle its opcode requires. The position parameter is refused.
  void EmitInterpolation(IRInst* inst);
  // One operation on operand 1's y and x, replicated into slots x, y and z
  // (each writing its own channel), or a single t word when the scheduler
  // placed it there.
  void EmitReplicatedOp(IRInst* inst);
  void SpreadTransWord(IRInst* inst, uint32_t written, bool twoSource);
  // ---- Float modes ----
  struct ModeNeed {
    int32_t a = -1, b = -1;  // -1: no need
  };
  struct ModeWord {
    int32_t slot;
    bool isA;
    int32_t value;
  };
  // What an ALU instruction needs of modes A and B (only where the chip
  // model asks for modes).
  ModeNeed FloatModeNeed(IRInst* m);
  // Modes A and B as a new ALU clause starts them.
  void ResetFloatModes();
  // The mode words the group needs, each with the slot it takes; emitted
  // at once, each a group of its own, when the group has no room for them.
  void PlanModeWords(IRInst* first, IRInst* end);
  // Puts the planned words into the group after its members.
  void PlaceModeWords();
  void BuildModeWord(const ModeWord& mode);
  // IrMbcnt64 and IrBcnt64: one slot pair (x, y or z, w), each slot reading
  // its own channel of operand 1 against 0, the encoder's even- and
  // odd-slot opcodes; encoders without them fail the compile.
  void EmitPairOp(IRInst* inst);
  AluSource EncodeSource(IRInst* inst, uint32_t operand, uint32_t channel);
  // A constant-cache register read: locks the bank of the window that serves
  // it for the open clause and answers the bank's select of the constant.
  AluSource EncodeKcacheSource(IRInst* s, uint32_t channel);
  // A constant-file register read relative to the address register (CBI)
  // or the loop index (CLI): base select, relative bit and index mode.
  AluSource EncodeRelativeConstant(IRInst* s, uint32_t channel);
  // A GPR read at base + the address register's channel (TBI): the base is
  // the first register of the file the projection selects from.
  AluSource EncodeRelativeRegister(IRInst* s, uint32_t channel);
  // The GPR index loaded in this clause (its channel): bits from
  // kGprIndexBit of the address tracking.
  bool GprIndexHolds(uint32_t channel);
  static constexpr uint32_t kGprIndexBit = 8;
  // Destination register of an instruction (-1: none); registers at or above
  // the GPR count map to the clause-temporary selects 127, 126, ...
  int32_t DestGpr(const IRInst* inst) const;
  // Hands an input load of a vertex-type stage to the shader's declareInput.
  void RecordDeclaredInput(const IRInst* load);
  // PRED_SEL of an instruction's words, from the construct kind it is emitted under.
  uint32_t PredSelectOf(const IRInst* inst);
  int32_t MapRegister(int32_t v) const;
  void SetSlotResult(int32_t slot, int32_t reg, int32_t channel);
  // Settles constants, literals and bank swizzles, appends the group and its
  // literals (and a pending fetch word) and rolls the slot results over.
  void FlushGroup();
  // The read-port entry of (key, channel): 3c + k; -1 when the channel's
  // three ports hold other keys.
  static int32_t FindReadPort(int32_t table[12], int32_t key, uint32_t channel);
  const uint32_t* GroupWord(int32_t slot) const { return group_[slot]; }
  uint32_t SlotMask() const { return slotMask_; }
  int32_t LiteralCount() const { return literalCount_; }
  uint32_t Literal(int32_t i) const { return literals_[i]; }
  const SlotResult& PreviousResult(int32_t slot) const { return previous_[slot]; }
  void ClearGroupState();

  // ---- Fetch words ----
  uint32_t FetchDestSelect(const IRInst* inst, uint32_t channel) const;
  // One set-gradient word (operand 2: horizontal, 3: vertical), left pending.
  void EmitSetGradients(IRInst* inst, uint32_t operand);
  // The cube-map array index word (operand: the array index), left pending.
  void EmitCubeArrayIndex(IRInst* inst, uint32_t operand);
  // The gather offsets word (operand: the offsets), left pending; the older
  // generations have none and fail the compile.
  void EmitTextureOffsets(IRInst* inst, uint32_t operand);
  void SetFetchArrayFlags(const IRInst* inst);
  void SetBufferIndexMode(const IRInst* inst);
  // The channels a sample's destination selects take from the word (its
  // auxiliary word, rewritten): x for depth comparisons.
  void TextureSourceSwizzle(IRInst* inst);
  // A gather's component in its word's modifier field.
  void SetGatherComponent(const IRInst* inst);
  void SetAuxiliaryFetchSource(IRInst* inst, uint32_t operand, uint32_t coordType);
  static uint32_t ComponentCount(const uint32_t selects[4]);
  bool FetchPending() const { return fetchPending_; }
  const uint32_t* PendingFetchWord() const { return fetch_; }

 private:
  [[noreturn]] void NotYet();
  // Fails the compile for relative operands; the ALU word builders pass
  // relativeConstants to accept constants read through an index.
  void RequireDirectOperands(const IRInst* inst, bool relativeConstants = false);
  uint32_t* Word(int32_t slot) { return group_[slot]; }
  bool IsTwoSourceSlot(int32_t slot) const { return ((twoSourceMask_ >> slot) & 1u) != 0; }
  bool Writes(const IRInst* inst, uint32_t c) const;
  int32_t AddLiteral(uint32_t value);
  void AddConstRead(uint32_t select, uint32_t channel, bool known, uint32_t value);
  void RemapLiteralSources();
  void SelectBankSwizzles();
  void CheckGroupConstants();
  void SetSource(uint32_t* w, int position, const AluSource& s, bool neg, bool abs);
  void BeginFetchWord(ClauseKind kind);
  // Begins the fetch word of a memory read in the open fetch clause (a
  // vertex clause when none is open). With `waitForWrites` the read first
  // waits for the acknowledgements of earlier memory writes: the group must
  // be empty, the open clause is closed.
  void BeginMemoryRead(IRInst* inst, bool waitForWrites);
  // RESOURCE_ID and SAMPLER_ID of a texture-type word, checked to fit.
  void SetTextureResource(const IRInst* inst, bool markUsed);
  // OFFSET_X..Z of a sample word from the instruction's sampler record.
  void SetTexelOffsets(const IRInst* inst);
  // The hardware buffer id of a resource-reading fetch (checked to fit).
  uint32_t FetchResourceId(const IRInst* inst);
  // Whether the program exports the misc vector, which takes the first
  // distance vector's position (found once per program).
  bool ExportsMiscVector();
  void AppendParameterDescriptors(IRInst* inst, uint32_t parameter);
  // The new-clause decision of one group: its first instruction and the one after its last.
  bool GroupStartsClause(IRInst* first, IRInst* end);
  IRInst* Next(IRInst* inst) const;
  IRInst* Previous(IRInst* inst) const;

  uint32_t group_[kGroupSlots][2] = {};
  uint32_t slotMask_ = 0;
  uint32_t twoSourceMask_ = 0;
  // Vector slots whose opcode requires its bank swizzle, and the swizzles.
  uint32_t fixedSwizzleMask_ = 0;
  uint8_t fixedSwizzle_[4] = {};
  int32_t modeA_ = 0, modeB_ = 0;
  // The group's planned mode words (the assembler lives in an arena and is
  // never destroyed: no heap members).
  static constexpr uint32_t kMaxModeWords = 10;
  ModeWord modePlan_[kMaxModeWords] = {};
  uint32_t modePlanCount_ = 0;
  bool transOnly_ = false;
  bool groupEffect_ = false;  // a member acts beyond its registers (a kill)
  SlotResult current_[kGroupSlots];
  SlotResult previous_[kGroupSlots];
  uint32_t literals_[kMaxGroupLiterals] = {};
  int32_t literalCount_ = 0;
  struct ConstReadEntry {
    uint32_t select;
    uint32_t channel;
    bool known;
    uint32_t value;
  };
  ConstReadEntry constReads_[kMaxGroupConstReads] = {};
  int32_t constReadCount_ = 0;

  // Address-register channels MOVA loaded in earlier groups of the open
  // clause (the CF stream's size when they were loaded names the clause),
  // and those the open group loads.
  bool AddressRegisterHolds(uint32_t channel);
  int32_t SetCfIndexOpcode(IRInst* inst);
  uint32_t addressChannels_ = 0;
  uint32_t addressClauseMark_ = 0;
  uint32_t pendingAddress_ = 0;

  uint32_t fetch_[4] = {};
  ClauseKind fetchKind_ = kClauseNone;
  bool fetchPending_ = false;

  // The CF indexes an if keeps open: its separate PUSH and its skip JUMP or
  // ELSE (-1: none; 0 is a valid index).
  struct IfRecord {
    int32_t push = -1;
    int32_t branch = -1;
  };
  ArenaVector& Stack(ArenaVector& v);
  IfRecord* TopIf();
  // Drops the condition and appends `predicate` to the header as its own group.
  void ReplaceCondition(Block* header, IRInst* condition, IRInst* predicate);
  void SetLastAluCfOpcode(uint32_t op);
  void ConvertLastClause(uint32_t op);
  int32_t StackElementsInUse() const;
  bool ValidPixelJumps(const Block* header) const;
  int32_t LoopConstant(const Block* header);
  // The boolean constant register a static if's condition reads.
  int32_t LoopConstantOfStatic(const IRInst* condition);
  void EmitLoopExitWord(bool isContinue);
  void EmitSoftwareLoopFooter(LoopHeader* h, DList* list);
  void EmitSoftwareIfFooter(IfFooter* f, DList* list);
  // Drops an if's condition; a software `predicate` reading it reads the
  // set instruction the condition tested instead.
  void DropCondition(Block* header, IRInst* condition, IRInst* predicate = nullptr);
  // The break or continue of a loop whose exit is not a LOOP_BREAK or
  // LOOP_CONTINUE word: a software-form loop's level in temp.w, else a
  // predicate leaving by ALU_BREAK/ALU_CONTINUE or the execute mask.
  void EmitPredicatedExit(Block* block, LoopHeader* h, bool isContinue);

  // Construct kinds (0 hardware, 2-3 software; the bottom 0 is the program's),
  // open loops' break and continue words (a list per loop), open ifs.
  ArenaVector constructKinds_ = {};
  // Instructions stamped with a construct kind other than 0 (a map from
  // the instruction: blocks are stamped again as constructs open).
  HashMap constructStamps_ = {};
  ArenaVector loopBreaks_ = {};
  ArenaVector ifRecords_ = {};
  // Open jump tables' case jumps not yet landed (index, header, block
  // triples) and the cases' exit jumps.
  ArenaVector caseEntries_ = {};
  ArenaVector caseExits_ = {};
  // The headers of the loops whose body is being translated, innermost last:
  // the loop index exists only between a loop's start and end words.
  ArenaVector openLoops_ = {};
  // Whether a read through the loop index defined by `index` is inside the
  // loop that sets the index.
  bool InsideIndexedLoop(const IRInst* index) const;

  // Notes a general register the machine code writes (clause temporaries
  // and the selects above them are not general registers).
  void NoteWrittenRegister(uint32_t reg);

  // The scratch space: per buffer number its size, then running offsets.
  void LayOutScratchBuffers();
  // The element a memory access names: a constant (direct) or the register
  // whose channel x holds it.
  struct MemoryIndex {
    bool direct = true;
    uint32_t value = 0;  // the constant, or the index register
    uint32_t channel = 0;  // of the index register
  };
  MemoryIndex MemoryIndexOf(IRInst* inst, uint32_t operand);
  // A CF memory word reads its index from channel x: an index elsewhere is
  // first copied by an ALU word of its own into channel x of a register
  // above every register the allocator gave out.
  MemoryIndex IndexInChannelX(IRInst* inst, MemoryIndex index);
  int32_t indexCopyRegister_ = -1;
  // The UAV a write names (-1: none).
  static int32_t UavIdOf(const IRInst* inst);
  // Ends the open clause for a CF write word (no group may be pending).
  void BeginCfWrite(IRInst* inst);
  // Whether the program reads UAV or read-buffer memory (found once).
  bool ProgramReadsUav();
  bool readsUavKnown_ = false;
  bool readsUav_ = false;
  void StartMemoryWord(uint32_t w[2], int32_t hw, uint32_t type, const MemoryIndex& index, int64_t base,
                       uint32_t size, uint32_t gpr, uint32_t mask);
  static constexpr int32_t kScratchBuffers = 32;
  int32_t scratchOffsets_[kScratchBuffers] = {};
  int32_t scratchSizes_[kScratchBuffers] = {};
  int32_t scratchTotal_ = 0;
  bool writesMemory_ = false;  // the program has a memory write

  DList* list_ = nullptr;
  int32_t highestWritten_ = -1;
  bool fetchShaderCalled_ = false;
  bool miscVectorKnown_ = false;
  bool miscVector_ = false;
  int32_t aluInstructions_ = 0;
};

// The factory the Kivo-family chip models call: the assembler lives in the
// compiler's main arena; target, shader facts and statistics are the chip's.
MachineAssembler* CreateTovanProgramAssembler(Compiler* compiler, TovanTarget* target, TovanShaderInfo* shader,
                                              int32_t* stats);

// ALU slots an instruction group needs: one per instruction word plus the
// literal dwords of its distinct literal values (pairs per slot); 1.0 and 0.5
// cost nothing (inline). Previous-result reads are not counted.
int32_t InstructionSlotCount(const IRInst* inst, Compiler* compiler);
int32_t GroupSlotCount(IRInst* first, Compiler* compiler);
// Each source of the group marked as reading the previous group's result
// (modifier 0x04) reads instead a copy of that value into its own register,
// the copies grouped right before the group (taking over its clause start);
// the marks are cleared. Answers the number of copies made.
int32_t MaterializePreviousGroupReads(IRInst* group, Compiler* compiler);

}  // namespace orv::sc::vliw
