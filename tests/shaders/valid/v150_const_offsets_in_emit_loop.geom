#version 150
// Expands each point into a quad: a constant array of corner offsets read
// at the counter of the loop that emits the vertices.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

uniform float size;
out vec2 uv;

void main()
{
    const vec2 offs[4] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i) {
        uv = offs[i] * 0.5 + 0.5;
        gl_Position = gl_in[0].gl_Position + vec4(offs[i] * size, 0.0, 0.0);
        EmitVertex();
    }
    EndPrimitive();
}
