// The flow shape check on decoded forms built directly (the assembler
// would refuse most of these streams before they got here).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "svp/program/svp_flow_check.h"

namespace orv::svp {
namespace {

// "ifnz mov endif": one form per word; "func:3" and "call:3" carry a label.
std::vector<SvpDecodedInst> Forms(const std::string& text) {
  std::vector<SvpDecodedInst> forms;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    SvpDecodedInst f;
    const size_t colon = word.find(':');
    const std::string name = word.substr(0, colon);
    f.modes = il::IlOpcodeByName(name.c_str()) << 10;
    if (colon != std::string::npos) f.extraToken = uint32_t(std::stoul(word.substr(colon + 1)));
    forms.push_back(f);
  }
  return forms;
}

TEST(SvpFlowShape, RefusesWhatCannotBeBound) {
  struct Case {
    const char* program;
    uint32_t loopRecords;
    int status;
  };
  const Case cases[] = {
      {"mov", 4, 0},
      {"ifnz mov else mov endif", 4, 0},
      {"whileloop breakc ifc break endif continue_logicalz endloop", 4, 0},
      {"call:1 endmain func:1 ifnz ret_dyn endif ret", 4, 0},
      {"ret_dyn mov", 4, 0},
      // Unbalanced blocks.
      {"else", 4, 1},
      {"endif", 4, 1},
      {"ifnz else else endif", 4, 1},
      {"endloop", 4, 1},
      {"ifnz", 4, 1},
      {"whileloop ifnz endloop endif", 4, 1},
      {"loop", 4, 1},
      {"break", 4, 1},
      {"ifnz continuec endif", 4, 1},
      // Returns and functions out of place.
      {"ret", 4, 1},
      {"mov ret endmain", 4, 1},
      {"func:1 ret", 4, 1},
      {"endmain func:1 mov", 4, 1},
      {"endmain func:1 ifnz ret endif", 4, 1},
      {"ifnz endmain endif", 4, 1},
      {"endmain endmain", 4, 1},
      {"endmain func:1 func:2 ret", 4, 1},
      // Counted loops: the file's records bound the nesting, through calls.
      {"loop loop endloop endloop", 2, 0},
      {"loop loop loop endloop endloop endloop", 2, 1},
      {"loop call:1 endloop endmain func:1 loop endloop ret", 2, 0},
      {"loop call:1 endloop endmain func:1 loop loop endloop endloop ret", 2, 1},
      {"loop call:1 endloop endmain func:1 call:2 ret func:2 loop loop endloop endloop ret", 2, 1},
      {"whileloop whileloop whileloop endloop endloop endloop", 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<SvpDecodedInst> forms = Forms(c.program);
    EXPECT_EQ(svpCheckFlowShape(forms.data(), uint32_t(forms.size()), c.loopRecords), c.status) << c.program;
  }
}

TEST(SvpFlowShape, FlowNeedsTheGroupStart) {
  EXPECT_FALSE(svpHasFlow(Forms("mov add endmain").data(), 3));
  EXPECT_TRUE(svpHasFlow(Forms("mov ret_logicalz").data(), 2));
  EXPECT_TRUE(svpHasFlow(Forms("whileloop endloop").data(), 2));
}

}  // namespace
}  // namespace orv::svp
