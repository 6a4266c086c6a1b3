#pragma once

#include "app/MessageBox.h"

namespace vantora::platform::linux {

// An SDL error box without an owner window; it blocks until the user closes it.
class LinuxMessageBox final : public MessageBox {
public:
    void ShowError(std::string_view caption, std::string_view text) override;
};

}  // namespace vantora::platform::linux
