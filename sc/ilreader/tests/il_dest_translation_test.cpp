// Destination translation outside the driver: the opcodes whose epilogue
// masks channels of their own.
#include "sc/ilreader/il_dest_translation.h"

#include <gtest/gtest.h>

#include <vector>

#include "sc/core/dlist.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

// Translates the destination of one mov under two opcode numbers and inspects the last epilogue
// instruction. With kIlOpSinCos the copy from temporary -1 into r2 leaves out z and w; with opcode
// 100 it keeps all four channels. Translation rewrites the destination words in place, so those
// are checked as well.
TEST(IlDestTranslation, SinCosNeverWritesZAndW) {
  constexpr uint32_t kIlDxSinCos = 100;
  for (const auto& [opcode, listing] : {std::pair<uint32_t, const char*>{kIlOpSinCos, "IrMovFloat r0:2.xy__, r0:-1.xyzw"},
                                        {kIlDxSinCos, "IrMovFloat r0:2.xyzw, r0:-1.xyzw"}}) {
    IlBuildFixture f;
    OneInstruction one(f, "mov r2.0yzw, r1");
    IlBuildState state(f.cfg);
    state.BeginInstruction();
    std::vector<LoopHeader*> loops;
    DList epilogue;
    uint32_t* destination = one.reader->MutableDestinationGroup(0);
    ASSERT_EQ(f.Armed([&] { TranslateILDestination(state, epilogue, opcode, destination, loops); }), 0);
    ASSERT_NE(epilogue.Last(), nullptr);
    EXPECT_EQ(IrInstListing(*static_cast<IRInst*>(epilogue.Last())), listing) << opcode;
    EXPECT_EQ(destination[1] & 0xFF, 0x55u);  // the main instruction writes the whole temporary
    // The epilogue is never moved into a block here, so the test destroys its instructions itself.
    epilogue.DestroyAll();
  }
}

}  // namespace
}  // namespace orv::sc::testing
