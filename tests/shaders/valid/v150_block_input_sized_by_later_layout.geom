#version 150
in Vertex { vec3 normal; } vertices[];
in vec4 colors[];
layout(lines_adjacency) in;
layout(line_strip, max_vertices = 4) out;
uniform int sizes[vertices.length() == 4 && colors.length() == 4 ? 1 : -1];
out vec4 color;
void main() {
  for (int i = 0; i < vertices.length(); ++i) {
    gl_Position = gl_in[i].gl_Position + vec4(vertices[i].normal, 0.0);
    color = colors[3];
    EmitVertex();
  }
  EndPrimitive();
}
