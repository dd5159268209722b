!!ARBfp1.0
# arbc: --switch internal-bindings
PARAM internal[] = { state.tuln.attrib.color, state.tuln.fog, state.tuln.light[0].direction, state.tuln.normal.scale,
                     state.tuln.position.scale, state.tuln.position.offset, state.tuln.texenv[31].scale,
                     state.tuln.texenv[0].bumpRotMatrix, state.tuln.viewport };
OUTPUT s = result.tuln_stencil;
END
