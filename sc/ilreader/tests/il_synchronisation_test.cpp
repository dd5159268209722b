// Fences, the group barrier and the wave semaphores.
#include "sc/ilreader/il_synchronisation.h"

#include <gtest/gtest.h>

#include "sc/ilreader/tests/il_translate_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(IlSynchronisation, Listing) {
  for (const char* body : {"dcl_num_thread_per_group 64\nfence_threads_lds\n", "dcl_num_thread_per_group 256\nfence_threads_lds\n"}) {
  IlTranslateFixture f;
  f.chipSetup = [](HwLimits& chip) {
    auto& t = static_cast<TestChip&>(chip);
    t.config.wavefrontSize = 64;
    t.config.threadIndexRegister = 0;
  };
  ASSERT_EQ(f.Translate(body, "il_cs_2_0"), 0);
  std::cout << f.Listing();
  f.ExpectValid();
  }
}

}  // namespace
}  // namespace orv::sc::testing
