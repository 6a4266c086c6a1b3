/*
 * Provides an in-memory SettingsFileSystem. Files live in a path-to-content map and created
 * folders in a set. Setting failingStep makes that one operation report failure, so tests can
 * check what a save or load leaves behind. Writes go through the nested Output, which appends into
 * the owner's map under its path. A side file written during a save is therefore a real map entry
 * that tests can count.
 */
#pragma once

#include <map>
#include <set>
#include <string>

#include "app/SettingsFileSystem.h"

// In-memory settings storage whose every step can be made to fail.
class FakeSettingsFileSystem final : public SettingsFileSystem {
public:
    // Each value names the operation it makes fail; None lets every operation succeed.
    enum class Step {
        None,
        ConfigurationFolder,
        Read,
        CreateFolders,
        Create,
        Write,
        Flush,
        Close,
        Replace,
        SyncFolder,
        Remove
    };

    std::string configurationFolder = "/home/user/.config";
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    Step failingStep = Step::None;

    bool ConfigurationFolder(std::string& folder) override {
        if (failingStep == Step::ConfigurationFolder) {
            return false;
        }
        folder = configurationFolder;
        return true;
    }

    SettingsFileReadStatus ReadFile(const std::string& path, std::size_t maxBytes, std::string& content) override {
        if (failingStep == Step::Read) {
            return SettingsFileReadStatus::Failed;
        }
        const auto found = files.find(path);
        if (found == files.end()) {
            return SettingsFileReadStatus::Missing;
        }
        // A file larger than maxBytes reads as Failed rather than truncated; for example, 10 bytes
        // with maxBytes 8 fail.
        if (found->second.size() > maxBytes) {
            return SettingsFileReadStatus::Failed;
        }
        content = found->second;
        return SettingsFileReadStatus::Read;
    }

    bool CreateFolders(const std::string& folder) override {
        if (failingStep == Step::CreateFolders) {
            return false;
        }
        folders.insert(folder);
        return true;
    }

    std::unique_ptr<SettingsFileOutput> CreateFile(const std::string& path) override {
        if (failingStep == Step::Create) {
            return nullptr;
        }
        // Creating an existing path empties its content, so writing starts over.
        files[path].clear();
        return std::make_unique<Output>(*this, path);
    }

    bool ReplaceFile(const std::string& source, const std::string& target) override {
        const auto found = files.find(source);
        // A missing source also fails. On success the content moves, so only the target remains.
        if (failingStep == Step::Replace || found == files.end()) {
            return false;
        }
        files[target] = found->second;
        files.erase(source);
        return true;
    }

    bool SyncFolder(const std::string& folder) override {
        // Sync succeeds only for folders that CreateFolders recorded.
        return failingStep != Step::SyncFolder && folders.count(folder) != 0;
    }

    void RemoveFile(const std::string& path) override {
        // A failing Remove leaves the file in place.
        if (failingStep != Step::Remove) {
            files.erase(path);
        }
    }

private:
    class Output final : public SettingsFileOutput {
    public:
        Output(FakeSettingsFileSystem& owner, std::string path) : owner_(owner), path_(std::move(path)) {}

        bool Write(std::string_view bytes) override {
            // A failure appends the first half, rounded down; for example, 11 bytes leave 5 in the
            // file.
            if (owner_.failingStep == Step::Write) {
                // A failed write may still have put part of the bytes into the file.
                owner_.files[path_].append(bytes.substr(0, bytes.size() / 2));
                return false;
            }
            owner_.files[path_].append(bytes);
            return true;
        }
        bool Flush() override { return owner_.failingStep != Step::Flush; }
        bool Close() override { return owner_.failingStep != Step::Close; }

    private:
        // The output refers back to its file system, so it must not outlive it.
        FakeSettingsFileSystem& owner_;
        std::string path_;
    };
};
