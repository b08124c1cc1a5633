#version 440
// The source inside a rounded rectangle of the item's size (corners of `radius` pixels, the edge
// smoothed over one pixel), optionally fading in from the left edge and out towards the right.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 size;
    float radius;
    // Fractions of the width over which the left edge fades in and the right edge fades out.
    float fadeIn;
    float fadeOut;
};

layout(binding = 1) uniform sampler2D source;

void main() {
    vec2 p = qt_TexCoord0 * size;
    vec2 halfSize = 0.5 * size;
    float r = min(radius, min(halfSize.x, halfSize.y));
    // Signed distance to the rounded rectangle's edge, negative inside.
    vec2 q = abs(p - halfSize) - (halfSize - vec2(r));
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    float coverage = clamp(0.5 - d, 0.0, 1.0);
    if (fadeIn > 0.0)
        coverage *= clamp(qt_TexCoord0.x / fadeIn, 0.0, 1.0);
    if (fadeOut > 0.0)
        coverage *= clamp((1.0 - qt_TexCoord0.x) / fadeOut, 0.0, 1.0);
    fragColor = texture(source, qt_TexCoord0) * (coverage * qt_Opacity);
}
