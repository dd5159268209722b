// The VLIW register allocator: allocation liveness, the interference build,
// copy coalescing and the allocation driver, plus the instruction-group
// questions the allocator, the spill code and the assembler share.
//
// The chip models implement the HwLimits register-allocation slots by calling
// the bodies here: the base bodies (every chip) and the Kivo-family bodies.
// Contract:
// - The driver fails the compile with code 3 (value -1) when a colouring
//   cannot be completed and nothing can be spilled or released, when the
//   spill attempts run out, or when the chip has no registers; it never
//   loops without bound.
// - After AssignRegistersBase every linked plain register result reads its
//   physical register through CFG::AllocatedRegister.
#pragma once

#include <cstdint>
#include <vector>

#include "sc/vliw/regalloc/interference.h"

namespace orv::sc {

struct ArenaVector;
class AnyBlock;
class IfHeader;

inline constexpr int32_t kMaxSpillAttempts = 64;

// ---- Liveness ----
void ComputeLiveSetsBase(Interference* graph, CFG* cfg, bool coalesced, Compiler* compiler);
void ComputeLiveSetsKivo(Interference* graph, CFG* cfg, bool coalesced, Compiler* compiler);
// The Kivo body over plain result register numbers, `bitCount` bits per set,
// into the live sets of the allocation attempt under way (cfg->regs.graph);
// without one it does nothing.
void RebuildLivenessKivo(CFG* cfg, Compiler* compiler, int32_t bitCount);
bool LiveSetHasChannel(const LiveSet& set, int32_t node, uint32_t channel);
// The if header whose branches hold b (first predecessors upwards, over
// whole ifs and loops); null when there is none.
IfHeader* EnclosingIfHeader(Block* b, CFG* cfg);
// Drops dead entries of the any block's two lists and lists again the values
// that gradient instructions up to the end of the enclosing if read.
void RefreshAnyBlockLists(AnyBlock* a, CFG* cfg, Compiler* compiler);

// ---- Interference build and coalescing ----
void BuildInterferenceGraphBase(Interference* graph, CFG* cfg, bool coalesced, Compiler* compiler);
// Kivo family: reads traced per channel through FindChannelDef, no exempt
// copy source, moves read by the next group marked as kept (flag bit 28).
void BuildInterferenceGraphKivo(Interference* graph, CFG* cfg, bool coalesced, Compiler* compiler);
void CoalesceCopiesBase(Interference* graph, CFG* cfg, bool conservative, ArenaVector* firstMoves,
                        ArenaVector* secondMoves, Block* const* depthOrder, int32_t blockCount, Compiler* compiler);
// Kivo family: coalesced copies are unlinked into the two moves vectors
// (flag bit 30 picks the first) for the driver to delete or put back, and
// sources that must be read as one register get their channels merged or a
// gathering copy.
void CoalesceCopiesKivo(Interference* graph, CFG* cfg, bool conservative, ArenaVector* firstMoves,
                        ArenaVector* secondMoves, Block* const* depthOrder, int32_t blockCount, Compiler* compiler);
// A copy collecting the channels source `source` of consumer reads into one
// new node, read by consumer instead; null when the source has no definition.
IRInst* InsertGatherCopy(Interference* graph, IRInst* consumer, uint32_t source, CFG* cfg);
// A copy of pred's value before the group of inst, read by inst as its
// previous value; the copy's node interferes with everything live out of the block.
IRInst* InsertChainCopy(Interference* graph, IRInst* inst, IRInst* pred, IRInst* groupStart, Block* block,
                        CFG* cfg);

// ---- Driver ----
void AssignRegistersBase(CFG* cfg, Compiler* compiler);
// Everything an allocation starts from: the instructions with their ids, the
// CFG's marks and register pools, the chip's register counts, the options
// and the id counter. Equal inputs give equal allocations, so an input whose
// allocation failed in an earlier attempt of the request fails at once.
std::vector<uint64_t> AllocationInput(CFG* cfg, Compiler* compiler);
// Pins the register files that instructions address by an index (ORI
// results, TBI sources) with placeholder definitions the users read.
void PinIndexedRegisterFiles(CFG* cfg, Compiler* compiler);
// Results to nodes; afterSpill keeps the numbers of unpinned results.
void RenumberNodes(Interference* graph, CFG* cfg, bool afterSpill);
// The class of a result: 0 for R, the class holding a fixed R number, 1 for
// kind 1, else -1.
int32_t ClassOfResult(const CFG* cfg, const IRInst* inst);
// After a failed attempt: pinned results get their registers back; with
// releasing on, some are unpinned instead. Answers the new threshold.
int32_t ReleasePinnedRegisters(Interference* graph, CFG* cfg, bool spilled, int32_t threshold);

// ---- Instruction groups ----
bool IsCoalescableCopy(const IRInst* inst);
// Every channel the copy writes reads the same channel of its source: only
// then may the copy share its source's register.
bool CopiesChannelsInPlace(const IRInst* copy);
bool IsClauseInstruction(const IRInst* inst);
IRInst* GroupFirst(IRInst* inst);
IRInst* GroupLast(IRInst* inst);
IRInst* ChainEnd(IRInst* inst);
IRInst* NextGroup(IRInst* inst);
bool GroupContains(const IRInst* inst, IRInst* groupStart);
bool GroupHasAluInstruction(IRInst* groupStart);
bool GroupHasClauseStart(IRInst* inst);
void MarkGroupClauseStart(IRInst* inst);
void ClearGroupClauseStart(IRInst* inst);
// Base body of the chip's same-group question: source i is defined by the
// instruction itself or an earlier member of its group.
bool IsDefinedInSameGroupBase(int32_t source, IRInst* inst);
bool IsRedundantMoveBase(IRInst* inst, CFG* cfg);
bool IsRedundantMoveKivo(IRInst* inst, CFG* cfg);
bool NeedsClauseBreakKivo(IRInst* inst);
// After spill code or gathering copies went into scheduled groups: fetch
// runs and ALU clauses cut to the chip's limits, LDS-queue values read
// across a new clause start read through copies made before it, and values
// stranded in clause-local or previous-result registers given new nodes. Answers the
// number of nodes made (the graph already holds them). Fails with code 3 in
// the register-assignment mode that records moves, which no caller serves.
int32_t LegalizeAfterSpillKivo(CFG* cfg, Interference* graph, Compiler* compiler);
// Pixel stage, under option 132: each run of colour exports to targets i,
// i+1, ... with one write mask becomes one export of consecutive registers
// (copies of the values made where the exports were, the export after the
// last copy), reported as a register group of node ids offset by
// CFG::CountUsedRegisters. Exports that write one target twice in a run,
// chained, predicated or fogged exports and values not in a register stay.
void MergeColourExportsKivo(CFG* cfg, std::vector<RegisterGroup>* groups, Compiler* compiler);
// Vertex, geometry, hull and domain stages, under option 131: a ring write
// chained on the one right before it joins it. One offset, one component
// kind and masks apart: one write of a register both values are copied
// into. Offsets 2k and 2k+1 with one mask: a burst of two fresh registers
// (a register group), with the merged-source records of both. Writes whose
// address is a register, or whose value is not in one, stay.
void MergeRingExportsKivo(CFG* cfg, std::vector<RegisterGroup>* groups, Compiler* compiler);
// Kivo family spill code for the nodes the colouring marked: each spilled
// definition is stored to a slot of the spill buffer after its group and
// reloaded before the groups that read it, one reload per slot and group;
// a definition right before its reader is not reloaded, definitions of
// disjoint channels share a slot (unless option 133). A source whose
// channels come from several definitions, some spilled, reads one-register
// copies made before the reader's group, each channel from its reload or its
// own register. Spilled definitions, reloads and copies are never spilled again. Values it cannot serve (phis, values
// of branch and barrier blocks) stay and become unspillable. Fails with
// code 3 when every slot is taken and in the assignment mode that records
// moves. True when a reload was inserted.
bool InsertSpillCodeKivo(Interference* graph, CFG* cfg, Compiler* compiler);
// At a shader's first failed attempt, before any spill code: scratch loads
// of its own arrays sink below stores and stores rise above loads, and a
// store of a constant slot moves up to just after its value's group; only
// accesses proven apart (other buffer, or other constant elements) are
// reordered. Only on chips that spill.
void RegroupScratchAccesses(CFG* cfg, Compiler* compiler);
// After allocation: the spill buffer's slot declarations numbered 0, 1, 2 ...
// in entry-block order, and the buffer sized to their count.
void NumberSpillSlotsDensely(CFG* cfg);
// The first instruction of the group before inst's (a block marker is its own).
IRInst* PreviousGroupFirst(IRInst* inst);
// Marks the sources of inst's group that read exactly the results of the
// group before (second flag word bit 4, operand modifier 0x04).
void MarkPreviousGroupReadsKivo(IRInst* inst, Compiler* compiler);

// Whether the group starting at groupStart fits one instruction word: the
// model (the compiler's ResourceModel, or a stand-in with the same three
// operations) places every linked member or refuses one.
template <class Model>
bool GroupFitsResources(IRInst* groupStart, Model& model);

}  // namespace orv::sc

#include "sc/vliw/regalloc/group_fits.inl"
