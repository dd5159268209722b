#version 150
// Passes each triangle through, with per-vertex inputs sized by the layout.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

in vec3 normal[];
in vec2 texcoord[];
out vec3 gNormal;
out vec2 gTexcoord;

void main()
{
    for (int i = 0; i < 3; i++) {
        gNormal = normalize(normal[i]);
        gTexcoord = texcoord[i];
        gl_Position = gl_in[i].gl_Position;
        EmitVertex();
    }
    EndPrimitive();
}
