// Checks written containers with an independent ELF reader (binutils'
// readelf): class, data, machine, flags, section names, types, offsets and
// sizes, and the one load segment. Skips when readelf is not installed.
#include "analysis/container/container_writer.h"
#include "analysis/container/tests/container_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace orv {
namespace {

using namespace container;
using testing::Image;
using testing::VertexFixture;

// Returns what the command prints, or an empty string if the pipe can't be opened. The exit status
// is dropped, so callers have to judge by the text.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// The shell prints nothing on standard output when the tool is not found, so an empty result means
// it is absent. The line end is removed because the path goes into a longer command line.
std::string FindReadelf() {
  std::string path = RunCommand("command -v readelf 2>/dev/null");
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

// One row of the section table. Offset, size and entsize are printed in hexadecimal but the
// alignment in decimal, so they are parsed with different bases.
struct ReadelfSection {
  std::string name, type;
  std::uint32_t offset = 0, size = 0, entsize = 0, align = 0;
  std::string flags;
};

struct ReadelfReport {
  std::map<std::string, std::string> header;  // "Class" -> "ELF32", ...
  std::vector<ReadelfSection> sections;
  std::vector<std::vector<std::string>> loads;  // fields of each LOAD line
  // The full output, kept for failure messages and for the search for errors and warnings.
  std::string raw;
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream fields(text);
  std::vector<std::string> words;
  for (std::string w; fields >> w;) words.push_back(w);
  return words;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // The early return means the text has a character other than a blank, so the search from the end
  // can't fail here.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

ReadelfReport RunReadelf(const std::string& readelf, const Image& image) {
  // mkstemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/orv_container_XXXXXX";
  const int fd = mkstemp(path);
  // ASSERT macros need a function that returns void, so a failure is recorded here and the empty
  // report is returned below.
  EXPECT_GE(fd, 0);
  ReadelfReport report;
  if (fd < 0) return report;
  EXPECT_EQ(write(fd, image.bytes.data(), image.bytes.size()), static_cast<ssize_t>(image.bytes.size()));
  close(fd);
  // Wide output keeps each section and segment on one line, which the parser relies on. Joining
  // the error stream brings readelf's warnings into raw, where CheckCommon looks for them.
  report.raw = RunCommand(readelf + " -h -S -l -W " + path + " 2>&1");
  unlink(path);

  std::istringstream lines(report.raw);
  std::string line;
  bool inHeader = false;
  while (std::getline(lines, line)) {
    if (line.rfind("ELF Header:", 0) == 0) {
      inHeader = true;
      continue;
    }
    // A blank line ends the ELF header block, so later lines with a colon are not taken for header
    // fields.
    if (line.empty()) inHeader = false;
    const std::vector<std::string> words = Words(line);
    if (inHeader) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        // The first "Version" is the identification byte; emplace keeps it.
        report.header.emplace(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
      }
    } else if (const std::size_t close = line.find(']'); line.find('[') != std::string::npos &&
                                                         close != std::string::npos && words.size() >= 10) {
      // Splits only the text after the bracket, because "[ 1]" is two words and "[10]" is one,
      // which would shift the columns.
      const std::vector<std::string> f = Words(line.substr(close + 1));
      // A row has ten fields, or nine when the flags column is blank. The test for "Name" drops
      // the heading row, which also starts with a bracket.
      if ((f.size() != 9 && f.size() != 10) || f[0] == "Name") continue;
      ReadelfSection s;
      s.name = f[0];
      s.type = f[1];
      s.offset = static_cast<std::uint32_t>(std::stoul(f[3], nullptr, 16));
      s.size = static_cast<std::uint32_t>(std::stoul(f[4], nullptr, 16));
      s.entsize = static_cast<std::uint32_t>(std::stoul(f[5], nullptr, 16));
      s.flags = f.size() == 10 ? f[6] : "";
      // The alignment is the last column, so taking it from the back works whether or not the
      // flags are printed.
      s.align = static_cast<std::uint32_t>(std::stoul(f.back()));
      report.sections.push_back(s);
    } else if (!words.empty() && words[0] == "LOAD") {
      report.loads.push_back(words);
    }
  }
  return report;
}

std::string Hex(std::uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%x", v);
  return buffer;
}

class ReadelfCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    readelf_ = FindReadelf();
    // Skipping in SetUp keeps the test body from running, so the tests can rely on a path being
    // set.
    if (readelf_.empty()) GTEST_SKIP() << "readelf is not installed";
  }

