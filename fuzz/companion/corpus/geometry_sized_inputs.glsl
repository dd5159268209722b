#version 150
const int N = 2;
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
flat in vec4 color[3], tint[ 3 ];
in vec2 offsets[][N];
in Data { float k[2][2]; } data[3];
void main() { gl_Position = color[0] * offsets[1][0].x * data[2].k[1][0]; EmitVertex(); }
