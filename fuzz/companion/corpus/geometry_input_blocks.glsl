#version 150
// Two per-vertex input blocks fed by the vertex stage: one sized by the
// input layout, with qualified members and a flat integer.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in Surface {
  vec3 normal;
  smooth float weight;
  flat int material;
} surface[3];
in Tint { smooth vec4 color; } tint[];
out vec4 shade;
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    shade = tint[i].color * surface[i].weight + vec4(surface[i].normal, float(surface[i].material));
    EmitVertex();
  }
  EndPrimitive();
}
