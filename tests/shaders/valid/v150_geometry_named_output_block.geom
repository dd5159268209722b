#version 150
// A named output block of three member types, written member by member
// (in another order than declared) before each vertex is emitted.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

out Shade {
  vec4 color;
  vec2 uv;
  float weight;
} shade;
out vec4 plainColor;

void main() {
  for (int i = 0; i < 3; ++i) {
    vec4 p = gl_in[i].gl_Position;
    shade.weight = float(i) * 0.5;
    shade.color = p * 0.25 + vec4(0.5);
    shade.uv = p.yx;
    plainColor = p.zwxy;
    gl_Position = p;
    EmitVertex();
  }
  EndPrimitive();
}
