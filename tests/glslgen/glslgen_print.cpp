// glslgen_print SEED | --file INPUT [--stage]: prints the program a seed or
// a fuzz input makes (or only its stage, "vert" or "frag").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/glslgen/glsl_generator.h"

// Both input forms fill one GeneratedProgram, and the output step at the end depends only on that,
// so a second run with the flag names the stage of the same text.
int main(int argc, char** argv) {
  using namespace orv::glslgen;
  if (argc < 2) {
    std::fputs("usage: glslgen_print SEED | --file INPUT [--stage]\n", stderr);
    return 2;
  }
  const bool stageOnly = argc > 2 && std::strcmp(argv[argc - 1], "--stage") == 0;
  GeneratedProgram program;
  if (std::strcmp(argv[1], "--file") == 0 && argc > 2) {
    std::ifstream in(argv[2], std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const FuzzCase c = FuzzCaseFromInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    program = c.program;
    // Goes to stderr so that stdout holds nothing but the shader or its stage.
    std::fprintf(stderr, "chip %d, seed 0x%llx\n", c.chipId, static_cast<unsigned long long>(c.seed));
  } else {
    // Base 0 reads the prefix: 0x10 is seed 16, 010 is seed 8.
    program = GenerateFromSeed(std::strtoull(argv[1], nullptr, 0));
  }
  if (stageOnly) std::puts(program.stage == Stage::kVertex ? "vert" : "frag");
  else std::fputs(program.source.c_str(), stdout);
  return 0;
}
