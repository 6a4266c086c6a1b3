#pragma once

#include <optional>

#include "ui/Fonts.h"

// Finds Open Sans Regular and SemiBold through fontconfig; empty when either is missing.
std::optional<FontFiles> LocateOpenSansFonts();
