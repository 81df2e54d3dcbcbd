#pragma once

// One (ADC channel, energy) pair the user entered for a channel's energy
// calibration; only used points enter the calibration fit. A plain value:
// the store keeps the points by value, one list per channel.
class CalibrationPoint {
public:
    double AdcChannel() const { return adcChannel; }
    double Energy() const { return energy; }
    bool IsUsed() const { return used; }

    void SetPoint(double adc, double energyValue) {
        adcChannel = adc;
        energy = energyValue;
    }
    void SetUsed(bool flag) { used = flag; }

private:
    double adcChannel = 0.0;
    double energy = 0.0;
    bool used = true;
};
