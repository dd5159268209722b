!!ARBfp1.0
OPTION WEX_draw_buffers;
OPTION ARB_fog_linear;
OPTION ARB_precision_hint_fastest;
MOV result.color[3], fragment.color;
END
