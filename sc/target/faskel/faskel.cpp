#include "sc/target/faskel/faskel.h"

#include <new>

#include "sc/core/compiler.h"

namespace orv::sc {

// The compiler owns the holder before the model is allocated, so a refused
// allocation leaves nothing half built.
FaskelChip* FaskelChip::Create(Compiler* c, int32_t generationIndex) {
  auto* holder = new (c->ClientAlloc(sizeof(FaskelChip))) FaskelChip();
  c->holder = holder;
  auto* model = new (c->ClientAlloc(sizeof(Faskel))) Faskel(c, true, generationIndex);
  holder->vertexModel = holder->pixelModel = holder->geometryModel = holder->computeModel = model;
  return holder;
}

}  // namespace orv::sc
