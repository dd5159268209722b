#include "sc/target/faskel/faskel.h"

#include <new>

#include "sc/core/compiler.h"

namespace orv::sc {

// The compiler owns the holder before the model is allocated and the model
// before its tables, so a refused allocation leaves nothing half built.
FaskelChip* FaskelChip::Create(Compiler* c, int32_t generationIndex, void (*groupSpecialInputReads)(CFG*)) {
  auto* holder = new (c->ClientAlloc(sizeof(FaskelChip))) FaskelChip();
  c->holder = holder;
  auto* model = new (c->ClientAlloc(sizeof(Faskel))) Faskel(c, false, generationIndex);
  model->groupSpecialInputReads = groupSpecialInputReads;
  holder->vertexModel = holder->pixelModel = holder->geometryModel = holder->computeModel = model;
  model->BuildTables(c);
  return holder;
}

}  // namespace orv::sc