  // Header and segment facts every container shares.
  void CheckCommon(const ReadelfReport& r, const Image& image, std::uint32_t machine, std::uint32_t flags,
                   std::size_t sectionCount) {
    SCOPED_TRACE(r.raw);
    EXPECT_EQ(r.raw.find("Error"), std::string::npos);
    EXPECT_EQ(r.raw.find("Warning"), std::string::npos);
    auto field = [&](const char* key) {
      // A missing key yields a marker string, so the comparison fails with a readable message
      // instead of reading past the map's end.
      auto it = r.header.find(key);
      return it == r.header.end() ? std::string("<missing>") : it->second;
    };
    EXPECT_EQ(field("Class"), "ELF32");
    EXPECT_EQ(field("Data"), "2's complement, little endian");
    // readelf prints the unknown value in hexadecimal: 0x63 is 99, the 'c' in the identification
    // bytes.
    EXPECT_EQ(field("OS/ABI"), "<unknown: 63>");
    EXPECT_EQ(field("ABI Version"), "1");
    EXPECT_EQ(field("Type"), "EXEC (Executable file)");
    EXPECT_EQ(field("Machine"), "<unknown>: " + Hex(machine));
    EXPECT_EQ(field("Flags"), Hex(flags));
    EXPECT_EQ(field("Entry point address"), "0x0");
    EXPECT_EQ(field("Start of program headers"), "52 (bytes into file)");
    EXPECT_EQ(field("Size of this header"), "52 (bytes)");
    EXPECT_EQ(field("Number of program headers"), "1");
    EXPECT_EQ(field("Number of section headers"), std::to_string(sectionCount));
    EXPECT_EQ(field("Section header string table index"), std::to_string(sectionCount - 1));
    // The section headers are the last thing in the file, so their start follows from the size:
    // for the fetch container below, 721 - 4 * 40 = 561.
    const std::uint32_t shoff = image.Size() - 40 * static_cast<std::uint32_t>(sectionCount);
    EXPECT_EQ(field("Start of section headers"), std::to_string(shoff) + " (bytes into file)");

    // Guards the index below. A failure here leaves CheckCommon but not the test that called it.
    ASSERT_EQ(r.loads.size(), 1u);
    char size[16];
    // readelf pads these sizes to five digits, so 721 bytes are shown as 0x002d1.
    std::snprintf(size, sizeof(size), "0x%05x", image.Size());
    // The fields are type, offset, two addresses, file size, memory size and alignment. The
    // segment's flags are 0, so that column is blank and adds no word.
    const std::vector<std::string> load = {"LOAD", "0x000000", "0x00000000", "0x00000000", size, size, "0"};
    EXPECT_EQ(r.loads[0], load);
  }

  std::string readelf_;
};

TEST_F(ReadelfCheckTest, FetchContainer) {
  HwShaderInfo info;
  info.Init();
  // One input record is seven words, 28 bytes, so the sections after it start 28 bytes later than
  // with no inputs.
  const WordRecord<7> inputs[1] = {{1, 2, 3, 0, 1, 2, 3}};
  const std::uint8_t code[16] = {};
  ContainerImage written;
  WriteFetchShaderContainer(written, 71, kStageFetch, info, 1, inputs, sizeof(code), code);
  const Image image = Image::Take(written);
  const ReadelfReport r = RunReadelf(readelf_, image);
  CheckCommon(r, image, 123, 4, 4);
  SCOPED_TRACE(r.raw);
  ASSERT_EQ(r.sections.size(), 4u);
  struct Row {
    const char* name;
    const char* type;
    std::uint32_t offset, size, align;
    const char* flags;
  };
  // "AX" is flags value 6, allocated (2) plus executable (4). LOUSER is 0x80000000, so LOUSER+0x8
  // is type 0x80000008.
  const Row rows[] = {{".text", "PROGBITS", 84, 16, 16, "AX"},
                      {"inputs", "LOUSER+0x8", 100, 28, 0, ""},
                      {"info", "LOUSER+0x4", 128, 404, 0, ""},
                      {".shstrtab", "STRTAB", 532, 29, 0, ""}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.sections[i].name, rows[i].name);
    EXPECT_EQ(r.sections[i].type, rows[i].type);
    EXPECT_EQ(r.sections[i].offset, rows[i].offset);
    EXPECT_EQ(r.sections[i].size, rows[i].size);
    EXPECT_EQ(r.sections[i].align, rows[i].align);
    EXPECT_EQ(r.sections[i].flags, rows[i].flags);
  }
}

