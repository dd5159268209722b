!!ARBfp1.0
# The fragment state families; modelview matrices past the first.
PARAM modelview[] = { state.matrix.modelview[31].row[0..1], state.matrix.modelview.row[3] };
PARAM depth = state.depth.range;
PARAM texenv[] = { state.texenv.color, state.texenv[31].color };
PARAM fog = state.fog.color;
PARAM light = state.light[0].half;
PARAM product = state.lightprod[0].back.ambient;
END
