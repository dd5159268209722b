// Test helper: runs the straight-line code of one stage's IL text on the
// reference evaluator with the given input registers and answers the
// output registers it wrote. The text is split into literals and code
// (other declarations dropped) and assembled again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "ilasm/tests/assemble_helper.h"

namespace orv::SCL::testing {

inline std::map<uint32_t, IlEvaluator::Value> RunIlText(const std::string& il,
                                                        const std::map<uint32_t, IlEvaluator::Value>& inputs) {
  // The register types the assembler writes for v and o.
  const std::vector<uint32_t> probe = tamsel::test::Assemble("il_vs_2_0\nmov o0, v0\n").words;
  if (probe.size() < 5) return {};
  const uint32_t kOutputType = il::IlRegType(probe[3]), kInputType = il::IlRegType(probe[4]);
  std::istringstream text(il);
  std::string header, line, literals, code;
  std::getline(text, header);
  while (std::getline(text, line)) {
    if (line.rfind("dcl_literal", 0) == 0) literals += line + "\n";
    else if (line.rfind("dcl_", 0) != 0 && line.rfind("dclarray", 0) != 0 && line != "endmain" && line != "end" && !line.empty()) code += line + "\n";
  }
  auto words = [&header](const std::string& body) {
    const tamsel::test::Assembled a = tamsel::test::Assemble(header + "\n" + body);
    EXPECT_EQ(a.result, 1) << a.error << body;
    // The language and version tokens lead.
    return a.words.size() < 2 ? std::vector<uint32_t>{} : std::vector<uint32_t>(a.words.begin() + 2, a.words.end());
  };
  IlEvaluator evaluator;
  for (const auto& [n, value] : inputs) evaluator.Reg(kInputType, n) = value;
  EXPECT_TRUE(evaluator.Run(words(literals), words(code))) << evaluator.error << code;
  std::map<uint32_t, IlEvaluator::Value> outputs;
  for (uint32_t n = 0; n < 64; ++n)
    if (const auto& v = evaluator.Reg(kOutputType, n); v != IlEvaluator::Value{}) outputs[n] = v;
  return outputs;
}

}  // namespace orv::SCL::testing
