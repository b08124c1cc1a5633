#pragma once

namespace zelvora::platform {

// Strength of a haptic tick.
enum class HapticImpact { Selection, Light, Medium, Heavy };

// Haptic feedback of the device.
class Haptics {
public:
    virtual ~Haptics() = default;
    virtual void impact(HapticImpact strength) = 0;
};

// Desktops have no haptic engine: every request is accepted and does nothing.
class NoOpHaptics : public Haptics {
public:
    void impact(HapticImpact) override {}
};

// Counts requests, for tests that check a tick was given.
class RecordingHaptics : public Haptics {
public:
    void impact(HapticImpact strength) override {
        ++m_count;
        m_last = strength;
    }
    int count() const { return m_count; }
    HapticImpact last() const { return m_last; }

private:
    int m_count = 0;
    HapticImpact m_last = HapticImpact::Selection;
};

} // namespace zelvora::platform
