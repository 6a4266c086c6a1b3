#pragma once

#include <cstdint>
#include <memory>

#include "ui/BackdropBlur.h"
#include "ui/BlurKernel.h"

namespace vantora::platform::linux {

// Blurs the bound framebuffer with a separable Gaussian through a half-size target, on the
// current OpenGL context. Restores every piece of GL state it touches, because Dear ImGui's
// OpenGL backend does not reset its state after a draw callback.
class BackdropBlurPass final : public BackdropBlur {
public:
    BackdropBlurPass();
    ~BackdropBlurPass() override;
    BackdropBlurPass(const BackdropBlurPass&) = delete;
    BackdropBlurPass& operator=(const BackdropBlurPass&) = delete;

    // Compiles the shaders and makes the sampler and vertex array. False when already initialised
    // or when anything fails (nothing is kept then). Clears the failed flag on success.
    bool Initialize();
    bool IsInitialized() const;

    // Makes the copy and half-size targets for a back buffer of `extent` unless they already
    // match it. False for an empty or multisampled back buffer or a failed allocation.
    bool EnsureBlurTargets(BlurExtent extent, std::int32_t samples);
    BlurExtent TargetExtent() const;
    BlurExtent HalfTargetExtent() const;

    bool ApplyBackdropBlur() override;
    bool Failed() const override;
    void SetFailed() override;

    // Drops the targets, the programs and the rest, and clears the failed flag.
    void Release();

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

inline bool InitializeBackdropBlur(BackdropBlurPass& pass) {
    return pass.Initialize();
}

}  // namespace vantora::platform::linux
