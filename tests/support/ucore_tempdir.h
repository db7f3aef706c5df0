// A fresh temporary program folder per test, handed to what the test makes
// as AppFolder; the clock is real again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "temp_folder.h"
#include "ucore_clock.h"

class TempAppFolder : public ::testing::Test {
protected:
    void SetUp() override {
        Temp = std::make_unique<kwtest::TempFolder>("kwcore");
        Folder = Temp->Path().string();
        AppFolder = Folder + "/";
    }
    void TearDown() override {
        SetNowProvider({});
        Temp.reset();
    }

    std::string Path(const std::string& name) const { return AppFolder + name; }

    void WriteRaw(const std::string& name, const std::string& bytes) const { kwtest::WriteFile(Path(name), bytes); }
    std::string ReadRaw(const std::string& name) const { return kwtest::ReadFile(Path(name)); }

    // Entries in the folder; a temporary file left behind by a rewrite shows here.
    std::size_t FileCount() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Folder)) ++n;
        return n;
    }

    std::unique_ptr<kwtest::TempFolder> Temp;
    std::string Folder;
    std::string AppFolder;  // Folder with a trailing "/"
};
