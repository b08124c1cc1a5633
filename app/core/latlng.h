#pragma once
// A point on the Earth, as the location service reads it and the maps draw it.

namespace zelvora {

/// A latitude/longitude pair in degrees.
struct LatLng {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const LatLng &) const = default;
};

} // namespace zelvora
