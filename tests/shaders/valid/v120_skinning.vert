#version 120
// Two-bone skinning with array constructors and invariant output.
attribute vec4 position;
attribute vec2 boneWeights;
attribute vec2 boneIndices;
uniform mat4 bones[32];
uniform mat4 viewProjection;
invariant gl_Position;
varying vec3 tint;

const float scale[2] = float[2](1.0, 0.5);

void main()
{
    mat4 skin = bones[int(boneIndices.x)] * boneWeights.x
              + bones[int(boneIndices.y)] * boneWeights.y;
    vec4 p = skin * position;
    mat2x3 m = mat2x3(1.0);
    tint = m * vec2(scale[0], scale[1]);
    gl_Position = viewProjection * p;
}
