#version 150
// An array of output blocks in a geometry shader.
layout(points) in;
layout(points, max_vertices = 1) out;
out Data { vec4 v; } outs[2];
void main() { outs[1].v = vec4(1.0); gl_Position = vec4(0.0); EmitVertex(); }
