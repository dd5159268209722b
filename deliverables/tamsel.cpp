// Tamsel shared library unit. The assembler itself lives in ilasm/.
namespace tamsel {
[[maybe_unused]] static const char kLibraryName[] = "Tamsel";
}
