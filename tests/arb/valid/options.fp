!!ARBfp1.0
OPTION ARB_fog_exp;
OPTION ARB_precision_hint_nicest;
OPTION ARB_fragment_program_shadow;
OPTION ARB_fragment_coord_origin_upper_left;
OPTION ARB_fragment_coord_pixel_center_integer;
TEMP t;
TEX t, fragment.texcoord[0], texture[0], SHADOW2D;
ADD t, t, fragment.position;
MOV result.color, t;
END
