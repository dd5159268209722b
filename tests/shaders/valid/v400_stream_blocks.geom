#version 400
// Two vertex streams, each with its own output block; the per-vertex
// input block is redeclared as gl_in.
layout(triangles) in;
layout(points, max_vertices = 3) out;

in gl_PerVertex {
  vec4 gl_Position;
} gl_in[];

in VertexData {
  vec3 normal;
  vec2 uv;
} inputs[];

layout(stream = 0) out Shaded {
  vec3 normal;
  vec2 uv;
} shaded;

layout(stream = 1) out;
out Counted {
  float weight;
};

const vec3 kBias = ivec3(0, 1, 2);
uniform float scale = 2;

void main() {
  for (int i = 0; i < gl_in.length(); ++i) {
    gl_Position = gl_in[i].gl_Position * scale;
    shaded.normal = inputs[i].normal + kBias;
    shaded.uv = inputs[i].uv;
    EmitStreamVertex(0);
    weight = kBias[2] * float(i);
    EmitStreamVertex(1);
  }
  EndStreamPrimitive(0);
}
