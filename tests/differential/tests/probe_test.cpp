/*
 * Runs one differential comparison on the contents of the file PROBE points to and prints the
 * result; without PROBE it skips, and KIND must be set alongside it.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include "tests/differential/differential.h"
namespace orv::differential {
TEST(Probe, Dump) {
  const char* f = std::getenv("PROBE");
  if (!f) GTEST_SKIP();
  std::ifstream in(f); std::stringstream s; s << in.rdbuf();
  int kind = std::atoi(std::getenv("KIND"));
  int chip = std::getenv("CHIP") ? std::atoi(std::getenv("CHIP")) : 32;
  DifferentialResult r = RunDifferential(s.str(), kind, chip, 1, 3);
  printf("%s rounds %d channels %d\n%s\n", OutcomeName(r.outcome), r.roundsRun, r.channelsCompared, r.report.c_str());
}
}
