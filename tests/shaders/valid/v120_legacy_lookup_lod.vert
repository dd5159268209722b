#version 120
// Vertex displacement: legacy lookups take an explicit level here.
uniform sampler2D heightMap;
uniform sampler1D falloff;
uniform sampler3D turbulence;
uniform samplerCube normals;
uniform sampler2DShadow occlusion;
uniform mat4 modelViewProjection;
attribute vec4 position;
attribute vec2 texCoord;
varying vec4 tint;

void main()
{
    float height = texture2DLod(heightMap, texCoord, 0.0).r;
    height += texture2DProjLod(heightMap, vec3(texCoord, 1.0), 1.0).g;
    height += texture2DProjLod(heightMap, vec4(texCoord, 0.0, 1.0), 1.0).b;
    height *= texture1DLod(falloff, texCoord.x, 0.0).r;
    height += texture1DProjLod(falloff, vec4(texCoord.x, 0.0, 0.0, 1.0), 0.0).a;
    vec4 swirl = texture3DLod(turbulence, position.xyz, 2.0);
    swirl += texture3DProjLod(turbulence, vec4(position.xyz, 1.0), 2.0);
    vec3 n = textureCubeLod(normals, position.xyz, 0.0).xyz;
    float open = shadow2DLod(occlusion, vec3(texCoord, 0.5), 0.0).r;
    open += shadow2DProjLod(occlusion, vec4(texCoord, 0.5, 1.0), 0.0).r;
    // Without a level: the base image is used in vertex shaders.
    swirl += texture2D(heightMap, texCoord);
    tint = swirl * open;
    gl_Position = modelViewProjection * (position + vec4(n * height, 0.0));
}
