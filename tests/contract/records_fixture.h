// The common start of every records test: one module loaded as the panel
// system loads it, the stub service table reset, and the gauge header its
// linkage names found inside the module.
#pragma once

#include <gtest/gtest.h>

#include "module_image.h"

namespace contract {

// Short for the tables of expected words: a pointer into the module.
constexpr uint32_t P = kAnyPointer;

class RecordsTest : public testing::Test {
protected:
    explicit RecordsTest(const char* file) : image(file) {}

    void SetUp() override {
        StubServices::instance().reset();
        ASSERT_TRUE(image.loaded()) << image.error();
        header = gauge_header(image);
        ASSERT_TRUE(image.contains(header, 22 * 4)) << "gauge header outside the module";
    }

    uint32_t root() const { return root_element(header); }

    ModuleImage image;
    uint32_t header = 0;
};

}  // namespace contract
