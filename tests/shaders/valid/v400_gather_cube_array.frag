#version 400
// Percentage-closer filtering with gathers, cube-map arrays and LOD queries.
uniform sampler2D albedo;
uniform sampler2DShadow shadowMap;
uniform isampler2DArray tiles;
uniform samplerCubeArray probes;
uniform samplerCubeArrayShadow probeShadows;
uniform usamplerCubeArray probeIds;
uniform sampler2DArrayShadow cascades;
uniform float probeIndex;
in vec2 uv;
in vec3 normal;
in vec4 shadowCoord;
out vec4 color;

const ivec2 corners[4] = ivec2[4](ivec2(-1, -1), ivec2(1, -1), ivec2(-1, 1), ivec2(1, 1));

void main()
{
    vec4 red = textureGather(albedo, uv);
    vec4 green = textureGather(albedo, uv, 1);
    vec4 shifted = textureGatherOffset(albedo, uv, ivec2(1, 0), 2);
    vec4 spread = textureGatherOffsets(albedo, uv, corners);
    vec4 pcf = textureGather(shadowMap, shadowCoord.xy, shadowCoord.z);
    pcf += textureGatherOffset(shadowMap, shadowCoord.xy, shadowCoord.z, ivec2(0, 1));
    pcf += textureGatherOffsets(shadowMap, shadowCoord.xy, shadowCoord.z, corners);
    ivec4 tileIds = textureGather(tiles, vec3(uv, 2.0), 3);

    vec4 probe = texture(probes, vec4(normal, probeIndex));
    probe += textureLod(probes, vec4(normal, probeIndex), 3.0);
    probe += textureGrad(probes, vec4(normal, probeIndex), dFdx(normal), dFdy(normal));
    probe += textureGather(probes, vec4(normal, probeIndex));
    ivec3 probeSize = textureSize(probes, 0);
    float probeLit = texture(probeShadows, vec4(normal, probeIndex), shadowCoord.z);
    uvec4 probeId = texture(probeIds, vec4(normal, probeIndex));
    float cascadeLit = texture(cascades, vec4(uv, 1.0, shadowCoord.z));

    vec2 lod = textureQueryLod(albedo, uv);
    lod += textureQueryLod(probes, normal);
    lod += textureQueryLod(tiles, uv);

    color = (red + green + shifted + spread) * 0.25 * pcf * probeLit * cascadeLit
        + probe * float(probeSize.z) * 0.01 + vec4(tileIds) * 0.001 + vec4(probeId) * 0.001
        + vec4(lod, 0.0, 0.0);
}
