#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/SettingsFileSystem.h"
#include "app/WorkspaceRecords.h"

// settings.v1: the stored fields of ApplicationSettings as a versioned text of keywords and values.

inline constexpr std::uint32_t SettingsFormatVersion = 25;
inline constexpr std::uint32_t OldestSettingsFormatVersion = 1;

inline constexpr int SettingsLoaded = 0;
inline constexpr int SettingsFileMissing = 1;
inline constexpr int SettingsFileInvalid = 2;

// Reading refuses larger files and longer lines; nothing the writer produces comes near either.
inline constexpr std::size_t MaxSettingsFileBytes = 4 * 1024 * 1024;
inline constexpr std::size_t MaxSettingsLineBytes = 8192;

// <configuration folder>/Vantora/VantoraTicker/settings.v1; false when the folder is unknown.
bool SettingsFilePath(SettingsFileSystem& files, std::string& path);

// 0 loaded, 1 no file (settings untouched), 2 invalid or unreadable (settings untouched).
int LoadSettings(ApplicationSettings& settings, SettingsFileSystem& files);
int ReadSettings(const std::string& path, ApplicationSettings& settings, SettingsFileSystem& files);
// 0 or 2 for the text of a settings file.
int ParseSettingsText(std::string_view text, ApplicationSettings& settings);

// True when every stored value is one the reader accepts; the writer stores nothing else.
bool CanStoreSettings(const ApplicationSettings& settings);
// The version-25 text; only meaningful when CanStoreSettings holds.
std::string SettingsText(const ApplicationSettings& settings);

// True when settings.v1 was replaced with the current content; on false the old file is unchanged.
bool SaveSettings(const ApplicationSettings& settings, SettingsFileSystem& files);
bool WriteSettings(const std::string& path, const ApplicationSettings& settings, SettingsFileSystem& files);
// Replaces the file at path with text in one step, through a side file, and makes it durable; on false the
// old file is unchanged.
bool ReplaceFileContent(const std::string& path, std::string_view text, SettingsFileSystem& files);
