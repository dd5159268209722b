!!ARBfp1.0
# Bindings written inside instruction operands.
OPTION ARB_fragment_program_shadow;
TEMP R0;
TEX R0, fragment.texcoord[1], texture[31], SHADOWRECT;
MUL R0, R0, state.texenv[2].color;
MOV result.color, fragment.color.secondary.xyzw;
MOV result.color.w, state.depth.range.x;
END
