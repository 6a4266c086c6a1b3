/*
 * Finds, reads and saves the settings file, doing all disk access through a SettingsFileSystem. A
 * load builds the path from the user's configuration folder, reads the file up to a byte cap,
 * checks each line's length and then hands the text to the parser. A save validates the settings,
 * renders them to text and writes that text to a side file. The side file is then flushed, closed,
 * moved over the real file, and finally the folder is synced.
 */
#include "app/SettingsFile.h"
#include "app/SettingsTokens.h"

namespace {

// Returns the parent folder of a slash-separated path: "a/b/c" gives "a/b", "/c" keeps the root as
// "/", and a path with no slash gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

bool SettingsFilePath(SettingsFileSystem& files, std::string& path) {
    std::string folder;
    // An empty folder is treated as failure, so the settings path never becomes a bare relative
    // path.
    if (!files.ConfigurationFolder(folder) || folder.empty()) {
        return false;
    }
    // Makes "/x/cfg" and "/x/cfg/" produce the same file path.
    if (folder.back() != '/') {
        folder.push_back('/');
    }
    path = folder + "Vantora/VantoraTicker/settings.v1";
    return true;
}

int LoadSettings(ApplicationSettings& settings, SettingsFileSystem& files) {
    std::string path;
    if (!SettingsFilePath(files, path)) {
        return SettingsFileInvalid;
    }
    return ReadSettings(path, settings, files);
}

int ReadSettings(const std::string& path, ApplicationSettings& settings, SettingsFileSystem& files) {
    std::string content;
    // A missing file keeps its own code. An unreadable or oversized file counts as invalid.
    switch (files.ReadFile(path, MaxSettingsFileBytes, content)) {
    case SettingsFileReadStatus::Missing:
        return SettingsFileMissing;
    case SettingsFileReadStatus::Failed:
        return SettingsFileInvalid;
    case SettingsFileReadStatus::Read:
        break;
    }
    // Rejects any file with an overlong line before parsing starts, so the parser never sees a
    // line longer than MaxSettingsLineBytes.
    if (!LinesFitWithin(content, MaxSettingsLineBytes)) {
        return SettingsFileInvalid;
    }
    return ParseSettingsText(content, settings);
}

bool SaveSettings(const ApplicationSettings& settings, SettingsFileSystem& files) {
    std::string path;
    return SettingsFilePath(files, path) && WriteSettings(path, settings, files);
}

bool WriteSettings(const std::string& path, const ApplicationSettings& settings, SettingsFileSystem& files) {
    // Validation runs first, so a failed check leaves the disk untouched.
    return CanStoreSettings(settings) && ReplaceFileContent(path, SettingsText(settings), files);
}

bool ReplaceFileContent(const std::string& path, std::string_view text, SettingsFileSystem& files) {
    const std::string folder = FolderOf(path);
    if (!files.CreateFolders(folder)) {
        return false;
    }
    // The new content goes to a side file first, so the file is always either the old or the new one.
    const std::string temporaryPath = path + ".tmp";
    // The side file name is fixed, so a leftover from an earlier failed save is simply truncated
    // and reused.
    std::unique_ptr<SettingsFileOutput> output = files.CreateFile(temporaryPath);
    if (!output) {
        return false;
    }
    // Close is attempted even after a failed write or flush.
    const bool written = output->Write(text) && output->Flush();
    const bool closed = output->Close();
    // Releases the output object before the side file is moved or removed.
    output.reset();
    // Every failure from here on removes the side file and leaves the target as it was.
    if (!written || !closed || !files.ReplaceFile(temporaryPath, path)) {
        files.RemoveFile(temporaryPath);
        return false;
    }
    // The replacement only counts once the folder entry is on disk as well.
    return files.SyncFolder(folder);
}
