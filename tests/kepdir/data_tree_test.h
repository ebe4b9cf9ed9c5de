// A test with a data tree of its own: QV_ROOT_PATH points at <temp dir>/root
// (the earlier value is put back afterwards) and times are read as UTC.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "eventdir_fixtures.h"
#include "temp_dir.h"

namespace eventdir_fixture {

class DataTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("QV_ROOT_PATH")) savedRoot_ = old;
        tree_.root = tmp_.file("root");
        std::filesystem::create_directories(tree_.root);
        ::setenv("QV_ROOT_PATH", tree_.root.c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (savedRoot_) {
            ::setenv("QV_ROOT_PATH", savedRoot_->c_str(), 1);
        } else {
            ::unsetenv("QV_ROOT_PATH");
        }
    }

    kep::test::TempDir tmp_;
    Tree tree_;
    std::optional<std::string> savedRoot_;
};

}  // namespace eventdir_fixture
