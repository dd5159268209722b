// The geometry stage's copy shader: a small vertex-stage program, written
// directly as machine words, that reads each output vertex back from the
// GS-VS ring, exports it to the rasteriser and stores its stream-out data.
// It lands in the geometry record: the code in the output's
// `copyShaderCode` (client memory, code flag 0), its vertex record in the
// geometry block.
//
// Contract:
// - The geometry information's output records are taken out (its output
//   list is emptied); the copy shader's parameter exports record the
//   vertex-stage outputs anew.
// - Ring offsets are computed in 64 bits: one past 32 bits fails 13, as does
//   a stream block too long for its branch or a stream-out offset past the
//   store's 12-bit field. Stream-out entries naming a buffer or stream above
//   3, a slot above 31 or no component are skipped.
// - The vector register count is at least 2 (v0 and v1 are always written).
// - Each stream block sets its own ring offset register: the waves of a
//   stream never run another stream's block.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"

namespace orv::sc {

class Compiler;
class SCShaderInfoGS;
struct SCCompileOutput;
struct ZelvanCopyVertexRecord;

void GenerateCopyVertexShader(SCShaderInfoGS* info, ZelvanCopyVertexRecord* record, SCCompileOutput* out);

// One output record as the copy shader reads it.
struct CopyRecord {
  int32_t kind;
  int32_t value;
  int32_t slot;
  uint32_t mask;
};

class SCCopyVSGen {
 public:
  SCCopyVSGen(Compiler* compiler, SCShaderInfoGS* info, ArenaVector* words);
  virtual ~SCCopyVSGen() = default;

  // The whole program, then its code and vertex record.
  void Generate(ZelvanCopyVertexRecord* record, SCCompileOutput* out);

  uint32_t EmitWord(uint32_t w);
  uint32_t EmitWordPair(uint32_t w0, uint32_t w1);
  void EmitPrologue();
  void EmitStream(CopyRecord* records, uint32_t count, uint32_t stream, bool rasterised);
  void EmitEnd();
  // Fills the branch at word `branch` with the number of words after it.
  void CloseBranch(uint32_t branch);

  uint32_t WordCount() const { return words->size; }
  uint32_t Word(uint32_t i) const { return static_cast<uint32_t>(words->data[i]); }
  int32_t VectorRegisterCount() const { return vectorRegisterCount; }
  int32_t ScalarRegisterCount() const { return scalarRegisterCount; }

 private:
  struct StreamOutEntry {
    uint32_t slot;
    uint32_t dwordOffset;
    uint32_t buffer;
    uint32_t mask;
    uint32_t stream;
  };
  static constexpr uint32_t kStreams = 4;
  static constexpr uint32_t kBuffers = 4;

  void SortCopyRecords(CopyRecord* records, uint32_t count, bool rasterised);
  void EmitBatch(const CopyRecord* records, uint32_t count, bool rasterised);
  void EmitRingLoads(const int32_t* slots, const uint32_t* masks, uint32_t slotCount);
  void EmitParamExport(uint32_t target, uint32_t mask, uint32_t x, uint32_t y, uint32_t z, uint32_t w);
  void EmitPositionExport(uint32_t target, uint32_t x, uint32_t y, uint32_t z, uint32_t w);
  void EmitExport(uint32_t target, uint32_t x, uint32_t y, uint32_t z, uint32_t w);
  void EmitMiscExport(const CopyRecord* records, uint32_t count, const int32_t* slots, uint32_t slotCount);
  void EmitStreamIdExport();
  void EmitParameter(const CopyRecord& record, uint32_t mask, uint32_t base);
  void EmitStreamOutStores(uint32_t slot, uint32_t base, uint32_t stream);
  void LoadStreamOutEntries();
  void FillRecord(ZelvanCopyVertexRecord* record, SCCompileOutput* out);
  void UseVectors(int32_t count);

  Compiler* compiler;
  SCShaderInfoGS* info;
  ArenaVector* words;
  int32_t vectorRegisterCount = 0;
  int32_t scalarRegisterCount = 0;
  int32_t currentStream = 4;
  uint32_t lastPositionExport[kStreams] = {};
  uint32_t streamOutDescriptor[kBuffers] = {};
  uint32_t streamOutOffsetRegister[kBuffers] = {};

  // The ring offset register's value within the current stream block.
  bool ringBaseSet = false;
  uint64_t ringBase = 0;
  // Parameter numbering and the clip/cull position vectors of the stream.
  uint32_t nextParameter = 0;
  uint32_t clipVectors = 0;
  StreamOutEntry* streamOut = nullptr;
  uint32_t streamOutCount = 0;
};

}  // namespace orv::sc
