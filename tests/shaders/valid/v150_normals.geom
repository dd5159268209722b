#version 150
// Draws each vertex normal of a triangle as a short line.
layout(triangles) in;
layout(line_strip, max_vertices = 6) out;

in VertexData {
    vec3 normal;
    vec4 color;
} vertices[];

out vec4 lineColor;
uniform float length;
uniform mat4 projection;

void main()
{
    for (int i = 0; i < gl_in.length(); ++i) {
        vec4 p = gl_in[i].gl_Position;
        lineColor = vertices[i].color;
        gl_Position = projection * p;
        EmitVertex();
        gl_Position = projection * (p + vec4(vertices[i].normal * length, 0.0));
        EmitVertex();
        EndPrimitive();
    }
}
