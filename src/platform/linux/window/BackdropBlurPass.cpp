/*
 * Blurs what has been drawn so far in two passes: the bound draw framebuffer's viewport area is
 * copied into a full-size texture, drawn blurred horizontally into a half-size target, then drawn
 * back blurred vertically over the original framebuffer. Implementation holds the GL objects.
 * Initialize makes the program, sampler and vertex array, EnsureBlurTargets makes or reuses the
 * textures for the viewport's size, and ApplyBackdropBlur runs the passes. A SavedState captures
 * every binding and capability the passes change and restores them when it goes out of scope.
 * Targets exist only while the program does.
 */
#include "platform/linux/window/BackdropBlurPass.h"

#include <array>
#include <limits>

#include "platform/linux/window/GlFunctions.h"

namespace vantora::platform::linux {

namespace {

// No vertex buffer is read: each vertex derives its place from gl_VertexID, so vertices 0, 1 and 2
// land at clip coordinates (-1,-1), (3,-1) and (-1,3), a triangle whose part inside the viewport
// is the whole viewport, with texCoord running 0 to 1 across it.
constexpr const char* VertexShaderSource = R"(#version 330 core
out vec2 texCoord;
void main() {
    // One triangle that covers the viewport: (0,0), (2,0), (0,2) in texture space.
    vec2 uv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    texCoord = uv;
    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Sums five taps along texelStep, each at its offset in texels and scaled by its weight; offsets
// and weights are set once from BlurTaps, while texelStep picks each pass's direction and texel
// size.
constexpr const char* FragmentShaderSource = R"(#version 330 core
uniform sampler2D sourceTexture;
uniform vec2 texelStep;
uniform float tapOffsets[5];
uniform float tapWeights[5];
in vec2 texCoord;
out vec4 colour;
void main() {
    vec4 sum = vec4(0.0);
    for (int tap = 0; tap < 5; ++tap) {
        sum += texture(sourceTexture, texCoord + texelStep * tapOffsets[tap]) * tapWeights[tap];
    }
    colour = sum;
}
)";

GLuint CompileShader(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    if (shader == 0) {
        return 0;
    }
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Skips the fragment shader when the vertex one fails, and returns the linked program or 0. Both
// shaders are deleted in every case: GL ignores deleting 0, and an attached shader is only flagged
// and lives on inside the program.
GLuint LinkBlurProgram() {
    const GLuint vertex = CompileShader(GL_VERTEX_SHADER, VertexShaderSource);
    const GLuint fragment = vertex != 0 ? CompileShader(GL_FRAGMENT_SHADER, FragmentShaderSource) : 0;
    GLuint program = 0;
    if (vertex != 0 && fragment != 0) {
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}

// Allocates one level with no pixels and leaves the texture bound; MakeTargets restores the
// previous binding. A maximum level of 0 keeps the texture complete without mipmaps.
GLuint MakeTexture(BlurExtent extent) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, extent.width, extent.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    return texture;
}

// The GL state the pass changes, put back afterwards.
class SavedState {
public:
    // Texture and sampler bindings belong to the active unit, so unit 0 is made active before
    // reading them; the destructor restores unit 0's bindings first and the saved active unit
    // last.
    SavedState() {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler_);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
        glGetIntegerv(GL_VIEWPORT, viewport_.data());
        for (std::size_t index = 0; index < Capabilities.size(); ++index) {
            enabled_[index] = glIsEnabled(Capabilities[index]);
        }
    }

    ~SavedState() {
        glUseProgram(static_cast<GLuint>(program_));
        glBindVertexArray(static_cast<GLuint>(vertexArray_));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
        glBindSampler(0, static_cast<GLuint>(sampler_));
        glActiveTexture(static_cast<GLenum>(activeTexture_));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer_));
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        for (std::size_t index = 0; index < Capabilities.size(); ++index) {
            if (enabled_[index]) {
                glEnable(Capabilities[index]);
            } else {
                glDisable(Capabilities[index]);
            }
        }
    }

    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

    GLuint DrawFramebuffer() const { return static_cast<GLuint>(drawFramebuffer_); }
    BlurExtent Viewport() const { return {viewport_[2], viewport_[3]}; }

