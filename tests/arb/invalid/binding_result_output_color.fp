!!ARBfp1.0
OPTION ARB_draw_buffers;
OUTPUT o = result.color[8];
END
# expect: line 3: invalid output color
