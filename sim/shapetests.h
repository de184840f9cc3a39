// The game's ray shape tests, run through its two script commands: one starts
// a test and gives its handle, the other reads the outcome into the caller's
// outputs. The outcome of each test is scripted by the test.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/commands.h"

namespace orvix::sim {

class ShapeTests {
public:
    static constexpr uint32_t kStart = 0x4462E00;
    static constexpr uint32_t kResult = 0x445F390;
    // The status the game reports for a finished test.
    static constexpr uint32_t kDone = 2;

    explicit ShapeTests(CommandTable& commands);

    struct Outcome {
        uint32_t status = kDone;
        bool hit = false;
        game::Vec3 point{};
        game::Vec3 normal{};
        uint64_t entity[2] = {0, 0};
    };
    struct Ray;
    // What the next result read reports.
    void script(const Outcome& outcome) { outcome_ = outcome; }
    // What each test reports, from the ray it was started with, as a world
    // with walls in it would answer; the scripted outcome when unset.
    std::function<Outcome(const Ray& ray)> decide;
    // The game has no free test: the start command gives 0.
    void exhaust(bool none_free) { none_free_ = none_free; }

    struct Ray {
        game::Vec3 from, to;
        uint32_t flags;
        uint64_t ignore[2];
        uint32_t last;
    };
    const std::vector<Ray>& rays() const { return rays_; }
    // Forgets the tests made, their handles too, for a long run of many
    // inputs; none may be waiting for its result.
    void forget_rays() {
        rays_.clear();
        ray_of_handle_.clear();
        next_handle_ = 1;
    }

private:
    Outcome outcome_{};
    bool none_free_ = false;
    uint32_t next_handle_ = 1;
    std::vector<Ray> rays_;
    // The ray each handle was given for, by handle - 1.
    std::vector<size_t> ray_of_handle_;
};

}  // namespace orvix::sim
