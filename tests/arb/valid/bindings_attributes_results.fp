!!ARBfp1.0
OPTION ARB_draw_buffers;
ATTRIB f0 = fragment.color;
ATTRIB f1 = fragment.color.secondary;
ATTRIB f2 = fragment.texcoord[15];
ATTRIB f3 = fragment.fogcoord;
ATTRIB f4 = fragment.position;
ATTRIB f5 = fragment.stuffedcoord;
ATTRIB f6 = fragment.pointcoord;
ATTRIB f7 = fragment.primcoord;
ATTRIB f8 = fragment.facing;
OUTPUT c0 = result.color;
OUTPUT c7 = result.color[7];
OUTPUT d = result.depth;
END
