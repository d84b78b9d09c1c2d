// Names the instances of a parameterised test after their cases: a case's `name` member,
// or a case that is a name itself (the name of a call made to fail, for one). Names
// consist of letters, digits and underscores.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
  std::string operator()(const testing::TestParamInfo<const char*>& info) const { return info.param; }
};
