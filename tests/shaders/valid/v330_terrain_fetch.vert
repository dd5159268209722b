#version 330
// Terrain vertex shader: explicit-level sampling, fetches from arrays and
// buffers, and size queries without derivatives.
layout(location = 0) in vec2 gridPosition;
layout(location = 1) in int tileIndex;
uniform sampler2DArray heightLayers;
uniform isampler1DArray materialRows;
uniform usamplerBuffer instanceFlags;
uniform samplerBuffer offsets;
uniform sampler2D detail;
uniform sampler1DArrayShadow horizon;
uniform mat4 viewProjection;
out vec3 worldNormal;
flat out int material;

void main()
{
    ivec3 layersSize = textureSize(heightLayers, 0);
    vec3 coord = vec3(gridPosition, float(tileIndex % layersSize.z));
    float height = textureLod(heightLayers, coord, 0.0).r;
    height += textureLodOffset(heightLayers, coord, 1.0, ivec2(1, 0)).r;
    height += textureGrad(detail, gridPosition, vec2(0.01, 0.0), vec2(0.0, 0.01)).r;
    height += textureProjLodOffset(detail, vec3(gridPosition, 1.0), 2.0, ivec2(0, -1)).r;
    height += texelFetch(heightLayers, ivec3(gridPosition * vec2(layersSize.xy), 0), 0).r;
    float visible = textureLod(horizon, vec3(gridPosition.x, 0.0, height), 0.0);
    material = texelFetch(materialRows, ivec2(tileIndex, 0), 0).r;
    uint flags = texelFetch(instanceFlags, gl_InstanceID).r;
    vec4 offset = texelFetch(offsets, gl_InstanceID);
    if ((flags & 1u) != 0u)
        height = 0.0;
    worldNormal = normalize(vec3(height * 0.1, 1.0, 0.0)) * visible;
    gl_Position = viewProjection * (vec4(gridPosition.x, height, gridPosition.y, 1.0) + offset);
}
