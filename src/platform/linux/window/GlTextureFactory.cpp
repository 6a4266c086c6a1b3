/*
 * Uploads RGBA8 images into GL textures and deletes them; the handle is the texture's name, and 0
 * means failure. The caller's texture binding and unpack alignment are kept.
 */
#include "platform/linux/window/GlTextureFactory.h"

#include "platform/linux/window/GlFunctions.h"

namespace vantora::platform::linux {

std::uintptr_t GlTextureFactory::CreateImmutableTexture(const RgbaImage& image) {
    // Rejects empty images and pixel buffers that are not exactly four bytes per pixel; for
    // example, a 3 by 2 image needs 24 bytes. The product is taken in size_t so that large
    // dimensions cannot overflow int.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        return 0;
    }
    // Drains older errors so that the check after the upload sees only this upload's.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLint previousAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Rows of four-byte pixels are always 4-byte aligned, and a row length of 0 reads rows packed
    // at the image width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    const bool failed = glGetError() != GL_NO_ERROR;
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (failed || texture == 0) {
        glDeleteTextures(1, &texture);
        return 0;
    }
    return texture;
}

void GlTextureFactory::DestroyTexture(std::uintptr_t texture) {
    const auto name = static_cast<GLuint>(texture);
    glDeleteTextures(1, &name);
}

}  // namespace vantora::platform::linux
