// The fixture every module test uses: a fresh fake host, and at the end of each test the check
// that everything the effect took from it was given back exactly once.
#ifndef LUMIVANE_TESTS_MODULE_HOST_TEST_H
#define LUMIVANE_TESTS_MODULE_HOST_TEST_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "entry/module_exports.h"
#include "fake_host.h"

namespace lumivane::testing {

class HostTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_THAT(host.Problems(), ::testing::IsEmpty()); }

  PF_Err Send(PF_Cmd cmd) {
    return MainEntry(cmd, host.in_data(), host.out_data(), host.params(), host.output(), nullptr);
  }
  PF_Err Render() { return Send(PF_Cmd_RENDER); }

  FakeHost host;
};

template <typename Param>
class HostTestWithParam : public HostTest, public ::testing::WithParamInterface<Param> {};

// A test name from a case's label: letters and digits kept, everything else an underscore.
struct LabelName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    std::string name;
    for (const char* c = info.param.label; *c != '\0'; ++c) {
      const bool keep =
          (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
      name.push_back(keep ? *c : '_');
    }
    return name + "_" + std::to_string(info.index);
  }
};

// Replaces every occurrence of from in text.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace lumivane::testing

#endif  // LUMIVANE_TESTS_MODULE_HOST_TEST_H