    // Disabled during the passes so that blending, scissoring, culling and depth or stencil tests
    // leave the triangle's output untouched; each one's enabled state is saved and restored.
    static constexpr std::array<GLenum, 5> Capabilities{GL_BLEND, GL_SCISSOR_TEST, GL_CULL_FACE, GL_DEPTH_TEST,
                                                        GL_STENCIL_TEST};

private:
    GLint program_ = 0;
    GLint vertexArray_ = 0;
    GLint activeTexture_ = GL_TEXTURE0;
    GLint texture_ = 0;
    GLint sampler_ = 0;
    GLint drawFramebuffer_ = 0;
    GLint readFramebuffer_ = 0;
    std::array<GLint, 4> viewport_{};
    std::array<GLboolean, Capabilities.size()> enabled_{};
};

}  // namespace

class BackdropBlurPass::Implementation {
public:
    ~Implementation() { Release(); }

    // GL ignores names of 0, so this does no harm when no targets exist; the empty extent makes
    // the next EnsureBlurTargets rebuild.
    void ReleaseTargets() {
        glDeleteFramebuffers(1, &halfFramebuffer);
        glDeleteTextures(1, &halfTexture);
        glDeleteTextures(1, &copyTexture);
        halfFramebuffer = 0;
        halfTexture = 0;
        copyTexture = 0;
        extent = {};
        half = {};
    }

    // Targets are only made while a program exists, so returning here leaves nothing behind.
    void Release() {
        if (program == 0) {
            return;  // never initialised: there may be no context to talk to
        }
        ReleaseTargets();
        glDeleteSamplers(1, &sampler);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteProgram(program);
        sampler = 0;
        vertexArray = 0;
        program = 0;
        failed = false;
    }

    // Saves and restores the texture and draw framebuffer bindings that MakeTexture and the
    // completeness check change. Any failure (an incomplete framebuffer, a zero name, or a pending
    // GL error such as running out of memory during allocation) drops all three objects and leaves
    // the extent empty.
    bool MakeTargets(BlurExtent full) {
        GLint previousTexture = 0;
        GLint previousFramebuffer = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFramebuffer);
        const BlurExtent halfExtent = HalfBlurExtent(full);
        copyTexture = MakeTexture(full);
        halfTexture = MakeTexture(halfExtent);
        glGenFramebuffers(1, &halfFramebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, halfFramebuffer);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, halfTexture, 0);
        const bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
        if (!complete || copyTexture == 0 || halfTexture == 0 || glGetError() != GL_NO_ERROR) {
            ReleaseTargets();
            return false;
        }
        extent = full;
        half = halfExtent;
        return true;
    }

    GLuint program = 0;
    GLint texelStepLocation = -1;
    GLuint sampler = 0;
    GLuint vertexArray = 0;
    GLuint copyTexture = 0;
    GLuint halfTexture = 0;
    GLuint halfFramebuffer = 0;
    BlurExtent extent;
    BlurExtent half;
    // Set only by SetFailed and cleared by a successful Initialize or by Release; within this code
    // only Failed reads it.
    bool failed = false;
};

BackdropBlurPass::BackdropBlurPass() : implementation_(std::make_unique<Implementation>()) {}

BackdropBlurPass::~BackdropBlurPass() = default;

