#version 130
// Core sampling forms: implicit and explicit LOD, offsets, projection,
// gradients, size queries, fetches, shadow and integer samplers.
uniform sampler1D ramp;
uniform sampler2D albedo;
uniform sampler3D volume;
uniform samplerCube sky;
uniform sampler2DShadow shadowMap;
uniform samplerCubeShadow cubeShadow;
uniform isampler2D labels;
uniform usampler3D counts;
uniform sampler2DArray layers;
uniform float lodBias;

in vec2 uv;
in vec4 shadowCoord;
in vec3 dir;
out vec4 color;

void main()
{
    vec4 c = texture(albedo, uv);
    c += texture(albedo, uv, lodBias);
    c += textureProj(albedo, vec3(uv, 1.0));
    c += textureProj(volume, vec4(uv, 0.5, 1.0), lodBias);
    c += textureLod(sky, dir, 2.0);
    c += textureOffset(albedo, uv, ivec2(-1, 1));
    c += textureLodOffset(volume, vec3(uv, 0.5), 1.0, ivec3(1, 0, -1));
    c += textureProjOffset(ramp, vec2(uv.x, 1.0), 2);
    c += textureProjLod(albedo, vec3(uv, 1.0), 0.0);
    c += textureGrad(albedo, uv, dFdx(uv), dFdy(uv));
    c += textureGradOffset(albedo, uv, dFdx(uv), dFdy(uv), ivec2(2, 0));
    c += textureProjGrad(volume, vec4(uv, 0.0, 1.0), vec3(dFdx(uv), 0.0), vec3(dFdy(uv), 0.0));
    c += textureProjGradOffset(albedo, vec3(uv, 1.0), dFdx(uv), dFdy(uv), ivec2(0, 1));
    c += texture(layers, vec3(uv, 3.0));
    c += textureLod(ramp, uv.x, 0.0);

    // Size queries and integer fetches.
    ivec2 size = textureSize(albedo, 0);
    ivec3 layerSize = textureSize(layers, 0);
    int rampSize = textureSize(ramp, 0);
    ivec2 texel = ivec2(uv * vec2(size));
    c += texelFetch(albedo, texel, 0);
    c += texelFetchOffset(albedo, texel, 0, ivec2(1, 1));
    ivec4 label = texelFetch(labels, texel, 0);
    uvec4 count = texelFetch(counts, ivec3(texel, 0), 1);
    ivec4 sampledLabel = texture(labels, uv);

    // Depth comparison returns a single float.
    float lit = texture(shadowMap, shadowCoord.xyz);
    lit += textureProj(shadowMap, shadowCoord);
    lit += textureOffset(shadowMap, shadowCoord.xyz, ivec2(1, 0));
    lit += texture(cubeShadow, vec4(dir, shadowCoord.z));

    float scale = float(layerSize.z + rampSize) * 0.001;
    color = c * lit * scale + vec4(label + sampledLabel) * 0.01 + vec4(count) * 0.001;
}
