/*
 * Builds the tables that map a register type to a register kind for the pixel, vertex and geometry
 * stages, and installs them when a stage is selected. The tables are made once, on first use, from
 * lists of kind names: vertex starts as a copy of pixel and geometry as a copy of the finished
 * vertex table, each with its own edits. HwChip::SelectStage points the compiler at the stage's
 * model, and the stage's select method then stores the table and the constant count in that model.
 * Compute shares the vertex table.
 */
#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "sc/core/compiler.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/hw_chip.h"

namespace orv::sc {

namespace {

// A row names its register kind; "34" and "79" are kinds without a name of
// their own (79 is the second `P`), "-" a type the stage does not have.
using MapNames = std::array<const char*, kStageMapRows>;

// The position in the list is the type number, so adding or removing a name in the middle shifts
// the types after it.
constexpr MapNames kPixelNames = {
    "B",       "C",        "I",         "SA",     "R",      "V",            "34",            "AP",
    "BARY_HOS", "PRIM",    "QUAD",      "PIVO",   "PIVO",   "ES",           "EP",            "IN",
    "INFOG",   "INTEX",    "INC0",      "INC1",   "SPRITE", "FACE",         "WP",            "PRIMC",
    "PRIMT",   "EC",       "EZ",        "EZS",    "-",      "-",            "SMB",           "cb",
    "K",       "PIVO",     "EC",        "icb",    "OMSK",   "79",           "G",             "EPSFOG",
    "SR",      "I_TID",    "I_TIDF",    "A_TID",  "A_TIDF", "T_BID",        "T_BIDF",        "-",
    "-",       "-",        "DOMAIN",    "-",      "OCP_ID", "-",            "THIS",          "EF",
    "EZLE",    "EZGE",     "Coverage_Mask", "TIMER", "LINE_STIPPLE", "-",  "-",
};

struct Edit {
  uint32_t type;
  const char* kind;
};

constexpr Edit kVertexEdits[] = {{7, "AV"},  {23, "-"},        {24, "-"}, {33, "V"}, {34, "PIVO"}, {39, "-"},
                                 {53, "PHASE_IID"}, {56, "-"}, {57, "-"}, {58, "-"}, {60, "-"}};
// Applied on top of the vertex edits: type 34 is EC for pixel, PIVO for vertex and TPL here, while
// type 7 keeps the vertex stage's AV.
constexpr Edit kGeometryEdits[] = {{34, "TPL"}, {53, "GS_INSTANCE_ID"}};

int32_t KindByName(const char* name) {
  const std::string_view n(name);
  if (n == "-") return -1;
  if (n == "34") return 34;
  if (n == "79") return 79;
  // The lowest kind with a matching name wins, so a later kind with the same name needs its own
  // test above. An unknown name ends as -1 just like "-", so a misspelt one raises no error.
  for (uint32_t k = 0; k < kRegKindCount; ++k)
    if (n == RegKindName(k)) return static_cast<int32_t>(k);
  return -1;
}

struct Maps {
  StageRegisterRow pixel[kStageMapRows];
  StageRegisterRow vertex[kStageMapRows];
  StageRegisterRow geometry[kStageMapRows];

  Maps() {
    for (uint32_t t = 0; t < kStageMapRows; ++t) pixel[t] = {static_cast<int32_t>(t), KindByName(kPixelNames[t])};
    std::copy(std::begin(pixel), std::end(pixel), vertex);
    for (const Edit& e : kVertexEdits) vertex[e.type].kind = KindByName(e.kind);
    std::copy(std::begin(vertex), std::end(vertex), geometry);
    for (const Edit& e : kGeometryEdits) geometry[e.type].kind = KindByName(e.kind);
  }
};

const Maps& StageMaps() {
  // The models keep bare pointers into these tables, so they must outlive each compile; a
  // function-local static does, and is built only once.
  static const Maps maps;
  return maps;
}

void Prepare(HwLimits* model, const StageRegisterRow* map) {
  if (!model) return;
  model->stageRegisterMap = map;
  model->floatConstCount = 256;
}

}  // namespace

const StageRegisterRow* PixelStageMap() { return StageMaps().pixel; }
const StageRegisterRow* VertexStageMap() { return StageMaps().vertex; }
const StageRegisterRow* GeometryStageMap() { return StageMaps().geometry; }

void VliwChipHolder::SelectPixelStage() { Prepare(pixelModel, PixelStageMap()); }
void VliwChipHolder::SelectVertexStage() { Prepare(vertexModel, VertexStageMap()); }
void VliwChipHolder::SelectGeometryStage() { Prepare(geometryModel, GeometryStageMap()); }
void VliwChipHolder::SelectComputeStage() { Prepare(computeModel, VertexStageMap()); }

void HwChip::SelectStage(int32_t shaderType, Compiler* c) {
  switch (shaderType) {
    case 1:
      c->chip = pixelModel;
      SelectPixelStage();
      break;
    case 2:
      c->chip = geometryModel;
      SelectGeometryStage();
      break;
    case 3:
      c->chip = computeModel;
      SelectComputeStage();
      break;
    // Types 0, 4 and 5 share the vertex model and its table. An unknown type leaves the compiler's
    // current chip in place.
    case 0:
    case 4:
    case 5:
      c->chip = vertexModel;
      SelectVertexStage();
      break;
    default:
      break;
  }
}

}  // namespace orv::sc
