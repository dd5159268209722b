// The differential check of one GLSL program: the program is compiled
// through the export path (tests/differential/compiled_program.h); the IL the
// hardware compiler received runs on the test IL evaluator and the machine
// code in ".text" on the VLIW executor, over the same random inputs, and
// every output the program writes is compared lane by lane.
//
// Inputs are mapped through the records the compile writes, never guessed
// from the program text (stage_interface.h): the IL's input and output
// declarations give each v#/o# its usage and index; the fragment record's
// input entries give each usage and index its register and component map.
// Where no record says (the hardware's fixed conventions): fragment colour
// output o# leaves as pixel export #; a vertex program's k-th declared
// attribute arrives in R(k+1), its vertex and instance indexes (small
// integers) in R0.x and R0.w; its position leaves as position export 0, its
// point size in x of the misc vector (position 1) and its clip-distance
// vectors as the position exports after that (after position 0 without a
// misc vector), in the order declared; its other outputs leave as the
// parameters the vertex record's export table names (an output without an
// entry is not compared: `notCompared` names it).
// A geometry program's lanes each run one primitive: vertex n's inputs sit
// in fetch buffer 0 at the ring offset the hardware leaves in R0.x, R0.y,
// R0.w, R1.x, R1.y, R1.z (vertices 0-5), input v# 16 x # bytes in; its
// emits run through the copy program (RunGeometry) and each emitted vertex
// is compared with the IL's, with its stream and the cuts between vertices
// (a cut after the last vertex changes nothing), its outputs mapped through
// the geometry record's export table. Uniforms reach
// both sides as the same constant-buffer rows (IL cb#[n] is row n of buffer
// #, which the executor serves to constant-buffer fetches and constant-cache
// reads alike); on chips 41-51 the machine also reads the literals from the
// buffer the back end names for them, loaded from the container's literal
// records as a client loads them. Textures are the shared procedural texture
// of each declared resource id. Fragment inputs are affine over each 2x2 quad (as
// interpolation makes them), so the IL's coarse derivatives and the
// machine's per-row/column ones are the same numbers; the driver constant
// that scales vertical derivatives (the y direction) is +1 on the machine
// side. Textures are sampled with the state GL gives a texture nobody set:
// compare mode off. The back end's patcher applies that state (a shadow
// sample becomes a plain sample) but a fragment container keeps the IL as
// translated, so the IL side runs its sample_c with the compare off too.
// gl_FragCoord: the IL reads the window position (vWinCoord) as fed; the
// machine receives it in its input entry (the entries follow the input
// declarations, the window position's among them) with the clip w, whose
// reciprocal it takes, and the window-position bias constants (the driver
// constants of kinds 21 and 22) as the identity. Pixel centres and w are
// chosen so that both sides' numbers are exact. The machine's gradients are
// per row and column, so the IL's coarse derivatives are computed that way
// too (a coarse derivative may be either).
//
// Comparison policy: a channel agrees when both words are equal; otherwise,
// when the IL program holds only integer and logic operations, it differs;
// else it agrees when it is within the loosest bound (tests/eval OpClass,
// `BoundOf`, compared by `WithinBound`) among the operation classes present
// in the IL program (an opcode the class table does not know counts as the
// loosest class). So integer and logic programs are compared bit-exact, and
// a float result is held to the bound of the least exact operation that
// could have produced it.
// That bound is per operation, and a program's own arithmetic may magnify it
// (a sum that cancels after a quotient, a large factor after a dot product, a
// floor, compare or texel step a rounding crosses). So when a round differs,
// the IL runs again four times with each rounded result moved within its
// class's bound (tests/differential/conditioning.h: all up, all down, mixed
// signs twice). A channel whose IL value then leaves the bound of its own is
// ill-conditioned on those inputs: its machine value is accepted within
// twice the farthest the IL's value moved (a rounding crossing a step the
// other way moves as far), no further; a lane whose discard, emits or
// written outputs change is left out whole. If the round still differs,
// that is the difference reported; if not, the inputs are drawn again
// (`illConditionedRounds`). A program that is ill-conditioned on every input
// set drawn still differs: the first such difference is reported.
//
// The IL runs strictly: a read of a register nothing wrote is a difference
// (the program's fault, not the tool's). The machine code too, but there the
// compiler leaves dead moves of unwritten registers: such a read is noted in
// `unwrittenReads` and the outputs decide.
//
// Outcomes: kAgreed; kRefused (the front end refused or the compile failed:
// counted, not a difference); kDiffers (the report prints the program, the
// inputs, the lane, the output and both values); kToolFailure (the IL
// evaluator or the executor could not model something, or the compiled
// container could not be taken apart: the report says exactly what).
//
// Usable from a fuzz build: no GoogleTest, no process exit, bounded steps on
// both sides.
#pragma once

#include <cstdint>
#include <string>

namespace orv::differential {

enum class Outcome { kAgreed, kRefused, kDiffers, kToolFailure };
const char* OutcomeName(Outcome o);

struct DifferentialResult {
  Outcome outcome = Outcome::kToolFailure;
  // kRefused: the compile log; kDiffers: the difference report;
  // kToolFailure: which side could not model what. Empty when agreed.
  std::string report;
  int roundsRun = 0;         // random input sets run on both sides
  // Input sets drawn again because the program indexed an array out of range
  // with them, or its IL ran over the step budget (a uniform int loop count
  // drawn as a float word): no defined result; at most 16 per round.
  int undefinedRounds = 0;
  // Input sets drawn again because they differed only where the IL's own
  // result is ill-conditioned (see the comparison policy).
  int illConditionedRounds = 0;
  int channelsCompared = 0;  // output channels compared, over all lanes and rounds
  // Outputs no record maps to an export (such as a vertex program's cull
  // distances), so not compared; empty when all were.
  std::string notCompared;
  // The first read of an unwritten machine register, when the outputs still
  // agreed; empty when there was none.
  std::string unwrittenReads;
};

// Lanes per round: one 2x2 pixel quad (derivatives), or four vertices.
inline constexpr int kLanes = 4;

// `kind`: 1 vertex, 2 fragment, 3 geometry (the exports' caller kinds).
// `chipId`: 32-51. `seed` picks the random inputs; `rounds` input sets of
// kLanes lanes each. Stops at the first round that differs or fails.
DifferentialResult RunDifferential(const std::string& source, int kind, int chipId, uint64_t seed, int rounds);

// The check of a program already compiled (RunDifferential after its
// compile); `source` is printed in reports. Lets a test alter the machine
// code and see the difference reported.
struct CompiledProgram;
DifferentialResult CheckCompiled(const std::string& source, const CompiledProgram& program, uint64_t seed,
                                 int rounds);

}  // namespace orv::differential
