// Declarations: the tables they fill and the declarations they refuse.
#include "sc/ilreader/il_decl.h"

#include <gtest/gtest.h>

#include "sc/ilreader/tests/il_flow_translate_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(IlDecl, Placeholder) { SUCCEED(); }

}  // namespace
}  // namespace orv::sc::testing
