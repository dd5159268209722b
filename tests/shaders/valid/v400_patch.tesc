#version 400
// Passes a triangle patch through and picks tessellation levels by distance.
layout(vertices = 3) out;
in vec3 worldPos[];
out vec3 controlPos[];
uniform vec3 eye;
uniform float detail;

float Level(vec3 a, vec3 b)
{
    float d = distance(eye, (a + b) * 0.5);
    return clamp(detail / max(d, 1.0), 1.0, 64.0);
}

void main()
{
    controlPos[gl_InvocationID] = worldPos[gl_InvocationID];
    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
    if (gl_InvocationID == 0) {
        gl_TessLevelOuter[0] = Level(worldPos[1], worldPos[2]);
        gl_TessLevelOuter[1] = Level(worldPos[2], worldPos[0]);
        gl_TessLevelOuter[2] = Level(worldPos[0], worldPos[1]);
        gl_TessLevelInner[0] = max(gl_TessLevelOuter[0], max(gl_TessLevelOuter[1], gl_TessLevelOuter[2]));
    }
}