bool BackdropBlurPass::Initialize() {
    Implementation& state = *implementation_;
    if (state.program != 0) {
        return false;
    }
    // Drains errors left by earlier GL calls so that the check at the end reflects only this
    // method's calls.
    while (glGetError() != GL_NO_ERROR) {
    }
    const GLuint program = LinkBlurProgram();
    if (program == 0) {
        return false;
    }
    GLint previousProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    // Uniform values are stored in the program, so the tap arrays and texture unit 0 are set once
    // here with the program bound briefly, and the caller's program is then put back.
    glUseProgram(program);
    std::array<GLfloat, BlurTaps.size()> offsets{};
    std::array<GLfloat, BlurTaps.size()> weights{};
    for (std::size_t tap = 0; tap < BlurTaps.size(); ++tap) {
        offsets[tap] = BlurTaps[tap].offset;
        weights[tap] = BlurTaps[tap].weight;
    }
    glUniform1fv(glGetUniformLocation(program, "tapOffsets"), static_cast<GLsizei>(offsets.size()), offsets.data());
    glUniform1fv(glGetUniformLocation(program, "tapWeights"), static_cast<GLsizei>(weights.size()), weights.data());
    glUniform1i(glGetUniformLocation(program, "sourceTexture"), 0);
    glUseProgram(static_cast<GLuint>(previousProgram));
    // Stored before the remaining objects are made so that Release on the failure path below also
    // deletes the program.
    state.program = program;
    state.texelStepLocation = glGetUniformLocation(program, "texelStep");

    glGenSamplers(1, &state.sampler);
    glSamplerParameteri(state.sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(state.sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(state.sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(state.sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(state.sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameterf(state.sampler, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(state.sampler, GL_TEXTURE_MAX_LOD, std::numeric_limits<float>::max());
    glGenVertexArrays(1, &state.vertexArray);
    if (state.texelStepLocation < 0 || state.sampler == 0 || state.vertexArray == 0 || glGetError() != GL_NO_ERROR) {
        state.Release();
        return false;
    }
    state.failed = false;
    return true;
}

bool BackdropBlurPass::IsInitialized() const {
    return implementation_->program != 0;
}

bool BackdropBlurPass::EnsureBlurTargets(BlurExtent extent, std::int32_t samples) {
    Implementation& state = *implementation_;
    if (state.program == 0 || !BlurSourceUsable(extent, samples)) {
        return false;
    }
    // Reused only when the targets exist and were made for this exact extent; any change of size
    // rebuilds both textures and the framebuffer.
    if (state.copyTexture != 0 && state.extent == extent) {
        return true;
    }
    state.ReleaseTargets();
    return state.MakeTargets(extent);
}

BlurExtent BackdropBlurPass::TargetExtent() const {
    return implementation_->extent;
}
BlurExtent BackdropBlurPass::HalfTargetExtent() const {
    return implementation_->half;
}

bool BackdropBlurPass::ApplyBackdropBlur() {
    Implementation& state = *implementation_;
    if (state.program == 0) {
        return false;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    bool succeeded = false;
    {
        // Captures state before anything changes; leaving this block, including by the early
        // return below, restores it.
        const SavedState saved;
        GLint samples = 0;
        // The sample count of the bound draw framebuffer; a multisampled one is refused, because
        // the copy below reads it into a plain texture.
        glGetIntegerv(GL_SAMPLES, &samples);
        const BlurExtent full = saved.Viewport();
        if (!EnsureBlurTargets(full, samples)) {
            return false;
        }
        // The framebuffer being drawn into becomes the read source, so the copy takes what has
        // been rendered there so far, from its origin.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, saved.DrawFramebuffer());
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, state.copyTexture);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, full.width, full.height);

        for (GLenum capability : SavedState::Capabilities) {
            glDisable(capability);
        }
        glUseProgram(state.program);
        glBindVertexArray(state.vertexArray);
        glBindSampler(0, state.sampler);

        // First pass: horizontal, stepping one texel of the full-size copy, drawn into the
        // half-size target; for a viewport 1280 wide the step is 1/1280 in texture coordinates.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, state.halfFramebuffer);
        glViewport(0, 0, state.half.width, state.half.height);
        glUniform2f(state.texelStepLocation, 1.0f / static_cast<float>(full.width), 0.0f);
        glDrawArrays(GL_TRIANGLES, 0, 3);

        // Second pass: vertical, stepping by texels of the half-size texture, drawn back over the
        // full viewport of the original framebuffer.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, saved.DrawFramebuffer());
        glViewport(0, 0, full.width, full.height);
        glBindTexture(GL_TEXTURE_2D, state.halfTexture);
        glUniform2f(state.texelStepLocation, 0.0f, 1.0f / static_cast<float>(state.half.height));
        glDrawArrays(GL_TRIANGLES, 0, 3);
        // Errors are read before SavedState restores the state; the return below also checks the
        // restoring calls.
        succeeded = glGetError() == GL_NO_ERROR;
    }
    return succeeded && glGetError() == GL_NO_ERROR;
}

bool BackdropBlurPass::Failed() const {
    return implementation_->failed;
}
void BackdropBlurPass::SetFailed() {
    implementation_->failed = true;
}
void BackdropBlurPass::Release() {
    implementation_->Release();
}

}  // namespace vantora::platform::linux
