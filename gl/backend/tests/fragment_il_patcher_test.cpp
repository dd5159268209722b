#include "gl/backend/tests/patch_test_support.h"

namespace orv::backend::test {
namespace {

TEST(FragmentPatcher, Explore) {
  FragmentRun run;
  run.options.renderTargetRemap = {1};
  Patched p = run.Run(Lines({"il_ps_2_0", "dcl_cb cb0[4]", "dcl_input_generic v1", "dclpi vWinCoord",
                             "mov r0, cb0[2]", "mov r1, v1", "add r1, r1, vWinCoord", "mov oC0, r1", "ret_dyn", "endmain", "func 1", "ret", "endfunc", "end"}));
  std::cout << p.status << "\n" << p.text;
}

}  // namespace
}  // namespace orv::backend::test
