// The spill programs of scc's stress folder, and its program of atomics
// that return their old value, through the product's
// scalar/vector compiles on families 110, 120 and 125: the program the
// encoder read, run in wave form on register files, exports what the
// hand-over does for several input sets. The wave runner keys scratch by
// resource and address, so a spill reload through another register than
// its store's misses; and the spill code reads the scratch descriptor as a
// whole four-dword resource on aligned registers. The scalar program's
// constants come four dwords a load, spilled to lanes and reloaded dword by
// dword: the runners carry every dword of such a value. A returning atomic
// writes its old value over its data register, so the two must be one.
// A fence finds the accesses it orders completed.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sc/core/chip_select.h"
#include "sc/driver/tests/sv_product_compile.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/tests/sc_interpreter.h"
#include "sc/sv/tests/sc_wave_interpreter.h"

namespace orv::sc::testing::spill_values {
namespace {

using sv_product::Family;
using sv_product::kFamilies;
constexpr uint64_t kInputSets = 4;
constexpr uint16_t kDescriptorBytes = 16;

using Exports = std::map<SCExportKey, SCExportLanes>;

struct Observed {
  std::vector<Exports> handOver, final;
  std::vector<std::string> errors;
  uint32_t scratchStores = 0, laneWrites = 0, wideLoads = 0;
  uint32_t returningAtomics = 0;
  uint32_t fences = 0, barriers = 0;
  std::string listing;
};

// Each fence of the final program finds drained the counters of the
// memories it orders: vector memory and exports for UAV and G states, data
// share and vector memory for LDS. Read from the accesses and waits in
// layout order (the programs checked run straight through).
void CheckFenceWaits(const SCCFG* cfg, Observed* o) {
  bool vectorMemory = false, exports = false, dataShare = false;
  for (const DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode == SCOpcode::s_waitcnt) {
        const SCOperand* count = i->GetSrcOperand(0);
        const uint32_t v = count ? count->valueLow : ~0u;
        vectorMemory = vectorMemory && (v & 0xf) != 0;
        exports = exports && (v >> 4 & 0x7) != 0;
        dataShare = dataShare && (v >> 8 & 0x1f) != 0;
        continue;
      }
      if (i->opcode == SCOpcode::fence) {
        ++o->fences;
        o->barriers += i->MiscByte() != 0;
        for (uint32_t d = 0; d < i->DstCount(); ++d) {
          const SCOperandKind kind = i->GetDstOperand(d)->kind;
          const bool global = kind == SCOperandKind::MemUav || kind == SCOperandKind::MemG;
          if ((global && (vectorMemory || exports)) || (kind == SCOperandKind::MemLds && (vectorMemory || dataShare)))
            o->errors.push_back("a fence before its memory's accesses completed");
        }
        continue;
      }
      if (i->IsDataShare()) dataShare = true;
      else if (i->IsBuffer() || i->IsImage()) vectorMemory = true;
      if (i->IsExport()) exports = true;
    }
  }
}

void CheckReturningAtomics(const SCCFG* cfg, Observed* o) {
  for (const DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      if (!i->IsAtomic() || i->IsDataShare() || i->DstCount() < 2) continue;
      ++o->returningAtomics;
      const SCOperand* value = i->GetDstOperand(0);
      const SCOperand* data = i->GetSrcOperand(1);
      if (!value || !data || value->kind != SCOperandKind::Vgpr || data->kind != SCOperandKind::Vgpr ||
          value->number != data->number)
        o->errors.push_back(std::string(SCRow(i->opcode).mnemonic) + ": the old value is not in the data register");
    }
  }
}

void CheckSpillAccesses(const SCCFG* cfg, Observed* o) {
  for (const DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      o->laneWrites += i->opcode == SCOpcode::v_writelane_b32;
      const SCOperand* d = i->GetDstOperand(0);
      o->wideLoads += i->opcode == SCOpcode::s_buffer_load_dword && d && d->size > 8;
      const bool store = i->opcode == SCOpcode::buffer_store_dword;
      if (!store && i->opcode != SCOpcode::buffer_load_dword) continue;
      o->scratchStores += store;
      const uint32_t first = store ? 2 : 1;
      const SCOperand* resource = i->GetSrcOperand(first);
      const SCOperand* offset = i->GetSrcOperand(first + 1);
      if (!resource || resource->kind != SCOperandKind::Sgpr || i->GetSrcSize(first) != kDescriptorBytes ||
          resource->number % 4 != 0) {
        o->errors.push_back(std::string(SCRow(i->opcode).mnemonic) + ": the resource is not four aligned registers");
      }
      if (!offset || offset->kind != SCOperandKind::Sgpr) {
        o->errors.push_back(std::string(SCRow(i->opcode).mnemonic) + ": the scratch offset is not a register");
      }
    }
  }
}

