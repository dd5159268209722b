// Orvane_GL shared library unit. The exports themselves live in analysis/api;
// this file only anchors the library so it links even before they exist.
namespace orv {
[[maybe_unused]] static const char kLibraryName[] = "Orvane_GL";
}