TEST_F(ReadelfCheckTest, VertexContainerWithEverySection) {
  VertexFixture fixture;
  const Image image = fixture.Write(81);
  const ReadelfReport r = RunReadelf(readelf_, image);
  CheckCommon(r, image, 124, 2, 14);
  SCOPED_TRACE(r.raw);

  auto bytes = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
  // Recomputes the variable-length sections from the fixture's own data. A symbol is 112 bytes, 4
  // for each extra word, and four strings of which a null one still costs its NUL.
  std::uint32_t symbols = 4;
  for (const ContainerSymbolRecord& s : fixture.symbols) {
    symbols += 112 + 4 * s.head[kSymbolWordCountIndex];
    for (const char* text : s.strings) symbols += bytes(text ? std::strlen(text) + 1 : 1);
  }
  std::uint32_t outputs = 0;
  for (const ContainerOutputRecord& o : fixture.outputs) outputs += 17 + bytes(o.name ? std::strlen(o.name) : 0);
  // Starts with the count byte and the 4-byte key size; each entry then adds its code size, a
  // 36-byte key and the code.
  std::uint32_t softVapIl = 5;
  for (int g = 0; g < 2; ++g) {
    for (std::uint32_t e = 0; e < fixture.softVapIl.count; ++e) softVapIl += 4 + 36 + bytes(fixture.codes[g][e].size());
  }
  struct Row {
    const char* name;
    const char* type;
    std::uint32_t size;
    std::uint32_t align;
  };
  const Row rows[] = {
      {".text", "PROGBITS", bytes(fixture.text.size()), 16},
      {"inputs", "LOUSER+0x2", bytes(28 * fixture.inputs.size()), 0},
      {"outputs", "LOUSER+0x3", outputs, 0},
      {"constants", "LOUSER+0x1", bytes(28 * fixture.constants.size()), 0},
      {"loopconstants", "LOUSER+0xd", bytes(32 * fixture.loopConstants.size()), 0},
      {"info", "LOUSER+0x4", bytes(404 + 4 * fixture.extraWords.size() + 96), 0},
      {"symbols", "LOUSER+0x5", symbols, 0},
      {"scalarconstants", "LOUSER+0x6", bytes(24 * fixture.scalarConstants.size()), 0},
      {".softvapil", "LOUSER+0x9", softVapIl, 0},
      {".il", "LOUSER+0x7", bytes(4 + 4 * fixture.il.size()), 16},
      {"s2hmaptable", "LOUSER+0xa", bytes(28 * fixture.s2hMap.size()), 0},
      {".patchedil", "LOUSER+0xb", bytes(4 + 4 * fixture.patchedIl.size()), 16},
      {".passthrutext", "LOUSER+0xc", bytes(fixture.passThru.size()), 16},
      {".shstrtab", "STRTAB", 0, 0},
  };
  // Must hold before the loop, which indexes the parsed sections by row number.
  ASSERT_EQ(r.sections.size(), std::size(rows));
  std::uint32_t offset = 84;
  // Starts at 1 for the NUL that opens the name table.
  std::uint32_t names = 1;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const ReadelfSection& s = r.sections[i];
    EXPECT_EQ(s.name, rows[i].name);
    EXPECT_EQ(s.type, rows[i].type);
    EXPECT_EQ(s.offset, offset);
    EXPECT_EQ(s.align, rows[i].align);
    // Row 2 is "outputs", where entsize is the record count; the other sections have 0.
    EXPECT_EQ(s.entsize, i == 2 ? fixture.outputs.size() : 0u);
    names += bytes(std::strlen(rows[i].name) + 1);
    // The name table's size is known only at the last row, once its own name has been added: 137
    // bytes for these fourteen names. That is why its row holds a 0 that is not compared.
    EXPECT_EQ(s.size, i + 1 == std::size(rows) ? names : rows[i].size);
    offset += s.size;
  }
}

}  // namespace
}  // namespace orv