void Observe(void* user, const char* step, SCCFG* cfg) {
  auto* o = static_cast<Observed*>(user);
  if (!cfg) return;
  const std::string name = step;
  for (uint64_t seed = 0; seed < kInputSets && (name == "IRTranslator" || name == "Encoder"); ++seed) {
    if (name == "IRTranslator") {
      SCInterpreter run(cfg);
      run.UseMemory(true);
      run.UsePerLaneScratch();
      sv_product::SetInputs(run, cfg, seed);
      if (!run.Run()) o->errors.push_back("hand-over: " + run.Error());
      o->handOver.push_back(run.Exports());
    } else {
      SCWaveInterpreter run(cfg);
      run.UsePhysicalFiles();
      run.UseMemory(true);
      run.UseConstantLoads();
      sv_product::SetInputs(run, cfg, seed);
      if (!run.RunWave()) o->errors.push_back("final: " + run.Error());
      o->final.push_back(run.Exports());
    }
  }
  if (name == "Encoder") {
    CheckSpillAccesses(cfg, o);
    CheckReturningAtomics(cfg, o);
    CheckFenceWaits(cfg, o);
    o->listing = SCListProgram(cfg);
  }
}

// The program of scc's test folder `folder` named `name`, compiled on each
// family with the observer.
std::vector<Observed> CompileOnTheFamilies(const char* folder, const char* name) {
  // (The test folder holds a program that must not assemble.)
  const sv_product::NamedShaders shaders = sv_product::FolderShaders(folder, *folder != 0);
  const std::vector<uint32_t>* il = nullptr;
  for (const auto& [n, words] : shaders)
    if (n == name) il = &words;
  std::vector<Observed> out;
  EXPECT_NE(il, nullptr) << name;
  if (!il) return out;
  for (const Family& f : kFamilies) {
    Observed& o = out.emplace_back();
    const int32_t status = sv_product::CompileObservingStepsOn(
        *il,
        [&](SCClientRecord& r) {
          r.family = f.family;
          r.revision = f.revision;
          r.target = ChipToSCTarget(f.family, f.revision);
        },
        &Observe, &o);
    if (status != 0) o.errors.push_back("family " + std::to_string(f.family) + ": status " + std::to_string(status));
  }
  return out;
}

void ExpectTheHandOversExports(const std::vector<Observed>& runs) {
  for (size_t k = 0; k < runs.size(); ++k) {
    const Observed& o = runs[k];
    SCOPED_TRACE(kFamilies[k].family);
    for (const std::string& e : o.errors) ADD_FAILURE() << e;
    ASSERT_EQ(o.handOver.size(), kInputSets);
    ASSERT_EQ(o.final.size(), kInputSets);
    for (uint64_t seed = 0; seed < kInputSets; ++seed) {
      EXPECT_FALSE(o.handOver[seed].empty());
      EXPECT_TRUE(o.final[seed] == o.handOver[seed]) << "input set " << seed << "\n" << o.listing;
    }
  }
}

// Each program and the spill code its budget forces.
struct SpillProgram {
  const char* name;
  bool vector;  // scratch stores; else lane writes of wide constants
};
constexpr SpillProgram kPrograms[] = {{"spill_vector_ps.il", true}, {"spill_scalar_ps.il", false}};

TEST(SVSpillValues, SpillProgramsExportWhatTheHandOverDoes) {
  for (const SpillProgram& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const std::vector<Observed> runs = CompileOnTheFamilies("stress", program.name);
    ExpectTheHandOversExports(runs);
    for (const Observed& o : runs) {
      if (program.vector) {
        EXPECT_GT(o.scratchStores, 0u) << "no spill store\n" << o.listing;
      } else {
        EXPECT_GT(o.laneWrites, 0u) << "no lane write\n" << o.listing;
        EXPECT_GT(o.wideLoads, 0u) << "no four-dword constant load\n" << o.listing;
      }
    }
  }
}

// Buffer and image atomics whose old values are exported.
TEST(SVSpillValues, ReturnedAtomicValuesAreWhatTheHandOverExports) {
  const std::vector<Observed> runs = CompileOnTheFamilies("", "atomic_return_ps.il");
  ExpectTheHandOversExports(runs);
  for (const Observed& o : runs) EXPECT_EQ(o.returningAtomics, 4u) << o.listing;
}

// Compare-and-swap on a buffer and on images (three return their old word,
// the fourth does not), then image loads of the words they left.
TEST(SVSpillValues, CompareSwapValuesAreWhatTheHandOverExports) {
  const std::vector<Observed> runs = CompileOnTheFamilies("", "compare_swap_ps.il");
  ExpectTheHandOversExports(runs);
  for (const Observed& o : runs) EXPECT_EQ(o.returningAtomics, 4u) << o.listing;
}

// Fences between a buffer store, a buffer atomic, an image atomic and the
// loads after them: the loads read what the accesses before the fences
// left, and each fence waits for them and is a barrier.
TEST(SVSpillValues, FencedAccessesAreWhatTheHandOverExports) {
  const std::vector<Observed> runs = CompileOnTheFamilies("", "fence_ps.il");
  ExpectTheHandOversExports(runs);
  for (const Observed& o : runs) {
    EXPECT_EQ(o.fences, 3u) << o.listing;
    EXPECT_EQ(o.barriers, 3u) << o.listing;
  }
}

}  // namespace
}  // namespace orv::sc::testing::spill_values
