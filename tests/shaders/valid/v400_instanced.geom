#version 400
// Geometry shader instancing: one copy of each point per layer.
layout(points, invocations = 4) in;
layout(points, max_vertices = 1) out;

uniform mat4 layerTransforms[4];
out float layer;

void main()
{
    layer = float(gl_InvocationID);
    gl_Position = layerTransforms[gl_InvocationID] * gl_in[0].gl_Position;
    gl_Layer = gl_InvocationID;
    EmitVertex();
    EndPrimitive();
}
