// A fresh temporary program folder per test: AppFolder points into it and
// the clock is real again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ucore.h"

class TempAppFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kwcore-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
        SavedAppFolder = AppFolder;
        AppFolder = Folder + "/";
    }
    void TearDown() override {
        SetNowProvider({});
        AppFolder = SavedAppFolder;
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    std::string Path(const std::string& name) const { return AppFolder + name; }

    void WriteRaw(const std::string& name, const std::string& bytes) const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::string ReadRaw(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Entries in the folder; a temporary file left behind by a rewrite shows here.
    std::size_t FileCount() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Folder)) ++n;
        return n;
    }

    std::string Folder;
    std::string SavedAppFolder;
};
