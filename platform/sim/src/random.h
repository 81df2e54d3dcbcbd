// Seeded, repeatable random numbers for the event generators.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace velksim {

constexpr uint64_t splitmix64(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// xoshiro256**: fast, 256-bit state, good enough for simulation.
class Rng {
public:
    Rng() { seed(1); }
    explicit Rng(uint64_t s) { seed(s); }

    void seed(uint64_t s) {
        for (uint64_t &w : state_)
            w = splitmix64(s);
    }

    uint64_t next() {
        const uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // Uniform in (0, 1), never 0: safe for log.
    double open01() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }

private:
    static constexpr uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<uint64_t, 4> state_{};
};

// Standard normal deviates drawn once, picked by 12 random bits: cheap noise
// for traces and PSD spreads.
class GaussTable {
public:
    static constexpr int kBits = 12;
    static const GaussTable &instance() {
        static const GaussTable table;
        return table;
    }
    float operator[](uint64_t bits) const { return values_[bits & ((1u << kBits) - 1)]; }

private:
    GaussTable() {
        Rng rng(0x6A09E667F3BCC908ull);
        for (size_t i = 0; i < values_.size(); i += 2) {
            const double r = std::sqrt(-2.0 * std::log(rng.open01()));
            const double phi = 2.0 * M_PI * rng.open01();
            values_[i] = static_cast<float>(r * std::cos(phi));
            values_[i + 1] = static_cast<float>(r * std::sin(phi));
        }
    }
    std::array<float, 1u << kBits> values_{};
};

// Exponential deviates with mean 1 by the ziggurat method (Marsaglia and
// Tsang, 256 layers): one draw and a multiply almost always.
class ExpZiggurat {
public:
    static const ExpZiggurat &instance() {
        static const ExpZiggurat tables;
        return tables;
    }
    double sample(Rng &rng) const {
        for (;;) {
            const uint64_t bits = rng.next();
            const uint32_t jz = static_cast<uint32_t>(bits >> 32);
            const uint32_t iz = static_cast<uint32_t>(bits & 255);
            if (jz < k_[iz])
                return jz * w_[iz];
            if (iz == 0) // the tail beyond the base layer
                return kR - std::log(rng.open01());
            const double x = jz * w_[iz];
            if (f_[iz] + rng.open01() * (f_[iz - 1] - f_[iz]) < std::exp(-x))
                return x;
        }
    }

private:
    static constexpr double kR = 7.697117470131487;
    ExpZiggurat() {
        const double m = 4294967296.0, v = 3.949659822581572e-3;
        double d = kR, t = d;
        const double q = v / std::exp(-d);
        k_[0] = static_cast<uint32_t>(d / q * m);
        k_[1] = 0;
        w_[0] = q / m;
        w_[255] = d / m;
        f_[0] = 1.0;
        f_[255] = std::exp(-d);
        for (int i = 254; i >= 1; --i) {
            d = -std::log(v / d + std::exp(-d));
            k_[i + 1] = static_cast<uint32_t>(d / t * m);
            t = d;
            f_[i] = std::exp(-d);
            w_[i] = d / m;
        }
    }
    std::array<uint32_t, 256> k_{};
    std::array<double, 256> w_{}, f_{};
};

} // namespace velksim
