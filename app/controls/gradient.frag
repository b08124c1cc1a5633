#version 440
// A gradient of up to four stops inside a rounded rectangle of the item's size (corners of
// `shapeRadius` pixels; 0 for square ones). Linear from `startPoint` to `endPoint`, or (with
// `radialMode` 1) radial around `startPoint` out to `endPoint.x` pixels across and `endPoint.y`
// pixels down. Points are in pixels of the item.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 size;
    float shapeRadius;
    float radialMode;
    vec2 startPoint;
    vec2 endPoint;
    // Stop positions in ascending order; unused stops repeat the last one.
    vec4 positions;
    vec4 color0;
    vec4 color1;
    vec4 color2;
    vec4 color3;
};

vec4 between(vec4 a, vec4 b, float from, float to, float t) {
    return mix(a, b, to > from ? clamp((t - from) / (to - from), 0.0, 1.0) : step(to, t));
}

void main() {
    vec2 p = qt_TexCoord0 * size;
    float t;
    if (radialMode > 0.5) {
        vec2 reach = max(endPoint, vec2(0.0001));
        t = length((p - startPoint) / reach);
    } else {
        vec2 axis = endPoint - startPoint;
        t = dot(p - startPoint, axis) / max(dot(axis, axis), 0.0001);
    }
    vec4 c = color0;
    c = t > positions.x ? between(color0, color1, positions.x, positions.y, t) : c;
    c = t > positions.y ? between(color1, color2, positions.y, positions.z, t) : c;
    c = t > positions.z ? between(color2, color3, positions.z, positions.w, t) : c;

    vec2 halfSize = 0.5 * size;
    float r = min(shapeRadius, min(halfSize.x, halfSize.y));
    vec2 q = abs(p - halfSize) - (halfSize - vec2(r));
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    fragColor = c * (clamp(0.5 - d, 0.0, 1.0) * qt_Opacity);
}
