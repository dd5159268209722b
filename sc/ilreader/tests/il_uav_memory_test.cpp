// UAV loads and stores on scratch memory, and the merging of structured stores.
#include "sc/ilreader/il_uav_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "sc/ilreader/tests/il_translate_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr const char* kDecls =
    "dcl_struct_uav_id(1) 16\n"
    "dcl_struct_uav_id(2) 16\n"
    "dcl_raw_uav_id(3)\n"
    "dcl_literal l0, 0, 4, 8, 16\n";

struct UavTranslation : IlTranslateFixture {
  UavTranslation() {
    chipSetup = [](HwLimits& chip) { chip.uavSlotCount = 12; };
  }
  int32_t Run(const std::string& body) { return Translate(std::string(kDecls) + body, "il_cs_2_0"); }
};

std::string TranslateUav(const std::string& body) {
  UavTranslation f;
  EXPECT_EQ(f.Run(body), 0) << body;
  f.ExpectValid();
  return f.Listing();
}

TEST(IlUavMemory, Listing) {
  std::cout << TranslateUav("mov r0.x, r5.x\nmov r0.y, l0.x\nuav_struct_store_id(1) mem.x, r0.xy, r1\n"
                   "mov r2.x, r5.x\nmov r2.y, l0.y\nuav_struct_store_id(1) mem.x, r2.xy, r3\n");
  std::cout << TranslateUav("uav_raw_load_id(3) r1, r0.x\nuav_struct_load_id(1) r2, r0.xy\n");
}

}  // namespace
}  // namespace orv::sc::testing
