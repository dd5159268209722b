#version 400
// Places the generated vertices on the patch and displaces them by a height map.
layout(triangles, fractional_odd_spacing, ccw) in;
in vec3 controlPos[];
out vec2 uv;
uniform mat4 viewProjection;
uniform sampler2D heights;
uniform float scale;

void main()
{
    vec3 p = gl_TessCoord.x * controlPos[0] + gl_TessCoord.y * controlPos[1] + gl_TessCoord.z * controlPos[2];
    uv = p.xz * 0.01;
    p.y += texture(heights, uv).r * scale;
    gl_Position = viewProjection * vec4(p, 1.0);
}
