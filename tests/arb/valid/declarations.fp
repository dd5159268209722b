!!ARBfp1.0
# Fragment declarations: precision, results, and the names vertex programs reserve.
SHORT TEMP h0, h1;
LONG TEMP l0;
TEMP vertex;
SHORT OUTPUT col = result.color;
LONG OUTPUT dep = result.depth;
ATTRIB tc = fragment.texcoord[2];
PARAM mv[] = { state.matrix.modelview[1].inverse };
PARAM fog = state.fog.color;
ALIAS h = h0;
MOV col, tc;
END
