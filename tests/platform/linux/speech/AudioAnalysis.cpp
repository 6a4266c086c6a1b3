/*
 * Estimates the pitch of captured speech by autocorrelation. Quiet windows are skipped, and the
 * median of the per-window estimates is returned, or 0 when no window is voiced.
 */
#include <algorithm>

#include "platform/linux/speech/CaptureAudioOutput.h"

namespace vantora::testing {

double EstimateFundamentalFrequency(const std::vector<float>& samples, int sampleRate) {
    constexpr std::size_t Window = 1024;
    // At 48000 Hz the lags run from 120 to 800 samples.
    const int minLag = sampleRate / 400;  // voices stay between 60 and 400 Hz
    const int maxLag = sampleRate / 60;
    std::vector<double> estimates;
    for (std::size_t start = 0; start + Window <= samples.size(); start += Window / 2) {
        double energy = 0;
        for (std::size_t i = 0; i < Window; ++i) {
            energy += static_cast<double>(samples[start + i]) * samples[start + i];
        }
        // A mean square below 1e-4, which is an RMS level under 0.01, counts as silence.
        if (energy / Window < 1e-4) {
            continue;  // silence
        }
        double best = 0;
        int bestLag = 0;
        for (int lag = minLag; lag <= maxLag; ++lag) {
            double correlation = 0;
            for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < Window; ++i) {
                correlation += static_cast<double>(samples[start + i]) * samples[start + i + lag];
            }
            if (correlation > best) {
                best = correlation;
                bestLag = lag;
            }
        }
        // Energy is the zero-lag autocorrelation. A peak under 30% of it means the window is not
        // periodic enough to count.
        if (bestLag > 0 && best > 0.3 * energy) {
            estimates.push_back(static_cast<double>(sampleRate) / bestLag);
        }
    }
    if (estimates.empty()) {
        return 0;
    }
    // This takes the median, which is the upper middle value when the count is even, so stray
    // octave errors do not move the result.
    std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
    return estimates[estimates.size() / 2];
}

}  // namespace vantora::testing
