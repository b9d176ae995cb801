// A folder of a test's own under the temporary folder, removed with what
// the test put in it; module files are put there as a build puts them:
// written aside and moved over the old one.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace gaugetest {

class Folder {
public:
    Folder() {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        static int count = 0;
        path_ = std::string(temp) + "gauge_test_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(++count);
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~Folder() {
        for (const std::string& f : files_) DeleteFileA(f.c_str());
        RemoveDirectoryA(path_.c_str());
    }
    std::string file(const std::string& name) {
        const std::string f = path_ + "\\" + name;
        files_.push_back(f);
        return f;
    }
    const std::string& path() const { return path_; }
    // `name` becomes a copy of the built module `from`, as a build puts it.
    void put_module(const std::string& name, const std::string& from) {
        const std::string aside = file(name + ".new");
        ASSERT_TRUE(CopyFileA((std::string(GAUGE_MODULE_DIR) + "/" + from).c_str(), aside.c_str(), FALSE)) << from;
        ASSERT_TRUE(MoveFileExA(aside.c_str(), file(name).c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
    }
    void put_text(const std::string& name, const std::string& text) {
        const std::string aside = file(name + ".new");
        std::ofstream(aside, std::ios::binary) << text;
        ASSERT_TRUE(MoveFileExA(aside.c_str(), file(name).c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

}  // namespace gaugetest
