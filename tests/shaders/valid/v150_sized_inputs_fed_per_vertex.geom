#version 150
// Plain inputs sized by the vertex count and an array of arrays: the vertex
// stage writes each of them once per vertex.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec4 color[3];
in vec2 offsets[3][2];
out vec4 shade;
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position + vec4(offsets[i][0] - offsets[i][1], 0.0, 0.0);
    shade = color[i] * offsets[i][1].x;
    EmitVertex();
  }
  EndPrimitive();
}
