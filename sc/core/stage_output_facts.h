// Quantities of a compiled shader that only the stage output record reads:
// the machine assembler and the IL translation leave them on the CFG.
#pragma once

#include <cstdint>

namespace orv::sc {

class IRInst;

// What the machine assembler and the IL translation leave for the stage
// output record.
struct StageOutputFacts {
  uint32_t aluGroupsBySize[5] = {};  // emitted ALU groups holding 1 to 5 operations
  int32_t clauseCount = 0;           // clauses the assembler closed
  int32_t highestWrittenRegister = -1;
  int32_t kind79Register = 0;        // the register operands of kind 79 get
  int32_t colourExportWord = -1;     // highest colour export of a pixel shader
  int32_t maxOutputVertices = 0;
  int32_t streamTopology = 0;        // stream 0's output topology
  IRInst* ldsFenceInst = nullptr;    // the fence the thread-id value needed
  int32_t computeRegisterCount = 0;
  // Read only by the third generation's records.
  int32_t hullWords[9] = {};            // H0-H8 of the hull stage; H8 is a float's bits
  int32_t vertexLdsOutputCount = 0;
  int32_t geometryInputVertexCount = 0;
  int32_t maxThreadsPerGroup = 0;
  int32_t computeWord = 0;
  uint32_t exportCountWords[2] = {};    // the records' two trailing words
};

}  // namespace orv::sc
