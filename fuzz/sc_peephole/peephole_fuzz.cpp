// Random structured programs (ALU chains, selects, one value read by many,
// nested ifs on thread-bit branches; with the product table also buffer and
// data-share accesses with random fields) from the bytes through the peephole
// pass, once with the test rows and once with the product table, and
// programs of the scalar-unit, compare-select and data-share rows' roots
// with the product table; the
// program check after every rewrite and the exports of four lanes before
// and after must hold, with the memory images and every new access's offsets
// inside their fields. A crash, a hang, a broken check or a changed export
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "sc/peephole/tests/peephole_programs.h"
#include "sc/peephole/tests/scalar_unit_programs.h"

using namespace orv::sc;
using namespace orv::sc::testing;

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t Next() { return at < size ? data[at++] : 0; }
};

void Found(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// Every buffer and data-share instruction the pass made holds offsets its
// encoded fields can carry (a rewrite that keeps an access's offsets may
// carry a bad one over from the input; a fold must not make one).
void CheckNewOffsets(PeepholeRig& r, const std::set<const SCInst*>& old) {
  std::set<int32_t> carried, carriedDs0, carriedDs1;
  for (const SCInst* i : old) {
    if (auto* m = dynamic_cast<const SCInstMemBuf*>(i)) carried.insert(m->offset);
    if (auto* d = dynamic_cast<const SCInstDataShare*>(i)) {
      carriedDs0.insert(d->offset0);
      carriedDs1.insert(d->offset1);
    }
  }
  for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      if (old.count(i)) continue;
      if (auto* m = dynamic_cast<SCInstMemBuf*>(i);
          m && !carried.count(m->offset) && static_cast<uint32_t>(m->offset) >= 4096) {
        Found("buffer offset outside its field", SCListProgram(r.b.cfg));
      }
      auto* d = dynamic_cast<SCInstDataShare*>(i);
      if (!d) continue;
      const uint32_t limit = d->IsTwoOffset() ? 256 : 65536;
      const bool bad0 = static_cast<uint32_t>(d->offset0) >= limit && !carriedDs0.count(d->offset0);
      const bool bad1 = d->IsTwoOffset() && static_cast<uint32_t>(d->offset1) >= 256 && !carriedDs1.count(d->offset1);
      if (bad0 || bad1) Found("data-share offset outside its field", SCListProgram(r.b.cfg));
    }
  }
}

// The program shapes: ALU and select chains, or the roots of the
// scalar-unit, compare-select and data-share rows (product table only).
enum class Shape { Chains, MixedRoots };

void RunOnce(const uint8_t* data, size_t size, bool productTable, Shape shape = Shape::Chains) {
  PeepholeRig r;
  Bytes bytes{data, size};
  bool memory = false;
  if (shape == Shape::Chains) {
    PeepholeProgramGenerator gen{r, [&] { return bytes.Next(); }};
    gen.memory = productTable && size % 2;
    memory = gen.memory;
    gen.Make(8 + static_cast<uint32_t>(size % 200));
  } else {
    MixedRootsGenerator gen{r, [&] { return bytes.Next(); }};
    gen.Make(4 + static_cast<uint32_t>(size % 60));
  }
  std::string problem;
  if (!SCValidateProgram(r.b.cfg, &problem)) return;  // the generator's own limit
  LaneWords lanes{};
  for (int l = 0; l < 4; ++l) lanes[static_cast<size_t>(l)] = bytes.Next() * 0x01010101u;
  auto exports = [&](std::string* error) {
    SCInterpreter i(r.b.cfg, 0xF);
    i.UseReadOnlyMemory();
    i.UseMemory(memory);
    i.SetInput(r.b.laneInput->GetDstOperand(0), lanes);
    if (!i.Run()) *error = i.Error();
    r.image = i.MemoryImage();
    return i.Exports();
  };
  std::string error;
  const auto before = exports(&error);
  const auto imageBefore = r.image;
  if (!error.empty()) return;
  std::set<const SCInst*> old;
  for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) old.insert(i);
  }
  if (productTable) {
    const int32_t saved = r.c->scNextInstId;
    r.c->InitPeepholeTable();
    PeepholeTableInit(r.c->peepholeTable);
    r.c->scNextInstId = saved > r.c->scNextInstId ? saved : r.c->scNextInstId;
  } else {
    r.Table(kGeneratedRows);
  }
  r.Run();
  if (!r.problems.empty()) Found("program check", r.problems.front());
  const auto after = exports(&error);
  if (!error.empty()) Found("interpreter after the pass", error);
  if (!(after == before)) Found("exports changed", SCListProgram(r.b.cfg));
  if (!(r.image == imageBefore)) Found("memory changed", SCListProgram(r.b.cfg));
  CheckNewOffsets(r, old);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  RunOnce(data, size, false);
  RunOnce(data, size, true);
  RunOnce(data, size, true, Shape::MixedRoots);
  return 0;
}
