// Reads the text SCListProgram writes back into a program, for tests that
// state their input programs as listings.
//
// Accepted: "block N region KIND@E preds [..] succs [..] idom X" lines (the
// wave lists are ignored) and, below each, "#id mnemonic dsts <- srcs" lines
// with sources "kindN:size [offset+size]" or "imm(0x..):size", and the
// trailing "neg=", "abs=", "clamp", "shift=", "cond=". Ids and dominators
// are not read: instructions take fresh ids, the dominator links are
// computed again. Registers are one record per (kind, number), defined by
// the instruction that names it as a destination, so a phi may read a value
// defined further down. Region kinds: main, if, if-break, loop; a region's
// parent is the region of its entry block's immediate dominator (the block
// list order) and its exit the last of its blocks. Labels are not read.
//
// Answers false with a message on the first line it cannot read.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sc/core/arena.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/tests/sc_dominator_sets.h"

namespace orv::sc::testing {

class SCTextReader {
 public:
  SCTextReader(Compiler* compiler, SCCFG* cfg) : c(compiler), cfg(cfg) {}

  bool Read(const std::string& text, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
      ++lineNo;
      const size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos) continue;
      line = line.substr(start);
      const bool ok = line.rfind("block ", 0) == 0 ? Block(line) : Inst(line);
      if (!ok) {
        *error = "line " + std::to_string(lineNo) + ": " + why + ": " + line;
        return false;
      }
    }
    return Finish(error);
  }

  // The instructions read, in text order.
  std::vector<SCInst*> insts;
  // The record of a register by its listed name ("%v3").
  SCOperand* Register(const std::string& name) {
    auto it = registers.find(name);
    return it == registers.end() ? nullptr : it->second;
  }

 private:
  struct PendingBlock {
    SCBlock* block;
    std::string region;
    int32_t regionEntry;
    std::vector<int32_t> succs;
  };

  static constexpr const char* kKinds[] = {
      "none", "v",    "s",     "m0",  "exec", "vcc", "scc",     "%v", "%s",    "%lm",
      "%m0",  "ldsparam", "k12", "pos", "es",   "depth", "mrt", "param", "lds", "gds",
      "uav",  "mem",  "g",     "scratch", "tf", "gws", "live", "index", "imm", "label"};

  bool Fail(const std::string& w) {
    why = w;
    return false;
  }

  bool Block(const std::string& line) {
    std::istringstream s(line);
    std::string word, region;
    int32_t id = 0;
    s >> word >> id >> word >> region;
    if (word != "region") return Fail("no region");
    PendingBlock p{cfg->NewBlock(), region, -1, {}};
    const size_t at = region.find('@');
    if (at != std::string::npos) {
      p.region = region.substr(0, at);
      p.regionEntry = std::atoi(region.c_str() + at + 1);
    }
    const size_t succ = line.find("succs [");
    if (succ == std::string::npos) return Fail("no successors");
    std::istringstream list(line.substr(succ + 7, line.find(']', succ) - succ - 7));
    int32_t to = 0;
    while (list >> to) p.succs.push_back(to);
    byId[id] = p.block;
    blocks.push_back(p);
    return true;
  }

  SCOperand* Named(const std::string& name, uint16_t size) {
    SCOperand*& r = registers[name];
    if (!r) {
      r = ArenaMake<SCOperand>(cfg->ShaderArena());
      size_t k = 0;
      while (k < name.size() && !(name[k] >= '0' && name[k] <= '9') && name[k] != '-') ++k;
      const std::string kind = name.substr(0, k);
      for (int32_t i = 0; i < kSCOperandKindCount; ++i) {
        if (kind == kKinds[i]) r->kind = static_cast<SCOperandKind>(i);
      }
      r->number = std::atoi(name.c_str() + k);
      r->size = size;
    }
    return r;
  }

  // "name:size" → name and size.
  static bool Split(const std::string& t, std::string* name, uint16_t* size) {
    const size_t colon = t.rfind(':');
    if (colon == std::string::npos) return false;
    *name = t.substr(0, colon);
    *size = static_cast<uint16_t>(std::atoi(t.c_str() + colon + 1));
    return true;
  }

  bool Inst(const std::string& line) {
    if (blocks.empty() || line[0] != '#') return Fail("instruction outside a block");
    std::istringstream s(line);
    std::string id, mnemonic;
    s >> id >> mnemonic;
    int op = -1;
    for (uint32_t i = 0; i < kSCOpcodeCount; ++i) {
      if (mnemonic == kSCOpcodeRows[i].mnemonic) op = static_cast<int>(i);
    }
    if (op < 0) return Fail("unknown opcode");
    SCInst* inst = SCOpcodeTableOf(c)->NewInst(c, static_cast<SCOpcode>(op));
    if (!inst) return Fail("opcode without instructions");
    std::string t;
    uint32_t d = 0;
    while (s >> t && t != "<-") {
      if (t.back() == ',') t.pop_back();
      std::string name;
      uint16_t size = 0;
      if (!Split(t, &name, &size)) return Fail("bad destination");
      inst->SetDstOperand(d++, Named(name, size));
    }
    uint32_t i = 0;
    while (s >> t) {
      if (t.rfind("neg=", 0) == 0 || t.rfind("abs=", 0) == 0) {
        const uint32_t bits = static_cast<uint32_t>(std::atoi(t.c_str() + 4));
        for (uint32_t k = 0; k < 8; ++k) {
          if (bits >> k & 1) (t[0] == 'n' ? inst->SetSrcNeg(k, true) : inst->SetSrcAbs(k, true));
        }
        continue;
      }
      if (t == "clamp" || t.rfind("shift=", 0) == 0) {
        if (SCInstVectorAlu* v = inst->AsVectorAlu()) {
          if (t == "clamp") v->clamp = 1;
          else v->outputShift = static_cast<int8_t>(std::atoi(t.c_str() + 6));
        }
        continue;
      }
      if (t.rfind("cond=", 0) == 0) {
        const int32_t cond = std::atoi(t.c_str() + 5);
        if (auto* k = dynamic_cast<SCInstConditional*>(inst)) k->condition = cond;
        if (auto* k = dynamic_cast<SCInstVectorOpc*>(inst)) k->condition = cond;
        continue;
      }
      if (t.back() == ',') t.pop_back();
      std::string name;
      uint16_t size = 0;
      if (!Split(t, &name, &size)) return Fail("bad source");
      if (name.rfind("imm(", 0) == 0) {
        const uint64_t v = std::strtoull(name.c_str() + 4, nullptr, 16);
        if (size == 8) {
          inst->SetSrcImmed64(i, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), c);
        } else {
          inst->SetSrcImmed(i, static_cast<uint32_t>(v), c);
        }
      } else if (name == "null") {
        inst->SetSrcRaw(i, nullptr);
      } else {
        inst->SetSrcOperand(i, Named(name, size), c);
      }
      // The part: "[offset+size]".
      std::string part;
      if (!(s >> part) || part.front() != '[') return Fail("source without part");
      if (part.back() == ',') part.pop_back();
      const size_t plus = part.find('+');
      if (plus == std::string::npos) return Fail("bad part");
      inst->SetSrcOffset(i, static_cast<uint16_t>(std::atoi(part.c_str() + 1)));
      inst->SetSrcSize(i, static_cast<uint16_t>(std::atoi(part.c_str() + plus + 1)));
      ++i;
    }
    SCBlockAppend(blocks.back().block, inst);
    insts.push_back(inst);
    return true;
  }

  bool Finish(std::string* error) {
    if (blocks.empty()) {
      *error = "no blocks";
      return false;
    }
    for (const PendingBlock& p : blocks) {
      for (int32_t to : p.succs) {
        auto it = byId.find(to);
        if (it == byId.end()) {
          *error = "successor " + std::to_string(to) + " not listed";
          return false;
        }
        SCBlockAddEdge(p.block, it->second);
      }
    }
    SetDominatorsBySets(cfg, blocks.front().block);
    // Regions by (kind, entry), made in block order.
    std::map<std::pair<std::string, int32_t>, CFRegion*> regions;
    Arena* arena = cfg->ShaderArena();
    for (const PendingBlock& p : blocks) {
      CFRegion*& r = regions[{p.region, p.regionEntry}];
      if (!r) {
        SCBlock* entry = byId.count(p.regionEntry) ? byId[p.regionEntry] : p.block;
        if (p.region == "main") {
          auto* f = ArenaMake<FuncRegion>(arena, entry, nullptr);
          f->isMain = 1;
          cfg->regions.PushBack(f);
          r = f;
        } else if (p.region == "if") {
          r = ArenaMake<IfThenElse>(arena, entry, nullptr);
        } else if (p.region == "if-break") {
          r = ArenaMake<IfWithBreak>(arena, entry, nullptr);
        } else if (p.region == "loop") {
          r = ArenaMake<WhileLoop>(arena, entry, nullptr, nullptr);
        } else {
          *error = "region kind " + p.region + " not read";
          return false;
        }
        if (!r->IsFunction() && entry->idom) r->parent = entry->idom->region;
      }
      p.block->region = r;
      r->exit = p.block;
    }
    return true;
  }

  Compiler* c;
  SCCFG* cfg;
  std::string why;
  std::vector<PendingBlock> blocks;
  std::map<int32_t, SCBlock*> byId;
  std::map<std::string, SCOperand*> registers;
};

}  // namespace orv::sc::testing
