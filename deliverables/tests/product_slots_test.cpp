// Every named slot and seam of the product as the product binds it: the
// compile driver's passes, the scalar/vector pass order, the optimiser's
// slots, the Kivo model's seams, the GL program layer's handlers and the
// back end's stage classes per generation. An empty one fails unless the
// list of unbound slots names it with its reason. The IL handlers are
// checked through the compile entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/container/container_reader.h"
#include "deliverables/tests/unbound_slots.h"
#include "gl/backend/kivo/kivo_stages.h"
#include "gl/backend/vexan/vexan_stages.h"
#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/tests/link_driver_double.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/driver/compile_driver.h"
#include "sc/driver/tests/slice_il.h"
#include "sc/opt/idv/induction_slots.h"
#include "sc/opt/optimize_cfg.h"
#include "sc/target/kivo/kivo.h"

namespace orv {
namespace {

using testing::kUnboundSlots;
using testing::UnboundSlot;

// A context of the scalar/vector generation (no IL stage classes).
constexpr int32_t kScalarVectorChipIndex = 28;

const UnboundSlot* Listed(const char* record, const char* slot) {
  for (const UnboundSlot& u : kUnboundSlots)
    if (std::strcmp(u.record, record) == 0 && std::strcmp(u.slot, slot) == 0) return &u;
  return nullptr;
}

// The rows seen, so that a list entry naming no slot is caught too.
std::set<std::string>& Seen() {
  static std::set<std::string> seen;
  return seen;
}

template <class Record, std::size_t N>
void CheckRecord(const char* name, const Record& record, const NamedSlot<Record> (&rows)[N]) {
  for (const NamedSlot<Record>& row : rows) {
    Seen().insert(std::string(name) + "." + row.name);
    const UnboundSlot* listed = Listed(name, row.name);
    const bool bound = row.bound(record);
    std::printf("%-16s %-28s %s", name, row.name, bound ? "bound" : "empty");
    if (!bound && listed) {
      if (listed->issue) std::printf(" (issue %d: %s)", listed->issue, listed->reason);
      else std::printf(" (%s)", listed->reason);
    }
    std::printf("\n");
    if (!bound && !listed) ADD_FAILURE() << name << "." << row.name << " is empty and not on the unbound list";
    if (bound && listed) ADD_FAILURE() << name << "." << row.name << " is bound now: its unbound entry can go";
  }
}

TEST(ProductSlots, EveryEmptySlotIsListedWithItsReason) {
  const sc::DriverConfig config = sc::ProductDriverConfig();
  CheckRecord("DriverPasses", config.passes, sc::kDriverPassSlots);
  CheckRecord("SCBackEndPasses", config.scalar.passes, sc::kScBackEndPassSlots);
  // The optimiser's slots as the driver's optimiser step runs them.
  CheckRecord("OptimizerSlots", sc::WithInductionPasses(sc::ProductOptimizerSlots()), sc::kOptimizerSlotNames);
  CheckRecord("KivoSeams", sc::ProductKivoSeams(), sc::kKivoSeamSlots);
  CheckRecord("CompileHandlers", SCL::GetCompileHandlers(), SCL::kCompileHandlerSlots);
  for (const UnboundSlot& u : kUnboundSlots)
    EXPECT_TRUE(Seen().count(std::string(u.record) + "." + u.slot)) << u.record << "." << u.slot << " names no slot";
}

// Each VLIW generation's factory makes its vertex, fragment and geometry
// objects.
TEST(ProductSlots, StageClassesPerGeneration) {
  using backend::BackendStage;
  struct Generation {
    const char* name;
    int32_t generation;
    std::unique_ptr<backend::BeiBase> (*make)(BackendStage, const backend::BackendContext&,
                                              const backend::BackendOptions&, const void*);
  };
  const Generation generations[] = {{"Kivo", 0, &backend::kivo::MakeKivoIlStage},
                                    {"Vexan", 1, &backend::vexan::MakeVexanIlStage}};
  for (const Generation& g : generations) {
    backend::BackendContext context;
    context.generation = g.generation;
    for (BackendStage stage : {BackendStage::kVertex, BackendStage::kFragment, BackendStage::kGeometry}) {
      EXPECT_NE(g.make(stage, context, backend::BackendOptions{}, nullptr), nullptr)
          << g.name << " stage " << static_cast<int>(stage);
    }
  }
}

// The IL handlers: IL bytes through the compile entry end in a container of
// machine code on every VLIW generation; a scalar/vector chip, whose stage
// classes do not exist, refuses with its stage text, and bytes that are no
// program fail.
TEST(ProductSlots, IlProgramsCompileThroughTheEntry) {
  const tamsel::test::Assembled vertex = tamsel::test::Assemble(sc::testing::kSliceVertexIl);
  const tamsel::test::Assembled pixel = tamsel::test::Assemble(sc::testing::kSlicePixelIl);
  ASSERT_EQ(vertex.result, 1) << vertex.error;
  ASSERT_EQ(pixel.result, 1) << pixel.error;
  ShaderCompileRecord record;
  record.Init();
  struct Case {
    int32_t chipIndex;
    int32_t revision;
    bool compiles;
  };
  std::vector<Case> cases;
  for (int chip : {32, 36, 41, 48})
    cases.push_back({static_cast<int32_t>(ChipToTargetIndex(static_cast<uint32_t>(chip))),
                     ChipToRevisionCode(static_cast<uint32_t>(chip)), true});
  cases.push_back({kScalarVectorChipIndex, 1, false});
  for (const Case& c : cases) {
    SCL::testing::ContextScope context(c.chipIndex, c.revision);
    for (const auto& [kind, il] : {std::pair{SCL::kKindIlVertex, &vertex}, std::pair{SCL::kKindIlFragment, &pixel}}) {
      SCOPED_TRACE("chip index " + std::to_string(c.chipIndex) + " kind " + std::to_string(kind));
      SCL::SCLCompileRequest request;
      request.text = reinterpret_cast<const char*>(il->words.data());
      request.length = static_cast<uint32_t>(il->words.size() * 4);
      request.kind = kind;
      SCL::SCLCompileResult* result = SCL::SCLCompileShader(context.get(), request, record, nullptr);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->resultKind, kind);
      const std::string log = result->log.CStr() ? result->log.CStr() : "";
      if (c.compiles) {
        EXPECT_EQ(result->status, SCL::kStatusSuccess) << log;
        ASSERT_NE(result->container, nullptr);
        gsl::LoadedProgramBinary loaded;
        EXPECT_TRUE(loaded.Load(result->container, result->containerSize));
        EXPECT_GT(loaded.output.codeSize, 0u);
      } else {
        EXPECT_NE(result->status, SCL::kStatusSuccess);
        EXPECT_NE(result->errorFlag, 0u);
        EXPECT_EQ(result->container, nullptr);
        const backend::BackendStage stage =
            kind == SCL::kKindIlVertex ? backend::BackendStage::kVertex : backend::BackendStage::kFragment;
        EXPECT_NE(log.find(backend::UnsupportedText(stage)), std::string::npos) << log;
      }
      SCL::FreeCompileResult(context.get(), result);

      // Three bytes are no token: a failure.
      request.length = 3;
      result = SCL::SCLCompileShader(context.get(), request, record, nullptr);
      ASSERT_NE(result, nullptr);
      EXPECT_NE(result->status, SCL::kStatusSuccess);
      EXPECT_NE(result->errorFlag, 0u);
      SCL::FreeCompileResult(context.get(), result);
    }
  }
}

}  // namespace
}  // namespace orv
