// Name tables of IL declaration and resource controls, shared by the
// disassembler's printers (and by tests that check them against the format).
#pragma once

namespace orv::il {

// Position is the encoded value, so new names may only go at the end. PrintDclpt indexes with
// three unchecked bits and reaches just the first eight.
inline constexpr const char* kIlResourceTypeNames[] = {
    "unknown", "1d",      "2d",          "3d",        "cubemap",        "2dmsaa",      "4c",
    "buffer",  "1darray", "2darray",     "2darraymsaa", "2d_plus_w",   "cubemap_plus_w",
    "cubemaparray"};

// Names carry their underscore because they are joined straight to the opcode name. Values from 26
// up print no usage.
inline constexpr const char* kIlUsageNames[] = {
    "_position",        "_pointsize",         "_color",
    "_backcolor",       "_fog",               "_sample_coverage",
    "_generic",         "_clipdistance",      "_culldistance",
    "_primitiveid",     "_vertexid",          "_instanceid",
    "_isfrontface",     "_lod",               "_coloring",
    "_node_coloring",   "_normal",            "_rendertarget_array_index",
    "_viewport_array_index", "_undefined",    "_sampleindex",
    "_edge_tessfactor", "_inside_tessfactor", "_detail_tessfactor",
    "_density_tessfactor", "_streamid"};

// Four names cover the two-bit access field; the printers index without a range check, so the
// table must not shrink.
inline constexpr const char* kIlUavAccessModes[] = {"read_write", "read_only", "write_only",
                                                    "private"};

// Eight entries cover the three-bit field, again unchecked. Mode 0 prints nothing.
inline constexpr const char* kIlInterpolationModes[] = {
    "",
    "_interp(constant)",
    "_interp(linear)",
    "_interp(linear_centroid)",
    "_interp(linear_noperspective)",
    "_interp(linear_noperspective_centroid)",
    "_interp(linear_sample)",
    "_interp(linear_noperspective_sample)"};

inline constexpr const char* kIlElementFormats[] = {"unknown", "snorm", "unorm", "sint",
                                                    "uint",    "float", "srgb",  "mixed"};

// The legacy usage field has five bits; values 7-31 are reported as invalid.
inline constexpr const char* kIlLegacyUsages[] = {"pos", "pointsize", "color",  "backcolor",
                                                  "fog", "coverage",  "generic"};

}  // namespace orv::il
